/*
 * Runs JUCE's message loop for programs without a host and lets the kit's timers tick on it.
 * Constructing the runtime starts JUCE, marks the message thread and installs the timer factory;
 * destroying it removes the factory before JUCE shuts down.
 */
#include "platform/gui/GuiRuntime.h"

#include "platform/gui/FileChooser.h"
#include "platform/gui/Timer.h"
#include "platform/os/MessageThread.h"

#include <juce_events/juce_events.h>

namespace Platform
{
namespace
{
/** A kit timer on JUCE's message loop. */
class JuceTimer final : public Timer, private juce::Timer
{
public:
    using Platform::Timer::Timer;
    // Stopped here so no tick can arrive while the object is being taken apart.
    ~JuceTimer() override { stopTimer(); }

    // A period of 0 is raised to 1 ms.
    void start() override { startTimer(static_cast<int>(getPeriod() > 0 ? getPeriod() : 1)); }
    void stop() override { stopTimer(); }
    bool isRunning() const override { return isTimerRunning(); }

private:
    void timerCallback() override { getTarget().timerFired(*this); }
};
} // namespace

void installJuceTimers()
{
    setTimerFactory([](TimerTarget& target, std::uint32_t periodMs) -> std::unique_ptr<Timer>
                    { return std::make_unique<JuceTimer>(target, periodMs); });
}

void uninstallJuceTimers()
{
    setTimerFactory({});
}

struct GuiRuntime::Impl
{
    juce::ScopedJuceInitialiser_GUI juce;
};

GuiRuntime::GuiRuntime() : impl(std::make_unique<Impl>())
{
    setMessageThread();
    installJuceTimers();
}

GuiRuntime::~GuiRuntime()
{
    uninstallJuceTimers();
}

bool GuiRuntime::pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        // done is asked once more at the deadline, so a condition met during the last slice still
        // counts.
        if (juce::Time::getMillisecondCounter() >= end) return done();
        // Slices of 5 ms let done be asked again often; with no manager nothing is dispatched, so
        // its answer is returned without waiting.
        if (manager)
            manager->runDispatchLoopUntil(5);
        else
            return done();
    }
    return true;
}

namespace Detail
{
int liveNativeWindows();
}

int GuiRuntime::openNativeWindows()
{
    return Detail::liveNativeWindows();
}

void GuiRuntime::pump(int ms)
{
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating()) manager->runDispatchLoopUntil(ms);
}
} // namespace Platform
