#include "framework/modules/SharedRandom.h"

namespace Vuvazi
{
std::atomic<std::int64_t> sharedRandomState{568731};

float nextSharedRandom()
{
    // Unsigned arithmetic wraps modulo 2^64 where the signed one would overflow.
    const auto state =
        static_cast<std::uint64_t>(sharedRandomState.load(std::memory_order_relaxed)) * 1664525u +
        1013904223u;
    sharedRandomState.store(static_cast<std::int64_t>(state), std::memory_order_relaxed);
    const auto bits = static_cast<std::int32_t>((state >> 16) & 0xFFFFu);
    return static_cast<float>(bits - 32768) / 32768.0f;
}
} // namespace Vuvazi
