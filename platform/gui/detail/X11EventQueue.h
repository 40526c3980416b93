#pragma once

namespace Platform
{
namespace Detail
{
/** Has JUCE handle the X events that Xlib has already read off the connection to the server.
    JUCE handles its X events only when the connection's socket turns readable; a request that
    waits for its reply outside that handling (the hosted editor's idle timer asks every 20 ms
    whether its window is minimised) reads the events that arrived meanwhile into Xlib's queue,
    and with nothing left on the socket they wait there until some later event, a release of
    the mouse button among them. Answers whether any were waiting. */
bool dispatchQueuedXEvents();
} // namespace Detail
} // namespace Platform
