/*
 * Delays both channels through one interleaved line and mixes the result back, with a filtered
 * feedback path shared by the two. setParameter turns knob positions into coefficients and
 * targets, prepare replays the stored positions and clears the line, and process handles one frame
 * at a time: write, sweep, read, filter, mix. The filter output of one sample enters the line on
 * the next. Until prepare has allocated the line, process passes the input through.
 */
#include "dsp/effects/modulation/VintageFlanger.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/LoopCoefficient.h"

#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// setParameter repeats this range by hand as 0.016 · 625^x Hz, which ends at 10 Hz, so the two
// have to change together.
const vqParameterTypeExp rateType("Hz", "%.2f", 0.016f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat headroomType("%.1f", "dB FS", -20.0f, 0.0f);

const vqParameterDescriptor table[VintageFlanger::parameterCount] = {
    {"Rate", "Rate", &rateType, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Headroom", "Headroom", &headroomType, nullptr, 3, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 4, 0, 0.5f, 0},
};

} // namespace

const vqParameterDescriptor* VintageFlanger::parameterTable()
{
    return table;
}

VintageFlanger::VintageFlanger(vqDSP_Parent* parentSide, vqStreamInfo* info, bool extended)
    : TarnEffect(parentSide, info), extendedFeedback(extended)
{
    setParameterTable(table, parameterCount, parameterCount);
}

VintageFlanger::~VintageFlanger() = default;

// The cap acts on the working gain and not on the stored parameter, so the next Feedback change or
// prepare brings back the knob's own gain.
bool VintageFlanger::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("Tnzz")) return false;
    if (feedbackGain > 0.85f) feedbackGain = 0.85f;
    return true;
}

void VintageFlanger::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case rate:
        phaseIncrement = 0.016f * std::pow(625.0f, x) * inverseSampleRate;
        break;
    case depth:
    {
        // The squared curve moves both ends of the sweep. Depth 0 gives g = 1, a 0.8 ms minimum
        // and 0.1 ms of sweep; depth 1 gives g = 0, 0.1 ms and 13.5 ms. The triangle peaks at 0.5,
        // so the longest delay asked for is 0.1 + 6.75 = 6.85 ms, well inside the line.
        const float g = (1.0f - x) * (1.0f - x);
        minimumDelaySamples = (0.0001f + 0.0007f * g) * sampleRate;
        sweepSamples = (0.0135f - 0.0134f * g) * sampleRate;
        break;
    }
    case feedback:
        // The two pieces practically meet at the knee, 1.1 · 0.91 = 1.001, and the steeper one
        // ends at 1.135.
        if (extendedFeedback)
            feedbackGain = x <= 0.91f ? 1.1f * x : 1.0f + 1.5f * (x - 0.91f);
        else
            feedbackGain = x;
        // The drive into the line falls as feedback rises, from 1 at x = 0.6 to 1 − 3.125 · 0.16 =
        // 0.5 at full.
        inputGainTarget = x < 0.6f ? 1.0f : 1.0f - 3.125f * (x - 0.6f) * (x - 0.6f);
        break;
    case headroom:
        // A negative bound for bandState, about −0.016 at x = 0 and −0.19 at x = 1: a higher
        // setting lets the loop swing further before it is held.
        headroomFloor = -std::exp(2.5f * x - 4.15f);
        break;
    case mix:
        mixTarget = x;
        break;
    default:
        break;
    }
}

bool VintageFlanger::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    feedbackDcState = bandState = lowState = 0.0f;
    // The feedback path's low-pass has damping 2; at 22.05 kHz and below its band would ring at
    // Nyquist louder than the feedback holds.
    loopCoefficient = flatLoopCoefficient(16000.0f * inverseSampleRate, 2.0f);
    // A line of a few frames at least, so that absurd rates cannot index outside it.
    const int32_t frames = std::max(int32_t(0.015f * sampleRate), 4);
    wrapIndex = 2 * frames;
    if (!delayBuffer || delayLength + guardLength != 2 * frames + 2)
    {
        delayBuffer = std::make_unique<float[]>(size_t(2 * frames + 2));
        delayLength = 2 * frames;
        guardLength = 2;
    }
    std::fill_n(delayBuffer.get(), 2 * frames + 2, 0.0f);
    // Left sits at even indices and right at odd ones, so writeIndex has to stay odd.
    writeIndex = 1;
    phase = 0.0f;
    readFraction = 0.0f;
    // One coefficient serves two one-pole filters, the DC blocker and the delay glide, with a time
    // constant of about 40 ms.
    smoothingCoefficient = 25.0f * inverseSampleRate;
    delaySamples = minimumDelaySamples;
    mixCurrent = mixTarget;
    inputGain = inputGainTarget;
    return true;
}

