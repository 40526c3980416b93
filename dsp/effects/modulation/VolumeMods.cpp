/*
 * Multiplies each channel by two periodic wave gains and a random drop-out gain. setParameter
 * turns normalised settings into targets and ranges, and process moves the working values towards
 * those targets while sample countdowns decide when new random rates, depths and drop-outs are
 * drawn. Both channels read the same two wave phases, the right one with an offset, so they cannot
 * drift apart. prepare has to run before process, which otherwise returns without writing the
 * outputs.
 */
#include "dsp/effects/modulation/VolumeMods.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/modulation/RateDrift.h"
#include "dsp/effects/modulation/VibratoWaveform.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat fastRateType("%.2f", "Hz", 4.0f, 30.0f);
const vqParameterTypeFloat slowRateType("%.2f", "Hz", 0.1f, 4.0f);
const vqParameterTypeStyleMix balanceType("F", "S");

// The row order has to match the Parameter enum, because one index selects the row, the stored
// value and the case in setParameter. The last row lies beyond visibleParameters.
const vqParameterDescriptor table[VolumeMods::totalParameters] = {
    {"VolDepth", "Volume Depth", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"VolVary", "Volume Vary", &percentType, nullptr, 1, 0, 0.7f, 0},
    {"VolFastRate", "Volume Fast Rate", &fastRateType, nullptr, 2, 0, 0.2307f, 0},
    {"VolSlowRate", "Volume Slow Rate", &slowRateType, nullptr, 3, 0, 0.2307f, 0},
    {"VolBalance", "Volume Fast/Slow", &balanceType, nullptr, 4, 0, 0.5f, 0},
    {"VolFastDrift", "Volume Fast Drift", &percentType, nullptr, 5, 0, 0.0f, 0},
    {"VolSlowDrift", "Volume Slow Drift", &percentType, nullptr, 6, 0, 0.8f, 0},
    {"VolStereo", "Volume Stereo", &percentType, nullptr, 7, 0, 0.0f, 0},
    {"VolDropOuts", "Volume Dropouts", &percentType, nullptr, 8, 0, 0.0f, 0},
    {"VolDepthOffset", "Volume Depth Offset", &percentType, nullptr, 9, 0, 1.0f, 0},
};

// A one-pole glide only creeps up on its target, so the last 1e-6 is closed here and the value
// then rests exactly on it.
void snap(float& value, float target)
{
    if (std::fabs(target - value) < 1e-6f) value = target;
}

// Takes off one cycle at most, which is enough for a phase up to 1 plus a stereo offset up to 0.5:
// 0.75 + 0.5 = 1.25 gives 0.25.
float wrapPhase(float p)
{
    return p > 1.0f ? p - 1.0f : p;
}

/** The gain of one wave at a phase: 0 at its bottom, about 1 at its top. */
float waveLevel(float phase)
{
    const float h = 0.5f + 0.5f * VibratoWaveform::at(phase);
    return h > 0.0f ? h : 0.0f;
}
} // namespace

const vqParameterDescriptor* VolumeMods::parameterTable()
{
    return table;
}

VolumeMods::VolumeMods(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameters, totalParameters);
    VibratoWaveform::prepare();
}

VolumeMods::~VolumeMods() = default;

