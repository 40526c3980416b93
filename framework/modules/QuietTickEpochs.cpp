#include "framework/modules/QuietTickEpochs.h"

namespace Vuvazi
{
std::atomic<std::uint64_t> QuietTickEpochs::counts[QuietTickEpochs::numCauses]{};
} // namespace Vuvazi
