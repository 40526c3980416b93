/*
 * Creates timers through one process-wide factory, or as ManualTimer when none is installed.
 */
#include "platform/gui/Timer.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex factoryMutex;

TimerFactory& installedFactory()
{
    static TimerFactory factory;
    return factory;
}
} // namespace

bool ManualTimer::fire()
{
    if (!running) return false;
    getTarget().timerFired(*this);
    return true;
}

std::unique_ptr<Timer> createTimer(TimerTarget& target, std::uint32_t periodMs)
{
    // Copied under the lock but called outside it, so a factory may itself call createTimer or
    // setTimerFactory without deadlocking.
    TimerFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = installedFactory();
    }
    if (factory) return factory(target, periodMs);
    return std::make_unique<ManualTimer>(target, periodMs);
}

void setTimerFactory(TimerFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    installedFactory() = std::move(factory);
}
} // namespace Platform
