/*
 * Weights keys linearly at both range ends; an unfinished low fade overrides the high one.
 */
#include "dsp/foundation/KeyRange.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void KeyRange::setLowFade(int32_t width)
{
    fadeIn = 1.0f / static_cast<float>(std::max(0, width) + 1);
}

void KeyRange::setHighFade(int32_t width)
{
    fadeOut = 1.0f / static_cast<float>(std::max(0, width) + 1);
}

float KeyRange::gainForKey(int32_t key) const
{
    if (key < low || key > high) return 0.0f;
    // With low 60 and width 3, keys 60 to 62 rise 0.25, 0.5, 0.75.
    const float rising = static_cast<float>(key - low + 1) * fadeIn;
    if (rising < 1.0f) return rising;
    return std::min(1.0f, static_cast<float>(high - key + 1) * fadeOut);
}
} // namespace Duzar::Ruzave
