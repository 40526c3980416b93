#pragma once

namespace Vuvazi::Dsp
{
/** A short FIR that halves the rate: each step takes two samples, the earlier a and the later b,
    and gives one. The taps 0.01300578, -0.06358381, 0.30057803 run on the earlier samples and 0.5
    on the later one; they sum to 1, so a constant passes unchanged. */
struct TwoToOneDecimator
{
    float r[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    float process(float a, float b)
    {
        constexpr float t0 = 0.01300578f;
        constexpr float t1 = -0.06358381f;
        constexpr float t2 = 0.30057803f;
        const float y = r[4] + t0 * a;
        r[4] = r[3] + t1 * a;
        r[3] = r[2] + t2 * a;
        r[2] = r[1] + t2 * a + 0.5f * b;
        r[1] = r[0] + t1 * a;
        r[0] = t0 * a;
        return y;
    }
    void reset()
    {
        for (float& value : r)
            value = 0.0f;
    }
};
} // namespace Vuvazi::Dsp
