/*
 * Reads through a borrowed array of event pointers; setting a list starts again at its first
 * event.
 */
#include "framework/midi/MidiEventsSource.h"

#include "framework/midi/MidiEvents.h"

namespace Vuvazi
{
void MidiEventsSource::setEvents(const VstEvents* list)
{
    if (list == nullptr || list->numEvents <= 0)
        setEvents(nullptr, 0);
    else
        setEvents(vstEventSlots(list), list->numEvents);
}

void MidiEventsSource::setEvents(VstEvent* const* newEvents, std::int64_t newCount)
{
    events = newEvents;
    // A null array or a negative count becomes 0, so the position checks keep reads away from
    // events.
    count = newEvents != nullptr && newCount > 0 ? newCount : 0;
    position = 0;
}

VstEvent* MidiEventsSource::nextEvent()
{
    if (position >= count) return nullptr;
    return events[position++];
}
} // namespace Vuvazi
