#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/VintageFlanger.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using TestSupport::Dsp::impulse;
using TestSupport::Dsp::noise;

namespace
{
constexpr float sampleRate = 48000.0f;

/** The flanger as the engine builds it (extended feedback) or with the plain law. */
struct FlangerRig : SweepTest::Rig<VintageFlanger>
{
    explicit FlangerRig(bool extended = true) : Rig(sampleRate, 512, 120.0, extended) {}
};

TEST(VintageFlanger, MixZeroIsTheInputExactly)
{
    FlangerRig rig;
    rig.set(VintageFlanger::mix, 0.0f);
    rig.set(VintageFlanger::feedback, 1.0f);
    rig.reprepare();
    std::vector<float> left = noise(48000, 5), right = noise(48000, 6);
    const std::vector<float> inLeft = left, inRight = right;
    rig.run(left, right);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);
}

TEST(VintageFlanger, DepthSetsTheSweptDelayRange)
{
    struct Case
    {
        float depth;
        double shortestMs;
        double longestMs;
    };
    const Case cases[] = {{1.0f, 0.1, 6.85}, {0.0f, 0.8, 0.85}, {0.5f, 0.275, 5.35}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        FlangerRig rig;
        rig.set(VintageFlanger::rate, 0.0f); // one triangle in 62.5 s: the glide barely lags it
        rig.set(VintageFlanger::depth, c.depth);
        rig.reprepare();
        double shortest = 1e9, longest = 0.0;
        for (int block = 0; block < int(63.0 * sampleRate / 512.0); ++block)
        {
            rig.idle(512);
            shortest = std::min(shortest, double(rig.effect.getDelaySamples()));
            longest = std::max(longest, double(rig.effect.getDelaySamples()));
        }
        EXPECT_NEAR(shortest / sampleRate * 1000.0, c.shortestMs, 0.002);
        EXPECT_NEAR(longest / sampleRate * 1000.0, c.longestMs, 0.01);
    }
}

TEST(VintageFlanger, HighFeedbackLowersTheInputGain)
{
    // At Depth 0 the first pass of an impulse arrives near 0.8 ms, long before the feedback's
    // first return: its two interpolation taps sum to the gain of the input into the line.
    struct Case
    {
        float feedback;
        double inputGain;
    };
    const Case cases[] = {{0.0f, 1.0}, {0.59f, 1.0}, {0.8f, 0.875}, {1.0f, 0.5}};
    for (bool extended : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "extended " << extended << " feedback " << c.feedback);
            FlangerRig rig(extended);
            rig.set(VintageFlanger::depth, 0.0f);
            rig.set(VintageFlanger::mix, 1.0f);
            rig.set(VintageFlanger::feedback, c.feedback);
            rig.reprepare();
            const std::vector<float> out = rig.runMono(impulse(60));
            double sum = 0.0;
            for (float s : out)
                sum += s;
            EXPECT_NEAR(sum, c.inputGain, 1e-5);
        }
}

TEST(VintageFlanger, FeedbackLawsAndTnzz)
{
    // Extended: 1.1·x up to 91 %, then 1 + 1.5·(x − 0.91); plain: x. "Tnzz" lowers only gains
    // above 0.85.
    struct Case
    {
        bool extended;
        float feedback;
        float gain;
        float tamed;
    };
    const Case cases[] = {
        {true, 1.0f, 1.135f, 0.85f}, {true, 0.91f, 1.001f, 0.85f}, {true, 0.8f, 0.88f, 0.85f},
        {true, 0.5f, 0.55f, 0.55f},  {false, 1.0f, 1.0f, 0.85f},   {false, 0.85f, 0.85f, 0.85f},
        {false, 0.3f, 0.3f, 0.3f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "extended " << c.extended << " feedback " << c.feedback);
        FlangerRig rig(c.extended);
        rig.set(VintageFlanger::feedback, c.feedback);
        EXPECT_NEAR(rig.effect.getFeedbackGain(), c.gain, 1e-5);
        EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
        EXPECT_NEAR(rig.effect.getFeedbackGain(), c.tamed, 1e-6);
    }
    FlangerRig rig;
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("TNZZ"), 0, nullptr));
}

TEST(VintageFlanger, ExtendedFullFeedbackStaysBounded)
{
    // A loop gain of 1.135 around the band-pass: the one-sided limit and the DC blocker hold it
    // on ten seconds of full-scale noise, at every Headroom.
    for (float headroom : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(headroom);
        FlangerRig rig;
        rig.set(VintageFlanger::feedback, 1.0f);
        rig.set(VintageFlanger::headroom, headroom);
        rig.set(VintageFlanger::mix, 1.0f);
        rig.set(VintageFlanger::rate, 0.8f);
        rig.reprepare();
        std::vector<float> left = noise(480000, 8), right = noise(480000, 9);
        rig.run(left, right);
        const double p = std::max(SweepTest::peak(left), SweepTest::peak(right));
        EXPECT_LT(p, 4.0);
        EXPECT_LT(SweepTest::rms(left.data() + 432000, 48000),
                  1.5 * SweepTest::rms(left.data() + 48000, 48000));
    }
}

TEST(VintageFlanger, SpentTailLeavesTheOutputsAndMovesTheLfo)
{
    FlangerRig rig;
    rig.set(VintageFlanger::rate, 1.0f);
    rig.reprepare();
    rig.idle(512);
    int64_t flags = 0;
    for (int block = 0; block < 40 && (flags & vqDSP::flagOutputSilent) == 0; ++block)
    {
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        flags = rig.run(l, r, false, vqDSP::flagInputSilent);
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    const float delay = rig.effect.getDelaySamples();
    std::vector<float> l(512, 3.0f), r(512, 3.0f);
    rig.set(VintageFlanger::mix, 0.2f); // a parameter change does not force processing here
    flags = rig.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(l[0], 3.0f);
    EXPECT_NE(rig.effect.getDelaySamples(), delay); // the sweep went on, to its unglided value
}
} // namespace
