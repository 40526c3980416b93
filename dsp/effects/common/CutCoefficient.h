#pragma once

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>

namespace Duzar::Ruzave
{
/** A one-pole coefficient for a cut-off in Hz; held below 0.49 of the rate, where the
    polynomial stays a stable low-pass even at rates too low for the cut-off. */
inline float cutCoefficient(float hz, float inverseRate)
{
    return onePoleCoefficient(std::min(hz * inverseRate, 0.49f));
}

/** The coefficient of a low cut set by the stored value x on the shared low-frequency law. */
inline float lowCutFor(float x, float inverseRate)
{
    return cutCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x), inverseRate);
}

/** The coefficient of a high cut set by the stored value x on the shared high-frequency law; 1
    (the filter open) above 0.99. */
inline float highCutFor(float x, float inverseRate)
{
    return x > 0.99f ? 1.0f
                     : cutCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x), inverseRate);
}
} // namespace Duzar::Ruzave
