/*
 * Runs scheduled callables from a periodic platform timer, each when its period has passed. A call
 * has a Record, owned by the timer's list, and a CallID handle; the two point at each other, and
 * the timer's mutex guards changes to that link. Cancelling only marks the record finished and
 * cuts the link, because a running tick may still hold its pointer; the sweep that closes a tick
 * removes it from the list. Callables run without the mutex, so they can schedule and cancel
 * calls.
 */
#include "framework/threads/MainTimer.h"

#include <algorithm>
#include <iterator>

namespace Vuvazi
{
// Held by unique_ptr so that its address stays put when the list grows or is reordered, which
// handles and a running tick rely on.
struct MainTimer::Record
{
    Callable callable;
    void* userData = nullptr;
    std::atomic<std::uint32_t> period{0};
    TimePoint lastRun;
    std::atomic<bool> finished{false};
    CallID* handle = nullptr; // guarded by the timer's mutex
    std::string name;
};

namespace
{
constexpr std::uint32_t defaultPeriodMs = 100;

// One tick at a time in the whole process: a call that spins a modal loop lets other timers fire.
std::atomic<bool> anyTickRunning{false};
} // namespace

// ---- CallID

MainTimer::CallID::~CallID()
{
    release();
}

MainTimer::CallID::CallID(CallID&& other) noexcept
{
    take(other);
}

MainTimer::CallID& MainTimer::CallID::operator=(CallID&& other) noexcept
{
    if (this != &other)
    {
        release();
        take(other);
    }
    return *this;
}

void MainTimer::CallID::take(CallID& other) noexcept
{
    if (other.timer == nullptr) return;
    std::lock_guard<std::mutex> lock(other.timer->mutex);
    Record* r = other.record.exchange(nullptr);
    timer = other.timer;
    record.store(r, std::memory_order_release);
    // Without this the record would keep pointing at the moved-from handle, and finishing the call
    // would write to an object that may be gone.
    if (r != nullptr) r->handle = this;
}

void MainTimer::CallID::cancel()
{
    if (timer == nullptr) return;
    std::lock_guard<std::mutex> lock(timer->mutex);
    if (Record* r = record.exchange(nullptr))
    {
        r->finished.store(true, std::memory_order_release);
        r->handle = nullptr;
    }
}

MainTimer::Record* MainTimer::CallID::release()
{
    if (timer == nullptr) return nullptr;
    // The record must stop pointing here before this handle may go away.
    std::lock_guard<std::mutex> lock(timer->mutex);
    Record* r = record.exchange(nullptr);
    if (r != nullptr)
    {
        r->finished.store(true, std::memory_order_release);
        r->handle = nullptr;
    }
    return r;
}

void MainTimer::CallID::setPeriod(std::uint32_t ms)
{
    if (Record* r = record.load(std::memory_order_acquire)) r->period.store(ms, std::memory_order_relaxed);
}

// ---- MainTimer

MainTimer::MainTimer(std::uint32_t periodMs, Clock clock) : clock(std::move(clock))
{
    guiTimer = Platform::createTimer(*this, periodMs == 0 ? defaultPeriodMs : periodMs);
    guiTimer->start();
}

MainTimer::~MainTimer()
{
    if (guiTimer) guiTimer->stop();
    guiTimer.reset();
    // Declared outside the locked block so the callables are destroyed after the mutex is
    // released; their destructors may run code that locks it.
    std::vector<std::unique_ptr<Record>> discarded;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Handles that outlive their timer become empty instead of pointing at freed records.
        for (auto& r : calls)
            if (r->handle != nullptr)
            {
                r->handle->record.store(nullptr, std::memory_order_release);
                r->handle->timer = nullptr;
                r->handle = nullptr;
            }
        discarded.swap(calls);
    }
}

MainTimer::TimePoint MainTimer::now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

