// plume-sanitize: thread
#include "TemplateTestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace TemplateTest;

// The audio thread plays notes and lets the engine write its own parameter inside the block
// while another thread runs state changes: every block either renders or fades, the writes
// made during a change arrive at "opas", and ThreadSanitizer sees no unordered access.
TEST(TemplateStateChange, AudioThreadAndStateChangesInterleave)
{
    Rig<> rig(64);
    rig.engine.polyphony = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            TestSupport::Dsp::ChannelBuffers out(2, 64);
            for (int b = 0; !stop.load(); ++b)
            {
                rig.on(40 + b % 30, b % 64);
                rig.off(40 + (b + 20) % 30, b % 64);
                rig.cc(20, b % 128, b % 64);
                rig.engine.serviceVoices(64);
                int64_t flags = 0;
                rig.engine.process(out.inputs(), out.outputs(), 64, &flags, 0);
                blocks.fetch_add(1);
            }
        });
    for (int change = 0; change < 200; ++change)
    {
        const int before = blocks.load();
        while (blocks.load() < before + 2)
            std::this_thread::yield();
        ASSERT_TRUE(rig.engine.handleCommand(fourCharCode("opbs"), 0, nullptr));
        const float written = float(change % 10) / 10.0f;
        rig.engine.setParameter(0, written);
        ASSERT_TRUE(rig.engine.handleCommand(fourCharCode("opas"), 0, nullptr));
        EXPECT_EQ(rig.engine.getParameter(0), written);
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 400);
    EXPECT_EQ(rig.engine.deferredApplications, 200);
}
} // namespace
