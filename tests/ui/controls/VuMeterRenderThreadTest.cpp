// plume-sanitize: thread
// Meters refreshed on the message thread while another thread renders through the shell: the
// provider's levels and read marks cross threads without a lock.
#include "PanelShellFixture.h"

#include "ui/controls/CustomVuItems.h"

#include <atomic>
#include <thread>

using namespace PanelTesting;

namespace
{
using MetersWhileRendering = PanelShell;

TEST_F(MetersWhileRendering, RefreshesAndSourceChangesRaceNoBlock)
{
    registerStrip("tall.png", 10, 40);
    merge("meter.backgroundBitmap = tall.png\nlamp.backgroundBitmap = tall.png\n");
    auto* meter = new Reru::CustomChannelVuMeter("meter");
    meter->setProvider("plugin.output");
    ui().addItem(meter);
    ui().addItem(new Reru::CustomChannelVuLed("lamp"));
    shell->getAeffect()->dispatcher(shell->getAeffect(), effSetBlockSize, 0, 64, nullptr, 0.0f);
    // The closing expectations of 1.0 rest on this render mode.
    testEngine.render = VstPluginTesting::TestEngine::Render::constantOne;

    constexpr int blocks = 2000;
    std::atomic<int> rendered{0};
    std::thread audio(
        [&]
        {
            // The audio thread has a block of its own; the test thread makes another one after the
            // join, so no buffer is shared.
            VstPluginTesting::Block block(64);
            for (int i = 0; i < blocks; ++i)
            {
                shell->processReplacing(block.inPointers.data(), block.outPointers.data(), 64);
                rendered.store(i + 1, std::memory_order_release);
            }
        });
    int passes = 0;
    // Runs on until the last block is rendered, and for at least 10 passes even when the audio
    // thread finishes first.
    while (rendered.load(std::memory_order_acquire) < blocks || passes < 10)
    {
        Vuvazi::VuMetersUpdater::get().tick();
        // Listening starts and stops while the audio side measures.
        if (++passes % 16 == 0) meter->setProvider(passes % 32 == 0 ? "plugin.output" : "plugin.input");
    }
    // The thread uses locals by reference and calls processReplacing, so it has to end before this
    // thread renders through the same shell.
    audio.join();
    // The loop may have stopped while the meter listened to plugin.input, so the source is set
    // again before the level is checked.
    meter->setProvider("plugin.output");
    Vuvazi::VuMetersUpdater::get().tick();
    Vuvazi::VuMetersUpdater::get().tick();
    VstPluginTesting::Block block(64);
    shell->processReplacing(block.inPointers.data(), block.outPointers.data(), 64);
    Vuvazi::VuMetersUpdater::get().tick();
    EXPECT_FLOAT_EQ(meter->getRawLevel(), 1.0f);
    EXPECT_FLOAT_EQ(meter->getValue(), 1.0f);
}
} // namespace
