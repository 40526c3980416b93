#!/usr/bin/env python3
"""Writes dsp/effects/drive/DecimatorImpulseTable.cpp: the decimator's band-limited impulse.

A windowed-sinc low-pass of 16 taps sampled 64 times per sample period, centred on entry 510.5 of
its 1024 entries (so it spans entries 0 to 1021, with entries 1022 and 1023 zero), Blackman
windowed. Each of the 64 phases (entries 64k + j) is scaled to sum to 0.975, and the cut-off is
chosen so that the peak (entries 510 and 511) is 0.908; that puts its half-amplitude point near
0.93 and its half-power point near 0.88 of the Nyquist frequency. The table holds a leading and a
trailing 0 around the kernel: 1026 floats.

Run from the repository root: python3 tools/tables/decimator_impulse.py
"""
import math
import os

PHASES = 64
TAPS = 16
CENTRE = 510.5
SPAN = 1022  # entries 0 .. 1021 carry the kernel
PEAK = 0.908
PHASE_SUM = 0.975


def kernel(cutoff):
    values = [0.0] * (TAPS * PHASES)
    for i in range(SPAN):
        t = (i - CENTRE) / PHASES  # in samples
        x = 2.0 * cutoff * t
        sinc = 1.0 if x == 0.0 else math.sin(math.pi * x) / (math.pi * x)
        u = (i + 0.5) / SPAN  # 0 .. 1 across the span
        window = 0.42 - 0.5 * math.cos(2.0 * math.pi * u) + 0.08 * math.cos(4.0 * math.pi * u)
        values[i] = sinc * window
    for j in range(PHASES):
        total = sum(values[PHASES * k + j] for k in range(TAPS))
        for k in range(TAPS):
            values[PHASES * k + j] *= PHASE_SUM / total
    return values


def solve():
    low, high = 0.3, 0.5
    for _ in range(100):
        mid = 0.5 * (low + high)
        if kernel(mid)[510] < PEAK:
            low = mid
        else:
            high = mid
    return kernel(0.5 * (low + high))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    values = [0.0] + solve() + [0.0]
    lines = [
        "// Written by tools/tables/decimator_impulse.py; edit the script, not this file.",
        '#include "dsp/effects/drive/DecimatorImpulseTable.h"',
        "",
        "namespace Duzar::Ruzave",
        "{",
        "const float decimatorImpulse[1026] = {",
    ]
    for i in range(0, len(values), 8):
        lines.append("    " + " ".join("%.8ff," % v for v in values[i:i + 8]))
    lines += ["};", "} // namespace Duzar::Ruzave", ""]
    with open(os.path.join(root, "dsp", "effects", "drive", "DecimatorImpulseTable.cpp"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
