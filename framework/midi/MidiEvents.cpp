/*
 * Sizes, allocates and frees event blocks whose pointer array runs past its declared length, and
 * fills MIDI records at a given position or at position 0.
 */
#include "framework/midi/MidiEvents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Vuvazi
{
std::size_t vstEventsBlockSize(int count)
{
    // A negative count is treated as 0. With 8-byte pointers and the array at offset 16, five
    // events need 16 + 5 * 8 = 56 bytes.
    const std::size_t wanted =
        offsetof(VstEvents, events) + static_cast<std::size_t>(std::max(count, 0)) * sizeof(VstEvent*);
    return std::max(wanted, sizeof(VstEvents));
}

void allocateVstEvents(VstEvents*& events, int count)
{
    const std::size_t size = vstEventsBlockSize(count);
    // The zeroed memory comes from calloc, so a block must go back through freeVstEvents, not
    // delete.
    events = static_cast<VstEvents*>(std::calloc(1, size));
}

void freeVstEvents(VstEvents* events)
{
    std::free(events);
}

void makeVstMidiEvent(VstMidiEvent& event, const std::uint8_t data[4])
{
    initVstMidiEvent(event, data[0], data[1], data[2], data[3], 0);
}

void initVstMidiEvent(VstMidiEvent& event, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                      std::uint8_t data3, std::int32_t deltaFrames)
{
    std::memset(&event, 0, sizeof(event));
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.flags = kMidiEventIsRealtime;
    event.midiData[0] = status;
    event.midiData[1] = data1;
    event.midiData[2] = data2;
    event.midiData[3] = data3;
}
} // namespace Vuvazi
