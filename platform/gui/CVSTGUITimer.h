#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/Timer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform
{
/** A reference-counted message-thread timer calling a function every period while running. It
    stays alive during its own callback, which may stop or release it. */
class CVSTGUITimer : public CBaseObject, private TimerTarget
{
public:
    using Callback = std::function<void(CVSTGUITimer* timer)>;

    explicit CVSTGUITimer(Callback callback, std::uint32_t fireTimeMs = 100, bool doStart = true);
    ~CVSTGUITimer() override;
    PLUME_GUI_CLASS(CVSTGUITimer, CBaseObject)

    bool start();
    bool stop();
    bool isRunning() const { return timer->isRunning(); }
    /** A new period; a running timer keeps running with it. */
    void setFireTime(std::uint32_t ms);
    std::uint32_t getFireTime() const { return timer->getPeriod(); }
    /** The timer behind it: a ManualTimer in tests, which fire it. */
    Timer& getPlatformTimer() const { return *timer; }

private:
    void timerFired(Timer& sender) override;

    Callback callback;
    std::unique_ptr<Timer> timer;
};
} // namespace Platform
