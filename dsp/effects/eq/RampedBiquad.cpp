#include "dsp/effects/eq/RampedBiquad.h"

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
    section.setDeferChanges(postChanges);
    section.setParameters(shape, enabled, frequency, damping, gainDb);
    if (postChanges) ++changeCount;
    lastShape = shape;
    lastEnabled = enabled;
    lastFrequency = frequency;
    lastDamping = damping;
    lastGainDb = gainDb;
}

void RampedBiquad::recover()
{
    section.setSampleRate(sampleRate);
    section.setDeferChanges(false);
    section.setParameters(lastShape, lastEnabled, lastFrequency, lastDamping, lastGainDb);
    seenChangeCount = changeCount;
}
} // namespace Duzar::Ruzave
