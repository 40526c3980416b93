#pragma once

#include "framework/threads/MainTimer.h"

#include <memory>
#include <string>

namespace Vuvazi
{
/** An action that runs once on the message thread, a period after the last of a burst of
    triggers: each trigger cancels the call scheduled before and schedules a new one. */
class ThrottledAction
{
public:
    explicit ThrottledAction(MainTimer* timer) : timer(timer) {}
    virtual ~ThrottledAction()
    {
        pending = false;
        if (timer != nullptr) timer->cancelCall(*call, false);
        call.reset();
    }
    ThrottledAction(const ThrottledAction&) = delete;
    ThrottledAction& operator=(const ThrottledAction&) = delete;

    /** Runs the action periodMs from now, unless triggered again before. Without a timer the
        action runs at once. */
    void trigger(std::uint32_t periodMs)
    {
        pending = false;
        if (timer == nullptr)
        {
            runGuarded();
            return;
        }
        timer->cancelCall(*call, false);
        pending = true;
        *call = timer->addCall([this](void*&) { return fire(); }, periodMs, std::string(), nullptr);
    }

    /** Runs the pending action; false, so the timer drops the call after its first run. */
    bool fire()
    {
        if (pending)
        {
            pending = false;
            runGuarded();
        }
        return false;
    }

    bool isPending() const { return pending; }
    /** Cancels what the old timer holds; the old timer must still be alive. */
    void setTimer(MainTimer* newTimer)
    {
        pending = false;
        if (timer != nullptr) timer->cancelCall(*call, false);
        // A fresh handle: the old one keeps pointing at its timer, which may go before us.
        call = std::make_unique<MainTimer::CallID>();
        timer = newTimer;
    }

protected:
    virtual void run() = 0;

private:
    void runGuarded()
    {
        try
        {
            run();
        }
        catch (...)
        {
            // A failed load leaves the module as it was; the timer must keep running.
        }
    }

    MainTimer* timer;
    bool pending = false;
    std::unique_ptr<MainTimer::CallID> call = std::make_unique<MainTimer::CallID>();
};
} // namespace Vuvazi
