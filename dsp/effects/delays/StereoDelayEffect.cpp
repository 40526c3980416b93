/*
 * Turns normalised parameter values into the settings of the shared StereoDelayCore.
 * setSharedParameter passes each value on and, where one setting depends on another, applies the
 * stored value again through setParameter. updateDelayTimes derives the base time from a beat
 * division or from milliseconds, and both parameter writes and tempo changes go through it.
 * prepareDelay has to run before audio, because it sizes the line and then works out every setting
 * at the new rate.
 */
#include "dsp/effects/delays/StereoDelayEffect.h"

#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modes("Mono|Stereo|Cross", 2);
const vqParameterTypeOnOff onOff;
const vqParameterTypeString divisions(DelayDivisions::stereoList, DelayDivisions::stereoCount - 1);
const StereoDelayEffect::vqParameterTypeDelayTime delayTime(StereoDelayCore::maximumSeconds * 1000.0f);
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);

using DelayBlocks::cutCoefficient;
} // namespace

const vqParameterTypeString& StereoDelayEffect::modeParameterType()
{
    return modes;
}

const vqParameterType& StereoDelayEffect::onOffParameterType()
{
    return onOff;
}

const vqParameterTypeString& StereoDelayEffect::divisionParameterType()
{
    return divisions;
}

const StereoDelayEffect::vqParameterTypeDelayTime& StereoDelayEffect::delayTimeParameterType()
{
    return delayTime;
}

const vqParameterType& StereoDelayEffect::percentParameterType()
{
    return percent;
}

StereoDelayEffect::StereoDelayEffect(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                     const vqParameterDescriptor& timeEntry)
    : TarnEffect(parentSide, info), timeDescriptor(timeEntry, &delayTime, &divisions)
{
    // Matches syncOn, which starts as true.
    timeDescriptor.choose(true);
}

StereoDelayEffect::~StereoDelayEffect() = default;

const vqParameterDescriptor* StereoDelayEffect::getParameterDescriptor(int64_t index) const
{
    if (index == time) return timeDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool StereoDelayEffect::updateDelayTimes()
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
        // Squared law: x = 0 gives 1 ms, 0.5 gives 1000.75 ms and 1 gives 4000 ms.
        frames = (1.0f + 3999.0f * x * x) * 0.001f * sampleRate;
    }
    return core.setTimes(frames, values[ratio]);
}

bool StereoDelayEffect::setSharedParameter(int64_t index, float x)
{
    switch (index)
    {
    case mode:
        core.setMode(modes.normalisedToIndex(x));
        // The core's feedback gains depend on the routing, so the stored value is applied again
        // once the new mode is in place.
        setParameter(feedback, values[feedback]);
        return true;
    case sync:
        syncOn = x >= 0.5f;
        timeDescriptor.choose(syncOn);
        // The same stored value now means a division instead of milliseconds, or the reverse.
        setParameter(time, values[time]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, time, 0, 0, 0.0f);
        return true;
    case time:
        updateDelayTimes();
        return true;
    case feedback:
        core.setFeedback(x, values[ratio]);
        return true;
    case ratio:
        setParameter(feedback, values[feedback]);
        updateDelayTimes();
        return true;
    case width:
        core.setWidth(x);
        return true;
    case lowCut:
        core.setLowCutCoefficient(cutCoefficient(20.0f * std::exp(x * std::log(50.0f)), inverseSampleRate));
        return true;
    case highCut:
        // The law runs from 1000 Hz to 20000 Hz. Above 0.99, about 19400 Hz, the coefficient is
        // fixed at 1.
        core.setHighCutCoefficient(
            x > 0.99f ? 1.0f : cutCoefficient(1000.0f * std::exp(x * std::log(20.0f)), inverseSampleRate));
        return true;
    default:
        return false;
    }
}

bool StereoDelayEffect::prepareDelay(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    core.allocate(sampleRate);
    // Two floats per frame, used here as a number of frames: the tail lasts twice the line.
    tailLength = core.lineFloats();
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    // Comes after the loop, so that the gains and times land on the targets just set.
    core.settle();
    return true;
}

void StereoDelayEffect::tempoChanged(int32_t flags, float unused)
{
    // The host calls this at every control tick; a tempo that leaves the times as they are
    // needs no crossfade (it would sound the same).
    if (syncOn && updateDelayTimes()) core.noteChange();
}
} // namespace Duzar::Ruzave
