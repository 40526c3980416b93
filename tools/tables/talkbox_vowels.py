#!/usr/bin/env python3
"""Writes dsp/effects/pitch/TalkBoxVowelTable.cpp: the talk box's 42 vowel rows.

Each row is a gain and the 20 reflection coefficients of an all-pole lattice. Four rows are given
(0 OO, 14 AA, 23 EE, 36 OH); the others follow a smooth path around the vowel circle between
them: each value moves from one given row to the next along a half-cosine, so the path has no
corners at the given rows and never leaves the range the given rows span (every lattice stays
stable), and row 41 leads back into row 0.

Run from the repository root: python3 tools/tables/talkbox_vowels.py
"""
import math
import os

ROWS = 42
KNOWN = {
    0: [0.1016, -0.6600, -0.9070, 0.1208, 0.4104, 0.1077, 0.3359, 0.0048, -0.0535, -0.2152, -0.0393,
        -0.0574, 0.1696, 0.0632, 0.1885, 0.2050, 0.0131, 0.0550, 0.0252, -0.0968, -0.0582],
    14: [0.4813, -0.6820, -0.1187, 0.2343, -0.2521, 0.3543, 0.3828, 0.0468, 0.3606, -0.1319, -0.1455,
         -0.1906, 0.3069, 0.1447, 0.0205, -0.0503, -0.2855, -0.2461, -0.0266, -0.1719, 0.0197],
    23: [0.4642, -0.2621, -0.0971, 0.1357, -0.4544, -0.3921, -0.0882, -0.0064, -0.0818, 0.1590, 0.4536,
         0.2640, 0.2078, 0.3848, -0.0906, -0.3649, -0.2777, -0.0359, -0.1467, -0.0628, 0.0884],
    36: [0.2667, -0.4990, -0.7646, 0.1389, 0.2948, 0.1451, -0.0486, 0.2830, -0.0588, -0.1197, -0.1697,
         -0.0955, 0.2616, -0.0796, 0.5367, 0.2700, -0.2105, -0.0355, -0.2697, -0.0231, 0.0217],
}


def table():
    knots = sorted(KNOWN)
    rows = []
    for r in range(ROWS):
        for i, a in enumerate(knots):
            b = knots[(i + 1) % len(knots)]
            end = b if b > a else b + ROWS
            if a <= r < end:
                u = (r - a) / (end - a)
                w = 0.5 - 0.5 * math.cos(math.pi * u)
                rows.append([x + w * (y - x) for x, y in zip(KNOWN[a], KNOWN[b])])
                break
    return rows


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    lines = [
        "// Written by tools/tables/talkbox_vowels.py; edit the script, not this file.",
        '#include "dsp/effects/pitch/TalkBoxVowelTable.h"',
        "",
        "namespace Duzar::Ruzave",
        "{",
        "const float talkBoxVowels[42][21] = {",
    ]
    for r, row in enumerate(table()):
        lines.append("    {" + ", ".join("%.6ff" % v for v in row) + "}, // %d" % r)
    lines += ["};", "} // namespace Duzar::Ruzave", ""]
    with open(os.path.join(root, "dsp", "effects", "pitch", "TalkBoxVowelTable.cpp"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
