#include "dsp/effects/dynamics/Gate.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeExp attackType("s", nullptr, 0.00001f, 1.0f);
const vqParameterTypeExp holdReleaseType("s", nullptr, 0.001f, 10.0f);
const vqParameterTypeBiPercent rangeType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp highpassType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeExp lowpassType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeString keyFilterType("Out|In|Listen", -1);

const vqParameterDescriptor table[Gate::parameterCount] = {
    {"Thresh", "Threshold", &thresholdType, nullptr, 0, 0, 0.5f, 0},
    {"Attack", "Attack", &attackType, nullptr, 1, 0, 0.0f, 0},
    {"Hold", "Hold", &holdReleaseType, nullptr, 2, 0, 0.5f, 0},
    {"Release", "Release", &holdReleaseType, nullptr, 3, 0, 0.25f, 0},
    {"Range", "Range", &rangeType, nullptr, 4, 0, 1.0f, 0},
    {"Highpass", "Highpass", &highpassType, nullptr, 5, 0, 0.0f, 0},
    {"Lowpass", "Lowpass", &lowpassType, nullptr, 6, 0, 1.0f, 0},
    {"KeyFilter", "Key Filter", &keyFilterType, nullptr, 7, 0, 0.0f, 0},
};

} // namespace

const vqParameterDescriptor* Gate::parameterTable()
{
    return table;
}

Gate::Gate(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    gateState = 0;
}

Gate::~Gate() = default;

bool Gate::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (auto& channel : keyLowpass)
        channel[0] = channel[1] = 0.0f;
    keyCrossover[0] = AllpassCrossover();
    keyCrossover[1] = AllpassCrossover();
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    gain = 0.0f;
    smoothedOpenGain = openGain;
    smoothedClosedGain = closedGain;
    appliedKeyHighpass = -1.0f;
    gateState = 0;
    return true;
}

void Gate::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case threshold:
        thresholdLevel = std::pow(10.0f, thresholdType.normalisedToValue(x) / 20.0f);
        break;
    case attack:
        attackCoefficient =
            x < 0.001f ? 1.0f : 1.0f - std::exp(-1.0f / (attackType.normalisedToValue(x) * sampleRate));
        break;
    case hold:
        holdSamples = int32_t(holdReleaseType.normalisedToValue(x) * sampleRate);
        break;
    case release:
        releaseCoefficient = 1.0f - std::exp(-1.0f / (holdReleaseType.normalisedToValue(x) * sampleRate));
        break;
    case range:
    {
        const float b = 2.0f * x - 1.0f;
        if (b > 0.0f)
        {
            openGain = 1.0f;
            closedGain = std::max((1.0f - b) * (1.0f - b), 1e-8f);
        }
        else
        {
            closedGain = 1.0f;
            openGain = std::max((b + 1.0f) * (b + 1.0f), 1e-8f);
        }
        break;
    }
    case highpass:
        keyHighpassFrequency = 2.0f * highpassType.normalisedToValue(x) * inverseSampleRate;
        break;
    case lowpass:
        keyLowpassCoefficient =
            x > 0.999f ? 1.0f : onePoleCoefficient(lowpassType.normalisedToValue(x) * inverseSampleRate);
        break;
    case keyFilter:
        keyFilterMode = std::clamp(keyFilterType.normalisedToIndex(x), 0, 2);
        break;
    default:
        break;
    }
}

void Gate::gainStep(bool open, float openTarget)
{
    if (open)
    {
        holdCounter = holdSamples;
        gain += (smoothedOpenGain - gain) * attackCoefficient;
    }
    else if (holdCounter != 0)
    {
        --holdCounter;
        gain += (openTarget - gain) * attackCoefficient;
    }
    else
    {
        gain += (smoothedClosedGain - gain) * releaseCoefficient;
    }
}

int64_t Gate::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    holdCounter = std::min(holdCounter, holdSamples);
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        smoothedOpenGain = openGain;
        smoothedClosedGain = closedGain;
        // The hold runs out in whole blocks, then the gain decays towards the closed gain as
        // the per-sample smoother would have taken it over the rest of the block.
        if (holdCounter >= frames)
        {
            holdCounter -= int32_t(frames);
        }
        else
        {
            const double rest = double(frames - holdCounter);
            holdCounter = 0;
            if (gain != closedGain)
            {
                const float k = gain >= closedGain ? releaseCoefficient : attackCoefficient;
                gain = closedGain + (gain - closedGain) * float(std::exp(std::log(1.0 - double(k)) * rest));
                if (gain - closedGain < 1e-8f) gain = closedGain;
            }
        }
        return 0;
    }

    if (keyHighpassFrequency != appliedKeyHighpass)
    {
        appliedKeyHighpass = keyHighpassFrequency;
        keyCrossover[0].setFrequency(appliedKeyHighpass);
        keyCrossover[1].setFrequency(appliedKeyHighpass);
    }
    const float openStep = blockRampStep(smoothedOpenGain, openGain, rampStep);
    const float closedStep = blockRampStep(smoothedClosedGain, closedGain, rampStep);

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    bool openedInBlock = false;
    if (keyFilterMode == keyFilterOut)
    {
        for (int64_t i = 0; i < frames; ++i)
        {
            const float left = Dynamics::finiteOrZero(inLeft[i]);
            const float right = Dynamics::finiteOrZero(inRight[i]);
            const bool open = std::max(std::fabs(left), std::fabs(right)) > thresholdLevel;
            openedInBlock |= open;
            gainStep(open, smoothedOpenGain);
            smoothedOpenGain += openStep;
            smoothedClosedGain += closedStep;
            outLeft[i] = left * gain;
            outRight[i] = right * gain;
        }
        // Without a key filter its states rest at 0, the crossovers ticking over on the offset.
        double a = 0.0, b = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            keyLowpass[c][0] = keyLowpass[c][1] = 0.0f;
            Dynamics::crossoverStep(keyCrossover[c], 0.0 + keyCrossover[c].bias, a, b);
        }
    }
    else
    {
        const float n = keyLowpassCoefficient;
        const bool listen = keyFilterMode == keyFilterListen;
        for (int64_t i = 0; i < frames; ++i)
        {
            const float input[2] = {Dynamics::finiteOrZero(inLeft[i]), Dynamics::finiteOrZero(inRight[i])};
            float key[2];
            for (int c = 0; c < 2; ++c)
            {
                float& a = keyLowpass[c][0];
                float& b = keyLowpass[c][1];
                a += (input[c] + 1e-8f - a - b) * n;
                b += a * n;
                double sectionA = 0.0, sectionB = 0.0;
                Dynamics::crossoverStep(keyCrossover[c], 0.5 * double(b) + keyCrossover[c].bias, sectionA,
                                        sectionB);
                key[c] = float(sectionA - sectionB); // the high band
            }
            const bool open = std::max(std::fabs(key[0]), std::fabs(key[1])) > thresholdLevel;
            openedInBlock |= open;
            gainStep(open, openGain);
            smoothedOpenGain += openStep;
            smoothedClosedGain += closedStep;
            if (listen)
            {
                outLeft[i] = key[0];
                outRight[i] = key[1];
            }
            else
            {
                outLeft[i] = input[0] * gain;
                outRight[i] = input[1] * gain;
            }
        }
    }
    gateState = openedInBlock ? 2 : (holdSamples != 0 ? 1 : 0);
    return 0;
}

const void* Gate::getProperty(uint32_t code, size_t* size)
{
    if (code == 9)
    {
        if (size != nullptr) *size = sizeof(gateState);
        return &gateState;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave
