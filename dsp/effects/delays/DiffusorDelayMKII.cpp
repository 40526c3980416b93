/*
 * Runs a stereo delay whose time follows either the tempo or a millisecond setting, with low cut,
 * width and pan applied to the wet signal only. Parameters become targets and coefficients in
 * setParameter(), prepare() puts them in force at once, and process() reads them at the start of a
 * block. Within the block the line supplies two taps per frame, and the callback writes the output
 * and returns the loop input. Filter states and pan gains are carried from block to block in
 * members.
 */
#include "dsp/effects/delays/DiffusorDelayMKII.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString divisions(DelayDivisions::diffuserList, DelayDivisions::diffuserCount - 1);
const vqParameterTypeSquared milliseconds("%.0f", "ms", 1.0f, 1000.0f);

// Row order must match the parameter enumeration, since the constructor picks the Delay row by
// table[delay].
const vqParameterDescriptor table[DiffusorDelayMKII::parameterCount] = {
    {"Mix", "Mix", &percentType, nullptr, 0, 0, 0.4f, 0},
    {"Delay", "Delay", &divisions, nullptr, 1, 0, 0.4f, 0},
    {"Fdbk", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"HiDamp", "High Damp", &percentType, nullptr, 3, 0, 0.35f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 4, 0, 0.4f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 5, 0, 1.0f, 0},
    {"LoCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 6, 0, 0.0f, 0},
    {"Pan", "Pan", &biPercentType, nullptr, 7, 0, 0.5f, 0},
    {"Width", "Width", &percentType, nullptr, 8, 0, 1.0f, 0},
};

using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;
} // namespace

const vqParameterDescriptor* DiffusorDelayMKII::parameterTable()
{
    return table;
}

const vqParameterType* DiffusorDelayMKII::divisionType()
{
    return &divisions;
}

const vqParameterType* DiffusorDelayMKII::millisecondsType()
{
    return &milliseconds;
}

DiffusorDelayMKII::DiffusorDelayMKII(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : DiffusingDelay(parentSide, info), delayDescriptor(table[delay], &milliseconds, &divisions)
{
    // Agrees with syncOn starting as true and with Sync's default of 1 in the table.
    delayDescriptor.choose(true);
    setParameterTable(table, parameterCount, parameterCount);
}

DiffusorDelayMKII::~DiffusorDelayMKII() = default;

const vqParameterDescriptor* DiffusorDelayMKII::getParameterDescriptor(int64_t index) const
{
    // The table is shared by all instances, so the one entry that depends on this instance's Sync
    // is answered from its own member.
    if (index == delay) return delayDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void DiffusorDelayMKII::updateDelayLengths()
{
    const float x = values[delay];
    float frames;
    // The millisecond law has to keep the 1 to 1000 range of the milliseconds type, or the display
    // and the sound would part. For x = 0.5 it gives 250.75 ms, which is 12036 frames at 48 kHz.
    if (syncOn)
        frames = samplesPerBeat / DelayDivisions::diffuserNotesPerBeat(divisions.normalisedToIndex(x));
    else
        frames = (1.0f + 999.0f * x * x) * (sampleRate * 0.001f);
    loop.setLengths(frames, sampleRate);
}

void DiffusorDelayMKII::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    // Stored before anything is applied, because updateDelayLengths() reads the time from
    // values[delay].
    values[index] = x;
    if (!setSharedParameter(index, x))
    {
        switch (index)
        {
        case sync:
            // The stored Delay value keeps its number but changes its meaning, so the flag and
            // descriptor switch first, Delay is then applied again under the new law, and the
            // observer is told last, when the new descriptor is already in place.
            syncOn = x >= 0.5f;
            delayDescriptor.choose(syncOn);
            setParameter(delay, values[delay]);
            if (observer) observer->notify(this, vqObserver::kindDescriptor, delay, 0, 0, 0.0f);
            break;
        // The cutoff rises exponentially from 20 Hz at 0 to 1000 Hz at 1, with about 141 Hz at
        // 0.5.
        case loCut:
            // Held below 0.49 of the rate, where the one-pole polynomial stays a stable low-pass.
            lowCutCoefficient = onePoleCoefficient(
                std::min(20.0f * std::exp(x * std::log(50.0f)) * inverseSampleRate, 0.49f));
            break;
        case pan:
            // Only the far side is lowered and the centre leaves both at 1: x = 0.75 gives left
            // 0.5 and right 1. These are targets that process() glides towards.
            panLeftTarget = x > 0.5f ? 1.0f - (x - 0.5f) * 2.0f : 1.0f;
            panRightTarget = x > 0.5f ? 1.0f : 2.0f * x;
            break;
        case width:
            widthValue = x;
            break;
        default:
            break;
        }
    }
    vqDSP::setParameter(index, x);
}

bool DiffusorDelayMKII::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (info != nullptr)
    {
        samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
        // The 100 spare floats lengthen the array but not the circular line, which still wraps at
        // trunc(rate · 1.51) places.
        loop.allocate(sampleRate, maximumTimeFactor, 100);
        // Delay is applied before Sync in this order, possibly under the old law; the Sync case
        // applies it again, so the final length is right.
        for (int64_t i = 0; i < totalCount; ++i)
            setParameter(i, values[i]);
        tailLength = int64_t(std::trunc(double(sampleRate) * 10.0));
    }
    dampingState = 0.0f;
    lowCutA = lowCutB = 0.0f;
    // Comes after the parameters so that their targets take effect without a fade; the pan gains
    // likewise start at their targets instead of gliding there.
    loop.settle();
    panLeft = panLeftTarget;
    panRight = panRightTarget;
    return true;
}

