/*
 * Sets up a nine-parameter stereo delay on top of StereoDelayEffect, which does the actual work.
 * The code here supplies the parameter table, limits and stores incoming values, and passes them
 * to the shared handling, keeping only the mix for itself. prepare and process hand straight over
 * to the base class's routines.
 */
#include "dsp/effects/delays/Delay.h"

#include "dsp/foundation/SharedParameterTypes.h"

namespace Duzar::Ruzave
{
namespace
{
// These references must stay above the table: initialisation within a file runs in order of
// definition, and the rows take their addresses.
const vqParameterType& modeType = StereoDelayEffect::modeParameterType();
const vqParameterType& onOffType = StereoDelayEffect::onOffParameterType();
const vqParameterType& delayTime = StereoDelayEffect::delayTimeParameterType();
const vqParameterType& percentType = StereoDelayEffect::percentParameterType();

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
} // namespace

const vqParameterDescriptor* Delay::parameterTable()
{
    return table;
}

const vqParameterType* Delay::divisionType()
{
    return &divisionParameterType();
}

const vqParameterType* Delay::delayTimeType()
{
    return &delayTime;
}

// The base receives the Time row because what Time offers depends on Sync: milliseconds or tempo
// divisions.
Delay::Delay(vqDSP_Parent* parentSide, vqStreamInfo* info) : StereoDelayEffect(parentSide, info, table[time])
{
    setParameterTable(table, parameterCount, parameterCount);
}

Delay::~Delay() = default;

void Delay::setParameter(int64_t index, float value)
{
    // The index is checked before anything is stored, and the stored value is the limited one.
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    // setSharedParameter answers whether it dealt with the index, so mix is tried only when it did
    // not. The core is then told of a change for every valid index, even if the value is the same.
    if (!setSharedParameter(index, x) && index == mix) core.setMix(x);
    core.noteChange();
}

bool Delay::prepare(vqStreamInfo* info)
{
    return prepareDelay(info);
}

int64_t Delay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                       int64_t offset)
{
    return processDelay<false>(inputs, outputs, frames, flags, offset, noEnvelope);
}
} // namespace Duzar::Ruzave
