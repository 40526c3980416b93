#pragma once

#include "framework/midi/MidiEventsGenerator.h"

#include <cstdint>
#include <vector>

namespace Vuvazi
{
/** A fixed, time-sorted queue of MIDI events generated ahead of time; events with equal positions keep
    the order they were sent in. Audio thread only. */
class MidiEventsScheduler : public IMidiEventsGenerator
{
public:
    /** capacity is rounded up to a power of two (at least 1). */
    explicit MidiEventsScheduler(std::uint32_t capacity = 64);

    /** Inserts the event in time order; false, and the queue unchanged, when full. */
    bool send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint8_t data3,
              std::int32_t deltaFrames) override;

    bool hasPendingEvents() const { return count != 0; }
    /** The earliest event; false when the queue is empty. */
    bool peekEvent(VstMidiEvent*& event);
    /** Drops the earliest event; nothing when empty. */
    void popEvent();
    /** Moves every queued event frames earlier, never below position 0. */
    void advanceTime(std::int32_t frames);

    std::uint32_t getCapacity() const { return capacity; }
    std::uint32_t getCount() const { return count; }

private:
    VstMidiEvent& at(std::uint32_t offset) { return storage[(head + offset) & mask]; }

    std::vector<VstMidiEvent> storage;
    std::uint32_t capacity;
    std::uint32_t mask;
    std::uint32_t head = 0;
    std::uint32_t count = 0;
};
} // namespace Vuvazi
