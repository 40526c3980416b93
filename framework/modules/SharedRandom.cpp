/*
 * Advances one process-wide random state by a separate load and store, so two threads drawing
 * together may get the same value.
 */
#include "framework/modules/SharedRandom.h"

namespace Vuvazi
{
std::atomic<std::uint64_t> sharedRandomState{568731u};

float nextSharedRandom()
{
    const std::uint64_t state = nextRandomState(sharedRandomState.load(std::memory_order_relaxed));
    sharedRandomState.store(state, std::memory_order_relaxed);
    return randomValueOf(state);
}
} // namespace Vuvazi
