#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <algorithm>

namespace Duzar::Ruzave::GlideRate
{
/** The per-call glide of the smoothed filters: the one-pole coefficient of 10 Hz at sampleRate, about
    16 ms to 1 - 1/e. Without a rate (or below the few hertz where the polynomial passes 1) the glide is
    a jump. */
inline float forSampleRate(float sampleRate)
{
    return sampleRate > 0.0f ? std::min(onePoleCoefficient(10.0f / sampleRate), 1.0f) : 1.0f;
}
} // namespace Duzar::Ruzave::GlideRate
