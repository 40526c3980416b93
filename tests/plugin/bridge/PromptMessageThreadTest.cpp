#include "plugin/bridge/PromptMessageThread.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>

namespace juce
{
// JUCE's run loop step on Linux (juce_linux_Messaging.cpp): true when it served a source.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** How many run loop steps in a row serve something, at most `limit`. */
int busySteps(int limit = 100)
{
    int steps = 0;
    while (steps < limit && juce::dispatchNextMessageOnSystemQueue(true))
        ++steps;
    return steps;
}

/** A stand-in for the thread JUCE runs for a plug-in: its name and its loop. */
class PluginMessageThread final : public juce::Thread
{
public:
    PluginMessageThread() : Thread("JUCE Plugin Message Thread") {}
    ~PluginMessageThread() override { stopThread(10000); }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (!threadShouldExit())
            if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
    }

    juce::WaitableEvent started;
};
} // namespace

// A host's run loop serves every source JUCE watches once JUCE lends them to it: there the
// prompt source must close itself at once rather than keep the loop busy or make it wait.
TEST(PromptMessageThreadTest, OnAnyOtherThreadThePromptSourceClosesAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    busySteps();
    Reru::PromptMessageThread::attach();
    EXPECT_EQ(busySteps(), 1) << "attaching opens the source, whose one step closes it";
    EXPECT_EQ(busySteps(), 0);
    Reru::PromptMessageThread::callEnded();
    Reru::PromptMessageThread::callEnded();
    EXPECT_EQ(busySteps(), 1);
    EXPECT_EQ(busySteps(), 0);
}

// On the plug-in's message thread the source waits on JUCE's own sources: messages posted and
// the message lock taken from another thread are still served, and the thread still stops.
TEST(PromptMessageThreadTest, ThePromptThreadServesMessagesAndLocksAndStops)
{
    const juce::ScopedJuceInitialiser_GUI runtime;
    Reru::PromptMessageThread::attach();
    auto thread = std::make_unique<PluginMessageThread>();
    ASSERT_TRUE(thread->startThread());
    ASSERT_TRUE(thread->started.wait(10000));

    std::atomic<int> served{0};
    for (int call = 0; call < 20; ++call)
    {
        {
            const Reru::PromptMessageManagerLock lock;
            EXPECT_TRUE(juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager());
        }
        juce::WaitableEvent done;
        juce::MessageManager::callAsync(
            [&]
            {
                ++served;
                done.signal();
            });
        ASSERT_TRUE(done.wait(10000)) << "call " << call;
    }
    EXPECT_EQ(served.load(), 20);
    thread->signalThreadShouldExit();
    EXPECT_TRUE(thread->stopThread(10000));
    thread.reset();
    // The runtime's message thread is this one again for its shutdown.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}
