/*
 * Runs a stereo resonant high-pass whose cutoff and resonance glide to their settings, and holds
 * input peaks for a level display. Parameter changes set only targets; the sample loop moves the
 * working values towards them about once a millisecond and hands them to the filter. Preparing
 * re-applies the parameters, because the cutoff target is stored as a fraction of the sample rate,
 * and then starts the working values at their targets.
 */
#include "dsp/effects/eq/HighpassFilter.h"

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/foundation/FourCharCode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
const HighpassFilter::vqParameterTypeHPCutoff cutoffType;
const vqParameterTypePercent resonanceType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[HighpassFilter::parameterCount] = {
    {"Cutoff", "Cutoff", &cutoffType, nullptr, 0, 0, 0.0f, 0},
    {"Resonance", "Resonance", &resonanceType, nullptr, 1, 0, 0.0f, 0},
};
} // namespace

HighpassFilter::vqParameterTypeHPCutoff::vqParameterTypeHPCutoff()
    : vqParameterTypeExp("Hz", "%.0f", 1.0f, 1000.0f)
{
}

void HighpassFilter::vqParameterTypeHPCutoff::valueToText(char* text, size_t size, float x) const
{
    // The same threshold at which setParameter turns the cutoff to zero; the two must change
    // together or the display will disagree with the sound.
    if (x < 0.001f)
    {
        if (size > 0) std::snprintf(text, size, "%s", "0");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

const vqParameterDescriptor* HighpassFilter::parameterTable()
{
    return table;
}

HighpassFilter::HighpassFilter(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

HighpassFilter::~HighpassFilter() = default;

void HighpassFilter::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    // The lowest end of the control gives a cutoff of exactly 0, which the exponential range
    // starting at 1 Hz cannot reach. A 1000 Hz setting at 48 kHz is stored as 0.0208.
    if (index == cutoffParameter)
        cutoffTarget = value < 0.001f ? 0.0f : cutoffType.normalisedToValue(value) * inverseSampleRate;
    else if (index == resonanceParameter)
        resonanceTarget = value;
}

bool HighpassFilter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // One millisecond in frames, rounded: 48 at 48 kHz. A countdown of 1 makes the very first
    // frame load the filter's coefficients.
    updatePeriod = std::max(1, int32_t(0.001f * sampleRate + 0.5f));
    updateCountdown = 1;
    // A hundredth of the remaining distance per update gives a time constant of roughly 100 ms.
    smoothing = 0.01f;
    cutoff = cutoffTarget;
    resonance = resonanceTarget;
    filter.reset();
    filter.setMode(ResonantFilter::highPass);
    inputPeak[0] = inputPeak[1] = 0.0f;
    return true;
}

int64_t HighpassFilter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // The peaks are cleared here because the loop that would refresh them is skipped.
        inputPeak[0] = inputPeak[1] = 0.0f;
        return 0;
    }
    if (inputs == nullptr || outputs == nullptr || frames <= 0) return 0;

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (--updateCountdown <= 0)
        {
            updateCountdown = updatePeriod;
            cutoff += (cutoffTarget - cutoff) * smoothing;
            resonance += (resonanceTarget - resonance) * smoothing;
            filter.setFrequencyAndResonance(cutoff, resonance);
        }
        const float left = inLeft[i], right = inRight[i];
        // With the held peak as first argument, std::max ignores a NaN sample instead of storing
        // it.
        inputPeak[0] = std::max(inputPeak[0], std::fabs(left));
        inputPeak[1] = std::max(inputPeak[1], std::fabs(right));
        // The block's stage output is twice the passband level.
        outLeft[i] = 0.5f * filter.processHighPass(0, left);
        outRight[i] = 0.5f * filter.processHighPass(1, right);
    }
    // The glide only approaches its target, so a tiny remainder is closed at the end of the block.
    // For the cutoff, 1e-6 is 0.048 Hz at 48 kHz.
    if (std::fabs(cutoff - cutoffTarget) < 1e-6f) cutoff = cutoffTarget;
    if (std::fabs(resonance - resonanceTarget) < 1e-6f) resonance = resonanceTarget;
    return 0;
}

const void* HighpassFilter::getProperty(uint32_t code, size_t* size)
{
    float* held = nullptr;
    if (code == fourCharCode("imtl"))
        held = &inputPeak[0];
    else if (code == fourCharCode("imtr"))
        held = &inputPeak[1];
    if (held == nullptr)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    // The held peak is halved after each reading, so the display falls at a pace set by how often
    // it asks: 0.8 reads next as 0.4, then 0.2, unless louder input arrives. The returned pointer
    // refers to a member that the next successful query overwrites, so the caller should copy the
    // value first.
    answer = levelMeterValue(*held);
    *held *= 0.5f;
    if (size != nullptr) *size = sizeof(answer);
    return &answer;
}
} // namespace Duzar::Ruzave
