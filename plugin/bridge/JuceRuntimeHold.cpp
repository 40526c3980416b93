#include "plugin/bridge/JuceRuntimeHold.h"

#include "plugin/bridge/PromptMessageThread.h"
#include "plugin/bridge/SpareEngine.h"

#include <juce_core/system/juce_TargetPlatform.h>
#if JUCE_LINUX || JUCE_BSD
// JUCE's plug-in message thread names the X window system, declared along with these.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#endif

namespace Reru
{
struct JuceRuntimeHold::Held
{
    /** Joins the prompt source to JUCE's run loop before the message thread first looks at it,
        so that the thread is prompt from its first turn rather than from after its first sleep. */
    struct PromptFromTheStart
    {
        PromptFromTheStart() { PromptMessageThread::attach(); }
    };

    juce::ScopedJuceInitialiser_GUI runtime;
    PromptFromTheStart prompt;
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
#endif
};

JuceRuntimeHold::JuceRuntimeHold() : held(std::make_unique<Held>()) {}

JuceRuntimeHold::~JuceRuntimeHold() = default;

struct JuceMessageThreadCall::Held
{
    // Up before the lock is asked for: without a running message thread nothing would grant it.
    JuceRuntimeHold runtime;
    PromptMessageManagerLock lock;
};

JuceMessageThreadCall::JuceMessageThreadCall() : held(std::make_unique<Held>()) {}

JuceMessageThreadCall::~JuceMessageThreadCall() = default;

JuceRuntimeKeeper::JuceRuntimeKeeper() : hold(std::make_unique<JuceRuntimeHold>())
{
    SpareEngine::allowKeeping();
}

void JuceRuntimeKeeper::letGo(std::unique_ptr<JuceRuntimeHold> released)
{
    if (released == nullptr) return;
    // A kept engine needs the runtime to close.
    SpareEngine::endKeeping();
    released.reset();
}

void JuceRuntimeKeeper::instanceMade()
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++instances;
}

void JuceRuntimeKeeper::instanceActivated()
{
    const std::lock_guard<std::mutex> lock(mutex);
    activated = true;
}

void JuceRuntimeKeeper::instanceGone()
{
    std::unique_ptr<JuceRuntimeHold> released;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (--instances == 0 && activated) released = std::move(hold);
    }
    letGo(std::move(released));
}

void JuceRuntimeKeeper::factoryGone()
{
    std::unique_ptr<JuceRuntimeHold> released;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = std::move(hold);
    }
    letGo(std::move(released));
}
} // namespace Reru
