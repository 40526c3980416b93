#pragma once

#include "platform/gui/Timer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vuvazi
{
/** Runs named periodic calls on the message thread, from the ticks of a platform timer. */
class MainTimer : public Platform::TimerTarget
{
public:
    using Callable = std::function<bool(void*& userData)>;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Record;

    /** Refers to one scheduled call; finishes it when it goes. Movable, not copyable. */
    class CallID
    {
    public:
        CallID() = default;
        ~CallID();
        CallID(CallID&& other) noexcept;
        CallID& operator=(CallID&& other) noexcept;
        CallID(const CallID&) = delete;
        CallID& operator=(const CallID&) = delete;

        /** Finishes the call; it never runs again. Nothing when empty. */
        void cancel();
        /** Finishes the call and lets go of it; answers the record let go (null when empty). */
        Record* release();
        /** Changes the period of the call. */
        void setPeriod(std::uint32_t ms);

        bool isEmpty() const { return record.load(std::memory_order_acquire) == nullptr; }

    private:
        friend class MainTimer;
        void take(CallID& other) noexcept;

        std::atomic<Record*> record{nullptr};
        MainTimer* timer = nullptr;
    };

    /** periodMs 0 means 100 ms. clock defaults to the steady clock. The platform timer starts at once. */
    explicit MainTimer(std::uint32_t periodMs = 0, Clock clock = {});
    ~MainTimer() override;
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    /** Schedules callable every period ms (0: every tick) until it returns false or its handle finishes it.
        The first run comes at the first tick at least one period from now. Any thread. */
    CallID addCall(Callable callable, std::uint32_t periodMs, std::string name, void* userData);

    template <class T>
    CallID scheduleCall(T* object, bool (T::*member)(void*&), std::uint32_t periodMs, std::string name,
                        void* userData)
    {
        return addCall([object, member](void*& data) { return (object->*member)(data); }, periodMs,
                       std::move(name), userData);
    }

    /** Finishes the call of handle, first running it once more, synchronously, when runOnce. Any thread. */
    void cancelCall(CallID& handle, bool runOnce);

    /** Runs every due call once, in scheduling order. Ticks nested in a running tick of any timer do nothing.
     */
    void tick();

    void timerFired(Platform::Timer& sender) override;

    bool isInTick() const { return inTick.load(std::memory_order_acquire); }
    Platform::Timer* getPlatformTimer() const { return guiTimer.get(); }
    /** Scheduled records, finished ones not yet freed included. */
    std::size_t getCallCount() const;
    /** Calls that threw since construction (caught and dropped). */
    std::uint64_t getThrowCount() const { return throwCount.load(std::memory_order_relaxed); }

private:
    TimePoint now() const;

    std::unique_ptr<Platform::Timer> guiTimer;
    std::vector<std::unique_ptr<Record>> calls;
    mutable std::mutex mutex;
    std::atomic<bool> inTick{false};
    Clock clock;
    std::vector<Record*> visiting;
    std::atomic<std::uint64_t> throwCount{0};
};
} // namespace Vuvazi
