/*
 * Writes the sum of both inputs, plus feedback, into one delay line and reads it with two taps
 * moved by the same LFO at different phases. setParameter sets ramp targets and raises
 * parametersChanged; process then has startRamps work out the steps and picks one of four render
 * variants, so ramping and wave shape are not tested per sample. The line is filled from high
 * indices to low, which makes a larger index an older sample. prepare must run before process,
 * since it allocates the line and scales the delays to the sample rate.
 */
#include "dsp/effects/modulation/Chorus.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/modulation/DoubleRead.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared depthType("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeSquared preDelayType("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString waveType("Tri|Sine", -1);
const vqParameterTypeFloat offsetType("%+.0f", "deg", -180.0f, 180.0f);

const vqParameterDescriptor table[] = {
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &depthType, nullptr, 1, 0, 0.25f, 0},
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 2, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.0f, 0},
    {"LfoWave", "LFO Wave", &waveType, nullptr, 4, 0, 1.0f, 0},
    {"LfoPhase", "Offset", &offsetType, nullptr, 5, 0, 0.75f, 0},
    {"Mix", "Mix", &percentType, nullptr, 6, 0, 0.5f, 0},
};

// Pre-Delay and Depth reach 24 ms each, so the longest delay is 48 ms and fits with 2 ms to spare.
constexpr float lineSeconds = 0.05f;
// Copies of the first samples kept behind the end, so that an interpolated read starting near the
// end need not wrap halfway.
constexpr int32_t guardSamples = 3;
constexpr float denormalGuard = 1e-8f;
/** Below this Mix the loop is opened, whatever Feedback says. */
constexpr float feedbackMixFloor = 0.01f;
constexpr uint32_t lfoCode = fourCharCode("lfo ");

/** A triangle from 0 to 1 and back over a phase of 0 … 2, or its smoothed form. */
template <bool sine> float sweep(float p)
{
    // Expects a phase already brought into 0 … 2; beyond 2 the result would turn negative and
    // shorten the delay.
    float t = p > 1.0f ? 2.0f - p : p;
    // Flattens both turning points while leaving 0, 0.5 and 1 in place: 0.25 becomes about 0.156.
    if constexpr (sine) t = (3.0f - 2.0f * t) * t * t;
    return t;
}
} // namespace

const vqParameterDescriptor* Chorus::descriptors()
{
    return table;
}

Chorus::Chorus(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Chorus::~Chorus() = default;

const void* Chorus::getProperty(uint32_t code, size_t* size)
{
    if (code != lfoCode) return TarnEffect::getProperty(code, size);
    // leftPhase is stored at the end of render, so the indicator shows the last rendered block.
    // The caller gets a pointer into this object, and the next query for the same code overwrites
    // the value.
    lfoIndicator = leftPhase > 1.0f ? 1.0f : 0.0f;
    if (size != nullptr) *size = sizeof lfoIndicator;
    return &lfoIndicator;
}

void Chorus::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    const float x = unitRange(value);
    switch (index)
    {
    case rate:
        phaseIncrement = 2.0f * sharedParameterTypes().lfoRate.normalisedToValue(x) * inverseSampleRate;
        return; // acts at the next sample, without a ramp
    case depth:
        depthSamples.target = 24.0f * x * x * 0.001f * sampleRate;
        break;
    case preDelay:
        preDelaySamples.target = 24.0f * x * x * 0.001f * sampleRate;
        break;
    case feedback:
        // Reads the stored Mix, so the result depends on two parameters; the mix case below sends
        // Feedback again for that reason.
        feedbackGain.target = unitRange(values[mix]) < feedbackMixFloor ? 0.0f : 0.245f * x;
        break;
    case lfoWave:
        sineShape = waveType.normalisedToIndex(x) != 0;
        break;
    case lfoPhase:
        // The span of 1 … 3 holds one whole period more than the displayed angle, so the offset
        // stays positive and render needs to wrap downwards alone. The default 0.75 gives 2.5, a
        // quarter period between the taps; 0.5 gives 2, which makes them coincide.
        phaseOffset.target = 2.0f * x + 1.0f;
        break;
    case mix:
        dryGain.target = 1.0f - x * x;
        inputGain.target = 0.5f * x - 0.25f * x * x;
        setParameter(feedback, values[feedback]); // the feedback floor follows Mix
        break;
    default:
        break;
    }
    parametersChanged = true;
}

bool Chorus::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The delays and the LFO step are stored in samples, so they have to be worked out again for
    // the new rate before anything jumps to its target.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    const int32_t length = std::max(int32_t(lineSeconds * sampleRate), 1);
    // Compares total sizes and keeps the memory when they agree. delayLength still holds the old
    // length here and may be updated only afterwards.
    if (!delayBuffer || delayLength + guardLength != length + guardSamples)
    {
        delayBuffer = std::make_unique<float[]>(size_t(length + guardSamples));
        guardLength = guardSamples;
    }
    delayLength = length;
    std::fill(delayBuffer.get(), delayBuffer.get() + length + guardSamples, 0.0f);
    writeIndex = 0;
    // Writing starts at index 0, so the first sample already takes the wrap branch in render and
    // lands at the end of the line.
    wrapIndex = length;
    outputLeft.reset();
    outputRight.reset();
    phase = 0.0f;
    leftPhase = 0.0f;
    dryGain.jumpToTarget();
    depthSamples.jumpToTarget();
    preDelaySamples.jumpToTarget();
    phaseOffset.jumpToTarget();
    // The wet path fades in through the block ramp.
    inputGain.current = 0.0f;
    feedbackGain.current = 0.0f;
    parametersChanged = true;
    return true;
}

