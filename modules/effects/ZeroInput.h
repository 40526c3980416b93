#pragma once

#include <cstdint>
#include <cstring>

namespace Reru
{
/** True when every sample of both channels is zero (either sign). The bits of all samples are
    gathered without an early exit, so the loop runs on whole vectors. */
inline bool isZeroInput(const float* left, const float* right, std::int32_t frames)
{
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        std::uint32_t l;
        std::uint32_t r;
        std::memcpy(&l, left + i, sizeof(l));
        std::memcpy(&r, right + i, sizeof(r));
        bits |= l | r;
    }
    return (bits & 0x7fffffffu) == 0;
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
