/*
 * Sizes and clears the six delay lines, keeping each delay within the line and the shared write
 * position at its start.
 */
#include "dsp/foundation/SixLineDiffuser.h"

#include <algorithm>

namespace Duzar::Ruzave
{
SixLineDiffuser::SixLineDiffuser()
{
    setLength(1);
}

void SixLineDiffuser::setLength(int32_t n)
{
    length = std::clamp(n, 1, 1 << 28);
    lastIndex = length - 1;
    writeIndex = 0;
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        storage[stage].assign(static_cast<size_t>(length) + 1, 0.0f);
        lines[stage] = storage[stage].data();
    }
    // With length 1 lastIndex is 0, so the lower bound drops to 0 too; std::clamp needs its bounds
    // in order.
    for (auto& delay : delays)
        delay = std::clamp(delay, std::min(1, lastIndex), lastIndex);
}

void SixLineDiffuser::reallocateAndClear()
{
    setLength(length);
}

void SixLineDiffuser::clear()
{
    for (auto& line : storage)
        std::fill(line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}
} // namespace Duzar::Ruzave