// Stores the clamped value, then derives the working targets from it. Some cases re-apply others:
// the depth offset re-applies Depth, and Depth re-applies the drop-outs, whose lengths depend on
// depthTarget. The chain ends there, so it cannot loop.
void VolumeMods::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case depth:
    {
        const float y = x * depthScale;
        // The power 1.5 gives finer control at low depths: 0.25 becomes 0.25 · 0.5 = 0.125.
        depthTarget = y * std::sqrt(y);
        setParameter(dropOuts, values[dropOuts]);
        break;
    }
    case vary:
        varyAmount = 0.8f * x;
        break;
    case fastRate:
        // Setting the target as well as the base rate makes a change start gliding at once instead
        // of waiting for the next random draw.
        fastRateHz = fastRateTarget = fastRateType.normalisedToValue(x);
        break;
    case slowRate:
        slowRateHz = slowRateTarget = slowRateType.normalisedToValue(x);
        break;
    case fastSlowBalance:
        balanceTarget = x;
        break;
    case fastDrift:
        fastDriftOctaves = 1.6f * x;
        break;
    case slowDrift:
        slowDriftOctaves = 1.6f * x;
        break;
    case stereo:
        stereoSetting = x;
        stereoFastTarget = stereoSlowTarget = 0.5f * x;
        break;
    case dropOuts:
    {
        // A shallow modulation gets fewer, shorter drop-outs, and below 5 % depth they fade out.
        const float d = depthTarget;
        // With d = 0.2 and x = 1, c is 0.5: drop-outs of about 2.5 to 52.5 ms and gaps of 0.3 to
        // 1.15 s. At d = 0.4 the factor 2.5 · d reaches 1, so both branches meet.
        const float c = d < 0.4f ? 2.5f * d * x : x;
        dropLengthBase = 0.005f * c + 1e-6f;
        dropLengthRange = 0.1f * c;
        gapBase = 0.55f - 0.5f * c;
        gapRange = 1.5f - 1.3f * c;
        amountTarget = d < 0.05f ? 20.0f * d : 1.0f;
        break;
    }
    case depthOffset:
        depthScale = x;
        setParameter(depth, values[depth]);
        break;
    default:
        break;
    }
}

bool VolumeMods::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f))
    {
        // Without a usable rate, NaN included, the caches are filled from a default stream
        // description so that the coefficients below have a rate to work with.
        const vqStreamInfo standard;
        computeRateCaches(standard);
    }
    rateSmoothing = onePoleCoefficient(10.0f * inverseSampleRate);
    dropSmoothing = onePoleCoefficient(20.0f * inverseSampleRate);
    // Both waves start at their top, so the gain starts at its maximum; the first sample draws.
    fastPhase = slowPhase = 0.75f;
    fastCountdown = slowCountdown = varyCountdown = gapCountdown = 1;

    // Re-applied in index order; the last row, the depth offset, applies Depth and the drop-outs
    // once more with the final scale. The glides can only land on their targets after this loop.
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);

    depthCurrent = depthTarget;
    varyLevel = 1.0f;
    varyStep = 0.0f;
    fastRateSmoothed = fastRateTarget = fastRateHz;
    slowRateSmoothed = slowRateTarget = slowRateHz;
    stereoFast = stereoFastTarget;
    stereoSlow = stereoSlowTarget;
    balance = balanceTarget;
    dropCountLeft = dropCountRight = 0;
    dropGainLeft = dropGainRight = 1.0f;
    return true;
}

