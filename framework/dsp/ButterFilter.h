#pragma once

#include "framework/dsp/BiquadFilter.h"

#include <cmath>

namespace Vuvazi::Dsp
{
/** The five coefficients every section of a Butterworth cascade shares. */
struct ButterCoefficients
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** sin(x) ≈ x - (1 - x²/20)·x³/6: no library call, close below pi/2. */
inline float approximateSine(float x)
{
    const float x2 = x * x;
    return x - (1.0f - x2 / 20.0f) * (x2 * x / 6.0f);
}

/** The damping of a section at a resonance: sqrt(2) falling linearly to its floor at 1 (0.05 for
    one section, 0.2 for a cascade of two); below 0 counts as 0. */
inline float butterDamping(float resonance, int stages)
{
    const float slope = stages >= 2 ? 1.2142135f : 1.3642136f;
    if (resonance > 1.0f) return stages >= 2 ? 0.20000005f : 0.0499999523f;
    if (!(resonance > 0.0f)) resonance = 0.0f;
    return 1.4142135f - slope * resonance;
}

/** The coefficients of a resonant Butterworth-style section at a cutoff (a fraction of the
    sample rate, held to 0.0001..0.49) with the sine of the library or the polynomial. */
inline ButterCoefficients computeButterCoefficients(float cutoff, float resonance, bool highpass,
                                                    bool approximate, int stages)
{
    const float c = cutoff > 0.49f ? 0.49f : (cutoff > 0.0001f ? cutoff : 0.0001f);
    constexpr double pi = 3.141592653589793;
    const float x1 = static_cast<float>(static_cast<double>(c) * pi);
    const float x2 = static_cast<float>(static_cast<double>(0.5f - c) * pi);
    const float s1 = approximate ? approximateSine(x1) : std::sin(x1);
    const float s2 = approximate ? approximateSine(x2) : std::sin(x2);
    const float C = highpass ? s1 / s2 : s2 / s1;
    const float e = highpass ? -2.0f : 2.0f;
    const float k = butterDamping(resonance, stages);
    const float a = k * C;
    const float C2 = C * C;
    const float g = 1.0f / (a + 1.0f + C2);
    ButterCoefficients r;
    r.b0 = g;
    r.b1 = e * g;
    r.b2 = g;
    r.a1 = static_cast<float>((1.0 - static_cast<double>(C2)) * static_cast<double>(e * g));
    r.a2 = (1.0f - a + C2) * g;
    return r;
}

/** A resonant Butterworth-style lowpass or highpass: one section (12 dB per octave) or two
    identical ones in series (24 dB). Usable at once: 44100 Hz, lowpass at 0.12 of the rate. */
template <class Sample, class Coef, int Stages> class ButterFilter
{
public:
    ButterFilter() { updateCoefficients(false); }

    /** Every section takes the rate and clears its state; the coefficients follow the stored
        cutoff, resonance and mode. */
    void setSampleRate(float rate, bool approximate)
    {
        for (auto& section : sections)
            section.setSampleRate(rate);
        updateCoefficients(approximate);
    }

    /** Stores both (unclamped) and recomputes the coefficients; the state is kept. Without the
        flag the polynomial sine is used. */
    void setCutoffAndResonance(float newCutoff, float newResonance, bool approximate = true)
    {
        cutoff = newCutoff;
        resonance = newResonance;
        updateCoefficients(approximate);
    }

    void clearState()
    {
        for (auto& section : sections)
            section.clearState();
    }

    /** One sample of the channel through every section in turn. */
    Sample processSample(Sample x, int channel)
    {
        for (auto& section : sections)
            x = section.processSample(x, channel);
        return x;
    }

    BiquadFilter<Sample, Coef> sections[Stages];
    float cutoff = 0.12f;
    float resonance = 0.0f;
    bool highpass = false;

private:
    void updateCoefficients(bool approximate)
    {
        const ButterCoefficients c =
            computeButterCoefficients(cutoff, resonance, highpass, approximate, Stages);
        for (auto& section : sections)
            section.setCoefficients(c.b0, c.b1, c.b2, c.a1, c.a2);
    }
};
} // namespace Vuvazi::Dsp
