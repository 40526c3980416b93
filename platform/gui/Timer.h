#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
class Timer;

/** Receives the ticks of a Timer, on the message thread. */
class TimerTarget
{
public:
    virtual ~TimerTarget() = default;
    virtual void timerFired(Timer& sender) = 0;
};

/** A message-thread timer that calls its target every period while started. */
class Timer
{
public:
    explicit Timer(TimerTarget& target, std::uint32_t periodMs) : target(target), periodMs(periodMs) {}
    virtual ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    std::uint32_t getPeriod() const { return periodMs; }
    TimerTarget& getTarget() const { return target; }

private:
    TimerTarget& target;
    std::uint32_t periodMs;
};

/** A timer that ticks only when told to: the headless default, and the one tests drive. */
class ManualTimer : public Timer
{
public:
    using Timer::Timer;

    void start() override { running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    /** Sends one tick to the target when the timer is running; answers whether it did. */
    bool fire();

private:
    bool running = false;
};

using TimerFactory = std::function<std::unique_ptr<Timer>(TimerTarget& target, std::uint32_t periodMs)>;

/** Makes a timer of the installed kind (not started); ManualTimer until a factory is installed. */
std::unique_ptr<Timer> createTimer(TimerTarget& target, std::uint32_t periodMs);

/** Installs the factory createTimer uses from now on; an empty one restores ManualTimer.
    Call on the message thread before any timer owner is built. */
void setTimerFactory(TimerFactory factory);
} // namespace Platform
