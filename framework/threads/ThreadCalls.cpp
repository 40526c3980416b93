/*
 * Routes calls to the queues of the provider's shell and hands out its timer and events queue; a
 * push that finds no queue is dropped silently.
 */
#include "framework/threads/ThreadCalls.h"

namespace Vuvazi
{
void runOnUiThread(const IThreadCallsProvider* instrument, QueuedFunction function, void* userData,
                   void* argument)
{
    if (instrument == nullptr || function == nullptr) return;
    // Running at once can overtake calls that other threads queued earlier.
    if (isUiThread())
    {
        function(userData, argument);
        return;
    }
    // A full ring refuses the push and the answer is ignored, so only the queue's refused count
    // shows the loss.
    if (UiCallsQueue* queue = instrument->getThreadCalls().uiCalls) queue->push(function, userData, argument);
}

void runOnAudioThread(const IThreadCallsProvider* instrument, QueuedFunction function, void* userData,
                      void* argument)
{
    if (instrument == nullptr) return;
    // A null function still takes a slot; the drain skips it.
    if (AudioCallsQueue* queue = instrument->getThreadCalls().audioCalls)
        queue->push(function, userData, argument);
}

MainTimer* getMainTimer(const IThreadCallsProvider* instrument)
{
    return instrument != nullptr ? instrument->getThreadCalls().mainTimer : nullptr;
}

GlobalEventsQueue* getGlobalEventsQueue(const IThreadCallsProvider* instrument)
{
    return instrument != nullptr ? instrument->getThreadCalls().globalEvents : nullptr;
}
} // namespace Vuvazi
