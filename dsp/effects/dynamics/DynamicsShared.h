#pragma once

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/effects/common/TailCountdown.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// Small pieces the dynamics effects (compressors, expander, gates, de-esser, limiters, pumper)
// share: the silence protocol on the flags word, the meter conversions, the crossover step and
// the guards that keep a bad sample or a bad normalised value from poisoning their state.
namespace Duzar::Ruzave::Dynamics
{
using Duzar::Ruzave::finiteOrZero;
using Duzar::Ruzave::tailIsSpent;
using Duzar::Ruzave::unitRange;

/** A level on the meters' scale, its decibels taken the dynamics' way (natural log over ln 10). */
inline float levelMeterValue(float level)
{
    return Duzar::Ruzave::levelMeterValue(level, MeterDecibels::naturalLog);
}

/** A gain as reduction meter value: dB / 100 held to −1 … 1 (−1 stands for 100 dB). */
inline float reductionMeterValue(float gain)
{
    const float value = 20.0f * std::log(gain) / 2.3025851f / 100.0f;
    return value > -1.0f ? (value < 1.0f ? value : 1.0f) : -1.0f;
}

/** The meters' square root: the reciprocal of the fast inverse-square-root estimate with one
    Newton step. A value that is not above 0 (a running sum that rounding left just under 0)
    reads 0. */
inline float meterSquareRoot(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    const uint32_t bits = 0x5f3759dfu - (std::bit_cast<uint32_t>(v) >> 1);
    float y = std::bit_cast<float>(bits);
    y = y * (1.5f - 0.5f * v * y * y);
    return y > 0.0f ? 1.0f / y : 0.0f;
}

/** The split-band de-essers' sum: the band below the split passes, the band above it is scaled
    by the reduction gain. */
inline float splitBandSum(float low, float high, float highGain)
{
    return low + high * highGain;
}

/** One sample through an allpass crossover (its input already halved and offset by the owner).
    low = A + B, high = A − B. */
inline void crossoverStep(AllpassCrossover& c, double x, double& a, double& b)
{
    c.step(x, a, b);
}
} // namespace Duzar::Ruzave::Dynamics
