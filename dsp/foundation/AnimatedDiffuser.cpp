/*
 * Sizes, clears and sets the six delay lines that run steps through sample by sample. setLength
 * and setDelay both end in updateOffsetLimit, so that the clamp in run matches the delays they
 * leave.
 */
#include "dsp/foundation/AnimatedDiffuser.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
AnimatedDiffuser::AnimatedDiffuser()
{
    setLength(2);
}

void AnimatedDiffuser::setLength(int32_t n, int32_t minimumStorage)
{
    length = std::clamp(n, 2, 1 << 28);
    lastIndex = length - 1;
    writeIndex = 0;
    int32_t size = 4;
    while (size < length + 1 || size < std::min(minimumStorage, 1 << 28))
        size <<= 1;
    mask = size - 1;
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        storage[stage].assign(static_cast<size_t>(size) + 1, 0.0f);
        lines[stage] = storage[stage].data();
    }
    for (auto& delay : delays)
        delay = std::clamp(delay, 1, lastIndex);
    updateOffsetLimit();
}

void AnimatedDiffuser::reallocateAndClear()
{
    // Passing the present size as the minimum keeps the mask, so chains sharing one write position
    // still wrap alike.
    setLength(length, mask + 1);
}

void AnimatedDiffuser::clear()
{
    for (auto& line : storage)
        std::fill(line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}

void AnimatedDiffuser::setDelay(int32_t stage, float samples)
{
    delays[stage] = stageDelay(samples, lastIndex);
    updateOffsetLimit();
}

void AnimatedDiffuser::updateOffsetLimit()
{
    // The older neighbour of the furthest read lies at delay + whole + 1 <= lastIndex.
    const int32_t longest = *std::max_element(delays, delays + 6);
    // With lastIndex 100 and longest 60 the limit is just under 40: whole reaches 39 and the older
    // neighbour 60 + 39 + 1 = 100.
    offsetLimit = std::nextafter(static_cast<float>(lastIndex - longest), 0.0f);
    if (offsetLimit < 0.0f) offsetLimit = 0.0f;
}
} // namespace Duzar::Ruzave