float VintageFlanger::sweptDelay() const
{
    const float t = phase <= 0.5f ? phase : 1.0f - phase;
    return minimumDelaySamples + t * sweepSamples;
}

int64_t VintageFlanger::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!delayBuffer)
    {
        // Never prepared: nothing to sweep yet.
        for (int c = 0; c < 2; ++c)
            if (inputs[c] != outputs[c]) std::copy_n(inputs[c] + offset, frames, outputs[c] + offset);
        return 0;
    }

    if (tailRunOut(flagWord, frames))
    {
        // The LFO takes the skipped frames in one step, so the sweep keeps its timing through the
        // silence.
        phase = std::fmod(float(frames) * phaseIncrement + phase, 1.0f);
        delaySamples = sweptDelay();
        mixCurrent = mixTarget;
        inputGain = inputGainTarget;
        return 0;
    }

    const float mixStep = blockRampStep(mixCurrent, mixTarget, rampStep);
    const float inputGainStep = blockRampStep(inputGain, inputGainTarget, rampStep);

    float* line = delayBuffer.get();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The longest read the line can serve: two floats per frame, one interpolation frame and
    // the guard behind the end.
    const float longestDelay = float(delayLength / 2 - 2);
    for (int64_t n = 0; n < frames; ++n)
    {
        const float xL = finiteOrZero(inL[n]);
        const float xR = finiteOrZero(inR[n]);

        const float f = feedbackGain * bandState;
        // The one-sided limit shifts the average of the loop signal. This slow follower tracks
        // that shift, and subtracting it keeps the offset from circulating.
        feedbackDcState += (f - feedbackDcState) * smoothingCoefficient;
        const float h = f - feedbackDcState;

        line[writeIndex] = inputGain * xR + h;
        line[writeIndex - 1] = inputGain * xL + h;
        inputGain += inputGainStep;

        phase += phaseIncrement;
        if (phase > 1.0f) phase -= 1.0f;
        delaySamples += (sweptDelay() - delaySamples) * smoothingCoefficient;

        const float d = std::min(delaySamples, longestDelay);
        const int32_t whole = int32_t(d);
        readFraction = d - float(whole);
        // Writing runs downwards, so older frames lie at higher indices. The start is at most
        // delayLength − 2 and the distance at most delayLength − 4, so a single subtraction wraps
        // the index.
        int32_t i = writeIndex - 1 + 2 * whole;
        if (i >= delayLength) i -= delayLength;
        const float wetL = line[i] + (line[i + 2] - line[i]) * readFraction;
        const float wetR = line[i + 1] + (line[i + 3] - line[i + 1]) * readFraction;

        if (writeIndex <= 1)
        {
            // Frame 0 is repeated behind the end so that a read starting at the last frame can
            // interpolate towards it without a second wrap.
            line[delayLength + 1] = line[1];
            line[delayLength] = line[0];
            writeIndex = wrapIndex - 1;
        }
        else
        {
            writeIndex -= 2;
        }

        const float s = wetL + wetR + 1e-8f;
        // Held before the update and on the negative side only, which makes the limit asymmetric;
        // the update itself may still carry the state slightly past the floor.
        if (bandState < headroomFloor) bandState = headroomFloor;
        bandState += (s - lowState - 2.0f * bandState) * loopCoefficient;
        lowState += bandState * loopCoefficient;

        outL[n] = xL + (wetL - xL) * mixCurrent;
        outR[n] = xR + (wetR - xR) * mixCurrent;
        mixCurrent += mixStep;
    }

    // Silent input with sound still coming out restarts the countdown, so the echoes can ring out.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
