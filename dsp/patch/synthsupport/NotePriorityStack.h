#pragma once

#include "dsp/patch/voices/TarnMidiEvent.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The keys a player holds, oldest first, as copies of their note events (at most 16, no key
    twice), and which of them a monophonic engine should sound. Keys compare by the key byte
    alone; every other byte of an event is kept untouched for the caller. A plain value: no heap,
    no lock, safe on the audio thread. */
class NotePriorityStack
{
public:
    static constexpr int32_t capacity = 16;

    static constexpr int32_t priorityLast = 0;
    static constexpr int32_t priorityFirst = 1;
    static constexpr int32_t priorityLowest = 2;
    static constexpr int32_t priorityHighest = 3;

    /** Any value other than the four modes behaves as last-note priority. */
    void setPriorityMode(int32_t newMode) { mode = newMode; }
    int32_t getPriorityMode() const { return mode; }

    /** Records a pressed key as the newest (a full stack forgets its oldest); true when the new
        note is the one that should sound now. */
    bool noteOn(const TarnMidiEvent& event);
    /** Forgets a released key; the held note that should sound now, or null when none is held.
        The pointer stays valid until the next change. */
    const TarnMidiEvent* noteOff(int32_t key);
    /** Forgets a key without choosing a successor. */
    void removeNote(int32_t key);
    /** The entry at index (0 the oldest), null at or beyond the count. */
    const TarnMidiEvent* getNote(int32_t index) const;
    int32_t size() const { return count; }
    /** Forgets every key; the mode stays. */
    void clear() { count = 0; }

private:
    void remove(uint8_t key);

    int32_t mode = priorityLast;
    TarnMidiEvent entries[capacity];
    int32_t count = 0;
};
} // namespace Duzar::Ruzave
