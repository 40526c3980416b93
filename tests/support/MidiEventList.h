/*
 * Builds a list of short VST MIDI messages and hands them out one at a time as an event source.
 * Appending leaves the read cursor alone, so a finished walk picks up events added later, while a
 * rewind replays the list from its start.
 */
#pragma once

#include "framework/midi/MidiEventsSource.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport
{
/** Timed MIDI messages that the instrument's block slicing walks through, as a host hands them
    over with a block. */
class MidiEventList : public Vuvazi::IMidiEventsSource
{
public:
    void add(std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = time;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        events.push_back(e);
    }
    void clear()
    {
        events.clear();
        cursor = 0;
    }
    void rewind() override { cursor = 0; }
    std::int64_t getNumEvents() override { return static_cast<std::int64_t>(events.size()); }
    VstEvent* nextEvent() override
    {
        // Points into the vector's own storage, so a later add() or clear() can invalidate an
        // event already handed out.
        return cursor < events.size() ? reinterpret_cast<VstEvent*>(&events[cursor++]) : nullptr;
    }

    std::vector<VstMidiEvent> events;
    std::size_t cursor = 0;
};
} // namespace TestSupport
