/*
 * Drains the runnable queue from a call on the timer, which stays scheduled until the destructor
 * cancels it.
 */
#include "framework/threads/GlobalEventsQueue.h"

namespace Vuvazi
{
GlobalEventsQueue::GlobalEventsQueue(MainTimer* timer, std::uint32_t capacity) : timer(timer), queue(capacity)
{
    start();
}

GlobalEventsQueue::~GlobalEventsQueue()
{
    dispatchCall.cancel();
}

void GlobalEventsQueue::start()
{
    if (timer != nullptr)
        dispatchCall = timer->scheduleCall(this, &GlobalEventsQueue::dispatch, 0, "", nullptr);
}

void GlobalEventsQueue::dispatchNowAndRestart()
{
    if (timer != nullptr) timer->cancelCall(dispatchCall, false);
    queue.dispatch();
    start();
}

bool GlobalEventsQueue::dispatch(void*&)
{
    queue.dispatch();
    // True keeps the call scheduled; false would finish it after this tick.
    return true;
}
} // namespace Vuvazi
