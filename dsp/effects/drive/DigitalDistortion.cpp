/*
 * Takes a band out of the input, degrades it and mixes it back, sample by sample. setParameter
 * turns settings into targets, and controlTick moves the running values toward them about every
 * 0.73 ms, deriving the quantiser scale, hold ratio and glitch segments. process filters the band,
 * passes it through glitchStep, holds, quantises and smooths it, then exchanges it for the clean
 * band by a wet gain. prepare must run first, since it allocates the glitch rings and arms the
 * countdowns.
 */
#include "dsp/effects/drive/DigitalDistortion.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/common/TailCountdown.h"
#include "dsp/effects/drive/OutputChunk.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const DigitalDistortion::vqParameterTypeBits bitsType;
const DigitalDistortion::vqParameterTypeRate rateType;
const vqParameterTypeExp highPassType("Hz", nullptr, 10.0f, 10000.0f);
const vqParameterTypeExp lowPassType("Hz", nullptr, 100.0f, 20000.0f);
const vqParameterTypeExp smoothType("Hz", nullptr, 1000.0f, 20000.0f);

const vqParameterDescriptor table[DigitalDistortion::parameterCount] = {
    {"DigitalDepth", "Digital Depth", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"DigitalVary", "Digital Vary", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"DigitalBits", "Digital Bits", &bitsType, nullptr, 2, 0, 0.5f, 0},
    {"DigitalRate", "Digital Rate", &rateType, nullptr, 3, 0, 0.5f, 0},
    {"DigitalStutter", "Digital Glitch", &percentType, nullptr, 4, 0, 0.3f, 0},
    {"DigitalStutterLen", "Digital Glitch Length", &percentType, nullptr, 5, 0, 0.5f, 0},
    {"DigitalInputHP", "Digital Input HP", &highPassType, nullptr, 6, 0, 0.0f, 0},
    {"DigitalInputLP", "Digital Input LP", &lowPassType, nullptr, 7, 0, 1.0f, 0},
    {"DigitalWetLP", "Digital Smooth", &smoothType, nullptr, 8, 0, 0.9f, 0},
    {"DigitalEnv", "Digital Env", &percentType, nullptr, 9, 0, 1.0f, 0},
    {"DigitalStereo", "Digital Stereo", &percentType, nullptr, 10, 0, 1.0f, 0},
    {"DigitalDepthOffset", "Digital Depth Offset", &percentType, nullptr, 11, 0, 1.0f, 0},
};

// The cutoff becomes cycles per sample and is capped just below half the sample rate: 20000 Hz at
// 32000 Hz gives 0.625, which becomes 0.49.
float coefficientFor(float hz, float inverseRate)
{
    return onePoleCoefficient(std::min(hz * inverseRate, 0.49f));
}

/** The integer part of x, held inside the 32-bit range first: a loud sample at a fine
    quantiser would otherwise overflow the conversion. */
inline float truncated(float x)
{
    return float(int32_t(std::clamp(x, -2.0e9f, 2.0e9f)));
}
} // namespace

DigitalDistortion::vqParameterTypeBits::vqParameterTypeBits()
    : vqParameterTypeFloat("%.2f", "bit", 16.0f, 2.0f)
{
}

// Three straight pieces meet at 9 bits (x = 0.1) and 3 bits (x = 0.9). The default 0.5 gives 9 -
// 7.5 * 0.4 = 6 bits.
float DigitalDistortion::vqParameterTypeBits::normalisedToValue(float x) const
{
    if (x < 0.1f) return 16.0f - 70.0f * x;
    if (x <= 0.9f) return 9.0f - 7.5f * (x - 0.1f);
    return 3.0f - 10.0f * (x - 0.9f);
}

