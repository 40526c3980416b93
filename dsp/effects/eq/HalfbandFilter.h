#pragma once

namespace Duzar::Ruzave
{
/** A two-path polyphase half-band filter at the doubled rate: two allpass branches
    (a + z⁻²) / (1 + a z⁻²), the second fed one doubled-rate sample late. The step's result is
    the unhalved sum of the branches. */
struct HalfbandFilter
{
    static constexpr float coefficient0 = 0.155f;
    static constexpr float coefficient1 = 0.6092f;

    /** Sets the coefficients and clears the delays and the previous input. */
    void reset();

    float step(float s)
    {
        const float y0 = a0 * s + older0;
        older0 = newer0;
        newer0 = s - a0 * y0;
        const float y1 = a1 * previousInput + older1;
        older1 = newer1;
        newer1 = previousInput - a1 * y1;
        previousInput = s;
        return y0 + y1;
    }

    float a0 = coefficient0;
    float newer0 = 0.0f;
    float older0 = 0.0f;
    float a1 = coefficient1;
    float newer1 = 0.0f;
    float older1 = 0.0f;
    float previousInput = 0.0f;
};
} // namespace Duzar::Ruzave
