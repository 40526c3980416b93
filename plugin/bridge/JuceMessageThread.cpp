#include "plugin/bridge/JuceMessageThread.h"

#include "platform/gui/Timer.h"
#include "platform/os/MessageThread.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace Reru
{
namespace
{
/** A platform timer over a JUCE timer: its ticks arrive through JUCE's message loop. Started and
    stopped from any thread; destroyed where no tick can be running (on the message thread or
    under its lock), as JUCE asks of its timers. */
class JuceMessageTimer final : public Platform::Timer, private juce::Timer
{
public:
    JuceMessageTimer(Platform::TimerTarget& target, std::uint32_t periodMs)
        : Platform::Timer(target, periodMs)
    {
    }
    ~JuceMessageTimer() override { stopTimer(); }

    void start() override { startTimer(static_cast<int>(getPeriod())); }
    void stop() override { stopTimer(); }
    bool isRunning() const override { return isTimerRunning(); }

private:
    void timerCallback() override { getTarget().timerFired(*this); }
};
} // namespace

bool isOnJuceMessageThread()
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->currentThreadHasLockedMessageManager();
}

void useJuceMessageThread()
{
    static std::once_flag installed;
    std::call_once(installed,
                   []
                   {
                       Platform::setMessageThreadCheck(&isOnJuceMessageThread);
                       Platform::setTimerFactory(
                           [](Platform::TimerTarget& target, std::uint32_t periodMs)
                           { return std::make_unique<JuceMessageTimer>(target, periodMs); });
                   });
}
} // namespace Reru