// Inverts the pieces of normalisedToValue, so the break points must change together: 6 bits
// returns 0.1 + 3 / 7.5 = 0.5. Text without a finite number keeps the current value.
float DigitalDistortion::vqParameterTypeBits::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    if (text != nullptr)
    {
        char* end = nullptr;
        const double read = std::strtod(text, &end);
        if (end != text && std::isfinite(read)) v = float(read);
    }
    v = std::clamp(v, 2.0f, 16.0f);
    if (v > 9.0f) return (16.0f - v) / 70.0f;
    if (v >= 3.0f) return 0.1f + (9.0f - v) / 7.5f;
    return 0.9f + (3.0f - v) / 10.0f;
}

DigitalDistortion::vqParameterTypeRate::vqParameterTypeRate()
    : vqParameterTypeExp("Hz", nullptr, 20000.0f, 1000.0f)
{
}

float DigitalDistortion::vqParameterTypeRate::normalisedToValue(float x) const
{
    return x < 0.01f ? 50000.0f : vqParameterTypeExp::normalisedToValue(x);
}

const vqParameterDescriptor* DigitalDistortion::descriptors()
{
    return table;
}

DigitalDistortion::DigitalDistortion(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleCount, parameterCount);
}

DigitalDistortion::~DigitalDistortion() = default;

void DigitalDistortion::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    // Wet depth is the square of the offset-scaled setting. Past 0.5 the drive rises too, from 1
    // to 3: a scaled 0.75 gives depth 0.5625 and drive 2.
    case depthParameter:
    {
        const float d = v * depthOffset;
        depthTarget = d * d;
        drive = d > 0.5f ? (d - 0.5f) * 4.0f + 1.0f : 1.0f;
        break;
    }
    case vary:
        varyBits = 0.2f * v;
        varyRate = 0.7f * v;
        varyLength = 0.5f * v;
        break;
    case bitsParameter:
        bitsSetting = bitsTarget = bitsType.normalisedToValue(v);
        break;
    case rateParameter:
        rateSetting = rateTarget = rateType.normalisedToValue(v);
        break;
    case glitch:
        glitchAmount = v;
        break;
    case glitchLength:
        lengthSetting = lengthTarget = v;
        break;
    case inputHighPass:
    {
        const float hz = highPassType.normalisedToValue(v);
        highPassTarget = hz > 10.0f ? hz : 0.0f;
        break;
    }
    case inputLowPass:
        lowPassTarget = lowPassType.normalisedToValue(v);
        break;
    case wetLowPass:
        smoothTarget = smoothType.normalisedToValue(v);
        break;
    case env:
        envAmount = v;
        break;
    case stereo:
        stereoAmount = v;
        break;
    // Depth depends on this offset, so the stored depth is applied again. In prepare's loop this
    // also replaces the depth computed earlier with the old offset.
    case depthOffsetParameter:
        depthOffset = v;
        setParameter(depthParameter, values[depthParameter]);
        break;
    default:
        break;
    }
}

