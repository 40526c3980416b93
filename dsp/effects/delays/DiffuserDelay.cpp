/*
 * Runs a tempo-synced stereo delay in place on the output buffers. Setting a parameter turns its
 * normalised value into a gain, a coefficient or a target length, which process() picks up at the
 * start of a block. The line then calls back once per frame for the output mix and the next loop
 * input. prepare() has to come first, since process() mixes nothing without a line.
 */
#include "dsp/effects/delays/DiffuserDelay.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString divisions(DelayDivisions::diffuserList, DelayDivisions::diffuserCount - 1);

// Rows keep the order of the parameter enumeration, whose values setSharedParameter() switches on.
const vqParameterDescriptor table[DiffuserDelay::parameterCount] = {
    {"Mix", "Mix", &percentType, nullptr, 0, 0, 0.4f, 0},
    {"Delay", "Time", &divisions, nullptr, 1, 0, 0.4f, 0},
    {"Fdbk", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"HiDamp", "High Damp", &percentType, nullptr, 3, 0, 0.35f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 4, 0, 0.4f, 0},
};

using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;
} // namespace

const vqParameterDescriptor* DiffuserDelay::parameterTable()
{
    return table;
}

const vqParameterType* DiffuserDelay::divisionType()
{
    return &divisions;
}

DiffuserDelay::DiffuserDelay(vqDSP_Parent* parentSide, vqStreamInfo* info) : DiffusingDelay(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DiffuserDelay::~DiffuserDelay() = default;

void DiffuserDelay::updateDelayLengths()
{
    // With 24000 samples per beat, a division of 2 notes per beat asks for 12000 frames.
    const float notes = DelayDivisions::diffuserNotesPerBeat(divisions.normalisedToIndex(values[delay]));
    loop.setLengths(samplesPerBeat / notes, sampleRate);
}

void DiffuserDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    // Stored first, because updateDelayLengths() reads values[delay] and takes no argument.
    values[index] = x;
    setSharedParameter(index, x);
    vqDSP::setParameter(index, x);
}

bool DiffuserDelay::prepare(vqStreamInfo* info)
{
    if (info == nullptr) return true;
    TarnEffect::prepare(info);
    samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
    dampingState = 0.0f;
    // The line must have its size before the parameters are applied, since setLengths() halves
    // times that do not fit it. settle() then drops the switch they asked for.
    loop.allocate(sampleRate, maximumTimeFactor, 0);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    loop.settle();
    tailLength = int64_t(std::trunc(double(sampleRate) * 10.0));
    return true;
}

int64_t DiffuserDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(word, frames)) return 0;

    if (!loop.hasLine() || streamInfo == nullptr || streamInfo->outputs < 2) return 0;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0 || offset < 0)
        return 0;

    float* const left = outputs[0] + offset;
    float* const right = outputs[1] + offset;
    const float wet = wetGain();
    const float dry = dryGain();
    const float fb = feedbackGain;
    const float damp = dampingCoefficient;
    // Taken before run(), so it matches the layout used for the whole block even if the lengths
    // switch partway.
    const bool aLonger = loop.tapALonger();
    float s = dampingState;

    loop.run(frames, rampStep,
             [&](int64_t i, float dA, float dB, bool fading, float f)
             {
                 // Both channels are read before either is written, because these buffers also
                 // hold the input.
                 const float xL = finiteOrZero(left[i]);
                 const float xR = finiteOrZero(right[i]);
                 float yL = dry * xL + wet * dA;
                 float yR = dry * xR + wet * dB;
                 // At f = 1 only the input remains, at unity gain, which hides the emptying of the
                 // line and the jump of the taps.
                 if (fading)
                 {
                     // Deliberately unbalanced while fading: the left wet side louder than the right.
                     yL = xL * f + (1.0f - f) * 1.3f * yL;
                     yR = xR * f + (1.0f - f) * 0.7f * yR;
                 }
                 left[i] = yL;
                 right[i] = yR;

                 return loopInput(s, aLonger ? dA : dB, fb, damp, xL, xR, fading, f);
             });

    dampingState = flushed(s);
    return 0;
}
} // namespace Duzar::Ruzave
