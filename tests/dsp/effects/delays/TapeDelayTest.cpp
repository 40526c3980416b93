/*
 * Checks the tape delay's echo time, the feedback each playback head receives, and its behaviour
 * with a stopped tape, an unusable tempo or a switch to synced times. Echo time is measured on
 * rendered impulses, as the difference between two head positions. Feedback and distance are read
 * from the effect's own targets after parameter writes, with no audio rendered. Heads are numbered
 * from 1 to 4, and a head's feedback value of 0.5 stands for no feedback, 0 for -100 % and 1 for
 * +100 %.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using TD = TapeDelay;

namespace
{
/** The index of the largest magnitude in [from, to). */
size_t loudest(const std::vector<float>& x, size_t from, size_t to)
{
    // An empty range gives back from itself, and of several equal peaks the earliest wins.
    size_t best = from;
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}

TEST(TapeDelay, DefaultEchoLandsAtTheHeadDistance)
{
    struct Case
    {
        float rate;
        float tapeRate;
        size_t echo; // (0.2509375 · tape rate − 2) / (tape rate / rate)
    };
    // At 44100 Hz this is 11066.3 - 2, cut to 11064. At 96000 Hz the tape runs at half the rate,
    // so 12045 - 2 = 12043 tape samples last 24086 output samples.
    for (const Case& c : {Case{44100.0f, 44100.0f, 11064}, Case{96000.0f, 48000.0f, 24086}})
    {
        SCOPED_TRACE(c.rate);
        // The echo's front, where it first reaches half its peak, for the head at a share of
        // the distance. The tape's filters delay both alike, so the difference between the
        // full distance and the head right behind the record head (one tape sample, that is
        // rate / tape rate output samples) is the echo time.
        auto front = [&c](float share)
        {
            Rig<TD> rig(c.rate, 512);
            // Flutter and wow are turned off so that the head distance stands still, and a full
            // mix leaves only the echo to be measured.
            rig.set(TD::flutter, 0.0f);
            rig.set(TD::wow, 0.0f);
            rig.set(TD::mix, 1.0f);
            rig.set(TD::headIndex(4, TD::headDelay), share);
            // A value of 0.5 is zero feedback, so the impulse comes back once and no later echo
            // can be taken for the peak.
            rig.set(TD::headIndex(4, TD::headFeedback), 0.5f);
            rig.prepare();
            EXPECT_EQ(rig.effect.getTapeRate(), c.tapeRate);
            rig.settle(4096);
            // Half as long again as the expected echo time, which leaves room for the echo and for
            // the filters' delay.
            const DelayTest::Stereo out = rig.impulse(c.echo * 3 / 2, 0.5f, 0.5f);
            const size_t at = loudest(out.left, 0, out.left.size());
            return DelayTest::firstAbove(out.left, 0.5f * std::fabs(out.left[at]));
        };
        const double oneTapeSample = double(c.rate / c.tapeRate);
        EXPECT_NEAR(double(front(1.0f) - front(0.0f)) + oneTapeSample, double(c.echo), 4.0);
    }
}

