#pragma once

#include <juce_events/juce_events.h>

namespace Reru
{
/** JUCE's plug-in message thread (Linux) sleeps a millisecond at a time whenever it finds nothing
    to do, and nothing posted to it cuts that sleep short: every host call that takes JUCE's
    message lock from another thread waits for the thread's next turn, a whole millisecond and
    more when the call comes just after another one. Hosts make their calls in runs (an
    instance's making, its state, its activation), so for a while after each such call the
    thread waits on JUCE's own event sources (its message queue, its displays) instead of
    sleeping: the next request, or any message or event, wakes it at once. While it waits it
    wakes as often as its sleep would. On any other thread (a host's run loop that JUCE lent
    the sources to) the wait is not made. */
class PromptMessageThread
{
public:
    /** Joins JUCE's run loop, once per start of JUCE's runtime, and is prompt a while from then:
        call with the runtime up. */
    static void attach();
    /** A host call that held JUCE's message lock has ended: the thread stays prompt a while. */
    static void callEnded();
};

/** JUCE's message lock for one host call, after which the message thread stays prompt. */
class PromptMessageManagerLock
{
public:
    PromptMessageManagerLock() = default;
    PromptMessageManagerLock(const PromptMessageManagerLock&) = delete;
    PromptMessageManagerLock& operator=(const PromptMessageManagerLock&) = delete;

private:
    // Ends after the lock is let go.
    struct CallEnd
    {
        CallEnd() = default;
        CallEnd(const CallEnd&) = delete;
        CallEnd& operator=(const CallEnd&) = delete;
        ~CallEnd() { PromptMessageThread::callEnded(); }
    } callEnd;
    juce::MessageManagerLock lock;
};
} // namespace Reru
