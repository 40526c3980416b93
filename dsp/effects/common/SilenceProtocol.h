#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave::SilenceProtocol
{
/** How a block that runs after a spent tail, to carry an owed change through, reports its output.
    It renders silence either way (a silent input, a tail already heard out); each effect keeps the
    answer its hosts have always been given, and a host zeroes a block reported silent. */
enum class OwedBlock
{
    silent,   ///< flagOutputSilent stays set
    sounding, ///< flagOutputSilent is cleared, as for any block that runs
};

/** The silence protocol of the flags word at the start of a block (TarnEffect::tailRunOut), for
    an effect that may owe a change after its tail: true when the block runs. Once the tail has run
    out the block runs only while the change is pending, and reports its output as owed says. False
    tells the caller to settle its state and return. */
inline bool blockRuns(int64_t& word, bool pending, int64_t frames, int64_t& countdown, int64_t length,
                      OwedBlock owed = OwedBlock::silent)
{
    if (!TarnEffect::tailRunOut(word, frames, countdown, length)) return true;
    if (!pending) return false;
    if (owed == OwedBlock::sounding) word &= ~vqDSP::flagOutputSilent;
    return true;
}

/** blockRuns on the word flags points to; a null pointer stands for a zero word. */
inline bool blockRuns(int64_t* flags, bool pending, int64_t frames, int64_t& countdown, int64_t length,
                      OwedBlock owed = OwedBlock::silent)
{
    int64_t noFlags = 0;
    return blockRuns(flags != nullptr ? *flags : noFlags, pending, frames, countdown, length, owed);
}

/** True when the call names frames, a usable offset and both channels of input and output. */
inline bool stereoUsable(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
{
    if (frames <= 0 || offset < 0 || inputs == nullptr || outputs == nullptr) return false;
    return inputs[0] != nullptr && inputs[1] != nullptr && outputs[0] != nullptr && outputs[1] != nullptr;
}

/** After the block: an output still sounding under a silent input restarts the countdown, so a
    long tail is not cut while it is audible. */
inline void holdWhileAudible(int64_t word, float* const* outputs, int64_t frames, int64_t offset,
                             int64_t& countdown, int64_t length)
{
    if ((word & vqDSP::flagInputSilent) != 0 && !TarnEffect::isSilent(outputs, frames, offset, 2))
        countdown = length;
}
} // namespace Duzar::Ruzave::SilenceProtocol
