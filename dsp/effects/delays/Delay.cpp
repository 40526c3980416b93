#include "dsp/effects/delays/Delay.h"

#include "dsp/effects/delays/DelayDivisions.h"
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
const Delay::vqParameterTypeDelayTime delayTime(StereoDelayCore::maximumSeconds * 1000.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[Delay::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 2},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 1.0f, 0},
    {"Time", "Delay", &delayTime, nullptr, 2, 0, 0.3532f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Ratio", "L/R Ratio", &sharedParameterTypes().delayRatio, "Balance of left and right delay times", 4, 0,
     0.5f, 0},
    {"Width", "Width", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 6, 0, 0.0f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 7, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 8, 0, 0.5f, 0},
};

/** A normalised value held to 0 … 1, NaN taken as 0. */
float unitRange(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** A one-pole coefficient for a cut-off in Hz; held below 0.49 of the rate, where the
    polynomial stays a stable low-pass even at rates too low for the cut-off. */
float cutCoefficient(float hz, float inverseRate)
{
    return onePoleCoefficient(std::min(hz * inverseRate, 0.49f));
}
} // namespace

const vqParameterDescriptor* Delay::parameterTable()
{
    return table;
}

const vqParameterType* Delay::divisionType()
{
    return &divisions;
}

const vqParameterType* Delay::delayTimeType()
{
    return &delayTime;
}

Delay::Delay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), timeDescriptor(table[time], &delayTime, &divisions)
{
    timeDescriptor.choose(true);
    setParameterTable(table, parameterCount, parameterCount);
}

Delay::~Delay() = default;

const vqParameterDescriptor* Delay::getParameterDescriptor(int64_t index) const
{
    if (index == time) return timeDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool Delay::updateDelayTimes()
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

void Delay::setParameter(int64_t index, float value)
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
    case mix:
        core.setMix(x);
        break;
    default:
        break;
    }
    core.noteChange();
}

bool Delay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    core.allocate(sampleRate);
    tailLength = core.lineFloats();
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    core.settle();
    return true;
}

void Delay::tempoChanged(int32_t flags, float unused)
{
    // The host calls this at every control tick; a tempo that leaves the times as they are
    // needs no crossfade (it would sound the same).
    if (syncOn && updateDelayTimes()) core.noteChange();
}

int64_t Delay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                       int64_t offset)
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
    core.processBlock<false>(inputs, outputs, frames, word, offset, rampStep, tailCountdown, tailLength,
                             noEnvelope);
    return 0;
}
} // namespace Duzar::Ruzave