int64_t DiffusorDelayMKII::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(word, frames)) return 0;

    if (!loop.hasLine()) return 0;
    // One step per channel serves the whole block. The callback adds it each frame, and the gain
    // reached is stored as the start of the next glide.
    const float panLeftStep = DelayBlocks::glideStep(panLeft, panLeftTarget, rampStep);
    const float panRightStep = DelayBlocks::glideStep(panRight, panRightTarget, rampStep);
    if (streamInfo == nullptr || streamInfo->outputs < 2) return 0;
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    const float* const inL = inputs[0] + offset;
    const float* const inR = inputs[1] + offset;
    float* const outL = outputs[0] + offset;
    float* const outR = outputs[1] + offset;
    const float wet = wetGain();
    const float dry = dryGain();
    const float fb = feedbackGain;
    const float damp = dampingCoefficient;
    const float lc = lowCutCoefficient;
    const float w = widthValue;
    // Read before run(), which may switch the lengths partway while the block keeps its old
    // layout.
    const bool aLonger = loop.tapALonger();
    float s = dampingState;
    float lA = lowCutA, lB = lowCutB;
    float gainL = panLeft, gainR = panRight;

    loop.run(frames, rampStep,
             [&](int64_t i, float dA, float dB, bool fading, float f)
             {
                 const float xL = finiteOrZero(inL[i]);
                 const float xR = finiteOrZero(inR[i]);
                 gainL += panLeftStep;
                 gainR += panRightStep;
                 // Subtracting a one-pole low-pass from each tap leaves the high-pass part.
                 lA += (dA - lA) * lc;
                 lB += (dB - lB) * lc;
                 const float hA = dA - lA;
                 const float hB = dB - lB;
                 // At full width the left side carries the shorter tap B, the right the longer A.
                 const float mid = (hA + hB) * 0.5f;
                 // Width scales only the difference: with hA = 0.2, hB = 0.6 and w = 0.5, mid is
                 // 0.4 and side 0.1, giving left 0.5 and right 0.3. At w = 0 both sides carry mid.
                 const float side = (hB - hA) * 0.5f * w;
                 float yL = dry * xL + wet * ((mid + side) * gainL);
                 float yR = dry * xR + wet * ((mid - side) * gainR);
                 if (fading)
                 {
                     // At f = 1 the wet part is gone, which is when the line is emptied and the
                     // taps move.
                     yL = xL * f + (1.0f - f) * yL;
                     yR = xR * f + (1.0f - f) * yR;
                 }
                 outL[i] = yL;
                 outR[i] = yR;

                 // The raw tap is fed back, so low cut, width and pan do not build up from repeat
                 // to repeat.
                 return loopInput(s, aLonger ? dA : dB, fb, damp, xL, xR, fading, f);
             });

    dampingState = flushed(s);
    lowCutA = flushed(lA);
    lowCutB = flushed(lB);
    panLeft = gainL;
    panRight = gainR;
    return 0;
}
} // namespace Duzar::Ruzave
