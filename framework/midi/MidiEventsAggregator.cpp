/*
 * Merges the sources by peeking at the front event of each and taking the earliest, so the result
 * is in time order only when each source is in order itself.
 */
#include "framework/midi/MidiEventsAggregator.h"

namespace Vuvazi
{
void MidiEventsAggregator::rewind()
{
    for (auto& source : sources)
        source.rewind();
}

VstEvent* MidiEventsAggregator::nextEvent()
{
    MidiEventsSource* best = nullptr;
    VstEvent* bestEvent = nullptr;
    int bestPosition = 1000000000;
    for (auto& source : sources)
    {
        VstEvent* event = source.peekEvent();
        if (event != nullptr && event->deltaFrames <= bestPosition)
        {
            best = &source;
            bestEvent = event;
            bestPosition = event->deltaFrames;
        }
    }
    // Only the chosen source moves on; the others offer the same event again at the next call.
    if (best != nullptr) best->skipEvent();
    return bestEvent;
}

std::int64_t MidiEventsAggregator::getNumEvents()
{
    std::int64_t total = 0;
    for (auto& source : sources)
        total += source.getNumEvents();
    return total;
}
} // namespace Vuvazi
