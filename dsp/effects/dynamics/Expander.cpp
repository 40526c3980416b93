#include "dsp/effects/dynamics/Expander.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat thresholdType("%.1f", "dB", -40.0f, 0.0f);
const Expander::vqParameterTypeExpanderRatio ratioType;
const vqParameterTypeFloat rangeType("%.1f", "dB", 0.0f, 40.0f);
const vqParameterTypeExp attackType("s", nullptr, 0.00001f, 0.1f);
const vqParameterTypeExp releaseType("s", nullptr, 0.01f, 10.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);

const vqParameterDescriptor table[Expander::parameterCount] = {
    {"Threshold", "Threshold", &thresholdType, nullptr, 0, 0, 0.5f, 0},
    {"Ratio", "Ratio", &ratioType, nullptr, 1, 0, 0.505f, 0},
    {"Range", "Range", &rangeType, nullptr, 2, 0, 0.5f, 0},
    {"Attack", "Attack", &attackType, nullptr, 3, 0, 0.25f, 0},
    {"Release", "Release", &releaseType, nullptr, 4, 0, 0.25f, 0},
    {"Output", "Output", &outputType, nullptr, 5, 0, 0.5f, 0},
};

} // namespace

Expander::vqParameterTypeExpanderRatio::vqParameterTypeExpanderRatio()
    : vqParameterTypeFloat("1:%.1f", nullptr, 1.0f, 100.0f)
{
}

void Expander::vqParameterTypeExpanderRatio::valueToText(char* text, size_t size, float x) const
{
    const float r = 1.0f / (1.0f - 0.99f * x);
    ParameterText::formatNumber(text, size, x > 0.906f ? "1:%.0f" : format, double(r), false);
}

float Expander::vqParameterTypeExpanderRatio::textToNormalised(const char* text, float current) const
{
    if (text != nullptr && std::strncmp(text, "1:", 2) == 0) text += 2;
    float r = normalisedToValue(current);
    ParameterText::readFloat(text, r);
    if (r < 1.0f) return 0.0f;
    if (r > 100.0f) return 1.0f;
    return (1.0f - 1.0f / r) * 1.010101f;
}

const vqParameterDescriptor* Expander::parameterTable()
{
    return table;
}

Expander::Expander(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Expander::~Expander() = default;

bool Expander::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    envelope = 1e-8f;
    smoothedOutputGain = outputGain;
    inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
    meterHold = 1.0f;
    smoothedThreshold = thresholdGain;
    smoothedExponent = exponent;
    smoothedRange = rangeGain;
    return true;
}

void Expander::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case threshold:
        thresholdGain = std::pow(10.0f, 0.05f * (-40.0f + 40.0f * x));
        break;
    case ratio:
        exponent = 10.0f * x * x;
        break;
    case range:
        rangeGain = std::pow(10.0f, -0.05f * 40.0f * values[range]);
        break;
    case attack:
        attackCoefficient =
            x < 0.01f ? 1.0f : 1.0f - std::exp(-std::exp(12.0f - 10.0f * x) * inverseSampleRate);
        break;
    case release:
        releaseCoefficient = 1.0f - std::exp(-std::exp(4.5f - 6.7f * x) * inverseSampleRate);
        break;
    case output:
        outputGain = std::exp((x - 0.5f) * 4.60517f);
        break;
    default:
        break;
    }
}

int64_t Expander::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        envelope = 1e-8f;
        inputPeak[0] = inputPeak[1] = outputPeak[0] = outputPeak[1] = 0.0f;
        meterHold = 1.0f;
        smoothedThreshold = thresholdGain;
        smoothedRange = rangeGain;
        smoothedExponent = exponent;
        return 0;
    }

    const float thresholdStep = blockRampStep(smoothedThreshold, thresholdGain, rampStep);
    const float rangeStep = blockRampStep(smoothedRange, rangeGain, rampStep);
    const float exponentStep = blockRampStep(smoothedExponent, exponent, rampStep);
    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        smoothedThreshold += thresholdStep;
        smoothedRange += rangeStep;
        smoothedExponent += exponentStep;
        const float left = Dynamics::finiteOrZero(inLeft[i]);
        const float right = Dynamics::finiteOrZero(inRight[i]);
        inputPeak[0] = std::max(inputPeak[0], std::fabs(left));
        inputPeak[1] = std::max(inputPeak[1], std::fabs(right));

        const float v = std::max(std::fabs(left) + 1e-8f, std::fabs(right));
        envelope += (v - envelope) * (v > envelope ? attackCoefficient : releaseCoefficient);
        float g;
        if (!(envelope > 0.0f))
            g = smoothedRange;
        else if (envelope >= smoothedThreshold)
            g = 1.0f;
        else
            g = std::max(smoothedRange, std::exp(std::log(envelope / smoothedThreshold) * smoothedExponent));
        meterHold = std::min(meterHold, g);

        smoothedOutputGain += (outputGain - smoothedOutputGain) * rampStep;
        const float outL = left * g * smoothedOutputGain;
        const float outR = right * g * smoothedOutputGain;
        outLeft[i] = outL;
        outRight[i] = outR;
        outputPeak[0] = std::max(outputPeak[0], std::fabs(outL));
        outputPeak[1] = std::max(outputPeak[1], std::fabs(outR));
    }
    return 0;
}

const void* Expander::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("rmet"))
        return meter.reduction(meterHold, size, Dynamics::GainAboveUnity::readsAsHeld);
    return meter.stereoPeaks(code, inputPeak, outputPeak, size);
}
} // namespace Duzar::Ruzave
