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

void SixLineDiffuser::setDelay(int32_t stage, float samples)
{
    // Compared in float first, so that any value (NaN included) gives a valid delay.
    int32_t delay = 1;
    if (samples >= static_cast<float>(lastIndex))
        delay = lastIndex;
    else if (samples >= 0.0f)
        delay = std::min(lastIndex, static_cast<int32_t>(samples) + 1);
    delays[stage] = delay;
}
} // namespace Duzar::Ruzave
