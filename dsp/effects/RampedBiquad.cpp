/*
 * Hands rate and parameters to one filter section: setting the rate turns posting on and zeroes
 * both counters, and posted parameter changes are counted.
 */
#include "dsp/effects/RampedBiquad.h"

namespace Duzar::Ruzave
{
void RampedBiquad::setSampleRate(float rate)
{
    section.setSampleRate(rate);
    postChanges = true;
    changeCount = seenChangeCount = 0;
}

void RampedBiquad::setParameters(int64_t shape, bool enabled, float frequency, float damping, float gainDb)
{
    section.setDeferChanges(postChanges);
    section.setParameters(shape, enabled, frequency, damping, gainDb);
    if (postChanges) ++changeCount;
}
} // namespace Duzar::Ruzave
