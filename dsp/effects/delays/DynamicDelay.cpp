/*
 * Ducking version of the stereo delay: it supplies the parameter table, turns the three envelope
 * controls into gain-curve numbers and leaves the audio loop to StereoDelayEffect. In setParameter
 * the base class is offered a value first, and only what it declines is turned into envelope or
 * mix settings here. process then hands the envelope to the base class's block routine, which runs
 * with the curves set beforehand.
 */
#include "dsp/effects/delays/DynamicDelay.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterType& modeType = StereoDelayEffect::modeParameterType();
const vqParameterType& onOffType = StereoDelayEffect::onOffParameterType();
const vqParameterType& delayTime = StereoDelayEffect::delayTimeParameterType();
const vqParameterType& percentType = StereoDelayEffect::percentParameterType();
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp envRateType("s", nullptr, 0.01f, 1.0f);

// Rows are found by position, as table[time] in the constructor shows, so their order must match
// the Parameter enum and the running number inside each row.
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
} // namespace

const vqParameterDescriptor* DynamicDelay::parameterTable()
{
    return table;
}

const vqParameterType* DynamicDelay::divisionType()
{
    return &divisionParameterType();
}

DynamicDelay::DynamicDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : StereoDelayEffect(parentSide, info, table[time])
{
    setParameterTable(table, parameterCount, parameterCount);
}

DynamicDelay::~DynamicDelay() = default;

bool DynamicDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("PTCC")) return false;
    // Going through setParameter changes the stored value together with whatever is derived from
    // Sync.
    setParameter(sync, 0.0f);
    return true;
}

// The gain is slope times level plus offset. At the default 0.25 of Env > Fbk, d is −0.25, so
// slope is −2.5 and offset 1, and an input level of 0.2 halves the feedback. Multiplying d by its
// own magnitude keeps the sign and makes the control finer near the centre.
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
    if (!setSharedParameter(index, x))
    {
        switch (index)
        {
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
    }
    // Reached for any valid index, whether the base class or the switch took it, and only once the
    // new numbers are in place.
    core.noteChange();
}

bool DynamicDelay::prepare(vqStreamInfo* info)
{
    // The input level is forgotten; re-applying the parameters never reads it.
    envelope.clear();
    return prepareDelay(info);
}

int64_t DynamicDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    return processDelay<true>(inputs, outputs, frames, flags, offset, envelope);
}
} // namespace Duzar::Ruzave
