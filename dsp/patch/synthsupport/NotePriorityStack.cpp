/*
 * Keeps the held keys in order of pressing and picks the one to sound under the current priority
 * mode. noteOn and noteOff both go through remove, which closes the gap by shifting, so index 0
 * stays the oldest key and count - 1 the newest; the first and last modes rely on that order.
 */
#include "dsp/patch/synthsupport/NotePriorityStack.h"

namespace Duzar::Ruzave
{
void NotePriorityStack::remove(uint8_t key)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (entries[i].key != key) continue;
        for (int32_t j = i + 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
        return;
    }
}

bool NotePriorityStack::noteOn(const TarnMidiEvent& event)
{
    // Removing first keeps each key single, moves a repeated key to the newest place, and frees
    // its slot before the full check.
    remove(event.key);
    if (count == capacity)
    {
        for (int32_t j = 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
    }
    entries[count++] = event;
    switch (mode)
    {
    case priorityFirst:
        // Any older held key keeps sounding, so the new one wins only when alone.
        return count == 1;
    case priorityLowest:
        for (int32_t i = 0; i + 1 < count; ++i)
            if (entries[i].key < event.key) return false;
        return true;
    case priorityHighest:
        for (int32_t i = 0; i + 1 < count; ++i)
            if (entries[i].key > event.key) return false;
        return true;
    default:
        return true;
    }
}

const TarnMidiEvent* NotePriorityStack::noteOff(int32_t key)
{
    // The cast keeps the low eight bits: 316 would release key 60.
    remove(uint8_t(key));
    if (count == 0) return nullptr;
    int32_t chosen = count - 1;
    switch (mode)
    {
    case priorityFirst:
        chosen = 0;
        break;
    case priorityLowest:
        // Only a strictly lower key displaces the candidate, so the older of equals wins.
        chosen = 0;
        for (int32_t i = 1; i < count; ++i)
            if (entries[i].key < entries[chosen].key) chosen = i;
        break;
    case priorityHighest:
        chosen = 0;
        for (int32_t i = 1; i < count; ++i)
            if (entries[i].key > entries[chosen].key) chosen = i;
        break;
    default:
        break;
    }
    return &entries[chosen];
}

void NotePriorityStack::removeNote(int32_t key)
{
    remove(uint8_t(key));
}

const TarnMidiEvent* NotePriorityStack::getNote(int32_t index) const
{
    return index >= 0 && index < count ? &entries[index] : nullptr;
}
} // namespace Duzar::Ruzave
