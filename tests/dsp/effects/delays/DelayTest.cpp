/*
 * Measures the delay from outside, mostly by sending in an impulse and reading at which frame the
 * echoes arrive and how high they are. The ratio of two successive echoes gives the gain of one
 * pass through the feedback loop. WetDelay supplies the common settings; a test changes the few it
 * is about, then calls start(), because settings altered after prepare crossfade in and an impulse
 * sent during the input fade is almost lost. Many expected frame numbers rest on one beat at 120
 * bpm and 44.1 kHz being 22050 frames. The remaining tests use noise, DC or the parameter
 * descriptors to check the dry path, the crossfade length and the displayed texts.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/Delay.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
constexpr float stereoMode = 0.5f;
constexpr float crossMode = 1.0f;
/** Division "4", one beat: 22050 frames at 120 beats per minute and 44.1 kHz. */
const float oneBeat = option(6, 17);

/** A wet-only stereo delay with no feedback, open filters and the given time, prepared and
    past its input fade. */
struct WetDelay : Rig<Delay>
{
    // Only writes parameters, so a test can still override them before start(). The rate is fixed
    // at 44.1 kHz because the expected frame counts depend on it; ratio and width keep their
    // defaults.
    explicit WetDelay(float time = oneBeat, double bpm = 120.0, bool sync = true, int32_t block = 512)
        : Rig<Delay>(44100.0f, block, bpm)
    {
        set(Delay::mode, stereoMode);
        set(Delay::sync, sync ? 1.0f : 0.0f);
        set(Delay::time, time);
        set(Delay::feedback, 0.0f);
        set(Delay::highCut, 1.0f);
        set(Delay::lowCut, 0.0f);
        set(Delay::mix, 1.0f);
    }

    // Call it after the last parameter write: settle() renders past the input fade, so an impulse
    // sent next enters the line at full level.
    void start()
    {
        prepare();
        settle();
    }
};

TEST(Delay, EchoTimesFollowDivisionsTempoAndMilliseconds)
{
    struct Case
    {
        const char* name;
        bool sync;
        float time;
        double bpm;
        long frames;
    };
    // With Sync, 8/4 is eight beats: 8 s at 60 bpm and 16 s at 30 bpm, halved until it fits 4 s,
    // or 176400 frames. Without Sync the expected times fit 1 + 3999 · x² ms: x = 0.5 gives
    // 1000.75 ms, which is 44133 whole frames.
    const Case cases[] = {
        {"division 4 at 120 bpm", true, oneBeat, 120.0, 22050},
        {"8/4 at 60 bpm is halved once to the line's 4 s", true, 1.0f, 60.0, 176400},
        {"8/4 at 30 bpm is halved twice to 4 s", true, 1.0f, 30.0, 176400},
        {"100 % without Sync is exactly the line", false, 1.0f, 120.0, 176400},
        {"50 % without Sync is 1000.75 ms", false, 0.5f, 120.0, 44133},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WetDelay rig(c.time, c.bpm, c.sync);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(size_t(c.frames) + 100);
        // The dry impulse at frame 0 does not count because the mix is fully wet, so the first
        // sample above 0.5 is the echo itself.
        EXPECT_EQ(firstAbove(out.left, 0.5f), c.frames);
        EXPECT_EQ(firstAbove(out.right, 0.5f), c.frames);
    }
}

TEST(Delay, RatioShortensOneSideDownToHalfOutsideTheDeadBand)
{
    struct Case
    {
        float ratio;
        long left;
        long right;
    };
    // The first three values lie in the dead band around 0.5 and leave both sides at the full
    // beat. At either end one side drops to 11025 frames, half the length, while the other keeps
    // 22050.
    const Case cases[] = {
        {0.495f, 22050, 22050}, {0.5f, 22050, 22050}, {0.5049f, 22050, 22050},
        {0.0f, 11025, 22050},   {1.0f, 22050, 11025},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        WetDelay rig;
        rig.set(Delay::ratio, c.ratio);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(22200);
        EXPECT_EQ(firstAbove(out.left, 0.5f), c.left);
        EXPECT_EQ(firstAbove(out.right, 0.5f), c.right);
    }
}

TEST(Delay, InStereoTheShorterSideFeedsBackMoreAboveFivePercent)
{
    struct Case
    {
        float ratio;
        float feedback;
        double leftGain;
        double rightGain;
    };
    // Feedback is scaled by 0.95, so a setting of 0.5 gives a loop gain of 0.475 on the longer
    // side. The shorter side gets 0.475 to the power 0.75, about 0.572; a side with three quarters
    // of the other's length then fades equally fast in time.
    const double half = 0.95 * 0.5;
    const Case cases[] = {
        {0.25f, 0.5f, std::pow(half, 0.75), half}, // left shorter
        {0.75f, 0.5f, half, std::pow(half, 0.75)}, // right shorter
        {0.25f, 0.05f, 0.0475, 0.0475},            // at 5 % both sides alike
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        SCOPED_TRACE(c.feedback);
        // The short division leaves room for two echoes of the longer side, at 11025 and 22050,
        // within the 23000 rendered frames.
        WetDelay rig(option(3, 17)); // an eighth: 11025 frames
        rig.set(Delay::ratio, c.ratio);
        rig.set(Delay::feedback, c.feedback);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(23000);
        const long left = firstAbove(out.left, 0.3f);
        const long right = firstAbove(out.right, 0.3f);
        // Both positions serve as indices and their samples as divisors below, so the test stops
        // here if an echo was not found.
        ASSERT_GT(left, 0);
        ASSERT_GT(right, 0);
        // One more pass through the loop: the second echo over the first.
        EXPECT_NEAR(out.left[size_t(2 * left)] / out.left[size_t(left)], c.leftGain, 0.005 * c.leftGain);
        EXPECT_NEAR(out.right[size_t(2 * right)] / out.right[size_t(right)], c.rightGain,
                    0.005 * c.rightGain);
    }
}

