#include "dsp/effects/delays/DiffusorDelayMKII.h"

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

/** One block's glide of a pan gain: the per-sample step, 0 (and the target in force) once it
    would be below 1e-6. */
float panStep(float& current, float target, float rampStep)
{
    const float step = (target - current) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        current = target;
        return 0.0f;
    }
    return step;
}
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
    : TarnEffect(parentSide, info), delayDescriptor(table[delay], &milliseconds, &divisions)
{
    delayDescriptor.choose(true);
    setParameterTable(table, parameterCount, parameterCount);
}

DiffusorDelayMKII::~DiffusorDelayMKII() = default;

const vqParameterDescriptor* DiffusorDelayMKII::getParameterDescriptor(int64_t index) const
{
    if (index == delay) return delayDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void DiffusorDelayMKII::updateDelayLengths()
{
    const float x = values[delay];
    float frames;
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
        dampingCoefficient =
            x < 0.98f ? 1.0f - std::exp(-(95000.0f * x * x * x + 5000.0f) * inverseSampleRate) : 1.0f;
        break;
    case diffusion:
        loop.setDiffusion(x * x);
        setParameter(delay, values[delay]);
        break;
    case sync:
        syncOn = x >= 0.5f;
        delayDescriptor.choose(syncOn);
        setParameter(delay, values[delay]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, delay, 0, 0, 0.0f);
        break;
    case loCut:
        // Held below 0.49 of the rate, where the one-pole polynomial stays a stable low-pass.
        lowCutCoefficient =
            onePoleCoefficient(std::min(20.0f * std::exp(x * std::log(50.0f)) * inverseSampleRate, 0.49f));
        break;
    case pan:
        panLeftTarget = x > 0.5f ? 1.0f - (x - 0.5f) * 2.0f : 1.0f;
        panRightTarget = x > 0.5f ? 1.0f : 2.0f * x;
        break;
    case width:
        widthValue = x;
        break;
    default:
        break;
    }
    vqDSP::setParameter(index, x);
}

bool DiffusorDelayMKII::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (info != nullptr)
    {
        samplesPerBeat = beatClock.samplesPerBeat(streamInfo, sampleRate);
        loop.allocate(sampleRate, maximumTimeFactor, 100);
        for (int64_t i = 0; i < totalCount; ++i)
            setParameter(i, values[i]);
        tailLength = int64_t(std::trunc(double(sampleRate) * 10.0));
    }
    dampingState = 0.0f;
    lowCutA = lowCutB = 0.0f;
    loop.settle();
    panLeft = panLeftTarget;
    panRight = panRightTarget;
    return true;
}

void DiffusorDelayMKII::tempoChanged(int32_t flags, float unused)
{
    samplesPerBeat = beatClock.samplesPerBeatFromBeatsPerSample(streamInfo, sampleRate);
    // The lengths' own update, without storing Delay again: the host calls this at every
    // control tick, and the observer need not hear of a value that did not change.
    updateDelayLengths();
}

int64_t DiffusorDelayMKII::process(const float* const* inputs, float* const* outputs, int64_t frames,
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

    if (!loop.hasLine()) return 0;
    const float panLeftStep = panStep(panLeft, panLeftTarget, rampStep);
    const float panRightStep = panStep(panRight, panRightTarget, rampStep);
    if (streamInfo == nullptr || streamInfo->outputs < 2) return 0;
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    const float* const inL = inputs[0] + offset;
    const float* const inR = inputs[1] + offset;
    float* const outL = outputs[0] + offset;
    float* const outR = outputs[1] + offset;
    const float wet = 2.0f * mixValue - mixValue * mixValue;
    const float dry = 1.0f - mixValue * mixValue;
    const float fb = feedbackGain;
    const float damp = dampingCoefficient;
    const float lc = lowCutCoefficient;
    const float w = widthValue;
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
                 lA += (dA - lA) * lc;
                 lB += (dB - lB) * lc;
                 const float hA = dA - lA;
                 const float hB = dB - lB;
                 // At full width the left side carries the shorter tap B, the right the longer A.
                 const float mid = (hA + hB) * 0.5f;
                 const float side = (hB - hA) * 0.5f * w;
                 float yL = dry * xL + wet * ((mid + side) * gainL);
                 float yR = dry * xR + wet * ((mid - side) * gainR);
                 if (fading)
                 {
                     yL = xL * f + (1.0f - f) * yL;
                     yR = xR * f + (1.0f - f) * yR;
                 }
                 outL[i] = yL;
                 outR[i] = yR;

                 const float v = (aLonger ? dA : dB) * fb + (xL + xR) * 0.5f + 1e-8f;
                 s += (v - s) * damp;
                 return fading ? s * (1.0f - f) : s;
             });

    dampingState = flushed(s);
    lowCutA = flushed(lA);
    lowCutB = flushed(lB);
    panLeft = gainL;
    panRight = gainR;
    return 0;
}
} // namespace Duzar::Ruzave
