#include "dsp/effects/pitch/PitchShift.h"

#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat shiftType("%+.2f", "semi", -12.0f, 12.0f);

const vqParameterDescriptor table[] = {
    {"Shift", "Shift", &shiftType, nullptr, 0, 0, 0.5f, 0},
};

constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double hopPhaseStep = std::numbers::pi / 2.0;
constexpr double phaseToBins = 2.0 / std::numbers::pi;
/** A bin whose frequency moved further than this between frames restarts its phase. */
constexpr float phaseResetDistance = 0.2f;

/** d brought into −π … π; the same as stepping by whole turns, in one step. */
inline double wrapPhase(double d)
{
    return d - twoPi * std::floor((d + std::numbers::pi) / twoPi);
}

inline float wrapPhase(float d)
{
    constexpr float pi = std::numbers::pi_v<float>;
    constexpr float turn = 2.0f * pi;
    return d - turn * std::floor((d + pi) / turn);
}
} // namespace

const vqParameterDescriptor* PitchShift::descriptors()
{
    return table;
}

PitchShift::PitchShift(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

PitchShift::~PitchShift() = default;

void PitchShift::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (index != shift) return;
    const float x = std::isfinite(values[index]) ? std::clamp(values[index], 0.0f, 1.0f) : 0.5f;
    targetRatio = std::exp((2.0f * x - 1.0f) * 0.6931472f);
}

bool PitchShift::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    setFrameSize(frameSize, 4);
    firstFrame = true;
    std::fill(&analysis[0][0], &analysis[0][0] + 2 * binCount, 0.0f);
    std::fill(&frequencies[0][0], &frequencies[0][0] + 2 * binCount, 0.0f);
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    ratio = targetRatio;
    return true;
}

int64_t PitchShift::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames)) return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;
    OverlapFFT::process(inputs, outputs, frames, offset);
    return 0;
}

void PitchShift::processSpectrum(float* frame, int32_t n)
{
    if (n != frameSize) return;

    // Analysis: magnitude, phase and the true frequency each bin's phase advance tells.
    for (int32_t k = 0; k < binCount; ++k)
    {
        float re = frame[2 * k];
        float im = frame[2 * k + 1];
        // A sample that was not a number would otherwise stay in the phases for good.
        if (!std::isfinite(re) || !std::isfinite(im)) re = im = 0.0f;
        float magnitude = std::sqrt(re * re + im * im);
        if (!std::isfinite(magnitude)) magnitude = 0.0f;
        const float phase = std::atan2(im, re);
        const float previousPhase = analysis[k][1];
        analysis[k][0] = magnitude;
        analysis[k][1] = phase;
        const double d = wrapPhase(double(phase) - double(previousPhase) - double(k) * hopPhaseStep);
        const float trueFrequency = float(double(k) + d * phaseToBins);
        if (firstFrame || std::fabs(trueFrequency - frequencies[k][0]) > phaseResetDistance)
            frequencies[k][1] = phase;
        frequencies[k][0] = trueFrequency;
    }
    firstFrame = false;

    std::fill(frame, frame + 2 * size_t(n), 0.0f);
    ratio += (targetRatio - ratio) * 0.1f;

    // Remapping. Targets outside bins 1 … 1023 are dropped: below 1 (a negative estimate would
    // land outside the frame) and at 1024 they would only reach the output as DC or Nyquist.
    for (int32_t k = 1; k < binCount; ++k)
    {
        const float moved = ratio * frequencies[k][0];
        const int32_t target = int32_t(moved + 0.5f);
        if (target > binCount) break;
        if (target < 1 || target >= binCount) continue;
        frame[2 * target] += analysis[k][0];
        frame[2 * target + 1] = moved;
    }

    // Synthesis: advance each target bin's phase by its frequency over one hop.
    constexpr float hopStep = std::numbers::pi_v<float> / 2.0f;
    for (int32_t j = 1; j < binCount; ++j)
    {
        float magnitude = frame[2 * j];
        if (!std::isfinite(magnitude)) magnitude = 0.0f;
        const float phase = wrapPhase(frequencies[j][1] + frame[2 * j + 1] * hopStep);
        frequencies[j][1] = phase;
        frame[2 * j] = magnitude * std::cos(phase);
        frame[2 * j + 1] = magnitude * std::sin(phase);
    }
}
} // namespace Duzar::Ruzave
