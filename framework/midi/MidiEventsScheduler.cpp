/*
 * Keeps events sorted by deltaFrames in a ring buffer whose earliest event is at head. send
 * inserts in order, a reader peeks and then pops, and advanceTime shifts what is left as time
 * passes.
 */
#include "framework/midi/MidiEventsScheduler.h"

#include "framework/midi/MidiEvents.h"

#include <algorithm>
#include <cstdint>

namespace Vuvazi
{
namespace
{
// 0 gives 1 and 5 gives 8; the loop stops at 2^31 because one more shift would wrap to 0 and never
// end.
std::uint32_t roundUpToPowerOfTwo(std::uint32_t value)
{
    std::uint32_t result = 1;
    while (result < value && result < (1u << 31))
        result <<= 1;
    return result;
}
} // namespace

// The members are initialised in the order they are declared, so storage must stay before
// capacity, and capacity before mask.
MidiEventsScheduler::MidiEventsScheduler(std::uint32_t requested)
    : storage(roundUpToPowerOfTwo(requested)), capacity(static_cast<std::uint32_t>(storage.size())),
      mask(capacity - 1)
{
}

bool MidiEventsScheduler::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                               std::uint8_t data3, std::int32_t deltaFrames)
{
    if (count == capacity) return false;
    std::uint32_t place = count;
    if (count != 0 && at(count - 1).deltaFrames > deltaFrames)
    {
        place = 0;
        // This needs no bounds check, since the last event is known to be later than the new one.
        // With 0, 10, 20 queued, a new 10 stops at place 2, behind its equal.
        while (at(place).deltaFrames <= deltaFrames)
            ++place;
        // Runs from the back so that no record is overwritten before it has been moved.
        for (std::uint32_t i = count; i > place; --i)
            at(i) = at(i - 1);
    }
    initVstMidiEvent(at(place), status, data1, data2, data3, deltaFrames);
    ++count;
    return true;
}

bool MidiEventsScheduler::peekEvent(VstMidiEvent*& event)
{
    if (count == 0) return false;
    event = &at(0);
    return true;
}

void MidiEventsScheduler::popEvent()
{
    if (count == 0) return;
    head = (head + 1) & mask;
    --count;
}

void MidiEventsScheduler::advanceTime(std::int32_t frames)
{
    // Every event shifts by the same amount and is clamped alike, so the queue stays sorted.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        VstMidiEvent& event = at(i);
        // Widened so a huge frame count cannot overflow the subtraction.
        const std::int64_t moved = static_cast<std::int64_t>(event.deltaFrames) - frames;
        event.deltaFrames = static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, 0, INT32_MAX));
    }
}
} // namespace Vuvazi
