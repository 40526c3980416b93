#include "dsp/effects/delays/DynamicDelay.h"

#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("Mono|Stereo|Cross", 2);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString divisions(DelayDivisions::stereoList, DelayDivisions::stereoCount - 1);
const DynamicDelay::vqParameterTypeDelayTime delayTime(StereoDelayCore::maximumSeconds * 1000.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp envRateType("s", nullptr, 0.01f, 1.0f);

const vqParameterDescriptor table[DynamicDelay::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 1.0f, 0},
    {"Time", "Delay", &delayTime, nullptr, 2, 0, 0.3532f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Ratio", "Ratio", &sharedParameterTypes().delayRatio, "Balance of left and right delay times", 4, 0,
     0.5f, 0},
    {"Width", "Width", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 6, 0, 0.0f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 7, 0, 1.0f, 0},
    {"EnvFbk", "Env > Fbk", &biPercentType, nullptr, 8, 0, 0.25f, 0},
    {"EnvMix", "Env > Mix", &biPercentType, nullptr, 9, 0, 0.0f, 0},
    {"EnvRate", "Env Rate", &envRateType, nullptr, 10, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 11, 0, 0.5f, 0},
};

float unitRange(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** Held below 0.49 of the rate, where the one-pole polynomial stays a stable low-pass. */
float cutCoefficient(float hz, float inverseRate)
{
    return onePoleCoefficient(std::min(hz * inverseRate, 0.49f));
}
} // namespace

const vqParameterDescriptor* DynamicDelay::parameterTable()
{
    return table;
}

const vqParameterType* DynamicDelay::divisionType()
{
    return &divisions;
}

DynamicDelay::DynamicDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), timeDescriptor(table[time], &delayTime, &divisions)
{
    timeDescriptor.choose(true);
    setParameterTable(table, parameterCount, parameterCount);
}

DynamicDelay::~DynamicDelay() = default;

bool DynamicDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("PTCC")) return false;
    setParameter(sync, 0.0f);
    return true;
}

const vqParameterDescriptor* DynamicDelay::getParameterDescriptor(int64_t index) const
{
    if (index == time) return timeDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool DynamicDelay::updateDelayTimes()
{
    const float x = values[time];
    float frames;
    if (syncOn)
    {
        const float beats = DelayDivisions::stereoBeats(divisions.normalisedToIndex(x));
        frames = core.fitToLine(beatClock.samplesPerBeat(streamInfo, sampleRate) * beats);
    }
    else
    {
        frames = (1.0f + 3999.0f * x * x) * 0.001f * sampleRate;
    }
    return core.setTimes(frames, values[ratio]);
}

void DynamicDelay::envelopeCurve(float x, float& slope, float& offset)
{
    // From −10 at 0 (full ducking from a level of 0.1) through 0 at the centre to +10 at 1 (the
    // gain rises from 0 at a level of 0.01 to 1 at 0.11).
    const float d = x - 0.5f;
    slope = 40.0f * d * std::fabs(d);
    offset = d > 0.0f ? 1.0f - 2.2f * d : 1.0f;
}

void DynamicDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case mode:
        core.setMode(modeType.normalisedToIndex(x));
        setParameter(feedback, values[feedback]);
        break;
    case sync:
        syncOn = x >= 0.5f;
        timeDescriptor.choose(syncOn);
        setParameter(time, values[time]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, time, 0, 0, 0.0f);
        break;
    case time:
        updateDelayTimes();
        break;
    case feedback:
        core.setFeedback(x, values[ratio]);
        break;
    case ratio:
        setParameter(feedback, values[feedback]);
        updateDelayTimes();
        break;
    case width:
        core.setWidth(x);
        break;
    case lowCut:
        core.setLowCutCoefficient(cutCoefficient(20.0f * std::exp(x * std::log(50.0f)), inverseSampleRate));
        break;
    case highCut:
        core.setHighCutCoefficient(
            x > 0.99f ? 1.0f : cutCoefficient(1000.0f * std::exp(x * std::log(20.0f)), inverseSampleRate));
        break;
    case envFbk:
        envelopeCurve(x, envelope.feedbackSlope, envelope.feedbackOffset);
        break;
    case envMix:
        envelopeCurve(x, envelope.mixSlope, envelope.mixOffset);
        break;
    case envRate:
        // A time constant of e^(4x − 5) s: 6.7 ms at 0, 50 ms at the centre, 368 ms at 1.
        envelope.coefficient = 1.0f - std::exp(-std::exp(5.0f - 4.0f * x) * inverseSampleRate);
        break;
    case mix:
        core.setMix(x);
        break;
    default:
        break;
    }
    core.noteChange();
}

bool DynamicDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    core.allocate(sampleRate);
    tailLength = core.lineFloats();
    envelope.clear();
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    core.settle();
    return true;
}

void DynamicDelay::tempoChanged(int32_t flags, float unused)
{
    // The host calls this at every control tick; a tempo that leaves the times as they are
    // needs no crossfade (it would sound the same).
    if (syncOn && updateDelayTimes()) core.noteChange();
}

int64_t DynamicDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (!core.hasLine())
    {
        // Never prepared: the dry signal passes.
        for (int c = 0; c < 2; ++c)
            if (inputs[c] != outputs[c]) std::copy_n(inputs[c] + offset, frames, outputs[c] + offset);
        return 0;
    }
    core.processBlock<true>(inputs, outputs, frames, word, offset, rampStep, tailCountdown, tailLength,
                            envelope);
    return 0;
}
} // namespace Duzar::Ruzave
