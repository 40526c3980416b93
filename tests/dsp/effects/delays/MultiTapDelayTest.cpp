/*
 * Drives the stereo multi-tap delay with clicks and reads back its gains, delays, typed text and
 * properties. The loop tests share a fixture: each makes any routing changes first and then calls
 * start(), which prepares and settles the effect before the click goes in. Feedback routing is
 * judged in two ways, by the loop property and by where echoes do or do not turn up in the render.
 * The last two tests build their own rig and check reported values without rendering a signal.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/MultiTapDelay.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::Rig;
using MT = MultiTapDelay;

namespace
{
/** Free time of 0.5 s (x = √(1/8)), filters open, fully wet, started and past the fade-in. */
struct Loop : testing::Test
{
    void start()
    {
        rig.set(MT::sync, 0.0f);
        rig.set(MT::delay, std::sqrt(0.125f));
        rig.set(MT::mix, 1.0f);
        rig.prepare();
        rig.settle(8192);
    }
    // The property answers by its pointer: non-null with a size of 8 means the loop runs, and the
    // data itself is not read.
    bool loopRuns()
    {
        size_t size = 0;
        return rig.effect.getProperty(MT::propertyLoopRuns, &size) != nullptr && size == 8;
    }

    Rig<MT> rig{44100.0f, 512};
};

TEST_F(Loop, DefaultRoutingRepeatsEveryMasterDelayOnEveryTap)
{
    start();
    EXPECT_TRUE(loopRuns());
    const int32_t master = int32_t(rig.effect.getMasterDelay());
    ASSERT_NEAR(master, 22050, 1);
    const DelayTest::Stereo out = rig.impulse(3 * 22050 + 100);
    for (float share : {0.25f, 0.375f, 0.625f, 0.75f})
    {
        SCOPED_TRACE(share);
        const size_t first = size_t(share * rig.effect.getMasterDelay());
        // The two sides are summed because a tap panned hard to one side leaves the other silent.
        EXPECT_GT(std::fabs(out.left[first]) + std::fabs(out.right[first]), 0.1f);
        const size_t repeat = first + size_t(master);
        EXPECT_GT(std::fabs(out.left[repeat]) + std::fabs(out.right[repeat]), 0.05f);
    }
}

TEST_F(Loop, InjectionAtOrAfterTheReadDoesNotRecirculate)
{
    // A tap has index n − 1 in From but n in To: Tap 2 is option 1 here, Tap 4 is option 4 on the
    // next line.
    rig.set(MT::from, option(1, 5)); // Tap 2 (0.375)
    rig.set(MT::to, option(4, 6));   // Tap 4 (0.75)
    start();
    EXPECT_FALSE(loopRuns());
    // What is injected lands behind the point the loop reads, so it is heard once by the taps
    // beyond it and never comes round again.
    const DelayTest::Stereo out = rig.impulse(3 * 22050);
    // 8268 + 16537 = 24805 frames; the check below starts a further master later, at 46855.
    const size_t once = size_t(0.375f * 22050) + size_t(0.75f * 22050);
    EXPECT_LT(DelayTest::peak(out.left, once + 22050), 1e-4);
}

TEST_F(Loop, TapBeforeTheInjectionReadsTheCleanLine)
{
    rig.set(MT::from, option(4, 5)); // Tap 5
    rig.set(MT::to, option(3, 6));   // Tap 3 (0.625)
    for (int32_t n : {2, 3, 4, 5})
        rig.set(MT::tapIndex(n, MT::tapOn), 0.0f);
    start();
    // Tap 5 is switched off by now, yet it still serves as the point the loop reads.
    EXPECT_TRUE(loopRuns());
    const DelayTest::Stereo out = rig.impulse(3 * 22050);
    const size_t tap1 = size_t(0.25f * rig.effect.getMasterDelay());
    EXPECT_GT(std::fabs(out.left[tap1]), 0.1f);
    // Only the low cut's slow settling follows; a repeat would be about 0.2.
    EXPECT_LT(DelayTest::peak(out.left, tap1 + 10), 0.01);
}

TEST(MultiTapDelay, GainsDelaysAndTyping)
{
    Rig<MT> rig;
    rig.prepare();
    rig.set(MT::sync, 0.0f);
    rig.set(MT::delay, 0.0f);
    EXPECT_NEAR(rig.effect.getMasterDelay(), 0.0004f * 44100.0f, 1e-3f);
    rig.set(MT::mix, 1.0f);
    EXPECT_NEAR(rig.effect.getWetScale(), 0.6675f, 1e-6f);
    const MT::Tap& centre = rig.effect.getTap(1);
    EXPECT_NEAR(centre.targetLeft, 0.7071f * 0.6675f, 1e-4f);
    EXPECT_NEAR(centre.targetRight, 0.7071f * 0.6675f, 1e-4f);
    const MT::Tap& left = rig.effect.getTap(3); // default pan 0
    EXPECT_NEAR(left.targetLeft, 0.6675f, 1e-6f);
    EXPECT_EQ(left.targetRight, 0.0f);

    const vqParameterType* type = MT::delayType();
    EXPECT_NEAR(type->normalisedToValue(type->textToNormalised("500", 0.0f)), 0.5f, 1e-5f);
    // 2 lies within the range in seconds and is taken as it stands, while the 500 above exceeds it
    // and is read as milliseconds.
    EXPECT_NEAR(type->normalisedToValue(type->textToNormalised("2", 0.0f)), 2.0f, 1e-5f);
    // A negative entry gives the bottom of the range, not the fallback of 0.5 passed in.
    EXPECT_EQ(type->textToNormalised("-3", 0.5f), 0.0f);
}

TEST(MultiTapDelay, PatternsAndFitProperties)
{
    Rig<MT> rig(44100.0f, 512, 30.0);
    rig.set(MT::preset, option(2, 17)); // Ping Pong
    size_t size = 0;
    const float* p = static_cast<const float*>(rig.effect.getProperty(MT::propertyPattern, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 80u);
    const float pingPong[8] = {1, 0.5f, 1, 0, 1, 1, 1, 1};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(p[k], pingPong[k]) << k;
    EXPECT_EQ(p[8], 0.0f);
    rig.prepare();
    rig.set(MT::delay, 1.0f); // 8/4 at 30 beats per minute: 16 s, halved
    EXPECT_EQ(rig.effect.getProperty(MT::propertyFits, &size), nullptr);
    // Repeated halving takes 16 s to 8 s and then to 4 s, the longest master accepted here.
    EXPECT_LE(rig.effect.getMasterDelay(), 4.0f * 44100.0f);
    rig.set(MT::sync, 0.0f);
    EXPECT_NE(rig.effect.getProperty(MT::propertyFits, &size), nullptr);
    EXPECT_EQ(rig.effect.getProperty(99, &size), nullptr);
    EXPECT_EQ(size, 0u);
}
} // namespace
