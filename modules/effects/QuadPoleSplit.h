#pragma once

#include "framework/dsp/VSimd.h"

#include <cstdint>

namespace Reru
{
/** One frequency split of the 2- and 4-band crossovers: three second-order sections sharing a
    squared first-order bilinear lowpass and highpass design. Section 1 runs both designs from
    one input history; section 2 runs the lowpass again on its low output, section 3 the
    highpass on its high output, so each output is the fourth power of a first-order filter.
    Left and right run together as the two lanes of a vector. */
struct QuadPoleSplit
{
    using Lanes = Vuvazi::VSimd<float, 2>;

    /** x / tan(x) at f = fc / fs, by the chosen approximation (0 and 1: polynomials; any
        other value: the single-precision tangent, 1 at f = 0). */
    static float tangentRatio(float f, float x, std::int64_t precision);

    /** Below this fraction of the rate (4.4 Hz at 44.1 kHz) the float sections, whose double
        poles approach z = 1, are no longer stable: the split acts as a split at 0 Hz. */
    static constexpr float lowestStableFrequency = 1.0e-4f;

    /** New coefficients for fc (held to 0 .. 0.499 fs; a value that is not a number counts as
        0); the histories are kept. The frequency used is stored. */
    void design(float fc, float fs, std::int64_t precision);
    void clear();

    /** One stereo sample into the split's low and high outputs. */
    void process(Lanes in, Lanes& low, Lanes& high)
    {
        const Lanes lp = Lanes(b0) * in + Lanes(b1) * x1 + Lanes(b2) * x2 - Lanes(a1) * ly1 - Lanes(a2) * ly2;
        const Lanes hp = Lanes(c0) * in + Lanes(c1) * x1 + Lanes(c2) * x2 - Lanes(a1) * hy1 - Lanes(a2) * hy2;
        x2 = x1;
        x1 = in;
        ly2 = ly1;
        ly1 = lp;
        hy2 = hy1;
        hy1 = hp;
        low = Lanes(b0) * lp + Lanes(b1) * lx1 + Lanes(b2) * lx2 - Lanes(a1) * ly1b - Lanes(a2) * ly2b;
        lx2 = lx1;
        lx1 = lp;
        ly2b = ly1b;
        ly1b = low;
        high = Lanes(c0) * hp + Lanes(c1) * hx1 + Lanes(c2) * hx2 - Lanes(a1) * hy1b - Lanes(a2) * hy2b;
        hx2 = hx1;
        hx1 = hp;
        hy2b = hy1b;
        hy1b = high;
    }

    // Lowpass b, highpass c; both share a1, a2.
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float c0 = 1.0f, c1 = 0.0f, c2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    // Section 1: shared input history, lowpass and highpass output histories.
    Lanes x1, x2, ly1, ly2, hy1, hy2;
    // Section 2 (lowpass of section 1's low output) and section 3 (highpass of its high output).
    Lanes lx1, lx2, ly1b, ly2b;
    Lanes hx1, hx2, hy1b, hy2b;
    float frequency = 0.0f;
};
} // namespace Reru
