#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The 128 MIDI keys as a bit set (key k is bit k mod 32 of word k / 32). Keys outside 0 … 127
    are the caller's fault. A plain value, safe on the audio thread. */
class HeldKeySet
{
public:
    void clear()
    {
        for (auto& w : words)
            w = 0;
    }
    void add(int32_t key) { words[uint32_t(key) >> 5 & 3] |= 1u << (uint32_t(key) & 31); }
    bool contains(int32_t key) const
    {
        return (words[uint32_t(key) >> 5 & 3] >> (uint32_t(key) & 31) & 1u) != 0;
    }
    /** The four words, lowest keys first. */
    const uint32_t* getWords() const { return words; }

private:
    uint32_t words[4] = {0, 0, 0, 0};
};
} // namespace Duzar::Ruzave
