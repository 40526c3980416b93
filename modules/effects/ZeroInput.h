#pragma once

#include "framework/dsp/VectorOps.h"

#include <cstdint>
#include <cstring>

namespace Reru
{
/** True when every sample of both channels is zero (either sign), by the samples' bits. */
inline bool isZeroInput(const float* left, const float* right, std::int32_t frames)
{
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
