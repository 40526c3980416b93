/*
 * Tests an eight-tap delay by reducing it to one audible tap and reading that tap's output and
 * state. OneTap sets the quiet base settings in SetUp; each test then changes a few parameters and
 * calls start, which prepares the effect and lets its fades run out before anything is measured.
 * Tests that loop over cases call start again for each one, on the same rig. The remaining tests
 * use their own rigs with default settings to check tempo, commands and descriptors without
 * reading audio.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/FilterTapDelay.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::Rig;
using FT = FilterTapDelay;

namespace
{
/** Free time, no loop feedback, fully wet, and only tap 1 sounding, unfiltered. */
struct OneTap : testing::Test
{
    // googletest builds a new fixture for each TEST_F, so settings from one test do not reach the
    // next.
    void SetUp() override
    {
        rig.set(FT::sync, 0.0f);
        rig.set(FT::feedback, 0.0f);
        rig.set(FT::mix, 1.0f);
        for (int32_t n = 2; n <= FT::tapCount; ++n)
            rig.set(FT::tapIndex(n, FT::tapOn), 0.0f);
        rig.set(FT::tapIndex(1, FT::tapFilter), 0.0f);
        rig.set(FT::tapIndex(1, FT::tapPan), 0.5f);
    }
    /** Prepared, then past the input fade-in. */
    void start()
    {
        rig.prepare();
        rig.settle(44100);
    }

    Rig<FT> rig{44100.0f, 256};
};

TEST_F(OneTap, TapDelayReadsThatShareOfTheMasterDelay)
{
    rig.set(FT::masterDelay, 0.3f);
    for (float share : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(share);
        rig.set(FT::tapIndex(1, FT::tapDelay), share);
        start();
        // Four seconds cover the longest master delay, 0.05 s · 80 = 4 s, so the echo falls inside
        // the run at any share below 1.
        const DelayTest::Stereo out = rig.impulse(size_t(4.0f * 44100.0f));
        // The product is cut to whole frames. At 0.3 the master delay is 0.05 · 80^0.3 ≈ 0.186 s,
        // or about 8210 frames, so a share of 0.5 gives an onset near 4105.
        const long expected = long(rig.effect.getMasterDelay() * share);
        EXPECT_EQ(DelayTest::firstAbove(out.left, 1e-4f), expected);
    }
    EXPECT_NEAR(rig.effect.getMasterDelay(), 0.05f * std::pow(80.0f, 0.3f) * 44100.0f, 0.5f);
}

TEST_F(OneTap, PanAndPhaseShapeOnlyTheirTap)
{
    rig.set(FT::tapIndex(1, FT::tapDelay), 0.0f);
    struct Case
    {
        float pan, phase, left, right;
    };
    // The wet scale is read from the effect, so the expected values follow it if it changes. A
    // level of 0.5 counts as 0.25, its square.
    const float g = rig.effect.getWetScale() * 0.25f; // Level 0.5
    // The pan law keeps the power constant: 0.5² + 0.5² at the centre equals 0.7071² at either
    // end. Full phase only turns the sign.
    const Case cases[] = {{0.0f, 0.0f, 0.7071f * g, 0.0f},
                          {0.5f, 0.0f, 0.5f * g, 0.5f * g},
                          {1.0f, 0.0f, 0.0f, 0.7071f * g},
                          {0.5f, 1.0f, -0.5f * g, -0.5f * g}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << " phase " << c.phase);
        rig.set(FT::tapIndex(1, FT::tapPan), c.pan);
        rig.set(FT::tapIndex(1, FT::tapPhase), c.phase);
        start();
        // Only the left input is driven, yet at pan 1 it must come out on the right alone. With a
        // tap delay of 0 the result stands in frame 0.
        const DelayTest::Stereo out = rig.impulse(256, 1.0f, 0.0f);
        EXPECT_NEAR(out.left[0], c.left, 3e-3f); // the loop's 20 Hz low cut takes a little
        EXPECT_NEAR(out.right[0], c.right, 3e-3f);
    }
}

TEST_F(OneTap, PitchModeShiftsTheLoopByModDepth)
{
    rig.set(FT::tapIndex(1, FT::tapDelay), 0.0f);
    rig.set(FT::modMode, 1.0f); // Pitch
    rig.set(FT::modRate, 0.0f);
    struct Case
    {
        float depth;
        double expected, other;
    };
    // Depth 0.5 is the centre and leaves 441 Hz alone; depth 1 moves it up an octave to 882 Hz.
    // Each case names the other's frequency as the one that must stay weak.
    for (const Case& c : {Case{1.0f, 882.0, 441.0}, Case{0.5f, 441.0, 882.0}})
    {
        SCOPED_TRACE(c.depth);
        rig.set(FT::modDepth, c.depth);
        start();
        const std::vector<float> sine = TestSupport::Dsp::sine(44100, 441.0, 44100.0, 0.5f);
        const DelayTest::Stereo out = rig.render(sine, sine);
        // The first half second is dropped so that the start of the tone does not blur the
        // measurement.
        const std::vector<float> tail(out.left.begin() + 22050, out.left.end());
        EXPECT_GT(TestSupport::Dsp::goertzelMagnitude(tail, c.expected, 44100.0),
                  5.0 * TestSupport::Dsp::goertzelMagnitude(tail, c.other, 44100.0));
    }
}

