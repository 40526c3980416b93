// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

// The patch may set any row from its audio thread, and velocity drives a macro there: neither
// may allocate.
TEST(DrumSynthAllocation, ParameterWritesMacrosAndPropertiesAllocateNothing)
{
    DrumSynthRig rig;
    DrumSynth& e = rig.e();
    rig.log.notifications.reserve(1 << 16);
    e.addMacroTarget(0, 20, 3, "Decay", false, 0.1f, 0.9f, 0.5f);
    e.addMacroTarget(0, 257, 0, "Decay", false, 0.0f, 1.0f, 0.5f);
    e.addMacroTarget(1, 47, 0, "Pitch", false, 0.0f, 1.0f, 0.5f);
    uint32_t seed = 7;
    auto next = [&]
    {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    auto work = [&]
    {
        for (int row = 0; row < DrumSynth::parameterCount; ++row)
            e.setParameter(row, next());
        for (int k = 0; k < DrumSynth::macroCount; ++k)
            e.applyMacro(k, next());
        size_t size = 0;
        e.getProperty(DrumSynth::propertyDescriptorsChanged, &size);
        e.getProperty(DrumSynth::propertyMacroName, &size);
        e.getProperty(DrumSynth::propertyPitchText, &size);
        e.getParameterDescriptor(0);
        e.getParameterDescriptor(47);
        e.getParameterDescriptor(9);
    };
    work();
    const long before = TestSupport::allocationCountOnThisThread();
    for (int i = 0; i < 20; ++i)
        work();
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

// Created by name in a patch, the engine runs the shared harness's blocks: no voices exist yet, so
// it renders silence, finite, and steady blocks allocate nothing.
TEST(DrumSynthAllocation, RunsInThePatchHarness)
{
    registerVoiceManagedSynthEngines();
    TestSupport::Dsp::SynthEngineHarness harness("DrumSynth",
                                                 TestSupport::Dsp::SynthEngineHarness::InPatch{});
    ASSERT_NE(harness.engine(), nullptr);
    harness.engine()->reset();
    const auto out = harness.render(4096);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(harness, 16), 0);
}
