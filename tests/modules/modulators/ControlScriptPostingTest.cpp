// plume-sanitize: thread address
// A macro control's script travels from the audio thread to the message thread as the module's
// handle and the control's number: it runs once, later, on the message thread, and never for a
// module that has gone meanwhile.
#include "tests/modules/modulators/ModulatorRig.h"

#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "modules/modulators/ReruMacroControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Reru::ReruMacroControl;

struct Posting : ::testing::Test
{
    Posting()
    {
        calls.uiCalls = &uiCalls;
        rig.setup.instrument->setThreadCalls(calls);
        rig.setup.hub.evaluateScriptRequested.connectScoped(holder,
                                                            [this](std::string& text)
                                                            {
                                                                scripts.push_back(text);
                                                                threads.push_back(std::this_thread::get_id());
                                                            });
        ModulatorTest::applySettings(macro, R"j({"s1": "on()", "k1": 1})j");
    }

    Vuvazi::UiCallsQueue uiCalls{64};
    Vuvazi::ThreadCalls calls;
    std::vector<std::string> scripts;
    std::vector<std::thread::id> threads;
    ModulatorTest::ModulatorRig rig;
    ReruMacroControl* macro = rig.add<ReruMacroControl>("lMAC");
    picoevents::ScopedCallbacksHolder holder; // goes before the hub
};

TEST_F(Posting, ScriptsFromTheAudioThreadRunOnceLaterOnTheMessageThread)
{
    ASSERT_NE(macro, nullptr);
    constexpr int writes = 200;
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            for (int i = 0; i < writes; ++i)
            {
                macro->setParameter(7, (i % 2) != 0 ? 1.0f : 0.0f);
                macro->controlTick();
                // The ring holds 64: the writer waits for the message thread rather than drop.
                while (uiCalls.getPendingCount() > 32)
                    std::this_thread::yield();
            }
            done = true;
        });
    while (!done)
        uiCalls.drain();
    audio.join();
    uiCalls.drain();
    EXPECT_EQ(scripts.size(), static_cast<std::size_t>(writes / 2));
    for (std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(macro->getDroppedScriptCount(), 0u);
}

TEST_F(Posting, AFullRingDropsAndCounts)
{
    for (int i = 0; i < 70; ++i)
    {
        macro->setParameter(7, (i % 2) != 0 ? 1.0f : 0.0f);
        macro->controlTick();
    }
    for (int i = 0; i < 140; ++i)
        macro->runControlScript(0);
    // 35 writes turned the switch on, then 140 direct posts: what the ring did not hold was counted.
    const std::uint64_t held = uiCalls.getPendingCount();
    EXPECT_GE(held, 60u);
    EXPECT_LT(held, 175u);
    EXPECT_EQ(macro->getDroppedScriptCount() + held, 35u + 140u);
    uiCalls.drain();
    EXPECT_EQ(scripts.size(), held);
}

TEST_F(Posting, AScriptOfAModuleThatWentNeverRuns)
{
    std::thread audio([&] { macro->runControlScript(0); });
    audio.join();
    ASSERT_EQ(uiCalls.getPendingCount(), 1u);
    ASSERT_TRUE(rig.layer->removeChildModule(macro));
    macro->destroy();
    macro = nullptr;
    uiCalls.drain();
    EXPECT_TRUE(scripts.empty());
}
} // namespace
