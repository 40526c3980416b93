/*
 * Rounds each event's time to a sample and sorts the events once; fillNextBlock then walks a
 * cursor forward through them, so blocks must be asked for in playing order.
 */
#include "tools/RenderHost/BlockScheduler.h"

#include <algorithm>
#include <cmath>

namespace RenderHost
{
BlockScheduler::BlockScheduler(const juce::MidiMessageSequence& eventsInSeconds, double sampleRate)
{
    events.reserve(size_t(eventsInSeconds.getNumEvents()));
    for (const auto* holder : eventsInSeconds)
    {
        const double seconds = juce::jmax(0.0, holder->message.getTimeStamp());
        events.push_back({juce::int64(std::llround(seconds * sampleRate)), holder->message});
    }
    // Stable, so events of one sample that are not reordered by the note-off rule keep the
    // sequence's order.
    std::stable_sort(events.begin(), events.end(),
                     [](const Scheduled& a, const Scheduled& b)
                     {
                         if (a.sample != b.sample) return a.sample < b.sample;
                         return a.message.isNoteOff() && !b.message.isNoteOff();
                     });
}

juce::int64 BlockScheduler::getLastEventSample() const
{
    return events.empty() ? 0 : events.back().sample;
}

void BlockScheduler::fillNextBlock(int numSamples, juce::MidiBuffer& midi)
{
    // The end is exclusive: with blocks of 512, an event at sample 512 opens the second block at
    // offset 0.
    const juce::int64 end = position + juce::jmax(0, numSamples);
    for (; next < events.size() && events[next].sample < end; ++next)
        midi.addEvent(events[next].message, int(events[next].sample - position));
    position = end;
}
} // namespace RenderHost
