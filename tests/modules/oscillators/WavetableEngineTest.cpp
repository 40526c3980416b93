// plume-libs: plume_allocation_counter
#include "WavetableRig.h"

#include "framework/modules/VoiceManager.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tools/DemoKit/DemoKit.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

namespace
{
const std::string demoWavetable = std::string("wavetables/") + DemoKit::wavetableDescriptionName;

/** A preset's layer module: the demo wavetable with 16 rows ("numWavetablesIdx" 0). */
WavetableOsc* addDemoWavetable(Rig& rig)
{
    auto* module = rig.addWavetable("wavetable", false);
    if (module == nullptr) return nullptr;
    picojson::object program;
    module->getProgramState(program, false);
    picojson::object settings;
    // The module's own settings are copied out first, so that only the row count index changes and
    // the rest goes back as it was.
    if (program["pluginSettings"].is<picojson::object>())
        settings = program["pluginSettings"].get<picojson::object>();
    settings["numWavetablesIdx"] = picojson::value(std::int64_t{0});
    program["pluginSettings"] = picojson::value(settings);
    program["sample"] = picojson::value(demoWavetable);
    picojson::value state(program);
    module->setProgramState(state, false);
    return module;
}
} // namespace

TEST(WavetableEngineTest, DemoWavetableFromAPresetLayerPlaysItsNotesPitch)
{
    Rig rig(demoContentFolder(), 44100.0f);
    WavetableOsc* module = addDemoWavetable(rig);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getNumWavetables(), 16);
    ASSERT_NE(module->getWavetableSet(), nullptr) << module->getWavetableName();
    EXPECT_EQ(module->getWavetableSet()->size(), 16u);
    EXPECT_FLOAT_EQ(module->findSystemWavetable(DemoKit::wavetableDescriptionName), 0.0f);

    struct Case
    {
        int note;
        double hz;
        float index;
    };
    // The indices cover both ends and the middle of the wavetable, since moving between rows must
    // not shift the pitch.
    const Case cases[] = {{69, 440.0, 0.0f}, {57, 220.0, 1.0f}, {76, 659.255, 0.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.note);
        module->setParameter(WavetableOsc::indexParameter, c.index);
        // Clearing the recording makes the offsets below count from the start of this note.
        rig.left.clear();
        rig.noteOn(c.note);
        rig.render(16384);
        rig.noteOff(c.note);
        // One second at 44100 Hz lets the released note fade, so that it does not sound into the
        // next case.
        rig.render(44100);
        ASSERT_GT(rms(rig.left, 4096, 12288), 0.01);
        // Half a percent is 2.2 Hz at 440 Hz, far less than the roughly 6 percent of a semitone.
        EXPECT_NEAR(peakFrequency(rig.left, 4096, 8192, 44100.0), c.hz, c.hz * 0.005);
    }
}

TEST(WavetableEngineTest, SteadyRenderingOfManyVoicesWithCrossfadesAllocatesNothing)
{
    Rig rig(demoContentFolder(), 48000.0f);
    WavetableOsc* module = addDemoWavetable(rig);
    ASSERT_NE(module, nullptr);
    module->setParameter(WavetableOsc::volumeParameter + 1, 1.0f);
    module->setParameter(WavetableOsc::crossfadeParameter, 0.2f);
    for (int note = 30; note < 94; ++note)
        rig.noteOn(note);

    // The buffers are allocated here, ahead of the count, and reused for each block.
    std::vector<float> left(512), right(512);
    const auto block = [&]
    {
        float* outputs[2] = {left.data(), right.data()};
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 512);
    };
    // Twenty blocks run uncounted, so that work done once when the 64 voices start does not count
    // as steady rendering.
    for (int i = 0; i < 20; ++i)
        block();

    // The counter belongs to this thread, and the blocks are rendered on it too.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int i = 0; i < 200; ++i)
    {
        if (i % 10 == 0)
            module->setParameter(WavetableOsc::indexParameter, static_cast<float>((i / 10) % 16) / 15.0f);
        block();
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    bool finite = true;
    for (float x : left)
        finite = finite && std::isfinite(x);
    EXPECT_TRUE(finite);
    // Silence would also allocate nothing, so the last block must contain sound.
    EXPECT_GT(rms(left, 0, left.size()), 0.0);
}
