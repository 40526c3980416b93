/*
 * Derives the one-pole coefficient and glide rate; only an immediate design clears the state and
 * skips the glide.
 */
#include "dsp/foundation/SmoothedOnePole.h"

#include "dsp/foundation/detail/GlideRate.h"

namespace Duzar::Ruzave
{
void SmoothedOnePole::design(bool immediate, float frequency, float sampleRate, bool high)
{
    // The negated test also turns away NaN.
    if (!(sampleRate > 0.0f)) return;
    targetCoefficient = onePoleCoefficient(frequency / sampleRate);
    highPass = high;
    smoothingRate = GlideRate::forSampleRate(sampleRate);
    if (immediate)
    {
        leftState = rightState = 0.0f;
        currentCoefficient = targetCoefficient;
    }
}
} // namespace Duzar::Ruzave
