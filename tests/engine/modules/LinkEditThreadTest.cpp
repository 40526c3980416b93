// plume-sanitize: thread
#include "tests/engine/ModulationFixture.h"

#include "framework/threads/UiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using ModulationTest::ProbeMacroVoice;
using ModulationTest::ProbeModulator;

/** Notes start and end on an audio thread, as the instrument's render would start them: only
    while no processing block is raised. */
void playNotes(Reru::ReruInstrument& instrument, ProbeMacroVoice& macro, std::atomic<bool>& stop,
               std::atomic<int>& played)
{
    while (!stop.load())
    {
        // Raised before the block is read. The other way round, a link change could find no render
        // running just after this thread had passed the check.
        instrument.renderInProgress.fetch_add(1);
        if (instrument.processingBlock.load() == 0)
        {
            macro.startChildVoices(0, 60, 100, &macro);
            macro.updateChildModulations();
            macro.releaseChildVoices();
            // Counts notes really played, not passes turned away by a raised block.
            played.fetch_add(1);
        }
        // Lowered on both paths, or a turned-away pass would look like a render that never ends.
        instrument.renderInProgress.fetch_sub(1);
    }
}

TEST(LinkEditThreadTest, MessageThreadLinkChangesWaitForTheRenderToEnd)
{
    Vuvazi::setUiThread();
    EngineTest::EngineSetup setup;
    ModulationTest::registerProbeModules();
    ModulationTest::ProbeRacks racks(setup.instrument.get());
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m", 0));
    Reru::ReruPlugin* osc = racks.add(racks.oscRack, "@ProbeOsc", "o", 0);
    Reru::ReruPlugin* owner = setup.instrument->addEffect("@ProbeFx", "owner");
    ASSERT_NE(modulator, nullptr);
    ASSERT_NE(osc, nullptr);
    ProbeMacroVoice macro(owner, racks);

    std::atomic<bool> stop{false};
    std::atomic<int> played{0};
    std::thread audio(playNotes, std::ref(*setup.instrument), std::ref(macro), std::ref(stop),
                      std::ref(played));
    // The target parameter cycles through 3 to 10, and every third round removes link 0, so adding
    // and removing both meet running notes.
    for (int i = 0; i < 300; ++i)
    {
        ASSERT_GE(modulator->createLink(0, "o", 3 + i % 8), 1);
        if (i % 3 == 2) modulator->removeLink(0);
    }
    modulator->removeAllModulationLinks();
    // Makes sure that notes really ran; a block left raised would keep this loop from ending.
    while (played.load() < 10)
        std::this_thread::yield();
    stop = true;
    audio.join();
    // Read after the join, when no other thread is left.
    EXPECT_EQ(modulator->linksModel.size(), 0u);
    EXPECT_EQ(setup.instrument->getProcessingBlockCount(), 0);
}
} // namespace
