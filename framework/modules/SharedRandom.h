#pragma once

#include <atomic>
#include <cstdint>

namespace Vuvazi
{
/** The process-wide state of the engine's linear congruential generator, 568731 when the program
    loads. Unsigned, so the recurrence wraps modulo 2^64 as it must. A user that draws many values
    (a filter voice's noise) loads it once per block, advances a copy and stores it back, relaxed:
    one thread sees exactly the recurrence, and threads never race on it. */
extern std::atomic<std::uint64_t> sharedRandomState;

/** state * 1664525 + 1013904223, modulo 2^64. */
constexpr std::uint64_t nextRandomState(std::uint64_t state)
{
    return state * 1664525u + 1013904223u;
}

/** (bits 16 to 31 of the state - 32768) / 32768, in [-1, 1). */
constexpr float randomValueOf(std::uint64_t state)
{
    return static_cast<float>(static_cast<std::int32_t>((state & 0xFFFFFFFFu) >> 16) - 32768) *
           3.05175781e-05f;
}

/** Advances the shared state once and answers the draw. */
float nextSharedRandom();
} // namespace Vuvazi
