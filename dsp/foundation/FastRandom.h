#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A tiny 16-bit linear congruential generator that an effect embeds when it wants its own repeatable
    sequence. Not for anything that must look random to a listener for long: the period is 65536. */
class FastRandom
{
public:
    FastRandom() = default;
    explicit FastRandom(std::uint16_t seed) : state(seed) {}

    /** Restarts the sequence from the low 16 bits of seed. */
    void setSeed(std::int32_t seed) { state = static_cast<std::uint16_t>(seed & 0xFFFF); }

    /** The next state, 0 ... 65535. */
    std::uint16_t next()
    {
        state = static_cast<std::uint16_t>(state * multiplier + increment);
        return state;
    }

    /** The next state scaled to [0, 1]: 0 gives 0, 65535 gives 1. */
    float nextUnipolar() { return static_cast<float>(next()) * (65537.0f / 4294967296.0f); }

    /** The next state scaled to [-1, 1]. */
    float nextBipolar() { return static_cast<float>(next()) * (65537.0f / 2147483648.0f) - 1.0f; }

private:
    std::uint16_t multiplier = 13709;
    std::uint16_t increment = 13849;
    std::uint16_t state = 1234;
};
} // namespace Duzar::Ruzave
