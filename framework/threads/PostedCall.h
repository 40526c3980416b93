#pragma once

#include "framework/threads/Runnable.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Vuvazi
{
/** Owns a copy of one call without arguments or result, run once by a queue and then deleted. */
class LambdaToDelegate : public Runnable
{
public:
    explicit LambdaToDelegate(std::function<void()> call) : call(std::move(call)) {}
    void run() override
    {
        if (call) call();
    }

private:
    std::function<void()> call;
};

/** One owner's reusable call for the message thread, made once where allocating is allowed.
    Posting it never allocates, locks or waits, so the audio thread may post it; posting it while
    it already waits in a ring adds nothing, so the call must read the latest values when it runs.
    The owner cancels it when it goes: a call still waiting then runs nothing, and the record lives
    until the ring lets it go. */
class PostedCall : public Runnable
{
public:
    struct Cancel
    {
        void operator()(PostedCall* call) const { call->cancel(); }
    };
    using Owner = std::unique_ptr<PostedCall, Cancel>;

    /** A record held by the returned owner handle alone. */
    static Owner create(std::function<void()> call) { return Owner(new PostedCall(std::move(call))); }

    /** Marks the record as waiting and takes a reference for the ring that will hold it; false when
        it already waits (the post is then folded into the waiting one). Any thread. */
    bool claim()
    {
        if (pending.exchange(true, std::memory_order_acq_rel)) return false;
        references.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    /** Gives a claim back when the ring refused the record. */
    void unclaim()
    {
        pending.store(false, std::memory_order_release);
        dropReference();
    }
    /** Runs the call now unless cancelled (the poster is on the target thread). */
    void runNow()
    {
        std::lock_guard<std::recursive_mutex> lock(callMutex);
        if (!cancelled && call) call();
    }
    bool isPending() const { return pending.load(std::memory_order_acquire); }

    /** The ring's run: from here on a post queues the record again. */
    void run() override
    {
        pending.store(false, std::memory_order_release);
        runNow();
    }
    /** The ring's reference goes. */
    void release() override { dropReference(); }

private:
    explicit PostedCall(std::function<void()> call) : call(std::move(call)) {}

    /** The owner's end: waits for a call running on another thread, then never runs it again. A call
        may end its own owner. Not on the audio thread. */
    void cancel()
    {
        {
            std::lock_guard<std::recursive_mutex> lock(callMutex);
            cancelled = true;
        }
        dropReference();
    }
    void dropReference()
    {
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    std::recursive_mutex callMutex;
    std::function<void()> call;
    bool cancelled = false;
    std::atomic<bool> pending{false};
    std::atomic<int> references{1};
};
} // namespace Vuvazi
