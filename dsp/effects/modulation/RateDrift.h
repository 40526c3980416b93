#pragma once

#include "dsp/foundation/Random.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The random drift of the wobble rates in the double vibrato and the volume modulation: each
    rate jumps to a new target around its set value once per period of the new target. */
struct RateDrift
{
    /** A new target around base: base·2^(n·octaves), n the mean of two bipolar draws of the
        library's generator (a triangular spread over ±octaves). */
    static float draw(float base, float octaves)
    {
        const float n = (randomBipolar() + randomBipolar()) * 0.5f;
        return base * std::exp2(n * octaves);
    }

    /** Samples until the next draw: one period of rate, or one second for rates whose period
        would be longer. */
    static int32_t countdown(float sampleRate, float rate)
    {
        return rate > 1.0f ? int32_t(sampleRate / rate) : int32_t(sampleRate);
    }
};
} // namespace Duzar::Ruzave