bool DigitalDistortion::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (info != nullptr || !ringL)
    {
        const int32_t n = std::max(int32_t(0.4f * sampleRate), 16);
        if (n != ringLength || !ringL)
        {
            ringL = std::make_unique<float[]>(size_t(n));
            ringR = std::make_unique<float[]>(size_t(n));
            ringLength = n;
        }
    }
    std::fill(ringL.get(), ringL.get() + ringLength, 0.0f);
    std::fill(ringR.get(), ringR.get() + ringLength, 0.0f);
    ringWrite = 0;
    voiceA = Voice{};
    voiceB = Voice{};
    voiceA.segment = std::max(int32_t(0.03f * sampleRate), 1);
    voiceB.segment = std::max(int32_t(0.02f * sampleRate), 1);
    voiceA.maxRepeats = 2;
    voiceB.maxRepeats = 3;
    fadeStep = 1.0f / (0.0001f * sampleRate);
    resync = false;
    // Countdowns of 1 expire on the first processed sample, so controlTick derives the quantiser
    // scale, hold ratio and segments before audio uses them.
    tickCountdown = bitsTimer = rateTimer = lengthTimer = 1;
    tickPeriod = std::max(int32_t(0.00073f * sampleRate), 1);
    bitsPeriod = std::max(int32_t(0.42f * sampleRate), 1);
    ratePeriod = std::max(int32_t(0.62f * sampleRate), 1);
    lengthPeriod = std::max(int32_t(0.38f * sampleRate), 1);
    dcState[0] = dcState[1] = 0.0f;
    dcCoefficient = coefficientFor(5.0f, inverseSampleRate);
    // The followers advance once per tick, so their cutoffs, 5 Hz for filter frequencies and 1 Hz
    // for bits, rate and length, are scaled by the tick's duration.
    const float t = float(tickPeriod) * inverseSampleRate;
    frequencyCoefficient = onePoleCoefficient(std::min(5.0f * t, 0.49f));
    controlCoefficient = onePoleCoefficient(std::min(t, 0.49f));
    holdPhase[0] = holdPhase[1] = 0.5f;
    maxRatio = sampleRate / 440.0f;
    held[0] = held[1] = 0.0f;
    envCoefficient = 1.0f - std::exp(-99.4843f * inverseSampleRate);
    envFast = envSlow = 0.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    highPass = highPassTarget;
    lowPass = lowPassTarget;
    smooth = smoothTarget;
    highPassCoefficient = coefficientFor(highPass, inverseSampleRate);
    lowPassCoefficient = coefficientFor(lowPass, inverseSampleRate);
    smoothCoefficient = coefficientFor(smooth, inverseSampleRate);
    for (int c = 0; c < 2; ++c)
        inputLow[c] = inputLower[c] = smoothState[c] = 0.0f;
    bits = bitsTarget = bitsSetting;
    rate = rateTarget = rateSetting;
    length = lengthTarget = lengthSetting;
    depth = depthTarget;
    return true;
}

void DigitalDistortion::controlTick()
{
    auto follow = [this](float& value, float target, float& coefficient)
    {
        if (value == target) return;
        value += (target - value) * frequencyCoefficient;
        if (std::fabs(target - value) < 1e-6f) value = target;
        coefficient = coefficientFor(value, inverseSampleRate);
    };
    follow(lowPass, lowPassTarget, lowPassCoefficient);
    follow(highPass, highPassTarget, highPassCoefficient);
    follow(smooth, smoothTarget, smoothCoefficient);
    bits += (bitsTarget - bits) * controlCoefficient;
    rate += (rateTarget - rate) * controlCoefficient;
    length += (lengthTarget - length) * controlCoefficient;
    quantScale = std::exp2(bits - 1.0f);
    quantInverse = 1.0f / quantScale;
    // Below 7 bits the coarse steps are turned down, joining unity at 7: 6 bits gives 0.84 and 2
    // bits 0.2.
    bitsGain = bits < 7.0f ? 0.2f + 0.16f * (bits - 2.0f) : 1.0f;
    // Samples per hold: 4000 Hz at 48000 Hz gives 12. A rate above the sample rate is limited to
    // 1, so no sample is skipped.
    ratio = std::clamp(sampleRate / rate, 1.0f, std::max(maxRatio, 1.0f));
    // The tick restarts both hold phases. Left samples at once, while right waits up to half a
    // period: with ratio 4 and full stereo it starts at 2.5 and samples two samples later.
    holdPhase[0] = 0.5f;
    holdPhase[1] = 0.5f + 0.5f * stereoAmount * ratio;
    // A read offset grows by at most three segments, so limiting a segment to a quarter of the
    // ring keeps the offset within three quarters of the recorded history.
    const int32_t longest = ringLength / 4;
    voiceA.segment = std::clamp(int32_t((0.03f * length + 0.03f) * sampleRate), 1, longest);
    const float s = stereoAmount > 0.5f ? 0.01f : 0.02f * stereoAmount;
    voiceB.segment = std::clamp(int32_t((0.03f * length + 0.03f - s) * sampleRate), 1, longest);
    voiceB.maxRepeats = length < 0.3f ? 2 : 3;
    voiceA.maxRepeats = stereoAmount > 0.5f ? 2 : voiceB.maxRepeats;
    resync = true;
}