int64_t VolumeMods::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // While the tail has run out nothing is rendered, so the glides land on their targets and
        // the next live block starts there. Phases and countdowns stand still.
        amount = amountTarget;
        depthCurrent = depthTarget;
        fastRateSmoothed = fastRateTarget = fastRateHz;
        slowRateSmoothed = slowRateTarget = slowRateHz;
        stereoFast = stereoFastTarget;
        stereoSlow = stereoSlowTarget;
        balance = balanceTarget;
        return 0;
    }
    if (!(rateSmoothing > 0.0f)) return 0; // never prepared

    const float amountStep = blockRampStep(amount, amountTarget, rampStep);
    const float depthStep = blockRampStep(depthCurrent, depthTarget, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float rate = sampleRate;
    const float period = inverseSampleRate;
    const float k = rateSmoothing;
    const float kDrop = dropSmoothing;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = finiteOrZero(inL[i]);
        const float xR = finiteOrZero(inR[i]);

        if (--fastCountdown <= 0)
        {
            fastRateTarget = RateDrift::draw(fastRateHz, fastDriftOctaves);
            fastCountdown = RateDrift::countdown(rate, fastRateTarget);
        }
        if (--slowCountdown <= 0)
        {
            slowRateTarget = RateDrift::draw(slowRateHz, slowDriftOctaves);
            slowCountdown = RateDrift::countdown(rate, 4.0f * slowRateTarget);
        }
        if (--varyCountdown <= 0)
        {
            const float v = 1.0f - varyAmount * randomUnipolar();
            // The next depth is reached in a straight line over 0.4 to 1.2 s, 19200 to 57600
            // samples at 48 kHz. The floor of 1 keeps the division defined.
            const int32_t n = std::max(int32_t((0.4f + 0.8f * randomUnipolar()) * rate), 1);
            varyCountdown = n;
            varyStep = (v - varyLevel) / float(n);
        }
        // A new drop-out is scheduled only while both channels are open. Up to half "Volume
        // Stereo" both channels drop out for the same time.
        if (dropCountLeft == 0 && dropCountRight == 0 && --gapCountdown <= 0)
        {
            dropCountLeft = int32_t((dropLengthBase + dropLengthRange * randomUnipolar()) * rate);
            dropCountRight = stereoSetting <= 0.5f
                                 ? dropCountLeft
                                 : int32_t((dropLengthBase + dropLengthRange * randomUnipolar()) * rate);
            // The short-circuit in the condition above holds this count still while a channel is
            // closed, so a gap is measured from the moment both are open again.
            gapCountdown = int32_t((gapBase + gapRange * randomUnipolar()) * rate);
        }

        varyLevel += varyStep;
        depthCurrent += depthStep;
        amount += amountStep;

        fastRateSmoothed += (fastRateTarget - fastRateSmoothed) * k;
        slowRateSmoothed += (slowRateTarget - slowRateSmoothed) * k;
        stereoFast += (stereoFastTarget - stereoFast) * k;
        stereoSlow += (stereoSlowTarget - stereoSlow) * k;
        balance += (balanceTarget - balance) * k;
        const float fastIncrement = fastRateSmoothed * period;
        const float slowIncrement = slowRateSmoothed * period;

        // A drop-out of n samples closes for n − 1 of them; the gain follows a 20 Hz one-pole.
        if (dropCountLeft != 0) --dropCountLeft;
        dropGainLeft += ((dropCountLeft != 0 ? 0.0f : 1.0f) - dropGainLeft) * kDrop;
        if (dropCountRight != 0) --dropCountRight;
        dropGainRight += ((dropCountRight != 0 ? 0.0f : 1.0f) - dropGainRight) * kDrop;

        snap(fastRateSmoothed, fastRateTarget);
        snap(slowRateSmoothed, slowRateTarget);
        snap(stereoFast, stereoFastTarget);
        snap(stereoSlow, stereoSlowTarget);
        snap(balance, balanceTarget);

        const float b = balance;
        const float d = depthCurrent;
        // At b = 0.5 both waves get the full depth; moving away from the middle reduces one only.
        // b = 0.75 leaves the fast wave half of d.
        const float fastShare = b < 0.5f ? d : (2.0f - 2.0f * b) * d;
        const float slowShare = b < 0.5f ? 2.0f * b * d : d;
        // Depth enters a second time here, so d = 0.5 at centre balance and full vary level gives
        // an amount of 0.25, and a gain of 0.75 at the wave's bottom.
        const float fastAmount = fastShare * varyLevel * d;
        const float slowAmount = slowShare * varyLevel * d;

        fastPhase = wrapPhase(fastPhase + fastIncrement);
        slowPhase = wrapPhase(slowPhase + slowIncrement);
        const float rightFast = wrapPhase(fastPhase + stereoFast);
        const float rightSlow = wrapPhase(slowPhase + stereoSlow);

        const float gainL = (1.0f - fastAmount + fastAmount * waveLevel(fastPhase)) *
                            (1.0f - slowAmount + slowAmount * waveLevel(slowPhase));
        const float gainR = (1.0f - fastAmount + fastAmount * waveLevel(rightFast)) *
                            (1.0f - slowAmount + slowAmount * waveLevel(rightSlow));
        outL[i] = xL * (1.0f - amount + amount * dropGainLeft) * gainL;
        outR[i] = xR * (1.0f - amount + amount * dropGainRight) * gainR;
    }
    return 0;
}
} // namespace Duzar::Ruzave
