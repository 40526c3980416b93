/*
 * Wraps a platform timer in a reference-counted object that passes each tick to a callback.
 */
#include "platform/gui/CVSTGUITimer.h"

namespace Platform
{
CVSTGUITimer::CVSTGUITimer(Callback callback, std::uint32_t fireTimeMs, bool doStart)
    : callback(std::move(callback)), timer(createTimer(*this, fireTimeMs))
{
    if (doStart) timer->start();
}

CVSTGUITimer::~CVSTGUITimer()
{
    timer->stop();
}

bool CVSTGUITimer::start()
{
    timer->start();
    return true;
}

bool CVSTGUITimer::stop()
{
    timer->stop();
    return true;
}

void CVSTGUITimer::setFireTime(std::uint32_t ms)
{
    // A new period means a new timer, so the running state is read before the old one is stopped.
    const bool running = timer->isRunning();
    timer->stop();
    timer = createTimer(*this, ms);
    if (running) timer->start();
}

void CVSTGUITimer::timerFired(Timer&)
{
    SharedPointer<CVSTGUITimer> self(this);
    if (callback) callback(this);
}
} // namespace Platform
