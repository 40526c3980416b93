// plume-libs: plume_allocation_counter
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"
#include "tests/support/alloc/AllocationCounter.h"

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