TEST_F(OneTap, FilterTypeChangeFadesOutSwitchesAndFadesIn)
{
    rig.set(FT::tapIndex(1, FT::tapDelay), 0.0f);
    start();
    const std::vector<float> noise = TestSupport::Dsp::noise(256, 1, 0.5f);
    rig.render(noise, noise);
    const float before = rig.effect.getTap(1).gain;
    ASSERT_GT(std::fabs(before), 0.1f);
    rig.set(FT::tapIndex(1, FT::tapFilter), option(1, 4)); // Lowpass
    bool switched = false;
    for (int block = 0; block < 200 && !switched; ++block)
    {
        // The gain is read before the block is rendered, so once the switch is seen this is the
        // gain with which the switching block began. It must already be near zero there, or the
        // change of filter could click.
        const float gain = std::fabs(rig.effect.getTap(1).gain);
        EXPECT_LE(gain, std::fabs(before));
        rig.render(noise, noise);
        switched = rig.effect.getTap(1).currentType == FT::filterLowpass;
        if (switched)
        {
            EXPECT_LT(gain, 0.01f);
        } // it switched at a block that began below 0.01
    }
    ASSERT_TRUE(switched);
    for (int block = 0; block < 100; ++block)
        rig.render(noise, noise);
    EXPECT_GT(std::fabs(rig.effect.getTap(1).gain), 0.1f);
}

TEST_F(OneTap, SilencedTapIsSkipped)
{
    start();
    // A tap that is switched off may still be fading after start, so a target of 0 is accepted
    // here; after another second the silent flag itself is required.
    EXPECT_TRUE(rig.effect.getTap(2).silent || rig.effect.getTap(2).targetGain == 0.0f);
    rig.set(FT::tapIndex(1, FT::tapLevel), 0.0f);
    rig.settle(44100);
    EXPECT_TRUE(rig.effect.getTap(1).silent);
    EXPECT_TRUE(rig.effect.getTap(2).silent);
}

TEST(FilterTapDelay, LinkedFeedbackDelayFollowsTheMasterAfterATempoChange)
{
    Rig<FT> rig(44100.0f, 256, 120.0);
    rig.prepare();
    EXPECT_EQ(rig.effect.getFeedbackDelayTarget(), int64_t(rig.effect.getMasterDelay()));
    EXPECT_NEAR(rig.effect.getMasterDelay(), 44100.0f, 1.0f); // "2" = two beats at 120
    // Two beats last 2 · 60 / 90 = 1.333 s, or 58800 frames. The linked feedback delay has to move
    // along with the master.
    rig.setTempo(90.0);
    EXPECT_NEAR(rig.effect.getMasterDelay(), 58800.0f, 1.0f);
    EXPECT_EQ(rig.effect.getFeedbackDelayTarget(), int64_t(rig.effect.getMasterDelay()));
    // Eight beats at 10 bpm last 48 s, halved to 24, 12, 6 and then 3 s, the first length within
    // the limit.
    rig.setTempo(10.0); // 8/4 at 10 beats per minute: halved until within 4 s
    rig.set(FT::masterDelay, 1.0f);
    EXPECT_LE(rig.effect.getMasterDelay(), 4.0f * 44100.0f);
}

TEST(FilterTapDelay, TnzzCapsFeedbackUntilItIsNextSet)
{
    Rig<FT> rig;
    rig.set(FT::feedback, 1.0f);
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    // The cap applies to the target alone; the parameter still reports 1.0.
    EXPECT_FLOAT_EQ(rig.effect.getFeedbackTarget(), 0.9f);
    EXPECT_FLOAT_EQ(rig.effect.getParameter(FT::feedback), 1.0f);
    // Setting the same value again must lift the cap, so a set may not be skipped just because the
    // value is unchanged.
    rig.set(FT::feedback, 1.0f);
    EXPECT_FLOAT_EQ(rig.effect.getFeedbackTarget(), 1.0f);
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
}

TEST(FilterTapDelay, SwitchingDescriptorsBelongToOneInstance)
{
    Rig<FT> a, b;
    a.set(FT::sync, 0.0f);
    a.set(FT::modMode, 1.0f);
    for (int64_t index : {int64_t(FT::masterDelay), int64_t(FT::feedbackDelay), int64_t(FT::modDepth)})
    {
        SCOPED_TRACE(index);
        EXPECT_TRUE(a.effect.isParameterDescriptorDynamic(index));
        // Only the type may differ between the instances. The id stays the same, so the parameter
        // can still be found by it after a switch.
        EXPECT_NE(a.effect.getParameterDescriptor(index)->type, b.effect.getParameterDescriptor(index)->type);
        EXPECT_STREQ(a.effect.getParameterDescriptor(index)->id, b.effect.getParameterDescriptor(index)->id);
    }
    char text[32];
    a.effect.getParameterDescriptor(FT::feedbackDelay)->type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Linked");
    EXPECT_STREQ(b.effect.getParameterDescriptor(FT::tapIndex(8, FT::tapReso))->id, "Tap8Reso");
    EXPECT_STREQ(b.effect.getParameterDescriptor(FT::tapIndex(3, FT::tapReso))->name, "Tap 3 Resonance");
}
} // namespace
