#pragma once

#include "framework/threads/LockFreeQueue.h"
#include "framework/threads/UiThread.h"

#include <atomic>
#include <cstdint>

namespace Vuvazi
{
using QueuedFunction = void (*)(void* userData, void* argument);

/** One queued call; entries without a function are skipped. */
struct SimpleAsyncRunnableQueueMessage
{
    QueuedFunction function = nullptr;
    void* userData = nullptr;
    void* argument = nullptr;
};

/** The caller is on the target thread when it is the message thread. */
struct UiThreadRunnableChecker
{
    static bool isOnTargetThread() { return isUiThread(); }
};

/** Never on the target thread: every call is queued. */
struct VoidThreadRunnableChecker
{
    static bool isOnTargetThread() { return false; }
};

/** A fixed ring of plain calls run later on one target thread. Pushing never allocates, locks or waits,
    so the audio thread may push; a push into a full ring is refused and counted. */
template <class Checker> class SimpleAsyncRunnableQueue
{
public:
    static constexpr std::uint32_t defaultCapacity = 10240;

    explicit SimpleAsyncRunnableQueue(std::uint32_t capacity = defaultCapacity) : ring(capacity) {}

    /** Runs the call at once when the caller is on the target thread, else queues it. */
    void runOrQueue(QueuedFunction function, void* userData, void* argument)
    {
        if (Checker::isOnTargetThread())
        {
            if (function != nullptr) function(userData, argument);
            return;
        }
        push(function, userData, argument);
    }

    /** Queues the call; answers false (and counts it) when the ring is full. Any thread. */
    bool push(QueuedFunction function, void* userData, void* argument)
    {
        if (ring.push({function, userData, argument})) return true;
        refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    /** Target thread: runs every queued call in order, also those queued meanwhile; a call that throws
        is dropped and the next one runs. Answers the number of entries taken. */
    std::uint64_t drain()
    {
        std::uint64_t taken = 0;
        SimpleAsyncRunnableQueueMessage message;
        while (ring.pop(message))
        {
            ++taken;
            if (message.function == nullptr) continue;
            try
            {
                message.function(message.userData, message.argument);
            }
            catch (...)
            {
                thrown.fetch_add(1, std::memory_order_relaxed);
            }
        }
        return taken;
    }

    std::uint64_t getPendingCount() const { return ring.size(); }
    /** Calls refused because the ring was full. */
    std::uint64_t getRefusedCount() const { return refused.load(std::memory_order_relaxed); }
    /** Calls that threw while draining. */
    std::uint64_t getThrowCount() const { return thrown.load(std::memory_order_relaxed); }
    std::uint32_t getCapacity() const { return ring.getCapacity(); }

private:
    LockFreeQueue<SimpleAsyncRunnableQueueMessage> ring;
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> thrown{0};
};

using UiCallsQueue = SimpleAsyncRunnableQueue<UiThreadRunnableChecker>;
using AudioCallsQueue = SimpleAsyncRunnableQueue<VoidThreadRunnableChecker>;
} // namespace Vuvazi
