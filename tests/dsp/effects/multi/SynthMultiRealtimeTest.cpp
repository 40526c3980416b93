// plume-libs: plume_allocation_counter
// plume-sanitize: address
// What the audio thread may rely on for both multi-effects: steady rendering with parameter
// writes, section switches, tempo changes and clear requests allocates nothing, every parameter
// at either end, or beyond it, gives finite output, and a block longer than prepared stays in
// the block buffers.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** Steady rendering with parameter writes, section switches, tempo changes, clear requests and
    silent stretches, counted after a warm-up. */
template <class Effect> long allocationsWhileSwitching(const std::vector<int64_t>& switches)
{
    DelayTest::Rig<Effect> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    const size_t count = switches.size();
    auto block = [&](int b)
    {
        if (b % 3 == 0) rig.set(switches[size_t(b) % count], float((b * 7) % 11) / 10.0f);
        if (b % 4 == 0) rig.set(b % Effect::parameterCount, float((b * 5) % 11) / 10.0f);
        if (b % 5 == 0) rig.setTempo(90.0 + double(b % 7) * 10.0);
        if (b % 17 == 0) rig.effect.handleCommand(Effect::clearCommand, 0, nullptr);
        rig.run(left, right, (b / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
    };
    for (int b = 0; b < 60; ++b)
        block(b);
    const long before = TestSupport::allocationCount();
    for (int b = 0; b < 400; ++b)
        block(b);
    return TestSupport::allocationCount() - before;
}

template <class Effect> void checkExtremes()
{
    const float patterns[] = {0.0f, 1.0f, -3.0f, 7.0f};
    for (float value : patterns)
    {
        SCOPED_TRACE(value);
        DelayTest::Rig<Effect> rig(44100.0f, 256);
        for (int64_t i = 0; i < Effect::parameterCount; ++i)
            rig.set(i, value);
        rig.prepare();
        const DelayTest::Stereo out =
            rig.render(TestSupport::Dsp::noise(8192, 4), TestSupport::Dsp::noise(8192, 5));
        EXPECT_LT(DelayTest::peak(out.left), 100.0);
        EXPECT_LT(DelayTest::peak(out.right), 100.0);
    }
}
} // namespace

TEST(SynthMultiRealtime, RenderingAndSwitchingAllocateNothing)
{
    EXPECT_EQ(allocationsWhileSwitching<SynthMulti>(
                  {SynthMulti::driveOn, SynthMulti::mod1On, SynthMulti::mod1Mode, SynthMulti::mod2On,
                   SynthMulti::mod2Mode, SynthMulti::eqOn, SynthMulti::eqMode, SynthMulti::fdbkSetup,
                   SynthMulti::tapMode, SynthMulti::sync, SynthMulti::spaceMode}),
              0);
    EXPECT_EQ(
        allocationsWhileSwitching<SynthMultiV2>(
            {SynthMultiV2::driveOn, SynthMultiV2::mod1On, SynthMultiV2::mod2Mode, SynthMultiV2::eqOn,
             SynthMultiV2::eqMode, SynthMultiV2::fdbkSetup, SynthMultiV2::delOn, SynthMultiV2::revOn,
             SynthMultiV2::compOn, SynthMultiV2::compMakeUp, SynthMultiV2::pitchOn, SynthMultiV2::tapMode}),
        0);
}

TEST(SynthMultiRealtime, EveryParameterExtremeGivesFiniteOutput)
{
    checkExtremes<SynthMulti>();
    checkExtremes<SynthMultiV2>();
}

TEST(SynthMultiRealtime, ABlockTwiceThePreparedSizeStaysInItsBuffers)
{
    // Under AddressSanitizer a write past the block buffers is caught here.
    for (int version = 0; version < 2; ++version)
    {
        SCOPED_TRACE(version);
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, 128, 120.0);
        std::unique_ptr<SynthMultiBase> effect;
        if (version == 0)
            effect = std::make_unique<SynthMulti>(&parent, nullptr);
        else
            effect = std::make_unique<SynthMultiV2>(&parent, nullptr);
        effect->setParameter(effect->rowOf(SynthMultiBase::eqOn), 1.0f);
        effect->setParameter(effect->rowOf(SynthMultiBase::delOn), 1.0f);
        effect->prepare(stream.get());
        std::vector<float> l = TestSupport::Dsp::noise(256, 8), r = TestSupport::Dsp::noise(256, 9);
        float* channels[2] = {l.data(), r.data()};
        int64_t flags = 0;
        effect->process(channels, channels, 256, &flags, 0);
        EXPECT_TRUE(std::isfinite(DelayTest::peak(l)));
    }
}
