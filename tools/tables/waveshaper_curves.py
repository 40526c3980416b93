#!/usr/bin/env python3
"""Writes dsp/synthengines/voiceuser/modernanalog/WaveshaperCurves.cpp: the waveshaper oscillator's
shaping curves C0, C1, C3 (257 signed 16-bit values for x = (i - 128) / 128) and folding curves FA,
FB (513 floats for u = (k - 256) / 256, then three guard values).

Each curve is odd and passes through its stated points; between them it is a monotone cubic
(Fritsch-Carlson), so it never overshoots a stated point and keeps its extremes where they are
stated. C2 (y = x) and C4 (y = sin(3 pi x / 2)) are computed when the library loads.

Run from the repository root: python3 tools/tables/waveshaper_curves.py
"""
import math

OUT = "dsp/synthengines/voiceuser/modernanalog/WaveshaperCurves.cpp"


def pchip(xs, ys):
    """Monotone cubic through the points (xs ascending); returns a function of x."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    for i in (0, n - 1):  # end slopes that keep the end intervals monotone
        k = 0 if i == 0 else n - 2
        if m[i] * d[k] <= 0:
            m[i] = 0.0
        elif abs(m[i]) > 3 * abs(d[k]):
            m[i] = 3 * d[k]

    def f(x):
        i = max(0, min(n - 2, next((j for j in range(n - 1) if x <= xs[j + 1]), n - 2)))
        t = (x - xs[i]) / h[i]
        t2, t3 = t * t, t * t * t
        return ((2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h[i] * m[i]
                + (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * h[i] * m[i + 1])
    return f


def odd(points):
    """The points of the positive half (x > 0), mirrored, with (0, 0)."""
    pos = sorted(points)
    xs = [-x for x, _ in reversed(pos)] + [0.0] + [x for x, _ in pos]
    ys = [-y for _, y in reversed(pos)] + [0.0] + [y for _, y in pos]
    return pchip(xs, ys)


C0 = odd([(1 / 8, 0.4240), (0.25, 0.4648), (0.5, 0.5), (0.75, 0.5352), (127 / 128, 0.8201), (1.0, 1.0)])
C1 = odd([((128 - 112) / 128, 0.2300), ((128 - 96) / 128, 0.3333), ((128 - 64) / 128, 0.5),
          ((128 - 32) / 128, 0.6667), ((128 - 16) / 128, 0.7699), (127 / 128, 0.9436), (1.0, 1.0)])
C3 = odd([(1 / 8, 0.0749), (0.25, 0.2744), (0.5, 0.7587), (85 / 128, 0.8888), (0.75, 0.8550),
          (7 / 8, 0.3457), (1.0, 0.0)])
FA = odd(list(zip([k / 16 for k in range(1, 17)],
                  [0.779, 0.034, -0.503, 0.202, 0.692, 0.456, 0.403, 0.679, 0.826, 0.826, 0.856, 0.911,
                   0.944, 0.963, 0.981, 0.998])))
FB = odd(list(zip([k / 16 for k in range(1, 17)],
                  [0.620, -0.258, -0.610, 0.250, 0.432, -0.589, -0.507, 0.360, 0.192, -0.656, -0.830,
                   -0.904, -0.944, -0.969, -0.987, -1.0])))


def q15(y):
    return max(-32768, min(32767, int(round(y * 32768))))


def rows(values, per_row, fmt):
    out = []
    for i in range(0, len(values), per_row):
        out.append("    " + " ".join(fmt(v) + "," for v in values[i:i + per_row]))
    return "\n".join(out)


def main():
    shaping = {name: [q15(f((i - 128) / 128)) for i in range(257)] for name, f in (("c0", C0), ("c1", C1), ("c3", C3))}
    folding = {"fa": [FA((k - 256) / 256) for k in range(513)] + [0.999033, 1.0, 1.0],
               "fb": [FB((k - 256) / 256) for k in range(513)] + [-1.000692, -1.001372, -1.001372]}
    text = ["// Written by tools/tables/waveshaper_curves.py; edit the script, not this file.",
            '#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperCurves.h"', "",
            "namespace Duzar::Ruzave", "{"]
    for name in ("c0", "c1", "c3"):
        text.append("const int16_t waveshaperCurve%s[waveshaperCurvePoints] = {" % name[1])
        text.append(rows(shaping[name], 12, lambda v: "%d" % v))
        text.append("};")
    for name in ("fa", "fb"):
        text.append("const float waveshaperFold%s[waveshaperFoldPoints] = {" % name[1].upper())
        text.append(rows(folding[name], 7, lambda v: "%.6ff" % v))
        text.append("};")
    text.append("} // namespace Duzar::Ruzave")
    with open(OUT, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
