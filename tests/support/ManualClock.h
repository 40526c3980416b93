#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace TestSupport
{
/** A steady clock that moves only when a test advances it. Starts at an arbitrary fixed time;
    may be read from any thread. */
class ManualClock
{
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    time_point now() const { return time_point(duration(ticks.load(std::memory_order_acquire))); }
    void advance(duration by) { ticks.fetch_add(by.count(), std::memory_order_acq_rel); }
    void advanceMs(long long ms) { advance(std::chrono::milliseconds(ms)); }

    /** A callable reading this clock, for code that takes its time source as a function. */
    std::function<time_point()> source() const
    {
        return [this] { return now(); };
    }

private:
    std::atomic<duration::rep> ticks{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};
} // namespace TestSupport
