/*
 * Holds the storage for the shared event counts, all starting at zero.
 */
#include "framework/modules/QuietTickEpochs.h"

namespace Vuvazi
{
std::atomic<std::uint64_t> QuietTickEpochs::counts[QuietTickEpochs::numCauses]{};
std::atomic<std::uint64_t> QuietTickEpochs::total{0};
} // namespace Vuvazi