TEST(TapeDelay, HeadFeedbackShares)
{
    struct Case
    {
        const char* name;
        float feedback;
        float heads[4];
        float expected[4];
    };
    // The expected values follow 0.7 · feedback · share / sum of the shares' sizes. Alternating
    // heads at full feedback give 0.7 · 1 / 4 = 0.175 each, with the sign of their share; the
    // single head gives 0.7 · 0.5 = 0.35.
    const Case cases[] = {
        {"default single head", 0.5f, {0.5f, 0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.35f}},
        {"alternating", 1.0f, {1.0f, 0.0f, 1.0f, 0.0f}, {0.175f, -0.175f, 0.175f, -0.175f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<TD> rig;
        rig.set(TD::feedback, c.feedback);
        for (int32_t n = 1; n <= 4; ++n)
            rig.set(TD::headIndex(n, TD::headFeedback), c.heads[n - 1]);
        rig.prepare();
        for (int32_t n = 1; n <= 4; ++n)
            EXPECT_NEAR(rig.effect.getHead(n).feedback.target, c.expected[n - 1], 1e-6f) << n;
    }
}

TEST(TapeDelay, TnzzLowersOnlyPositiveFeedbackAbove25Percent)
{
    Rig<TD> rig;
    rig.set(TD::headIndex(3, TD::headOn), 1.0f);
    rig.set(TD::headIndex(3, TD::headFeedback), 0.0f); // −100 %
    EXPECT_NEAR(rig.effect.getHead(3).feedback.target, -0.175f, 1e-6f);
    rig.set(TD::feedback, 1.0f);
    rig.set(TD::headIndex(3, TD::headFeedback), 0.25f); // −50 %
    rig.set(TD::feedback, 0.5f);
    const float negative = rig.effect.getHead(3).feedback.target;
    // Head 3 at -50 % and head 4 at its default of +100 % have sizes that add up to 1.5, so head 3
    // gets a third of 0.35 with a minus sign.
    EXPECT_NEAR(negative, -0.35f * 0.5f / 1.5f, 1e-6f);
    // With head 3 back at zero, head 4 has the whole 0.35 to itself, positive or negative.
    rig.set(TD::headIndex(3, TD::headFeedback), 0.5f);
    rig.set(TD::headIndex(4, TD::headFeedback), 1.0f);
    EXPECT_NEAR(rig.effect.getHead(4).feedback.target, 0.35f, 1e-6f);
    rig.set(TD::headIndex(4, TD::headFeedback), 0.0f);
    EXPECT_NEAR(rig.effect.getHead(4).feedback.target, -0.35f, 1e-6f);
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_NEAR(rig.effect.getHead(4).feedback.target, -0.35f, 1e-6f);
    rig.set(TD::headIndex(4, TD::headFeedback), 1.0f);
    // Sent again now that the share is positive: 0.35 comes down to 0.25, while the same command
    // left -0.35 as it was.
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_NEAR(rig.effect.getHead(4).feedback.target, 0.25f, 1e-6f);
}

TEST(TapeDelay, StoppedTapeWritesNothingAndNeverEndsItsTail)
{
    Rig<TD> rig(44100.0f, 512);
    rig.set(TD::speed, 0.0f);
    rig.set(TD::mix, 1.0f);
    rig.prepare();
    const std::vector<float> noise = TestSupport::Dsp::noise(44100, 4);
    DelayTest::Stereo out = rig.render(noise, noise);
    // Every head reads a blank, fixed spot: the wet signal stays at the high-passed constant 0.
    EXPECT_LT(DelayTest::peak(out.left), 1e-6);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    // The 800 blocks are about 9.3 seconds of flagged silence, and not one of them may report a
    // silent output.
    for (int block = 0; block < 800; ++block)
        EXPECT_EQ(rig.run(l, r, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0) << block;
}

TEST(TapeDelay, UnusableTempoKeepsTheLastDistance)
{
    Rig<TD> rig(44100.0f, 512, 120.0);
    rig.set(TD::sync, 1.0f);
    rig.prepare();
    const float good = rig.effect.getDistance();
    EXPECT_NEAR(good, 44100.0f * 0.5f * 2.0f / 3.0f - 3.0f, 1.0f); // "4T" at 120
    for (double bpm :
         {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(bpm);
        rig.setTempo(bpm);
        // Compared exactly, because the distance must be left alone and not worked out again to
        // something close.
        EXPECT_EQ(rig.effect.getDistance(), good);
    }
    rig.setTempo(1.0); // 4T at one beat per minute: halved until it fits the tape
    // A 4T at 1 bpm lasts 40 seconds. Halving gives 20, 10, 5 and then 2.5 seconds, the first
    // below the four-second bound. It also shows that a usable tempo still takes effect after the
    // bad ones.
    EXPECT_LT(rig.effect.getDistance(), 4.0f * 44100.0f);
}

TEST(TapeDelay, SyncSwapsOnlyThisInstancesTimeDescriptor)
{
    Rig<TD> a, b;
    TestSupport::Dsp::ObserverLog log;
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.set(TD::sync, 1.0f);
    // Only a was synced, so its time descriptor must have a different type from the one b still
    // uses.
    EXPECT_NE(a.effect.getParameterDescriptor(TD::time)->type,
              b.effect.getParameterDescriptor(TD::time)->type);
    EXPECT_EQ(a.effect.getParameterDescriptor(TD::time)->type->getTypeCode(), vqParameterType::codeString);
    bool told = false;
    for (const auto& n : log.notifications)
        told = told || (n.kind == vqObserver::kindDescriptor && n.index == TD::time);
    EXPECT_TRUE(told);
    size_t size = 0;
    a.set(TD::preset, 1.0f); // Space Echo
    // The pattern is fetched after the preset is chosen, so it holds that preset's values. Its 80
    // bytes are twenty four-byte floats, and the null check comes before p[1] is read.
    const float* p = static_cast<const float*>(a.effect.getProperty(TD::propertyPattern, &size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 80u);
    EXPECT_FLOAT_EQ(p[1], 0.362f);
}
} // namespace
