#pragma once

#include <atomic>
#include <cstdint>

namespace Vuvazi
{
/** The process-wide random state shared by every user of the engine's linear congruential generator;
    568731 when the program loads. */
extern std::atomic<std::int64_t> sharedRandomState;

/** Advances the shared state (state * 1664525 + 1013904223, modulo 2^64) and answers
    (bits 16 to 31 of it - 32768) / 32768, in [-1, 1). No lock: concurrent users may see the same draw. */
float nextSharedRandom();
} // namespace Vuvazi
