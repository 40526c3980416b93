#include "dsp/effects/eq/ResonantFilter.h"

#include "dsp/foundation/UnitRange.h"

#include <algorithm>

namespace Duzar::Ruzave
{

ResonantFilter::ResonantFilter()
{
    reset();
}

void ResonantFilter::reset()
{
    mode = lowPass;
    energy = 1e-8f;
    output = Output::low;
    for (Stage& s : stages)
        s = Stage();
}

void ResonantFilter::setMode(int32_t newMode)
{
    if (newMode == mode) return;
    mode = newMode;
    output = mode == oversampledLowPass ? Output::smoothLow : mode == highPass ? Output::post : Output::low;
}

void ResonantFilter::setFrequencyAndResonance(float cutoff, float resonance)
{
    const float w = 3.14159265f * cutoff;
    float f = w < 2.5f ? w - 0.0416f * w * w * w : w - 0.65f;

    // Resonance 0 damps by 1.5 whatever the mode; the mode's k only shapes the way down to 0.
    const float k = mode == oversampledLowPass ? 4.4f : 3.2f;
    const float e = 1.0f - unitRange(resonance);
    float q = (k - (k - 1.0f) * e) * 1.5f * e * e * e;

    if (q < 0.2f)
    {
        // Near self-oscillation the loudest stage raises the damping again, so that a loud input
        // cannot drive the filter past full scale. A silent stage from the second on ends the
        // search: the stages an owner uses come first.
        float m = stages[0].low * stages[0].low + stages[0].band * stages[0].band;
        for (int32_t i = 1; i < stageCount; ++i)
        {
            const float stageEnergy = stages[i].low * stages[i].low + stages[i].band * stages[i].band;
            m = std::max(m, stageEnergy);
            if (stageEnergy == 0.0f) break;
        }
        const float t = 0.05f * m - 0.05f;
        if (t > energy)
            energy = std::min(t, 1.0f);
        else
            energy += 0.2f * (t - energy);
        q = std::max(q, energy);
    }

    // Above this bound the integrators turn unstable: give up damping towards the mode's target,
    // then pull the cutoff down to what that damping allows.
    float g = 1.95f - 0.8f * q;
    if (f > g)
    {
        const float target = mode <= lowPass ? 0.72f : 0.25f;
        q += (target - q) * std::min(1.0f, f - g);
        g = 1.95f - 0.8f * q;
        if (f > g) f = g;
    }

    float f2 = f;
    if (q > 1.0f)
    {
        if (mode == oversampledLowPass)
            f2 = f * (2.1f - 1.1f * q);
        else if (mode == lowPass || mode == bandLowPass)
            f2 = f * (1.5f - 0.5f * q);
    }

    cutoffCoefficient = f;
    lowCoefficient = f2;
    damping = q;
    postCoefficient = std::min(f, 1.0f);
    bandFromBand = 1.0f - f * q;
    lowFromLow = 1.0f - f2 * f;
    lowFromBand = f2 * bandFromBand;
    lowFromInput = f2 * f;
    postKeep = postCoefficient - 0.9f;
    postFeed = 1.9f - postCoefficient;
}
} // namespace Duzar::Ruzave
