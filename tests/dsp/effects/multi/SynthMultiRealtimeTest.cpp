// plume-libs: plume_allocation_counter
// plume-sanitize: address
// What the audio thread may rely on for the multi-effect: steady rendering with parameter writes,
// section switches, tempo changes and clear requests allocates nothing, and every parameter at
// either end, or beyond it, gives finite output.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/multi/SynthMulti.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

TEST(SynthMultiRealtime, RenderingAndSwitchingAllocateNothing)
{
    DelayTest::Rig<SynthMulti> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    const int64_t switches[] = {SynthMulti::driveOn, SynthMulti::mod1On,    SynthMulti::mod1Mode,
                                SynthMulti::mod2On,  SynthMulti::mod2Mode,  SynthMulti::eqOn,
                                SynthMulti::eqMode,  SynthMulti::fdbkSetup, SynthMulti::tapMode,
                                SynthMulti::sync,    SynthMulti::spaceMode};
    auto block = [&](int b)
    {
        if (b % 3 == 0) rig.set(switches[b % 11], float((b * 7) % 11) / 10.0f);
        if (b % 4 == 0) rig.set(b % SynthMulti::parameterCount, float((b * 5) % 11) / 10.0f);
        if (b % 5 == 0) rig.setTempo(90.0 + double(b % 7) * 10.0);
        if (b % 17 == 0) rig.effect.handleCommand(SynthMulti::clearCommand, 0, nullptr);
        rig.run(left, right, (b / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
    };
    for (int b = 0; b < 60; ++b)
        block(b);
    const long before = TestSupport::allocationCount();
    for (int b = 0; b < 400; ++b)
        block(b);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TEST(SynthMultiRealtime, EveryParameterExtremeGivesFiniteOutput)
{
    const float patterns[] = {0.0f, 1.0f, -3.0f, 7.0f};
    for (float value : patterns)
    {
        SCOPED_TRACE(value);
        DelayTest::Rig<SynthMulti> rig(44100.0f, 256);
        for (int64_t i = 0; i < SynthMulti::parameterCount; ++i)
            rig.set(i, value);
        rig.prepare();
        const DelayTest::Stereo out =
            rig.render(TestSupport::Dsp::noise(8192, 4), TestSupport::Dsp::noise(8192, 5));
        EXPECT_LT(DelayTest::peak(out.left), 100.0);
        EXPECT_LT(DelayTest::peak(out.right), 100.0);
    }
}
