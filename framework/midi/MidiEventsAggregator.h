#pragma once

#include "framework/midi/MidiEventsSource.h"

#include <cstddef>
#include <vector>

namespace Vuvazi
{
/** Merges several sources into one stream in time order; among equal positions the source that comes
    later in the list goes first. */
class MidiEventsAggregator : public IMidiEventsSource
{
public:
    explicit MidiEventsAggregator(std::size_t numSources = 0) : sources(numSources) {}

    MidiEventsSource& getSource(std::size_t index) { return sources[index]; }
    std::size_t getNumSources() const { return sources.size(); }
    /** Changes the number of sources; not while processing. */
    void setNumSources(std::size_t count) { sources.resize(count); }

    void rewind() override;
    VstEvent* nextEvent() override;
    std::int64_t getNumEvents() override;

private:
    std::vector<MidiEventsSource> sources;
};
} // namespace Vuvazi
