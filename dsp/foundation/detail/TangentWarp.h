#pragma once

#include "dsp/foundation/detail/NyquistBound.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::TangentWarp
{
/** 1 / (2 x rate), or 0 without a rate. */
inline float halfPeriodOf(float sampleRate)
{
    return sampleRate > 0.0f ? 1.0f / (2.0f * sampleRate) : 0.0f;
}

/** tan(2 pi x cutoff x halfPeriod) = tan(pi x cutoff / rate), with the cutoff kept within 0 ... 0.49 x rate:
    at Nyquist the tangent is infinite, and beyond it the filters turn unstable. */
inline float gain(float cutoff, float sampleRate, float halfPeriod)
{
    const float limited = std::clamp(cutoff, 0.0f, NyquistBound::highestFraction * std::max(sampleRate, 0.0f));
    return std::tan(6.28318530717959f * limited * halfPeriod);
}
} // namespace Duzar::Ruzave::TangentWarp
