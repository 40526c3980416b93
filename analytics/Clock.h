#pragma once

#include <cstdint>

namespace Analytics
{
/** The millisecond counter the client stamps events and mode changes with. */
class Clock
{
public:
    virtual ~Clock() = default;
    /** Milliseconds since some fixed point; wraps in 32 bits. */
    virtual std::uint32_t millisecondCounter() = 0;
};

/** JUCE's millisecond counter (milliseconds since system start). */
Clock& systemClock();
} // namespace Analytics
