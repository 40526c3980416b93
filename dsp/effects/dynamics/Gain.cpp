#include "dsp/effects/dynamics/Gain.h"

#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const Gain::vqParameterTypeMixerFader faderType;

const vqParameterDescriptor table[Gain::parameterCount] = {
    {"Vol", "Gain", &faderType, nullptr, 0, 0, 0.806452f, 0},
};
} // namespace

Gain::vqParameterTypeMixerFader::vqParameterTypeMixerFader()
    : vqParameterTypeFloat("%.2f", "dB", -100.0f, 24.0f)
{
}

void Gain::vqParameterTypeMixerFader::valueToText(char* text, size_t size, float x) const
{
    if (x < 0.001f)
    {
        if (size > 0) std::snprintf(text, size, "%s", "-inf");
        return;
    }
    vqParameterTypeFloat::valueToText(text, size, x);
}

const vqParameterDescriptor* Gain::parameterTable()
{
    return table;
}

Gain::Gain(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info),
      volumeDescriptor(table[0], &faderType, &sharedParameterTypes().levelBoostTabled)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Gain::~Gain() = default;

bool Gain::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("smal")) return false;
    smallLaw = true;
    volumeDescriptor.choose(true);
    return true;
}

const vqParameterDescriptor* Gain::getParameterDescriptor(int64_t index) const
{
    return index == volumeParameter ? volumeDescriptor.get() : nullptr;
}

void Gain::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = value;
    if (smallLaw)
        target = 4.0f * x * x;
    else
        target = x < 0.001f ? 0.0f : std::pow(10.0f, 0.05f * faderType.normalisedToValue(x));
}

bool Gain::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    gain = target;
    coefficient = 100.0f * inverseSampleRate;
    outputPeak[0] = outputPeak[1] = 0.0f;
    rms = 0.0f;
    const int32_t length = std::max(1, int32_t(0.7f * sampleRate));
    if (length != windowCapacity)
    {
        window = std::make_unique<float[]>(size_t(length));
        windowCapacity = length;
    }
    windowLength = length;
    std::memset(window.get(), 0, sizeof(float) * size_t(length));
    windowPosition = 0;
    sumOfSquares = passSum = 0.0f;
    tailLength = length;
    return true;
}

int64_t Gain::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        outputPeak[0] = outputPeak[1] = 0.0f;
        rms = 0.0f;
        return 0;
    }
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || windowLength < 1) return 0;

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    float* squares = window.get();
    // A steady fader (the usual case) skips the glide, whose one-pole step would otherwise be
    // the longest chain of the loop.
    const bool gliding = gain != target;
    float peakLeft = outputPeak[0], peakRight = outputPeak[1];
    for (int64_t done = 0; done < frames;)
    {
        // Up to the window's end, so that the wrap is not tested per sample.
        const int64_t run = std::min<int64_t>(frames - done, windowLength - windowPosition);
        float* slot = squares + windowPosition;
        float change = 0.0f, added = 0.0f;
        for (int64_t i = 0; i < run; ++i)
        {
            if (gliding) gain += (target - gain) * coefficient;
            const float left = gain * inLeft[done + i], right = gain * inRight[done + i];
            outLeft[done + i] = left;
            outRight[done + i] = right;
            peakLeft = std::max(peakLeft, std::fabs(left));
            peakRight = std::max(peakRight, std::fabs(right));
            const float m = (left + right) * 0.5f;
            const float square = m * m;
            // The window holds the mono sum; squaring it again on the way out is the same value.
            change += square - slot[i] * slot[i];
            slot[i] = m;
            added += square;
        }
        sumOfSquares += change;
        passSum += added;
        done += run;
        windowPosition += int32_t(run);
        if (windowPosition >= windowLength)
        {
            windowPosition = 0;
            sumOfSquares = passSum;
            passSum = 0.0f;
        }
    }
    outputPeak[0] = peakLeft;
    outputPeak[1] = peakRight;
    // Rounding of the running sum can leave it just under 0 after a loud passage. The RMS is
    // read between blocks, so its value at the block's end is the only one anyone sees.
    const float inverseLength = 1.0f / float(windowLength);
    sumOfSquares = std::max(sumOfSquares, 0.0f);
    rms = std::sqrt(sumOfSquares * inverseLength);
    if (std::fabs(gain - target) < 1e-6f) gain = target;
    return 0;
}

const void* Gain::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("RMmt")) return meter.peak(rms, size);
    if (code == fourCharCode("omtl")) return meter.peak(outputPeak[0], size);
    if (code == fourCharCode("omtr")) return meter.peak(outputPeak[1], size);
    return Dynamics::MeterReadout::none(size);
}
} // namespace Duzar::Ruzave
