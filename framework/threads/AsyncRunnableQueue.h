#pragma once

#include "framework/threads/LockFreeQueue.h"
#include "framework/threads/PostedCall.h"
#include "framework/threads/Runnable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace Vuvazi
{
/** How a queue reaches an observer event (picoevents::Event and anything shaped like it): whether it has
    subscribers, and firing it with one value. */
template <class Event> struct EventPosting
{
    static bool hasSubscribers(const Event& event) { return event.size() != 0; }
    template <class T> static void fire(Event& event, T& value) { event.fire(value); }
};

/** Fires an event with one value when run. Holds its own copy of the value, so a reference argument
    never outlives what it referred to. */
template <class Event, class T> class PicoeventRunnableAdaptor : public Runnable
{
public:
    using Value = std::remove_cvref_t<T>;

    PicoeventRunnableAdaptor(Event* event, Value value) : event(event), value(std::move(value)) {}
    void run() override { EventPosting<Event>::fire(*event, value); }

private:
    Event* event;
    Value value;
};

/** Calls a member function without arguments of one object when run. */
template <class T> class DelegatePtrRunnableAdaptor : public Runnable
{
public:
    template <class Base>
    DelegatePtrRunnableAdaptor(T* object, void (Base::*member)()) requires std::is_base_of_v<Base, T>
        : callable([object, member] { (static_cast<Base*>(object)->*member)(); })
    {
    }
    void run() override { callable(); }

private:
    std::function<void()> callable;
};

/** Runnables from any thread, run on one target thread by dispatch. Posting never waits: a full
    queue refuses the runnable, disposes of it unrun and counts it. */
template <class Queue, class DeletePolicy, class Checker> class AsyncRunnableQueue
{
public:
    explicit AsyncRunnableQueue(std::uint32_t capacity) : queue(capacity) {}

    ~AsyncRunnableQueue()
    {
        Runnable* runnable = nullptr;
        while (queue.pop(runnable))
            DeletePolicy::dispose(runnable);
    }

    AsyncRunnableQueue(const AsyncRunnableQueue&) = delete;
    AsyncRunnableQueue& operator=(const AsyncRunnableQueue&) = delete;

    /** Queues runnable, taking it over; answers false when refused. Any thread. */
    bool post(Runnable* runnable)
    {
        if (runnable == nullptr) return false;
        if (queue.push(runnable)) return true;
        refused.fetch_add(1, std::memory_order_relaxed);
        DeletePolicy::dispose(runnable);
        return false;
    }

    /** Queues runnable, which stays the caller's when refused (counted, not disposed of); answers
        false then. Any thread. */
    bool tryPost(Runnable* runnable)
    {
        if (runnable == nullptr) return false;
        if (queue.push(runnable)) return true;
        refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    /** Fires event with value: at once on the target thread unless force, else through the queue.
        Nothing at all when the event has no subscriber. */
    template <class Event, class T> void postEvent(Event* event, T&& value, bool force)
    {
        if (event == nullptr || !EventPosting<Event>::hasSubscribers(*event)) return;
        if (force || !Checker::isOnTargetThread())
        {
            post(new PicoeventRunnableAdaptor<Event, T>(event, std::forward<T>(value)));
            return;
        }
        EventPosting<Event>::fire(*event, value); // at once: subscribers see the caller's own value
    }

    /** Calls member on object: at once on the target thread unless force, else through queue. The object
        must outlive the queued call. */
    template <class T, class Base>
    static void postCall(AsyncRunnableQueue* queue, T* object, void (Base::*member)(), bool force)
    {
        if (object == nullptr || member == nullptr) return;
        if (!force && Checker::isOnTargetThread())
        {
            (static_cast<Base*>(object)->*member)();
            return;
        }
        if (queue != nullptr) queue->post(new DelegatePtrRunnableAdaptor<T>(object, member));
    }

    /** Runs the call on the target thread: at once when the caller is there and force is false,
        else through the queue as a new LambdaToDelegate (a full queue drops it and counts). Posting
        allocates: the audio thread posts a PostedCall instead. */
    static void postLambda(AsyncRunnableQueue* queue, std::function<void()> call, bool force)
    {
        if (!call) return;
        if (!force && Checker::isOnTargetThread())
        {
            call();
            return;
        }
        if (queue != nullptr) queue->post(new LambdaToDelegate(std::move(call)));
    }

    /** The same with a preallocated record: never allocates or waits. A record already waiting is
        not queued again. False when the record could not be queued (no queue, or a full one, which
        counts it). */
    static bool postLambda(AsyncRunnableQueue* queue, PostedCall& call, bool force)
    {
        if (!force && Checker::isOnTargetThread())
        {
            call.runNow();
            return true;
        }
        if (queue == nullptr) return false;
        if (!call.claim()) return true;
        if (queue->tryPost(&call)) return true;
        call.unclaim();
        return false;
    }

    /** Target thread: runs and disposes of every queued runnable, those posted meanwhile included; one
        that throws is dropped and the next one runs. Answers how many ran. */
    std::uint64_t dispatch()
    {
        std::uint64_t count = 0;
        Runnable* runnable = nullptr;
        while (queue.pop(runnable))
        {
            ++count;
            try
            {
                runnable->run();
            }
            catch (...)
            {
                thrown.fetch_add(1, std::memory_order_relaxed);
            }
            DeletePolicy::dispose(runnable);
        }
        return count;
    }

    std::uint64_t getPendingCount() const { return queue.size(); }
    std::uint64_t getRefusedCount() const { return refused.load(std::memory_order_relaxed); }
    std::uint64_t getThrowCount() const { return thrown.load(std::memory_order_relaxed); }

private:
    Queue queue;
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> thrown{0};
};
} // namespace Vuvazi
