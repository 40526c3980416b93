#!/usr/bin/env python3
"""Writes dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.cpp: the band-limited impulse
the voice-managed engines' oscillators place at their waveform steps.

A windowed-sinc low-pass 16 samples long, sampled 64 times per sample period: 1025 entries, entry
64t + k being tap t of the impulse delayed by k/64 of a sample. The kernel is centred between
entries 511 and 512, so entries 0 .. 1023 are symmetric (h[n] = h[1023 - n]) with zeros at entries
0 and 1023 (the Blackman window spans entries 0 .. 1023); entry 1024 is 0 so that interpolation
between phase 63 and the next tap never reads past the end. Each of the 64 phases is scaled to sum
to 0.97512 and the cut-off is chosen so that the peak (entries 511 and 512) is 0.908135.

Run from the repository root: python3 tools/tables/bandlimited_impulse.py
"""
import math
import os

PHASES = 64
TAPS = 16
CENTRE = 511.5
LAST = 1023  # entries 0 .. 1023 carry the kernel, both ends at zero
PEAK = 0.908135
PHASE_SUM = 0.97512


def kernel(cutoff):
    values = [0.0] * (TAPS * PHASES + 1)
    for i in range(LAST + 1):
        t = (i - CENTRE) / PHASES
        x = 2.0 * cutoff * t
        sinc = 1.0 if x == 0.0 else math.sin(math.pi * x) / (math.pi * x)
        u = i / LAST
        window = 0.42 - 0.5 * math.cos(2.0 * math.pi * u) + 0.08 * math.cos(4.0 * math.pi * u)
        values[i] = sinc * window
    values[0] = 0.0
    values[LAST] = 0.0
    for j in range(PHASES):
        total = sum(values[PHASES * k + j] for k in range(TAPS))
        for k in range(TAPS):
            values[PHASES * k + j] *= PHASE_SUM / total
    return values


def solve():
    low, high = 0.3, 0.5
    for _ in range(100):
        mid = 0.5 * (low + high)
        if kernel(mid)[512] < PEAK:
            low = mid
        else:
            high = mid
    return kernel(0.5 * (low + high))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    values = solve()
    lines = [
        "// Written by tools/tables/bandlimited_impulse.py; edit the script, not this file.",
        '#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"',
        "",
        "namespace Duzar::Ruzave",
        "{",
        "const float bandLimitedImpulseTable[bandLimitedImpulseSize] = {",
    ]
    for i in range(0, len(values), 8):
        lines.append("    " + " ".join("%.8ff," % v for v in values[i:i + 8]))
    lines += ["};", "} // namespace Duzar::Ruzave", ""]
    path = os.path.join(root, "dsp", "synthengines", "voicemanaged", "common", "BandLimitedImpulseTable.cpp")
    with open(path, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