// Records the band and reads it back through one voice per channel, A for left and B for right.
// The write comes first, so offset 0 reads the current sample. After a jump, previousOffset keeps
// feeding the old position while fade brings in the new one over about 0.1 ms.
void DigitalDistortion::glitchStep(float aL, float aR, float& gL, float& gR)
{
    const int32_t n = ringLength;
    const int32_t w = ringWrite;
    ringL[w] = aL;
    ringR[w] = aR;
    auto at = [n, w](int32_t offset)
    {
        int32_t i = w - offset % n;
        return i < 0 ? i + n : i;
    };
    gL = (1.0f - voiceA.fade) * ringL[at(voiceA.previousOffset)] + voiceA.fade * ringL[at(voiceA.offset)];
    gR = (1.0f - voiceB.fade) * ringR[at(voiceB.previousOffset)] + voiceB.fade * ringR[at(voiceB.offset)];
    gL = (1.0f - glitchAmount) * aL + glitchAmount * gL;
    gR = (1.0f - glitchAmount) * aR + glitchAmount * gR;
    ringWrite = w + 1 == n ? 0 : w + 1;
    for (Voice* v : {&voiceA, &voiceB})
    {
        if (v->fade < 1.0f) v->fade += fadeStep;
        ++v->count;
    }
    auto restart = [](Voice& v, bool& restarted)
    {
        restarted = false;
        if (v.count < v.segment) return;
        v.previousOffset = v.offset;
        v.fade = 0.0f;
        v.count = 0;
        if (v.repeats < v.maxRepeats)
        {
            // Stepping back by one segment replays the same audio. With segment 100 and two
            // repeats, offsets 0, 100 and 200 read recorded samples 0 to 99 in three successive
            // stretches, then the voice returns to live input.
            v.offset += v.segment;
            ++v.repeats;
        }
        else
        {
            v.offset = 0;
            v.repeats = 0;
            restarted = true;
        }
    };
    bool live = false;
    restart(voiceA, live);
    // When left returns to live input, right is pulled back too, unless it is still fading, as a
    // second jump would cut that fade short. Its zeroed count keeps the restart below from acting
    // again.
    if (live && resync && voiceB.fade >= 1.0f)
    {
        voiceB.previousOffset = voiceB.offset;
        voiceB.fade = 0.0f;
        voiceB.offset = voiceB.count = voiceB.repeats = 0;
        resync = false;
    }
    restart(voiceB, live);
}