bool Chorus::startRamps()
{
    parametersChanged = false;
    bool moving = dryGain.startBlock(rampStep);
    // The compound assignment does not short-circuit, so startBlock runs for each ramp even when
    // an earlier one is already moving.
    moving |= inputGain.startBlock(rampStep);
    moving |= feedbackGain.startBlock(rampStep);
    moving |= phaseOffset.startBlock(rampStep);
    // Depth and pre-delay glide more slowly and may rest within a band around their targets
    // whose width grows with the delay: only a distance beyond it keeps the ramps going.
    depthSamples.startBlock(rampStep);
    preDelaySamples.startBlock(rampStep);
    depthSamples.step *= 0.5f;
    preDelaySamples.step *= 0.25f;
    auto unsettled = [](const BlockRamp& r)
    { return std::fabs(r.target - r.current) > 0.1f + 0.001f * r.current; };
    // At a delay of 1000 samples the band is 1.1 samples wide. Once both delays rest inside it and
    // the other ramps stand still, render takes the cheaper path and reads the current values.
    moving |= unsettled(depthSamples) || unsettled(preDelaySamples);
    parametersChanged = moving;
    return moving;
}

int64_t Chorus::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                        int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    // Taken before blockRuns receives the flag word, so the tail test at the end works on what the
    // caller passed in.
    const bool inputSilent = (flagWord & flagInputSilent) != 0;
    if (!SilenceProtocol::blockRuns(flagWord, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || !delayBuffer) return 0;

    const bool ramping = parametersChanged && startRamps();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (ramping)
        sineShape ? render<true, true>(inL, inR, outL, outR, frames)
                  : render<true, false>(inL, inR, outL, outR, frames);
    else
        sineShape ? render<false, true>(inL, inR, outL, outR, frames)
                  : render<false, false>(inL, inR, outL, outR, frames);

    // A long feedback tail keeps the effect running while it is still heard.
    if (inputSilent && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}

template <bool ramping, bool sine>
void Chorus::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float* line = delayBuffer.get();
    const int32_t length = delayLength;
    const float longest = float(length - 1);
    float dry = dryGain.current, input = inputGain.current, depthNow = depthSamples.current;
    float pre = preDelaySamples.current, fb = feedbackGain.current, offsetNow = phaseOffset.current;
    float p = phase, left = leftPhase;
    int32_t write = writeIndex;

    auto tap = [&](float tapPhase)
    {
        float d = pre + depthNow * sweep<sine>(tapPhase);
        d = std::clamp(d, 0.0f, longest); // only a block longer than announced could pass the line
        const int32_t n = int32_t(d);
        // The newest sample lies at write and n counts back from it. With a length of 2400, write
        // at 2000 and d = 600.25, position 2600 wraps to 200 and the fraction is 0.25. One
        // subtraction is enough, since write and n both stay below length.
        int32_t position = write + n;
        if (position >= length) position -= length;
        return doubleRead(line, position, d - float(n));
    };

    for (int64_t i = 0; i < frames; ++i)
    {
        const float l = inL[i], r = inR[i];
        if constexpr (ramping)
        {
            dry += dryGain.step;
            input += inputGain.step;
            depthNow += depthSamples.step;
            pre += preDelaySamples.step;
            fb += feedbackGain.step;
            offsetNow += phaseOffset.step;
        }
        p += phaseIncrement;
        // The offset is added once for the left tap and once more for the right, so the taps stay
        // one offset apart. It can exceed a whole period, hence loops instead of a single test.
        left = p + offsetNow;
        while (left > 2.0f)
            left -= 2.0f;
        while (p > 2.0f)
            p -= 2.0f;
        float right = left + offsetNow;
        while (right > 2.0f)
            right -= 2.0f;

        const float sumL = tap(left);
        const float wetL = outputLeft.process(sumL, emphasis);
        const float sumR = tap(right);
        const float wetR = outputRight.process(sumR, emphasis);

        // The copies are renewed when writing reaches the start, after the taps have read and
        // before the last slot is overwritten.
        if (write < 1)
        {
            line[length] = line[0];
            line[length + 1] = line[1];
            line[length + 2] = line[2];
            write = wrapIndex;
        }
        outL[i] = dry * l + wetL;
        outR[i] = dry * r + wetR;
        // Feedback takes the taps before the treble lift, so the lift does not build up with each
        // pass. The small constant keeps a fading loop from sinking into denormals.
        line[write - 1] = (sumL + sumR) * fb + (l + r) * input + denormalGuard;
        --write;
    }

    // The loop works on local copies, so phases and write position must be stored for the next
    // block. Ramp values are stored when they moved; otherwise the members still hold them.
    phase = p;
    leftPhase = left;
    writeIndex = write;
    if constexpr (ramping)
    {
        dryGain.current = dry;
        inputGain.current = input;
        depthSamples.current = depthNow;
        preDelaySamples.current = pre;
        feedbackGain.current = fb;
        phaseOffset.current = offsetNow;
    }
}
} // namespace Duzar::Ruzave
