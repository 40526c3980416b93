#pragma once

#include <cmath>

namespace Vuvazi::Dsp
{
/** The shared coefficient set of a trapezoidal state-variable stage: with g = tan(pi x),
    a1 = g / (1 + g (g + k)), a0 = 1 / (1 + g (g + k)) - 1, a2 = g a1, and k = 2 - 2r. */
struct SvfCoefficients
{
    float a1 = 0.0f;
    float a0 = -1.0f;
    float a2 = 0.0f;
    float k = 2.0f;

    /** The highest cutoff a stage runs at, as a fraction of its own rate: above half the rate
        the stages are unstable and their unsaturated integrators grow without bound. */
    static constexpr float maxStageCutoff = 0.49f;

    /** The coefficients of a core running Steps steps per sample for the normalised cutoff q
        (Hz over the sample rate) and the resonance r; Polynomial takes sine and cosine from
        cubic approximations, else from the library functions. */
    template <int Steps, bool Polynomial> static SvfCoefficients compute(float q, float r)
    {
        static_assert(Steps == 1 || Steps == 2 || Steps == 4);
        float x = Steps == 1 ? q : (Steps == 2 ? q * 0.5f : q * 0.25f);
        if (!(x <= maxStageCutoff)) x = maxStageCutoff;
        if (!(x >= 0.0f)) x = 0.0f;
        float s = 0.0f, c = 1.0f;
        if constexpr (Polynomial)
        {
            const float z = (x * 4.0f) * x;
            s = (3.14159274f - (1.28318548f - 0.141592741f * z) * z) * x;
            c = 1.0f - (1.21460176f - 0.214601815f * z) * z;
        }
        else
        {
            const float theta = 3.14159274f * x;
            s = std::sin(theta);
            c = std::cos(theta);
        }
        SvfCoefficients out;
        out.k = 2.0f - (r + r);
        const float twoS = 2.0f * s;
        const float g = c * twoS;
        const float kg = out.k * g;
        const float h = 1.0f / (kg + 2.0f);
        out.a1 = g * h;
        out.a0 = (-twoS * s - kg) * h;
        out.a2 = (twoS * s) * h;
        return out;
    }
};
} // namespace Vuvazi::Dsp
