// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/EconomyReverb.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
using EconomyRig = Rig<EconomyReverb>;
} // namespace

// Pins the sample counts that the layout arrives at for 44100 Hz with default parameters, so a
// changed constant or rounding shows up as a wrong integer.
TEST(EconomyReverb, LayoutAtFullSizeAnd44100Hz)
{
    EconomyRig rig(44100.0f, 512);
    rig.prepare();
    const int32_t segments[6] = {269, 408, 528, 675, 1155, 1580};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(rig.effect.getSegment(k), segments[k]) << k;
    EXPECT_EQ(rig.effect.getSegment(6), 1); // no pre-delay: one sample
    const int32_t network[6] = {8731, 6898, 5449, 4305, 3099, 2448};
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_EQ(rig.effect.getNetworkDelay(k), network[k]) << k;

    // Setting the parameter alone leaves a rebuild pending, so prepare runs again before the
    // shorter delay is read: 3969 samples are 0.09 s, against 8731 at the default size.
    rig.set(EconomyReverb::size, 0.0f);
    rig.prepare();
    EXPECT_EQ(rig.effect.getNetworkDelay(0), 3969);
}

TEST(EconomyReverb, TimeZeroStopsTheNetworkFeedback)
{
    struct Case
    {
        float time, g, gA, gB;
    };
    // In the three rows the second allpass gain stays 0.05 below the first, and neither is zero at
    // time 0, which is why the allpasses still ring once the network feedback has stopped.
    const Case cases[] = {
        {0.0f, 0.0f, 0.35f, 0.3f}, {0.5f, 0.7135f, 0.7579f, 0.7079f}, {1.0f, 0.9179f, 0.8278f, 0.7778f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        EconomyRig rig(44100.0f, 512);
        rig.set(EconomyReverb::revTime, c.time);
        rig.prepare();
        EXPECT_NEAR(rig.effect.getFeedback(), c.g, 1e-4);
        EXPECT_NEAR(rig.effect.getAllpassA(), c.gA, 1e-4);
        EXPECT_NEAR(rig.effect.getAllpassB(), c.gB, 1e-4);
    }

    // Without feedback nothing returns through the network: once the line A output and the longest
    // network delay have passed, an impulse leaves only the allpasses' own decay, which falls away.
    EconomyRig rig(44100.0f, 512);
    rig.set(EconomyReverb::revTime, 0.0f);
    rig.set(EconomyReverb::mix, 1.0f);
    rig.prepare();
    const auto out = rig.impulse(44100);
    // 4615 is the sum of the six segments (269 + 408 + 528 + 675 + 1155 + 1580), 8731 the longest
    // network delay and 2000 some slack, 15346 samples in all.
    const size_t pastNetwork = 4615 + 8731 + 2000;
    EXPECT_GT(peak(out.left, 0, pastNetwork), 1e-3);
    // Another 8731 samples are left for the allpasses to die away, so near silence is asked for
    // from sample 24077 on.
    EXPECT_LT(peak(out.left, pastNetwork + 8731), 1e-4);
}

TEST(EconomyReverb, MixAndWidthGains)
{
    struct Case
    {
        float mix, width, dry, wet;
    };
    // The rows fit dry = 1 − mix² and wet = mix · (0.37 − 0.1 · width): mix 0.5 and width 0.5 give
    // 1 − 0.25 = 0.75 and 0.5 · 0.32 = 0.16.
    const Case cases[] = {
        {0.0f, 0.5f, 1.0f, 0.0f},  {0.5f, 0.5f, 0.75f, 0.5f * 0.32f}, {1.0f, 0.5f, 0.0f, 0.32f},
        {1.0f, 0.0f, 0.0f, 0.37f}, {1.0f, 1.0f, 0.0f, 0.27f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mix << " / " << c.width);
        EconomyRig rig(44100.0f, 512);
        rig.set(EconomyReverb::mix, c.mix);
        rig.set(EconomyReverb::width, c.width);
        EXPECT_NEAR(rig.effect.getDryTarget(), c.dry, 1e-6);
        EXPECT_NEAR(rig.effect.getWetTarget(), c.wet, 1e-6);
    }
    EconomyRig rig(44100.0f, 512);
    rig.set(EconomyReverb::mix, 0.0f);
    rig.prepare();
    const std::vector<float> in = TestSupport::Dsp::noise(3000, 1, 0.5f);
    // Exact equality, not a tolerance: at mix 0 the input must come through at unit gain with
    // nothing added.
    EXPECT_EQ(rig.render(in, in).left, in);
}

TEST(EconomyReverb, SizeAndPreDelayChangesMuteTheWetSignalForTheirTimes)
{
    struct Case
    {
        const char* name;
        int64_t index;
        float value;
        int32_t mute;
    };
    // The mute lengths are in samples at 44100 Hz: 22050 is 0.5 s for a size change, 8820 is 0.2 s
    // for a pre-delay change.
    const Case cases[] = {{"Size", EconomyReverb::size, 0.5f, 22050},
                          {"Pre-Delay", EconomyReverb::preDelay, 0.5f, 8820}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EconomyRig rig(44100.0f, 512);
        rig.set(EconomyReverb::mix, 1.0f);
        rig.prepare();
        std::vector<float> l = TestSupport::Dsp::noise(44100, 2, 0.5f), r = l;
        rig.run(l, r);
        const float wetBefore = rig.effect.getCurrentWet();
        rig.set(c.index, c.value);
        EXPECT_TRUE(rig.effect.isRebuildPending());
        EXPECT_EQ(rig.effect.getMuteCountdown(), c.mute);
        // A tiny change is not a change.
        EconomyRig other(44100.0f, 512);
        other.prepare();
        // A rebuild mutes the wet signal for a fifth of a second or more, so a step of 0.0005 must
        // not start one.
        other.set(c.index, other.effect.getParameter(c.index) - 0.0005f);
        EXPECT_FALSE(other.effect.isRebuildPending());

        // The wet level falls, the layout is rebuilt, and the level stays down until the countdown
        // has run, then comes back.
        std::vector<float> block = TestSupport::Dsp::noise(512, 3, 0.5f), blockR = block;
        int32_t processed = 0;
        while (rig.effect.getMuteCountdown() > 0)
        {
            rig.run(block, blockR);
            processed += 512;
            // The first half of the mute is left for the fade down. Once the countdown reaches
            // zero the level may rise again within that block, so it is no longer checked.
            if (processed > c.mute / 2 && rig.effect.getMuteCountdown() > 0)
            {
                EXPECT_LT(rig.effect.getCurrentWet(), 0.01f);
            }
        }
        EXPECT_FALSE(rig.effect.isRebuildPending());
        EXPECT_GE(processed, c.mute);
        // The countdown ends inside a block, so the total overshoots by less than one block: 22050
        // takes 44 blocks (22528 samples) and 8820 takes 18 (9216 samples).
        EXPECT_LT(processed, c.mute + 512);
        for (int i = 0; i < 200; ++i)
            rig.run(block, blockR);
        EXPECT_NEAR(rig.effect.getCurrentWet(), wetBefore, 1e-4);
    }
    EconomyRig rig(44100.0f, 512);
    rig.set(EconomyReverb::preDelay, 0.5f);
    rig.prepare();
    // 250 · 0.25 ms = 62.5 ms: 2756 samples, plus one.
    EXPECT_EQ(rig.effect.getSegment(6), 2757);
}

TEST(EconomyReverb, SilentSpentReverbStillRebuildsWithBitOneSet)
{
    EconomyRig rig(44100.0f, 512);
    rig.prepare();
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    int64_t word = 0;
    // Silent blocks are fed until the tail has run out and the output flag appears. The limit of
    // 400 blocks makes an endless tail fail the assertion below instead of hanging the test.
    for (int block = 0; block < 400 && (word & vqDSP::flagOutputSilent) == 0; ++block)
        word = rig.run(l, r, vqDSP::flagInputSilent);
    ASSERT_NE(word & vqDSP::flagOutputSilent, 0);
    rig.set(EconomyReverb::size, 0.2f);
    // The 7 is a marker: if it is still there afterwards, the block returned without writing its
    // output.
    std::vector<float> outL(512, 7.0f), outR(512, 7.0f);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {outL.data(), outR.data()};
    word = vqDSP::flagInputSilent;
    rig.effect.process(in, out, 512, &word, 0);
    EXPECT_NE(outL[0], 7.0f);
    EXPECT_NE(word & vqDSP::flagOutputSilent, 0);
}

TEST(EconomyReverb, WidthZeroGivesBothChannelsTheSameWetSignal)
{
    auto render = [](float widthValue)
    {
        EconomyRig rig(44100.0f, 512);
        rig.set(EconomyReverb::mix, 1.0f);
        rig.set(EconomyReverb::width, widthValue);
        rig.prepare();
        const std::vector<float> in = TestSupport::Dsp::noise(20000, 8, 0.5f);
        return rig.render(in, in);
    };
    const auto narrow = render(0.0f);
    double difference = 0.0;
    for (size_t i = 0; i < narrow.left.size(); ++i)
        difference = std::max(difference, double(std::fabs(narrow.left[i] - narrow.right[i])));
    EXPECT_LT(difference, 1e-6);
    // Two silent channels would also match, so the wet signal has to be shown to be present.
    EXPECT_GT(peak(narrow.left, 10000), 1e-3);

    const auto wide = render(1.0f);
    EXPECT_GT(peak(wide.left), 1e-3);
    double wideDifference = 0.0;
    for (size_t i = 0; i < wide.left.size(); ++i)
        wideDifference = std::max(wideDifference, double(std::fabs(wide.left[i] - wide.right[i])));
    EXPECT_GT(wideDifference, 1e-3);
}

TEST(EconomyReverb, AMissingChannelOrNegativeOffsetLeavesEverythingUntouched)
{
    EconomyRig rig(44100.0f, 64);
    rig.set(EconomyReverb::mix, 1.0f);
    rig.prepare();
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    // The buffers serve as input and output at mix 1, so a frame processed despite the null
    // channel or the offset of −1 would lose its 0.5.
    float* halfIn[2] = {left.data(), nullptr};
    float* both[2] = {left.data(), right.data()};
    int64_t word = 0;
    EXPECT_EQ(rig.effect.process(halfIn, both, 64, &word, 0), 0);
    EXPECT_EQ(rig.effect.process(both, halfIn, 64, &word, 0), 0);
    EXPECT_EQ(rig.effect.process(both, both, 32, &word, -1), 0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ(left[i], 0.5f) << i;
        ASSERT_EQ(right[i], 0.5f) << i;
    }
}

TEST(EconomyReverb, StoredValuesOutsideTheRangeAreHeldAndTheOutputStaysFinite)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), 5.0f, -3.0f,
                         std::numeric_limits<float>::infinity()};
    for (int64_t p = 0; p < EconomyReverb::parameterCount; ++p)
        for (float x : bad)
        {
            SCOPED_TRACE(::testing::Message() << p << ' ' << x);
            EconomyRig rig(48000.0f, 256);
            rig.prepare();
            rig.set(p, x);
            // Clamps to 0..1. NaN fails both comparisons and becomes 0, while 5 and infinity
            // become 1 and −3 becomes 0.
            const float held = x > 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f);
            EXPECT_EQ(rig.effect.getParameter(p), held);
            rig.set(p, x);
            rig.prepare(); // the layout rebuilt from the held value
            const DelayTest::Stereo out = rig.impulse(48000);
            for (size_t i = 0; i < out.left.size(); ++i)
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        }
}
