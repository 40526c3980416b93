/*
 * Wraps an EQBand and remembers the last design it was given, so that the section can be rebuilt
 * after a NaN or an infinity. Two counters track posted designs: setParameters() raises one, and a
 * block that did not begin in a ramp brings the other level with it, which tells owners whether a
 * change still waits.
 */
#include "dsp/effects/eq/RampedBiquad.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void RampedBiquad::setSampleRate(float rate)
{
    section.setSampleRate(rate);
    sampleRate = rate;
    postChanges = true;
    changeCount = seenChangeCount = 0;
    lastShape = Off;
    lastEnabled = false;
    lastFrequency = 0.5f;
    lastDamping = 1.0f;
    lastGainDb = 0.0f;
}

void RampedBiquad::setParameters(int64_t shape, bool enabled, float frequency, float damping, float gainDb)
{
    // Set on every call, because recover() leaves deferral switched off.
    section.setDeferChanges(postChanges);
    section.setParameters(shape, enabled, frequency, damping, gainDb);
    if (postChanges) ++changeCount;
    lastShape = shape;
    lastEnabled = enabled;
    lastFrequency = frequency;
    lastDamping = damping;
    lastGainDb = gainDb;
}

void RampedBiquad::processChain(RampedBiquad* const* stages, int count, float* left, float* right,
                                int64_t frames)
{
    constexpr int widest = 8;
    for (int first = 0; first < count; first += widest)
    {
        // Ten stages run as a group of eight and then a group of two.
        const int n = std::min(widest, count - first);
        EQBand* sections[widest];
        bool wasRamping[widest];
        for (int k = 0; k < n; ++k)
        {
            sections[k] = &stages[first + k]->section;
            wasRamping[k] = sections[k]->isRamping();
        }
        float last[widest][2];
        EQBand::processStereoChain(sections, n, left, right, frames, last);
        for (int k = 0; k < n; ++k)
        {
            RampedBiquad& stage = *stages[first + k];
            if (!wasRamping[k]) stage.seenChangeCount = stage.changeCount;
            if (frames > 0 && !(std::isfinite(last[k][0]) && std::isfinite(last[k][1]))) stage.recover();
        }
    }
}

void RampedBiquad::recover()
{
    section.setSampleRate(sampleRate);
    section.setDeferChanges(false);
    section.setParameters(lastShape, lastEnabled, lastFrequency, lastDamping, lastGainDb);
    // The design just reinstalled is the latest one given, so nothing is left waiting.
    seenChangeCount = changeCount;
}
} // namespace Duzar::Ruzave