TEST(Delay, CrossRoutingPingPongsALeftOnlyInput)
{
    WetDelay rig;
    rig.set(Delay::mode, crossMode);
    rig.set(Delay::feedback, 0.5f);
    rig.start();
    // Only the left input gets the impulse. Its first echo leaves on the right after one beat, and
    // the repeat returns on the left after two, at about 0.95 · 0.5 = 0.475, hence the lower
    // threshold for the left side.
    const DelayTest::Stereo out = rig.impulse(44200, 1.0f, 0.0f);
    EXPECT_EQ(firstAbove(out.right, 0.3f), 22050);
    EXPECT_EQ(firstAbove(out.left, 0.1f), 44100);
    // From just after the first echo to the end the right side must stay quiet, which shows that
    // the repeat went to the left alone.
    EXPECT_LT(peak(out.right, 22100, 44200), 0.01);
}

TEST(Delay, MixLawAndExactDryPath)
{
    struct Case
    {
        float mix;
        float dry;
        float wet;
    };
    // At the middle both gains are 0.75 rather than the 0.5 of a linear blend, which fits 1 − m²
    // for the dry part and 1 − (1 − m)² for the wet part.
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {0.5f, 0.75f, 0.75f}, {1.0f, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mix);
        WetDelay rig;
        rig.set(Delay::mix, c.mix);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(22100);
        // The first echo comes 22050 frames later, so frame 0 holds the dry part alone. The wet
        // value below gets a wider tolerance because the echo has also passed the filters.
        EXPECT_NEAR(out.left[0], c.dry, 1e-6f);
        EXPECT_NEAR(out.left[22050], c.wet, 0.005);
    }

    // Mix 0 passes the input unchanged, echoes and all, from the first block on.
    Rig<Delay> rig;
    // Strong feedback keeps echoes running inside the effect, so exact equality shows that none of
    // them leaks into the output.
    rig.set(Delay::feedback, 0.8f);
    rig.set(Delay::mix, 0.0f);
    // There is no settle() here on purpose: comparing from the first frame proves that the input
    // fade leaves the dry path alone.
    rig.prepare();
    const std::vector<float> in = TestSupport::Dsp::noise(60000, 7);
    const DelayTest::Stereo out = rig.render(in, in);
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right, in);
}

TEST(Delay, WidthZeroGivesBothSidesTheMeanOfTheEchoes)
{
    WetDelay rig;
    // With different lengths only one side has an echo at a time, so the mean is (1 + 0) / 2 = 0.5
    // at both frames. Zero feedback matters too: a repeat of the left echo would otherwise land on
    // 22050 as well.
    rig.set(Delay::ratio, 0.0f); // left 11025, right 22050 frames
    rig.set(Delay::width, 0.0f);
    rig.start();
    const DelayTest::Stereo out = rig.impulse(22100);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_NEAR(out.left[i], out.right[i], 1e-6f) << i;
    EXPECT_NEAR(out.left[11025], 0.5f, 0.005f);
    EXPECT_NEAR(out.left[22050], 0.5f, 0.005f);
}

TEST(Delay, FullFeedbackWithOpenFiltersDecaysByPointNineFivePerPass)
{
    // 1 + 3999 · 0.01 is 40.99 ms, or 1807.66 frames at 44.1 kHz, of which the whole 1807 are
    // used.
    WetDelay rig(0.1f, 120.0, false); // 40.99 ms: 1807 frames
    rig.set(Delay::feedback, 1.0f);
    rig.start();
    const DelayTest::Stereo out = rig.impulse(1807 * 8 + 10);
    // The loop reads fixed multiples of 1807, so a wrong echo time has to end the test before
    // those samples are compared.
    ASSERT_EQ(firstAbove(out.left, 0.5f), 1807);
    for (size_t pass = 1; pass < 7; ++pass)
    {
        SCOPED_TRACE(pass);
        // Within the 20 Hz low cut's loss per pass.
        EXPECT_NEAR(out.left[1807 * (pass + 1)] / out.left[1807 * pass], 0.95, 0.004);
    }
}

