#pragma once

#include "framework/threads/AsyncRunnableQueue.h"
#include "framework/threads/MainTimer.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"

namespace Vuvazi
{
using UiRunnableQueue =
    AsyncRunnableQueue<MultipleWritersQueue<Runnable*>, InstantDelete, UiThreadRunnableChecker>;

/** The shell's queue of runnables (mostly event deliveries) for the message thread, drained at every
    tick of the shell's timer. */
class GlobalEventsQueue
{
public:
    static constexpr std::uint32_t defaultCapacity = 10240;

    /** Starts dispatching on timer, which must outlive this queue. */
    explicit GlobalEventsQueue(MainTimer* timer, std::uint32_t capacity = defaultCapacity);
    ~GlobalEventsQueue();

    /** (Re)schedules dispatch at every tick; a dispatch call scheduled before is finished. */
    void start();
    /** Runs the queue now, on the message thread, and schedules dispatch again (the shell's close path). */
    void dispatchNowAndRestart();

    /** The timer call: runs every queued runnable; stays scheduled. */
    bool dispatch(void*& userData);

    UiRunnableQueue& getQueue() { return queue; }
    MainTimer* getTimer() const { return timer; }

private:
    MainTimer* timer;
    MainTimer::CallID dispatchCall;
    UiRunnableQueue queue;
};
} // namespace Vuvazi
