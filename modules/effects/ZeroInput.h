#pragma once

#include "framework/dsp/VectorOps.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace Reru
{
/** True when the block has a first frame and either of its samples is not zero (of either sign). */
inline bool firstFrameSounds(const float* left, const float* right, std::int32_t frames)
{
    return frames > 0 && ((std::bit_cast<std::uint32_t>(left[0]) | std::bit_cast<std::uint32_t>(right[0])) &
                          0x7fffffffu) != 0;
}

/** True when every sample of both channels is zero (either sign), by the samples' bits. A block
    that sounds mostly does so from its first frame, which answers without the scan. */
inline bool isZeroInput(const float* left, const float* right, std::int32_t frames)
{
    if (firstFrameSounds(left, right, frames)) return false;
    return (Vuvazi::Dsp::magnitudeBits(left, frames) | Vuvazi::Dsp::magnitudeBits(right, frames)) == 0;
}

/** Writes the zeros a resting effect gives for zeros, where its output is not its input. */
inline void writeZeroOutput(const float* const* inputs, float* const* outputs, std::int32_t offset,
                            std::int32_t frames)
{
    for (int c = 0; c < 2; ++c)
        if (outputs[c] != inputs[c])
            std::memset(outputs[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
}
} // namespace Reru
