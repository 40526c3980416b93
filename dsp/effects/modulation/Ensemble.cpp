/*
 * Turns a stereo input into a three-voice chorus. setParameter only stores targets and the LFO
 * increment; prepare sizes and clears the line from sampleRate, re-applies the stored values and
 * must run before process has a line to use. process starts the block ramps for the three gains
 * and picks the render loop with or without ramping. render reads the voices, mixes the output and
 * then writes the line, and every 64 samples it calls controlUpdate, which smooths depth, delay
 * and shimmer, moves the LFO and gives each voice a new distance to travel to.
 */
#include "dsp/effects/modulation/Ensemble.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared depthType("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypeSquared delayType("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[] = {
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &depthType, nullptr, 1, 0, 0.5f, 0},
    {"Delay", "Delay", &delayType, nullptr, 2, 0, 0.0f, 0},
    {"Shimmer", "Shimmer", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Width", "Width", &percentType, nullptr, 4, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 5, 0, 0.75f, 0},
};

// Must exceed the longest distance a voice can be sent to. Ripple is at most 0.2 and sweep at most
// 0.25, so the first voice reaches (0.2 + 0.25 + 0.45) · 24 ms + 24 ms = 45.6 ms, and so does the
// third with its own base and scale.
constexpr float lineSeconds = 0.05f;
constexpr int32_t guardSamples = 1;
constexpr int32_t startDistance = 100;
constexpr float denormalGuard = 1e-8f;
constexpr float inversePeriod = 1.0f / float(Ensemble::controlPeriod);
constexpr float pi = 3.14159265f;

/** Each voice's LFO phase offset, ripple multiple, base share of the depth and share of Delay. */
struct VoiceShape
{
    float offset, multiple, base, scale;
};
// Each base exceeds the sweep's low point of −0.25, so no voice is aimed at a negative delay.
constexpr VoiceShape voiceShapes[Ensemble::voiceCount] = {
    {0.0f, 5.0f, 0.45f, 1.0f},
    {0.64f, 6.0f, 0.4f, 0.9f},
    {1.27f, 7.0f, 0.35f, 1.1f},
};
} // namespace

const vqParameterDescriptor* Ensemble::descriptors()
{
    return table;
}

Ensemble::Ensemble(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Ensemble::~Ensemble() = default;

void Ensemble::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    const float x = unitRange(value);
    switch (index)
    {
    case rate:
        // The LFO counts two units per period and moves once per control update: a rate of 1 at 48
        // kHz gives 2 · 64 / 48000, so a period takes 750 updates.
        phaseIncrement = sharedParameterTypes().lfoRate.normalisedToValue(x) * 2.0f * float(controlPeriod) *
                         inverseSampleRate;
        return; // at the next control update
    case depth:
        depthTarget = 24.0f * x * x * 0.001f * sampleRate;
        break;
    case delay:
        delayTarget = 24.0f * x * x * 0.001f * sampleRate + 0.001f;
        break;
    case shimmer:
        shimmerTarget = 0.1f * x;
        break;
    case width:
        widthAmount.target = 1.5f * x;
        break;
    case mix:
        // Mix scales what enters the line, not what leaves it, so echoes already in the line fade
        // at their own pace. At 0.75 the dry gain is 0.4375 and the input gain about 0.141.
        dryGain.target = 1.0f - x * x;
        inputGain.target = 0.3f * x - 0.15f * x * x;
        break;
    default:
        break;
    }
    parametersChanged = true;
}

bool Ensemble::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const int32_t n = std::max(int32_t(lineSeconds * sampleRate), 2);
    if (!delayBuffer || bufferLength + guardLength != n + guardSamples)
    {
        delayBuffer = std::make_unique<float[]>(size_t(n + guardSamples));
        bufferLength = n;
        guardLength = guardSamples;
    }
    std::fill(delayBuffer.get(), delayBuffer.get() + n + guardSamples, 0.0f);
    lineLength = n - 1;
    for (auto& voice : voices)
        voice.reset(std::min(startDistance, lineLength));
    phase = 0.0f;
    controlCountdown = 1; // the first sample aims the voices
    writeIndex = 0;

    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    // Start on the targets; otherwise the voices would glide in from the values of the previous
    // run.
    depthSamples = depthTarget;
    delaySamples = delayTarget;
    shimmerAmount = shimmerTarget;
    widthAmount.jumpToTarget();
    dryGain.jumpToTarget();
    inputGain.current = 0.0f; // the line fills in through the block ramp
    // process calls startBlock only while this is set, and the input fade depends on it.
    parametersChanged = true;
    return true;
}

