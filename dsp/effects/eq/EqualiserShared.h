#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/TailCountdown.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqDSP.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Small pieces the equalisers share: the guard on incoming normalised values, the start of the
// silence rule, the block-start glide of a control value and the allpass crossover step.
namespace Duzar::Ruzave::Equalisers
{
using Duzar::Ruzave::unitRange;

/** True when a channel of a stereo block is missing: nothing to read or no place to write. */
inline bool stereoBuffersMissing(const float* const* inputs, float* const* outputs)
{
    return inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
           outputs[0] == nullptr || outputs[1] == nullptr;
}

/** How a stereo equaliser's block begins. */
enum class BlockStart
{
    missing,   ///< a channel is missing: return at once, flags and countdown untouched
    tailSpent, ///< the tail has run out: the output-silent bit is set; settle and return
    runs,      ///< process the block
};

/** The start of a stereo block: the channel check, frames held to 0 or more, then the effect
    base's silence rule on the flags word (a null flags pointer stands for a zero word). */
inline BlockStart beginStereoBlock(const float* const* inputs, float* const* outputs, int64_t* flags,
                                   int64_t& frames, int64_t& countdown, int64_t tailLength)
{
    if (stereoBuffersMissing(inputs, outputs)) return BlockStart::missing;
    frames = std::max<int64_t>(frames, 0);
    int64_t noFlags = 0;
    return tailIsSpent(flags != nullptr ? *flags : noFlags, countdown, tailLength, frames)
               ? BlockStart::tailSpent
               : BlockStart::runs;
}

/** The start of a block of an equaliser whose owner may hand it the signal in the outputs: false
    (nothing to do) when an output channel is missing; else frames is held to 0 or more and the
    silence rule runs on the flags word (a null pointer stands for a zero word). A spent tail sets
    the output-silent bit and asks owesChange(), which settles what it can and answers true while a
    glide must still be carried through: the block then runs after all. A running block leaves the
    bit cleared. */
template <typename OwesChange>
bool outputBlockRuns(float* const* outputs, int64_t* flags, int64_t& frames, int64_t& countdown,
                     int64_t tailLength, OwesChange&& owesChange);

/** The tail countdown of the silence rule (TarnEffect::tailRunOut) on a copy of the flags word:
    true when the input is silent and the countdown was already spent; the caller then sets the
    output-silent bit. */
inline bool tailSpent(int64_t flags, int64_t& countdown, int64_t tailLength, int64_t frames)
{
    return TarnEffect::tailRunOut(flags, frames, countdown, tailLength);
}

template <typename OwesChange>
bool outputBlockRuns(float* const* outputs, int64_t* flags, int64_t& frames, int64_t& countdown,
                     int64_t tailLength, OwesChange&& owesChange)
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return false;
    frames = std::max<int64_t>(frames, 0);
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (TarnEffect::tailRunOut(word, frames, countdown, tailLength))
    {
        if (!owesChange()) return false;
        word &= ~vqDSP::flagOutputSilent;
    }
    return true;
}

/** The per-sample increment that moves value a ramp step's share of the way to target in one
    sample. An increment under 1e-6 in magnitude snaps the value to its target instead and
    answers 0; any other leaves pending set, so that the next block glides on. */
inline float glideIncrement(float& value, float target, float rampStep, bool& pending)
{
    const float increment = blockRampStep(value, target, rampStep);
    if (increment != 0.0f) pending = true;
    return increment;
}

/** One sample x (halved and offset by the caller) through an allpass crossover: a is the
    first branch, b the second; a + b is the low band and a − b the high band. */
inline void crossoverStep(AllpassCrossover& c, double x, double& a, double& b)
{
    c.step(x, a, b);
}

/** An equaliser's answers about its response curve: countCode reads the point count (4 bytes),
    curveCode the curve, count − 1 values in dB that draw() computes first. Any other code answers
    null and leaves bytes as they were. */
template <typename Draw>
const void* curveProperty(uint32_t code, uint32_t countCode, uint32_t curveCode, const int32_t& count,
                          const float* curve, size_t& bytes, Draw&& draw)
{
    if (code == countCode)
    {
        bytes = sizeof(int32_t);
        return &count;
    }
    if (code != curveCode) return nullptr;
    draw();
    bytes = sizeof(float) * size_t(count - 1);
    return curve;
}

/** True when every value is finite: a state that took in a NaN or an infinity would never
    recover from it. */
template <typename T> bool allFinite(const T* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}
} // namespace Duzar::Ruzave::Equalisers
