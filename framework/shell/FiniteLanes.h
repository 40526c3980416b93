#pragma once

#include <cstdint>
#include <cstring>

namespace Vuvazi::FiniteLanes
{
/** Eight floats, and eight words of their bits, as the guard's vector passes hold them. */
typedef float Floats8 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));

// x - x is +0 for every finite x and a NaN for NaN and the infinities: or-ing the bits of the
// differences leaves a non-zero word exactly when some value was not finite.
inline std::uint32_t nonFiniteBits(float value)
{
    const float difference = value - value;
    std::uint32_t bits;
    std::memcpy(&bits, &difference, sizeof bits);
    return bits;
}

/** nonFiniteBits of eight values at once, or-ed into flags. */
inline __attribute__((always_inline)) void noteNonFinite(Words8& flags, const Floats8& values)
{
    const Floats8 difference = values - values;
    Words8 bits;
    std::memcpy(&bits, &difference, sizeof bits);
    flags |= bits;
}

/** The eight words or-ed into one. */
inline __attribute__((always_inline)) std::uint32_t anyBits(const Words8& flags)
{
    std::uint32_t any = 0;
    for (int j = 0; j < 8; ++j)
        any |= flags[j];
    return any;
}
} // namespace Vuvazi::FiniteLanes
