#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Weights a key by a range of keys with linear fades at both ends. */
class KeyRange
{
public:
    void setLow(int32_t key) { low = key; }
    void setHigh(int32_t key) { high = key; }
    /** The weight climbs over width + 1 keys from the low end (a negative width counts as 0). */
    void setLowFade(int32_t width);
    /** The weight falls over width + 1 keys towards the high end. */
    void setHighFade(int32_t width);

    /** 0 outside the range, the fades at its ends, 1 between them. */
    float gainForKey(int32_t key) const;

    int32_t getLow() const { return low; }
    int32_t getHigh() const { return high; }

private:
    int32_t low = 0;
    int32_t high = 127;
    float fadeIn = 1.0f;
    float fadeOut = 1.0f;
};
} // namespace Duzar::Ruzave
