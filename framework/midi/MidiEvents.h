#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstddef>
#include <cstdint>

namespace Vuvazi
{
/** The real-time flag of a MIDI event record. */
constexpr int kMidiEventIsRealtime = 1;

/** Bytes of a VstEvents block with room for count event pointers (never less than the record itself). */
std::size_t vstEventsBlockSize(int count);

/** Allocates a VstEvents block for count events with the C allocator, event count 0, all pointers null;
    events is null when the allocation fails. */
void allocateVstEvents(VstEvents*& events, int count);
void freeVstEvents(VstEvents* events);

/** The event pointers of a block, all count of them: the record declares only two, the block has room
    for as many as it was allocated for. */
inline VstEvent** vstEventSlots(VstEvents* block)
{
    return reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(block) + offsetof(VstEvents, events));
}
inline VstEvent* const* vstEventSlots(const VstEvents* block)
{
    return reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(block) +
                                              offsetof(VstEvents, events));
}

/** Fills a MIDI event record: zeroed, MIDI type, 32 bytes, real-time, with the four data bytes. */
void makeVstMidiEvent(VstMidiEvent& event, const std::uint8_t data[4]);
void initVstMidiEvent(VstMidiEvent& event, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                      std::uint8_t data3, std::int32_t deltaFrames);
} // namespace Vuvazi