TEST(Delay, FirstBlockAfterPrepareFadesTheInputIn)
{
    WetDelay rig;
    rig.prepare();
    // The impulse falls on the very start of the input fade, so hardly anything reaches the line
    // and its echo at 22050 stays below 0.01. The same impulse after settle() comes back at almost
    // full height.
    const DelayTest::Stereo early = rig.impulse(22100);
    EXPECT_LT(peak(early.left, 22000), 0.01);
    rig.settle();
    const DelayTest::Stereo late = rig.impulse(22100);
    EXPECT_GT(peak(late.left, 22000), 0.99);
}

TEST(Delay, EveryChangeCrossfadesOverAThirtySecondOfASecondOrOneBlock)
{
    struct Case
    {
        int32_t block;
        size_t end; ///< frames until the change has fully arrived
    };
    // 1/32 s at 44.1 kHz is 1378 frames: with short blocks the crossfade ends within the
    // block that reaches it; a longer block takes the whole block.
    const Case cases[] = {{128, 1408}, {512, 1536}, {4096, 4096}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.block);
        WetDelay rig(oneBeat, 120.0, true, c.block);
        rig.set(Delay::mix, 0.0f);
        rig.set(Delay::lowCut, 1.0f); // the delayed DC is gone: the output shows the dry gain
        rig.prepare();
        // A full second of DC lets the low cut settle and the older contents of the one-beat line
        // pass before the change is made.
        std::vector<float> dc(44100, 1.0f), dcRight = dc;
        rig.run(dc, dcRight);

        // The output now follows the dry gain down from 1 to 0. The buffers run 512 frames past
        // the expected end to show that it stays there.
        rig.set(Delay::mix, 1.0f);
        std::vector<float> left(c.end + 512, 1.0f), right = left;
        rig.run(left, right);
        EXPECT_GT(left[0], 0.99f);
        // A strict fall from frame to frame rules out both a jump and a pause at a block boundary.
        for (size_t i = 1; i < c.end; ++i)
            ASSERT_LT(left[i], left[i - 1]) << i;
        // Together these two checks fix the arrival to a single frame: the gain is still above 0
        // one frame before the last and has reached it on the last.
        EXPECT_GT(left[c.end - 2], 1e-4f);
        EXPECT_LT(std::fabs(left[c.end - 1]), 1e-4f);
        EXPECT_LT(peak(left, c.end), 1e-4);
    }
}

TEST(Delay, SyncSwitchesThisInstancesTimeDescriptorAndTellsTheObserver)
{
    Rig<Delay> a, b;
    TestSupport::Dsp::ObserverLog log;
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.prepare();
    b.prepare();
    ASSERT_TRUE(a.effect.isParameterDescriptorDynamic(Delay::time));
    EXPECT_EQ(a.effect.getParameterDescriptor(Delay::time)->type, Delay::divisionType());

    // Discards whatever was reported up to now, so a match found below must come from the Sync
    // change.
    log.notifications.clear();
    a.set(Delay::sync, 0.0f);
    EXPECT_EQ(a.effect.getParameterDescriptor(Delay::time)->type, Delay::delayTimeType());
    // The second instance still shows divisions, so the switch belongs to the instance and not to
    // a table shared by both.
    EXPECT_EQ(b.effect.getParameterDescriptor(Delay::time)->type, Delay::divisionType());
    bool told = false;
    // The write may cause other notifications too, so one descriptor message for the time
    // parameter among them is enough.
    for (const auto& n : log.notifications)
        told = told || (n.kind == vqObserver::kindDescriptor && n.index == Delay::time);
    EXPECT_TRUE(told);

    struct Text
    {
        const vqParameterType* type;
        float x;
        const char* value;
        const char* unit;
    };
    // 0.3532 gives 1 + 3999 · 0.1248, about 500 ms. At the top the 4000 ms are shown as seconds
    // with two decimals, so value and unit have to change together.
    const Text texts[] = {
        {Delay::divisionType(), 0.3532f, "4", ""},      {Delay::divisionType(), 1.0f, "8/4", ""},
        {Delay::delayTimeType(), 0.3532f, "500", "ms"}, {Delay::delayTimeType(), 0.0f, "1", "ms"},
        {Delay::delayTimeType(), 1.0f, "4.00", "s"},
    };
    for (const Text& t : texts)
    {
        SCOPED_TRACE(t.value);
        char value[32], unit[32];
        t.type->valueToText(value, sizeof value, t.x);
        t.type->unitText(unit, sizeof unit, t.x);
        EXPECT_STREQ(value, t.value);
        EXPECT_STREQ(unit, t.unit);
    }
}

TEST(Delay, UnusableTempoKeepsTheLastLengths)
{
    const double tempos[] = {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double bpm : tempos)
    {
        SCOPED_TRACE(bpm);
        WetDelay rig;
        rig.start();
        rig.setTempo(bpm);
        // 4096 frames outlast the crossfade of 1536 frames at this block size, so a length wrongly
        // taken from the bad tempo would be fully in effect when the impulse arrives.
        rig.settle(4096);
        const DelayTest::Stereo out = rig.impulse(22100);
        EXPECT_EQ(firstAbove(out.left, 0.5f), 22050);
        EXPECT_TRUE(std::isfinite(peak(out.left)));
    }
}
} // namespace
