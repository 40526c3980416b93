/*
 * Mixes a steady tone into both output channels on top of what they already hold. setParameter
 * turns the stored normalised values into a phase increment and a target amplitude; process then
 * runs the phase through −1 … 1 while the amplitude glides to its target. prepare derives both
 * again and restarts the tone from silence. Switching off only lowers the target, so process keeps
 * rendering until the fade has ended.
 */
#include "dsp/patch/effects/TuningReference.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeInt referenceType("%d", "Hz", 400, 80);
const vqParameterTypeNote noteType(nullptr, 0, 127);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeOnOff onType;

// The Note default is 0.5433 × 127 ≈ 69, the key at which the pitch formula leaves the reference
// frequency unchanged.
const vqParameterDescriptor table[TuningReference::parameterCount] = {
    {"Reference", "Reference", &referenceType, nullptr, 0, 0, 0.5f, 0},
    {"Note", "Note", &noteType, nullptr, 1, 0, 0.5433f, 0},
    {"Level", "Level", &levelType, nullptr, 2, 0, 0.5f, 0},
    {"On", "Tone", &onType, nullptr, 3, 0, 0.0f, 0},
};

/** The sine's peak matches the cubic's, 2/(3√3). */
constexpr float sinePeak = 0.385f;
constexpr float pi = 3.14159265f;

/** sin(π·p) for p in −1 … 1: folded into −½ … ½, then the odd series to the 11th power (error
    below 1e-7, under the float wave's own rounding); the library sine costs most of the block. */
inline float sinPi(float p)
{
    // sin(π·p) is symmetric about ±½, so 0.75 folds to 0.25 and −0.75 to −0.25; beyond that range
    // the short series quickly loses accuracy.
    const float q = p > 0.5f ? 1.0f - p : (p < -0.5f ? -1.0f - p : p);
    const float x = pi * q;
    const float z = x * x;
    return x * (1.0f + z * (-1.0f / 6.0f +
                            z * (1.0f / 120.0f + z * (-1.0f / 5040.0f +
                                                      z * (1.0f / 362880.0f + z * (-1.0f / 39916800.0f))))));
}

} // namespace

TuningReference::TuningReference(vqDSP_Parent* parent, vqStreamInfo* info) : TarnEffect(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

TuningReference::~TuningReference() = default;

const vqParameterDescriptor* TuningReference::parameterTable()
{
    return table;
}

bool TuningReference::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != commandDisabled) return false;
    setParameter(onParameter, 0.0f);
    return true;
}

bool TuningReference::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The increment depends on inverseSampleRate, so the stored values pass through setParameter
    // again once the base class is prepared.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    amplitude = 0.0f;
    phase = 0.0f;
    return true;
}

void TuningReference::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // The base call comes first because the cases below read values[], not value: each result
    // combines two parameters.
    vqDSP::setParameter(index, value);
    switch (index)
    {
    case referenceParameter:
    case noteParameter:
    {
        const int32_t hertz = referenceType.normalisedToIndex(unitRange(values[referenceParameter]));
        const int32_t key = noteType.normalisedToIndex(unitRange(values[noteParameter]));
        // A tone at or above the sample rate (high notes at very low rates) would step the phase
        // past the single wrap of the render loop; it is held just below.
        increment = std::min(1.999f, 2.0f * inverseSampleRate * float(hertz) *
                                         std::exp(float(key - 69) * logSemitone));
        break;
    }
    case levelParameter:
    case onParameter:
    {
        const float x = unitRange(values[levelParameter]);
        // Squaring gives finer control at low levels: the default 0.5 yields 1.3 × 0.25 = 0.325.
        amplitudeTarget = values[onParameter] >= 0.5f ? 1.3f * x * x : 0.0f;
        break;
    }
    default:
        break;
    }
}

int64_t TuningReference::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    // Target and current level must both be near zero, so a tone just switched off still fades.
    // Nothing is written here, hence the output is marked as sounding only when the input is.
    if (amplitudeTarget + amplitude < 1e-8f)
    {
        if (flags != nullptr && (*flags & flagInputSilent) == 0) *flags &= ~flagOutputSilent;
        return 0;
    }
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const float i = increment;
    const float step = rampStep;
    const float target = amplitudeTarget;
    float p = phase;
    float a = amplitude;
    if (i < 0.02f)
    {
        for (int64_t n = 0; n < frames; ++n)
        {
            p += i;
            if (p > 1.0f) p -= 2.0f;
            const float s = (p - p * p * p) * a;
            a += (target - a) * step;
            left[n] += s;
            right[n] += s;
        }
    }
    else
    {
        // The blend is 0 where the cubic branch ends, so the wave shape does not jump, and
        // complete at i = 0.12. At 48 kHz that spans 480 to 2880 Hz.
        const float m = std::min(1.0f, (i - 0.02f) * 10.0f);
        // Eases into the pure sine: m = 0.5 already gives d = 0.75, and the curve is flat at m =
        // 1.
        const float d = (2.0f - m) * m;
        for (int64_t n = 0; n < frames; ++n)
        {
            p += i;
            if (p > 1.0f) p -= 2.0f;
            const float c = p - p * p * p;
            const float s = (c + d * (sinePeak * sinPi(p) - c)) * a;
            a += (target - a) * step;
            left[n] += s;
            right[n] += s;
        }
    }
    phase = p;
    amplitude = a;
    if (flags != nullptr) *flags &= ~flagOutputSilent;
    return 0;
}
} // namespace Duzar::Ruzave
