// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageFlanger.h"
#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::busyBlock;
using SweepTest::Rig;

// What the audio thread may rely on for all five sweep effects: steady processing, parameter
// writes and a second prepare at the same rate allocate nothing, and no bad sample or bad
// parameter value gets stuck in their state or out of their outputs.
namespace
{
// Fixture shared by the typed tests; it builds the rig in the way each effect's constructor
// demands.
template <class Effect> struct RealtimeTest : testing::Test
{
    static Rig<Effect> makeRig()
    {
        // VintageFlanger takes an extra constructor argument, so its rig is built with all
        // arguments spelled out. The branch not taken is never instantiated, so a type need not
        // compile with the other form.
        if constexpr (std::is_same_v<Effect, VintageFlanger>)
            return Rig<Effect>(48000.0f, 512, 120.0, true);
        else
            return Rig<Effect>();
    }
};

using SweepEffects = testing::Types<Flanger, VintageFlanger, Phaser, VintagePhaser, VintageTremolo>;
// Every TYPED_TEST below is compiled and run once per type in this list, so a new sweep effect is
// covered by adding it there.
TYPED_TEST_SUITE(RealtimeTest, SweepEffects);

TYPED_TEST(RealtimeTest, SteadyProcessingAndRepreparingAllocateNothing)
{
    auto rig = TestFixture::makeRig();
    // The buffers are made before the first count is read, as their own allocations would
    // otherwise be counted. The 50 warm-up blocks likewise keep anything allocated on first use
    // out of the count.
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    for (int block = 0; block < 50; ++block)
        busyBlock(rig, left, right, block, true);

    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block, true);
    rig.reprepare();
    for (int block = 0; block < 20; ++block)
        busyBlock(rig, left, right, block, true);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(RealtimeTest, BadSamplesAndValuesNeverStickOrLeave)
{
    auto rig = TestFixture::makeRig();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
    {
        // Even indices get NaN and odd ones 7, so both an unordered value and one above the range
        // are tried.
        rig.set(i, i % 2 == 0 ? nan : 7.0f);
        // Written as two comparisons that must both hold, because any comparison with NaN is false
        // and a stored NaN therefore fails.
        EXPECT_TRUE(rig.effect.getParameter(i) >= 0.0f && rig.effect.getParameter(i) <= 1.0f) << i;
    }
    // Indices outside the table on both sides must be harmless too.
    rig.set(-1, 0.5f);
    rig.set(1000, 0.5f);
    rig.reprepare();

    std::vector<float> left = TestSupport::Dsp::noise(2048, 3), right = TestSupport::Dsp::noise(2048, 4);
    left[10] = nan;
    left[20] = inf;
    right[30] = -inf;
    right[40] = 1e4f; // a spike far above full scale, but a number
    rig.run(left, right);
    // 48000 clean samples follow the bad ones. The first run need only be finite, as its 1e4 spike
    // may legitimately come out large; here a peak under 100 shows that neither NaN nor the spike
    // lives on in the state.
    std::vector<float> after = TestSupport::Dsp::noise(48000, 5), afterRight = after;
    rig.run(after, afterRight);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
    EXPECT_TRUE(std::isfinite(SweepTest::peak(right)));
    EXPECT_LT(SweepTest::peak(after), 100.0);
    EXPECT_LT(SweepTest::peak(afterRight), 100.0);
}

TYPED_TEST(RealtimeTest, UnpreparedEffectDoesNoHarm)
{
    // Declared before the effect, so it is destroyed after it and the pointer handed over stays
    // valid.
    TestSupport::Dsp::StubParent parent;
    auto make = [&]
    {
        if constexpr (std::is_same_v<TypeParam, VintageFlanger>)
            return TypeParam(&parent, nullptr, true);
        else
            return TypeParam(&parent, nullptr);
    };
    // Each return builds the effect directly in this variable, so the type needs no copy or move.
    TypeParam effect = make();
    for (int64_t i = 0; i < effect.getParameterCount(1); ++i)
        effect.setParameter(i, 0.9f);
    std::vector<float> left(256, 0.5f), right(256, -0.5f);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // Input and output are the same buffers, and there has been no prepare. The second call also
    // passes no flag word, which the effect must accept.
    effect.process(channels, channels, 256, &flags, 0);
    effect.process(channels, channels, 256, nullptr, 0);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
    EXPECT_TRUE(std::isfinite(SweepTest::peak(right)));
}
} // namespace
