/*
 * Checks a delay whose feedback and wet level follow the loudness of its input. With both envelope
 * amounts at 0.5 the follower has no effect, so the plain Delay can serve as a sample-exact
 * reference. Two further tests push one amount to an end of its range and leave the other at 0.5,
 * so that only one effect of the follower is seen at a time. The last one switches from synced to
 * free time by a command and measures the new delay with a second impulse.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
TEST(DynamicDelay, WithBothCurvesAtTheCentreItIsTheStereoDelaySampleForSample)
{
    // Pairs the index of one parameter in each effect, since the two number their parameters
    // separately.
    struct Setting
    {
        int64_t delay;
        int64_t dynamic;
        float x;
    };
    // The same settings through both effects' own indices; every mode, with a change that
    // crossfades in the middle of the run.
    for (float mode : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(mode);
        const Setting settings[] = {
            {Delay::mode, DynamicDelay::mode, mode},     {Delay::sync, DynamicDelay::sync, 0.0f},
            {Delay::time, DynamicDelay::time, 0.2f},     {Delay::feedback, DynamicDelay::feedback, 0.7f},
            {Delay::ratio, DynamicDelay::ratio, 0.3f},   {Delay::width, DynamicDelay::width, 0.6f},
            {Delay::lowCut, DynamicDelay::lowCut, 0.3f}, {Delay::highCut, DynamicDelay::highCut, 0.5f},
            {Delay::mix, DynamicDelay::mix, 0.4f},
        };
        Rig<Delay> plain;
        Rig<DynamicDelay> dynamic;
        for (const Setting& s : settings)
        {
            plain.set(s.delay, s.x);
            dynamic.set(s.dynamic, s.x);
        }
        dynamic.set(DynamicDelay::envFbk, 0.5f);
        dynamic.set(DynamicDelay::envMix, 0.5f);
        plain.prepare();
        dynamic.prepare();

        // Different noise on each side makes swapped or merged channels show up as a mismatch.
        const std::vector<float> left = TestSupport::Dsp::noise(30000, 11);
        const std::vector<float> right = TestSupport::Dsp::noise(30000, 12);
        DelayTest::Stereo a = plain.render(left, right);
        DelayTest::Stereo b = dynamic.render(left, right);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);

        // Neither rig is prepared again, so the second run starts from full lines and has to match
        // through the crossfade as well.
        plain.set(Delay::ratio, 0.8f);
        dynamic.set(DynamicDelay::ratio, 0.8f);
        a = plain.render(left, right);
        b = dynamic.render(left, right);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(DynamicDelay, EnvelopeToMixAtMinusFullRemovesTheWetSignalWhileTheInputIsLoud)
{
    Rig<DynamicDelay> rig;
    rig.set(DynamicDelay::envFbk, 0.5f);
    rig.set(DynamicDelay::envMix, 0.0f); // -100 %
    rig.set(DynamicDelay::feedback, 0.6f);
    rig.set(DynamicDelay::mix, 0.5f);           // dry 0.75
    rig.set(DynamicDelay::time, option(3, 17)); // an eighth: 11025 frames
    rig.prepare();

    // A steady level of 0.2: once the follower has risen past 0.1 only the dry signal remains,
    // although the line is full of echoes.
    const std::vector<float> loud(44100, 0.2f);
    const DelayTest::Stereo during = rig.render(loud, loud);
    // The first 4410 frames (0.1 s) are left for the follower to rise. From frame 11025 on the
    // line returns echoes, so an output of exactly 0.75 · 0.2 = 0.15 means that the wet gain is
    // exactly 0, not just small.
    for (size_t i = 4410; i < loud.size(); ++i)
        ASSERT_EQ(during.left[i], 0.75f * 0.2f) << i;

    // Silence: the echoes swell back.
    const DelayTest::Stereo after = rig.impulse(44100, 0.0f, 0.0f);
    EXPECT_GT(peak(after.left), 0.01);
}

TEST(DynamicDelay, EnvelopeToFeedbackAtPlusFullOnlyFeedsBackWhileTheInputIsLoud)
{
    Rig<DynamicDelay> rig;
    rig.set(DynamicDelay::envFbk, 1.0f);
    rig.set(DynamicDelay::envMix, 0.5f);
    rig.set(DynamicDelay::feedback, 1.0f);
    rig.set(DynamicDelay::mix, 1.0f);
    rig.set(DynamicDelay::time, option(3, 17)); // 11025 frames
    rig.set(DynamicDelay::highCut, 1.0f);
    // The level must have fallen by the time the first echo arrives, 11025 frames or 0.25 s after
    // the click; a slow release would still let some of it feed back.
    rig.set(DynamicDelay::envRate, 0.0f); // fastest release
    rig.prepare();
    rig.settle();
    // A lone click leaves the level far below 0.01 by the time its echo returns: one echo, no
    // repeats.
    const DelayTest::Stereo out = rig.impulse(11025 * 3 + 10);
    // The first echo must be loud, or a silent output would pass the next check. A repeat would
    // come at 2 · 11025 = 22050, inside the window from 22000 to 22100.
    EXPECT_GT(std::fabs(out.left[11025]), 0.5f);
    EXPECT_LT(peak(out.left, 22000, 22100), 1e-4);
}

TEST(DynamicDelay, PtccLeavesSyncSoTheTimeFollowsMilliseconds)
{
    Rig<DynamicDelay> rig;
    rig.set(DynamicDelay::time, 0.5f); // "4D" synced: 33075 frames; 1000.75 ms free: 44133
    // Without feedback the first impulse leaves no repeats that the second measurement could
    // mistake for its own echo.
    rig.set(DynamicDelay::feedback, 0.0f);
    rig.set(DynamicDelay::envMix, 0.5f);
    rig.set(DynamicDelay::mix, 1.0f);
    rig.prepare();
    rig.settle();
    EXPECT_EQ(firstAbove(rig.impulse(44200).left, 0.5f), 33075);

    TestSupport::Dsp::ObserverLog log;
    rig.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    // An unhandled command answers false. The handled one turns sync off but keeps the time value
    // at 0.5, so only its meaning changes: 1000.75 ms · 44.1 = 44133 frames.
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
    EXPECT_EQ(rig.effect.getParameter(DynamicDelay::sync), 0.0f);
    EXPECT_EQ(rig.effect.getParameter(DynamicDelay::time), 0.5f);
    EXPECT_NE(rig.effect.getParameterDescriptor(DynamicDelay::time)->type, DynamicDelay::divisionType());
    bool told = false;
    for (const auto& n : log.notifications)
        told = told || (n.kind == vqObserver::kindDescriptor && n.index == DynamicDelay::time);
    EXPECT_TRUE(told);

    // 100000 frames are more than twice the new delay, which gives the change of time room to
    // finish and the old impulse room to leave before the next one goes in.
    rig.settle(100000);
    EXPECT_EQ(firstAbove(rig.impulse(44200).left, 0.5f), 44133);
}
} // namespace
