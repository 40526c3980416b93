#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstdint>

namespace Vuvazi
{
/** An ordered list of events read one at a time. */
class IMidiEventsSource
{
public:
    virtual ~IMidiEventsSource() = default;
    virtual void rewind() = 0;
    /** The next event, or null when none is left. */
    virtual VstEvent* nextEvent() = 0;
    virtual std::int64_t getNumEvents() = 0;
};

/** A source over an event list owned elsewhere (the host's, or a generator's). */
class MidiEventsSource : public IMidiEventsSource
{
public:
    MidiEventsSource() = default;

    /** Reads list from its start; null empties the source. The list must stay valid while read. */
    void setEvents(const VstEvents* list);
    void setEvents(VstEvent* const* events, std::int64_t count);
    void clear() { setEvents(nullptr, 0); }

    void rewind() override { position = 0; }
    VstEvent* nextEvent() override;
    std::int64_t getNumEvents() override { return count; }

    /** The event nextEvent would return, without taking it. */
    VstEvent* peekEvent() const { return position < count ? events[position] : nullptr; }
    void skipEvent()
    {
        if (position < count) ++position;
    }

private:
    std::int64_t count = 0;
    std::int64_t position = 0;
    VstEvent* const* events = nullptr;
};
} // namespace Vuvazi
