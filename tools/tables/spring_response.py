#!/usr/bin/env python3
"""Writes dsp/effects/reverbs/SpringResponseTables.cpp: the spring reverb's two stored responses.

Each response is a dispersive chirp at the decimated rate of its family (14.7 kHz for the
44.1 kHz family, 16 kHz for the 48 kHz family): the stated onset (a small negative dip rising to
the first positive peak within the first dozen entries), then a chirp whose frequency rises as it
goes on, on a decaying envelope, tapered to 0 at its end. The chirp's wave is lopsided (its
troughs deeper than its crests), the crests scaled to a largest value of +0.51 and the troughs to
-0.95, and the decay chosen so that the sum of squares meets the family's energy.

Run from the repository root: python3 tools/tables/spring_response.py
"""
import math
import os

FAMILIES = [
    # name, length, decimated rate, onset, energy
    ("springResponse441", 244, 14700.0,
     [-0.0527, -0.0997, -0.1119, -0.0560, 0.0633, 0.2134, 0.3519, 0.4476, 0.4878], 5.49),
    ("springResponse48", 266, 16000.0,
     [-0.0375, -0.0835, -0.1133, -0.0957, -0.0178, 0.1056, 0.2445, 0.3669, 0.4506], 5.98),
]
CREST = 0.51
TROUGH = -0.95
START_HZ = 1100.0  # the onset's own rise, about a quarter period over six entries
END_HZ = 4800.0  # below the 5.5 kHz band limit around the stage
TAPER = 24  # entries faded out at the end
SKEW = 0.3  # second-harmonic share that deepens the troughs


def response(length, rate, onset, decay):
    values = list(onset)
    start = len(onset)
    span = length - start
    phase = 0.5 * math.pi - 2.0 * math.pi * START_HZ / rate  # one step before the crest
    for k in range(start, length):
        u = (k - start) / span
        hz = START_HZ * (END_HZ / START_HZ) ** u  # frequency rising with time: dispersion
        phase += 2.0 * math.pi * hz / rate
        wave = math.sin(phase) + SKEW * math.cos(2.0 * phase)
        envelope = 1.0 / (1.0 + (k - start) / decay)
        if length - k <= TAPER:
            envelope *= 0.5 - 0.5 * math.cos(math.pi * (length - k) / TAPER)
        values.append(envelope * wave)
    tail = values[start:]
    crest = max(tail)
    trough = min(tail)
    for k in range(start, length):
        v = values[k]
        values[k] = v * (CREST / crest) if v > 0.0 else v * (TROUGH / trough)
    return values


def energy(values):
    return sum(v * v for v in values)


def solve(length, rate, onset, target):
    low, high = 1.0, 2000.0
    for _ in range(100):
        mid = math.sqrt(low * high)
        if energy(response(length, rate, onset, mid)) < target:
            low = mid
        else:
            high = mid
    return response(length, rate, onset, math.sqrt(low * high))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(root, "dsp", "effects", "reverbs", "SpringResponseTables.cpp")
    lines = [
        "// Written by tools/tables/spring_response.py; edit the script, not this file.",
        '#include "dsp/effects/reverbs/SpringResponseTables.h"',
        "",
        "namespace Duzar::Ruzave",
        "{",
    ]
    for name, length, rate, onset, target in FAMILIES:
        values = solve(length, rate, onset, target)
        lines.append("// %d entries at %.0f Hz; energy %.4f, extremes %+.4f and %+.4f." %
                     (length, rate, energy(values), max(values), min(values)))
        lines.append("const float %s[%d] = {" % (name, length))
        for i in range(0, length, 8):
            lines.append("    " + " ".join("%.7ff," % v for v in values[i:i + 8]))
        lines.append("};")
        lines.append("")
    lines.append("} // namespace Duzar::Ruzave")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
