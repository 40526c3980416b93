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
#include <memory>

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

/** Sizes the input and output mean-square windows of an RMS meter pair to 0.7 s at the rate (at
    least one sample) and clears them; length takes their size. A window of the right size is
    kept. */
inline void prepareMeanSquareWindows(std::unique_ptr<float[]>& input, std::unique_ptr<float[]>& output,
                                     int32_t& length, float sampleRate)
{
    const int32_t n = std::max(1, int32_t(0.7f * sampleRate));
    if (n != length || !input || !output)
    {
        input = std::make_unique<float[]>(size_t(n));
        output = std::make_unique<float[]>(size_t(n));
    }
    std::fill(input.get(), input.get() + n, 0.0f);
    std::fill(output.get(), output.get() + n, 0.0f);
    length = n;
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