void Ensemble::controlUpdate()
{
    // At absurdly low rates ten ramp steps would overshoot and ring.
    const float smoothing = std::min(10.0f * rampStep, 1.0f);
    depthSamples += (depthTarget - depthSamples) * smoothing;
    delaySamples += (delayTarget - delaySamples) * smoothing;
    shimmerAmount += (shimmerTarget - shimmerAmount) * smoothing;
    phase += phaseIncrement;
    while (phase > 1.0f)
        phase -= 2.0f;

    for (int32_t v = 0; v < voiceCount; ++v)
    {
        const VoiceShape& s = voiceShapes[v];
        // The sum stays below 2.27, so one subtraction is enough to bring it back into range.
        float x = phase + s.offset;
        if (x > 1.0f) x -= 2.0f;
        // A parabolic sweep between −0.25 and +0.25, and the faster ripple on top.
        const float sweep = (1.0f - std::fabs(x)) * x;
        // The multiples are whole numbers, so the sine is zero at both x = −1 and x = 1 and the
        // ripple does not jump when the phase wraps.
        const float ripple = (1.0f + std::sin(s.multiple * pi * x)) * shimmerAmount;
        const float target = (ripple + sweep + s.base) * depthSamples + s.scale * delaySamples;
        voices[v].aim(target, writeIndex, lineLength, 0, inversePeriod);
    }
}

int64_t Ensemble::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    if (!SilenceProtocol::blockRuns(flags, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || !delayBuffer) return 0;

    bool ramping = false;
    if (parametersChanged)
    {
        ramping = widthAmount.startBlock(rampStep);
        // Joined with |= and not ||, so that every ramp is started even when an earlier one has
        // already reported movement. The flag then stays set until a block in which none of the
        // three moves.
        ramping |= dryGain.startBlock(rampStep);
        ramping |= inputGain.startBlock(rampStep);
        parametersChanged = ramping;
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    ramping ? render<true>(inL, inR, outL, outR, frames) : render<false>(inL, inR, outL, outR, frames);
    return 0;
}

template <bool ramping>
void Ensemble::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float* line = delayBuffer.get();
    const int32_t highest = lineLength;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float l = inL[i], r = inR[i];
        if constexpr (ramping)
        {
            widthAmount.advance();
            dryGain.advance();
            inputGain.advance();
        }
        if (--controlCountdown <= 0)
        {
            controlUpdate();
            controlCountdown = controlPeriod;
        }
        // Each voice is read where it stands, then moves on.
        float v[voiceCount];
        for (int32_t k = 0; k < voiceCount; ++k)
        {
            VoiceReadPosition& voice = voices[k];
            const float* at = line + voice.index;
            // The line is written downwards, so at[1] is the older neighbour. At the highest
            // position it is the guard sample.
            v[k] = at[0] + (at[1] - at[0]) * voice.fraction;
            voice.advance(highest);
        }
        const float sum = v[0] + v[1] + v[2];
        const float side = (v[0] - v[1]) * widthAmount.current;
        outL[i] = dryGain.current * l + sum + side;
        outR[i] = dryGain.current * r + sum - side;

        if (writeIndex < 1)
        {
            // Position 0 holds the newest sample here and becomes the older neighbour of the one
            // about to be written at the top, so it is copied above the top first.
            line[highest + 1] = line[0];
            writeIndex = highest;
        }
        else
            --writeIndex;
        // Three voices in step return at most 3 · 0.2 = 0.6 of the line's level, so the loop dies
        // away. The small constant keeps that decay out of the slow denormal range.
        line[writeIndex] = feedback * sum + (l + r) * inputGain.current + denormalGuard;
    }
}
} // namespace Duzar::Ruzave
