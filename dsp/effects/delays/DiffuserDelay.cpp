#include "dsp/effects/delays/DiffuserDelay.h"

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

const vqParameterDescriptor table[DiffuserDelay::parameterCount] = {
    {"Mix", "Mix", &percentType, nullptr, 0, 0, 0.4f, 0},
    {"Delay", "Time", &divisions, nullptr, 1, 0, 0.4f, 0},
    {"Fdbk", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"HiDamp", "High Damp", &percentType, nullptr, 3, 0, 0.35f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 4, 0, 0.4f, 0},
};

float unitRange(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

inline float finiteOrZero(float x)
{
    return std::fabs(x) <= 3.4028235e38f ? x : 0.0f;
}

/** A filter state that has decayed below 1e-15 (far below hearing) becomes 0 at the end of a
    block, so that reading a stretch of emptied line never leaves it crawling through the slow
    subnormal range. */
inline float flushed(float x)
{
    return std::fabs(x) < 1e-15f ? 0.0f : x;
}
} // namespace

const vqParameterDescriptor* DiffuserDelay::parameterTable()
{
    return table;
}

const vqParameterType* DiffuserDelay::divisionType()
{
    return &divisions;
}

DiffuserDelay::DiffuserDelay(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DiffuserDelay::~DiffuserDelay() = default;

void DiffuserDelay::updateDelayLengths()
{
    const float notes = DelayDivisions::diffuserNotesPerBeat(divisions.normalisedToIndex(values[delay]));
    loop.setLengths(samplesPerBeat / notes, sampleRate);
}

void DiffuserDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = unitRange(value);
    values[index] = x;
    switch (index)
    {
    case mix:
        mixValue = x;
        break;
    case delay:
        updateDelayLengths();
        break;
    case fdbk:
        feedbackGain = 0.995f * x;
        break;
    case hiDamp:
        // Brighter with x (0.107 at 0, 0.318 at the centre at 44.1 kHz); open from 0.98 on.
        dampingCoefficient =
            x < 0.98f ? 1.0f - std::exp(-(95000.0f * x * x * x + 5000.0f) * inverseSampleRate) : 1.0f;
        break;
    case diffusion:
        loop.setDiffusion(x * x);
        setParameter(delay, values[delay]);
        break;
    default:
        break;
    }
    vqDSP::setParameter(index, x);
}

bool DiffuserDelay::prepare(vqStreamInfo* info)
{
    if (info == nullptr) return true;
    TarnEffect::prepare(info);
    samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
    dampingState = 0.0f;
    loop.allocate(sampleRate, maximumTimeFactor, 0);
    for (int64_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    loop.settle();
    tailLength = int64_t(std::trunc(double(sampleRate) * 10.0));
    return true;
}

void DiffuserDelay::tempoChanged(int32_t flags, float unused)
{
    samplesPerBeat = beatClock.samplesPerBeatFromBeatsPerSample(streamInfo, sampleRate);
    updateDelayLengths();
}

int64_t DiffuserDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if ((word & flagInputSilent) == 0)
    {
        tailCountdown = tailLength;
    }
    else
    {
        if (tailCountdown <= 0)
        {
            word |= flagOutputSilent;
            return 0;
        }
        tailCountdown -= frames;
    }
    word &= ~flagOutputSilent;

    if (!loop.hasLine() || streamInfo == nullptr || streamInfo->outputs < 2) return 0;
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0 || offset < 0)
        return 0;

    float* const left = outputs[0] + offset;
    float* const right = outputs[1] + offset;
    const float wet = 2.0f * mixValue - mixValue * mixValue;
    const float dry = 1.0f - mixValue * mixValue;
    const float fb = feedbackGain;
    const float damp = dampingCoefficient;
    const bool aLonger = loop.tapALonger();
    float s = dampingState;

    loop.run(frames, rampStep,
             [&](int64_t i, float dA, float dB, bool fading, float f)
             {
                 const float xL = finiteOrZero(left[i]);
                 const float xR = finiteOrZero(right[i]);
                 float yL = dry * xL + wet * dA;
                 float yR = dry * xR + wet * dB;
                 if (fading)
                 {
                     // Deliberately unbalanced while fading: the left wet side louder than the right.
                     yL = xL * f + (1.0f - f) * 1.3f * yL;
                     yR = xR * f + (1.0f - f) * 0.7f * yR;
                 }
                 left[i] = yL;
                 right[i] = yR;

                 const float v = (aLonger ? dA : dB) * fb + (xL + xR) * 0.5f + 1e-8f;
                 s += (v - s) * damp;
                 return fading ? s * (1.0f - f) : s;
             });

    dampingState = flushed(s);
    return 0;
}
} // namespace Duzar::Ruzave