MainTimer::CallID MainTimer::addCall(Callable callable, std::uint32_t periodMs, std::string name,
                                     void* userData)
{
    auto record = std::make_unique<Record>();
    record->callable = std::move(callable);
    record->userData = userData;
    record->period.store(periodMs, std::memory_order_relaxed);
    // Scheduling counts as a run, so a call with a period of 500 first runs once 500 ms have
    // passed, not at the next tick.
    record->lastRun = now();
    record->name = std::move(name);

    CallID handle;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handle.timer = this;
        handle.record.store(record.get(), std::memory_order_release);
        record->handle = &handle;
        calls.push_back(std::move(record));
    }
    // Should the return move the handle, the move links the record to its new place.
    return handle;
}

void MainTimer::cancelCall(CallID& handle, bool runOnce)
{
    Callable last;
    void* userData = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty handle means the call has finished or was cancelled before, so even runOnce
        // then runs nothing.
        Record* r = handle.record.exchange(nullptr);
        if (r == nullptr) return;
        r->finished.store(true, std::memory_order_release);
        r->handle = nullptr;
        if (runOnce)
        {
            // Copied rather than moved, since a tick may be running the record's own callable at
            // this moment.
            last = r->callable;
            userData = r->userData;
        }
    }
    // Run outside the lock, so the call may schedule or cancel calls itself.
    if (runOnce && last)
    {
        try
        {
            last(userData);
        }
        catch (...)
        {
            throwCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void MainTimer::timerFired(Platform::Timer&)
{
    tick();
}

void MainTimer::tick()
{
    // The former value is put back at the end, so a nested tick leaves the flag true for the outer
    // one.
    const bool wasInTick = inTick.exchange(true);
    bool expected = false;
    // A tick started from inside a callable does nothing here. Were it to sweep, it could free
    // records the outer loop has yet to visit.
    if (anyTickRunning.compare_exchange_strong(expected, true))
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The loop works on a snapshot, as callables may add to the list meanwhile; a call
            // added by one of them waits for a later tick.
            visiting.clear();
            for (auto& r : calls)
                visiting.push_back(r.get());
        }
        const TimePoint t = now();
        for (Record* r : visiting)
        {
            if (r->finished.load(std::memory_order_acquire)) continue;
            // Whole milliseconds, rounded down: 99.9 ms does not satisfy a period of 100, while a
            // period of 0 is due at every tick.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(t - r->lastRun).count();
            if (elapsed < static_cast<long long>(r->period.load(std::memory_order_relaxed))) continue;
            bool keep = false;
            try
            {
                keep = r->callable(r->userData);
            }
            catch (...)
            {
                // A failing call keeps its place but must not hold back the calls after it.
                throwCount.fetch_add(1, std::memory_order_relaxed);
                r->lastRun = t;
                continue;
            }
            if (keep)
            {
                // The next period counts from this tick, not from when the call was due: with
                // ticks every 100 ms, a period of 250 runs at 300 and 600.
                r->lastRun = t;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            r->finished.store(true, std::memory_order_release);
            if (r->handle != nullptr)
            {
                r->handle->record.store(nullptr, std::memory_order_release);
                r->handle = nullptr;
            }
        }
        visiting.clear();
        // Finished records are destroyed outside the lock: a callable may own things whose
        // destructors cancel calls of this timer.
        std::vector<std::unique_ptr<Record>> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Stable, so the remaining calls keep the order in which they were scheduled.
            auto kept = std::stable_partition(calls.begin(), calls.end(),
                                              [](const std::unique_ptr<Record>& r)
                                              { return !r->finished.load(std::memory_order_acquire); });
            std::move(kept, calls.end(), std::back_inserter(finished));
            calls.erase(kept, calls.end());
        }
        finished.clear();
        anyTickRunning.store(false, std::memory_order_release);
    }
    inTick.store(wasInTick, std::memory_order_release);
}

std::size_t MainTimer::getCallCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
}
} // namespace Vuvazi
