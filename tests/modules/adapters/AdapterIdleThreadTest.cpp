// plume-sanitize: thread address
// The idle hook of a wrapped effect runs on the audio thread between blocks, never beside its
// process call, and a module that goes while its request waits leaves nothing dangling.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "framework/threads/ThreadCalls.h"
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TEST(AdapterIdle, IdleRunsOnTheAudioThreadBetweenBlocks)
{
    AdapterTest::AdapterSetup setup;
    Vuvazi::AudioCallsQueue audioCalls(64);
    setup.engine.instrument->setThreadCalls(Vuvazi::ThreadCalls{nullptr, &audioCalls, nullptr, nullptr});
    auto* module = setup.add<AdapterTest::IdleStubModule>("@TarnIdleStub");
    ASSERT_NE(module, nullptr);
    auto& log = module->getEffect().log;

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            AudioPathTest::Stereo buffers(128, 0.5f);
            while (!done.load())
            {
                audioCalls.drain();
                module->processReplacing(buffers.channels(), buffers.channels(), 0, 128);
            }
            audioCalls.drain();
        });
    // The hub's idle event is what the shell fires on the message thread.
    while (log.idles.load() < 50)
        setup.engine.hub.idle.fire();
    done.store(true);
    audio.join();

    EXPECT_GE(log.idles.load(), 50);
    EXPECT_FALSE(log.idleOffAudioThread.load());
}

TEST(AdapterIdle, AModuleThatGoesWhileItsIdleWaitsIsNotReached)
{
    AdapterTest::AdapterSetup setup;
    Vuvazi::AudioCallsQueue audioCalls(64);
    setup.engine.instrument->setThreadCalls(Vuvazi::ThreadCalls{nullptr, &audioCalls, nullptr, nullptr});
    auto* module = setup.add<AdapterTest::IdleStubModule>("@TarnIdleStub", "goes");
    ASSERT_NE(module, nullptr);
    module->onIdle();
    module->onIdle(); // one request at a time
    EXPECT_EQ(audioCalls.getPendingCount(), 1u);
    setup.engine.instrument->removeModuleByUid("goes");
    audioCalls.drain();
    EXPECT_EQ(audioCalls.getThrowCount(), 0u);
}
} // namespace