int64_t DigitalDistortion::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    // With the tail spent, the tick countdown drops once per block, not once per sample, and depth
    // jumps to its target so that sound resumes without a ramp.
    if (tailIsSpent(flagWord, tailCountdown, tailLength, frames))
    {
        if (--tickCountdown <= 0)
        {
            tickCountdown = tickPeriod;
            controlTick();
        }
        depth = depthTarget;
        return 0;
    }
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !ringL) return 0;

    const float step = blockRampStep(depth, depthTarget, rampStep);
    const float envDrive = (drive - 1.0f) * envAmount + 1.0f;
    const float negativeRight = 0.48f + 0.5f * (1.0f - stereoAmount);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    OutputChunk chunk(outputs, offset);
    for (int64_t i = 0; i < frames; ++i)
    {
        if (--tickCountdown <= 0)
        {
            tickCountdown = tickPeriod;
            controlTick();
        }
        // The three draws have unequal periods, 0.42, 0.62 and 0.38 s, so they rarely coincide.
        // They start from the setting, not the last target, so the drift cannot accumulate. A
        // setting of 16 bits does not wander.
        if (--bitsTimer <= 0)
        {
            bitsTimer = bitsPeriod;
            bitsTarget = bitsSetting;
            if (bitsSetting < 16.0f)
                bitsTarget = std::clamp(bitsSetting * (1.0f + varyBits * randomBipolar()), 2.0f, 16.0f);
        }
        if (--rateTimer <= 0)
        {
            rateTimer = ratePeriod;
            rateTarget = rateSetting;
            if (rateSetting < 50000.0f)
                rateTarget = std::clamp(rateSetting * (1.0f + varyRate * randomBipolar()), 1000.0f, 50000.0f);
        }
        if (--lengthTimer <= 0)
        {
            lengthTimer = lengthPeriod;
            lengthTarget = std::min(1.0f, (1.0f + varyLength * randomBipolar()) * lengthSetting);
        }
        depth += step;
        const float x[2] = {finiteOrZero(inL[i]), finiteOrZero(inR[i])};
        float band[2];
        for (int c = 0; c < 2; ++c)
        {
            inputLow[c] += (x[c] - inputLow[c]) * lowPassCoefficient;
            inputLower[c] += (inputLow[c] - inputLower[c]) * highPassCoefficient;
            band[c] = inputLow[c] - inputLower[c];
        }
        float g[2];
        glitchStep(band[0], band[1], g[0], g[1]);
        for (int c = 0; c < 2; ++c)
        {
            // Between ticks, ratio 4 takes the phase from 0.5 to -0.5 and reloads it to 3.5, so
            // every fourth sample is held.
            holdPhase[c] -= 1.0f;
            if (holdPhase[c] < 0.0f)
            {
                holdPhase[c] += ratio;
                // The bias added before truncation sets the rounding, mirrored between the
                // channels. At 32 steps per unit and full stereo, left 0.01 gives 0.32 + 0.98 =
                // 1.3, one step, while -0.01 gives 0.32 + 0.48 = 0.8, no step.
                const float positive = c == 0 ? 0.98f : negativeRight;
                const float negative = c == 0 ? negativeRight : 0.98f;
                const float v = g[c];
                if (v > 0.0f)
                    held[c] = truncated(v * quantScale + positive) * quantInverse * bitsGain;
                else if (v < 0.0f)
                    held[c] = -truncated(-v * quantScale + negative) * quantInverse * bitsGain;
                else
                    held[c] = 0.0f;
            }
        }
        const float e = std::max(6.0f * std::fabs(x[1]), 6.0f * std::fabs(x[0]) + 1e-8f);
        // Peaks are taken at once and released over about 10 ms; a second stage with the same time
        // constant then rounds the attack.
        envFast = e > envFast ? e : envFast + (e - envFast) * envCoefficient;
        envSlow += (envFast - envSlow) * envCoefficient;
        const float level = std::min(1.0f, envSlow);
        float w = depth * (1.0f - envAmount + level * envAmount);
        // Drive raises the wet gain while the envelope holds it under the depth: depth 1, drive 3,
        // full env and level 0.2 give 0.2, raised to 0.6. The cap keeps it from exceeding a full
        // exchange.
        if (w < depth) w = std::min(1.0f, w * envDrive);
        lastWetGain = w;
        for (int c = 0; c < 2; ++c)
        {
            // The unequal rounding can leave a constant offset, which this 5 Hz follower tracks
            // and subtracts before the smoothing.
            dcState[c] += (held[c] - dcState[c]) * dcCoefficient;
            const float q = held[c] - dcState[c];
            smoothState[c] += (q - smoothState[c]) * smoothCoefficient;
            // At wet gain 0 the input passes as it is; at 1 the degraded band fully replaces the
            // clean one, while the rest of the spectrum keeps its level.
            chunk.samples[c][i & 63] = x[c] + w * (smoothState[c] - band[c]);
        }
        chunk.flush(i, frames);
    }
    return 0;
}
} // namespace Duzar::Ruzave
