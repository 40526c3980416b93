#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/VintageChorus.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;

namespace
{
constexpr float rate44 = 44100.0f;

struct Chorus : Rig<VintageChorus>
{
    explicit Chorus(float sampleRate = rate44) : Rig<VintageChorus>(sampleRate, 512) {}

    /** Runs one sample at a time so each sample's sweep can be read. */
    void runTracked(std::vector<float>& left, std::vector<float>& right, std::vector<float>& sweep)
    {
        sweep.resize(left.size());
        std::vector<float> l(1), r(1);
        for (size_t n = 0; n < left.size(); ++n)
        {
            l[0] = left[n];
            r[0] = right[n];
            run(l, r);
            left[n] = l[0];
            right[n] = r[0];
            sweep[n] = effect.getSweep();
        }
    }
};

/** Group delay at low frequencies of the filters in front of the line: two one-poles, the sum of
    the second stage's new and previous output, and the state-variable low-pass. */
double lineFilterDelay(double k)
{
    return 3.0 * (1.0 - k) / k + 0.5;
}

TEST(VintageChorus, DefaultsSweepTheTapOverItsRange)
{
    Chorus chorus;
    EXPECT_NEAR(chorus.effect.getDepthSamples(), 108.045, 1e-3);
    EXPECT_NEAR(chorus.effect.getBaseDelaySamples(), 77.175, 1e-4);
    EXPECT_NEAR(chorus.effect.getDryGain(), 0.855, 1e-6);
    EXPECT_NEAR(chorus.effect.getWetGain(), 0.10875, 1e-6);
    EXPECT_EQ(chorus.effect.getDelayLength(), 529);
    EXPECT_EQ(chorus.effect.getParameterCount(0), 3); // "Feedback" stays hidden
    EXPECT_EQ(chorus.effect.getParameterCount(1), 4);

    // Two cycles at 1.8 Hz; the smoothing rounds the sweep's corners by a sample or so.
    std::vector<float> left(49000, 0.0f), right(49000, 0.0f), sweep;
    chorus.runTracked(left, right, sweep);
    const auto [lo, hi] = std::minmax_element(sweep.begin() + 24500, sweep.end());
    const double shortest = 108.045 * *lo + 77.175, longest = 108.045 * *hi + 77.175;
    EXPECT_GE(shortest, 77.17);
    EXPECT_LT(shortest, 79.2);
    EXPECT_LE(longest, 185.23);
    EXPECT_GT(longest, 183.2);
}

TEST(VintageChorus, DepthZeroHoldsTheTapAtTheBaseDelayPlusTwoSamples)
{
    // A click on the left only: the right output is the wet signal alone. Its centroid is the
    // 1.75 ms base delay, the two samples of the read geometry and the line filters' delay.
    Chorus chorus;
    chorus.set(VintageChorus::depth, 0.0f);
    chorus.reprepare();
    const double k = chorus.effect.getFilterCoefficient();
    for (int click = 0; click < 10; ++click)
    {
        std::vector<float> left(600, 0.0f), right(600, 0.0f);
        left[0] = 1.0f;
        chorus.run(left, right);
        double sum = 0.0, moment = 0.0;
        for (size_t n = 0; n < right.size(); ++n)
        {
            sum += right[n];
            moment += double(n) * right[n];
        }
        EXPECT_NEAR(moment / sum, 77.175 + 2.0 + lineFilterDelay(k), 0.01) << click;
    }
}

TEST(VintageChorus, GainsFollowMixAndFeedbackFromTheFirstBlock)
{
    // Opposite inputs cancel in the line, so the outputs are the dry gain alone; a steady level
    // on both sides reaches the line at gain 2 and the cubic read doubles it again, so the wet
    // part is wet gain × 8 × (0.455 + 0.045 × sweep).
    struct Case
    {
        float mix, feedback;
        double dry, wet;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0.855, 0.10875},
        {1.0f, 0.0f, 0.71, 0.2175},
        {1.0f, 1.0f, 0.71, 0.2175 * 0.56},
        {0.25f, 0.5f, 0.9275, 0.2175 * (1.0 - 0.33) * 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mix);
        SCOPED_TRACE(c.feedback);
        Chorus chorus;
        chorus.set(VintageChorus::mix, c.mix);
        chorus.set(VintageChorus::feedback, c.feedback);
        chorus.reprepare();
        EXPECT_NEAR(chorus.effect.getFeedbackGain(), 0.44 * (2.0 * c.feedback - c.feedback * c.feedback),
                    1e-6);

        std::vector<float> left = TestSupport::Dsp::noise(2048, 3), right = left;
        for (float& s : right)
            s = -s;
        const std::vector<float> in = left;
        chorus.run(left, right);
        for (size_t n = 0; n < in.size(); ++n)
            ASSERT_NEAR(left[n], c.dry * in[n], 1e-6) << n;

        if (c.feedback > 0.0f) continue; // the steady level recirculates
        std::vector<float> steadyL(8000, 0.25f), steadyR(8000, 0.25f), sweep;
        chorus.runTracked(steadyL, steadyR, sweep);
        for (size_t n = 2000; n < steadyL.size(); n += 101)
        {
            const double wet = c.wet * 8.0 * 0.25 * (0.455 + 0.045 * sweep[n]);
            ASSERT_NEAR(steadyL[n], c.dry * 0.25 + wet, 2e-5) << n;
            ASSERT_EQ(steadyL[n], steadyR[n]);
        }
    }
}

TEST(VintageChorus, MixZeroPassesTheInputExactly)
{
    Chorus chorus;
    chorus.set(VintageChorus::mix, 0.0f);
    chorus.reprepare();
    const std::vector<float> inL = TestSupport::Dsp::noise(8192, 7), inR = TestSupport::Dsp::noise(8192, 8);
    std::vector<float> left = inL, right = inR;
    chorus.run(left, right);
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
}

TEST(VintageChorus, MixGlidesWhileRateActsAtOnce)
{
    Chorus chorus;
    std::vector<float> left(512, 0.5f), right(512, -0.5f);
    chorus.run(left, right);
    chorus.set(VintageChorus::mix, 1.0f);
    left.assign(22050, 0.5f);
    right.assign(22050, -0.5f);
    chorus.run(left, right);
    EXPECT_GT(left[0], 0.5f * 0.72f); // still near 0.855 × 0.5
    EXPECT_NEAR(left.back(), 0.5f * 0.71f, 1e-5);

    // Rate is not ramped: at 0.4 Hz for 1000 samples, then 3.2 Hz, the sweep turns (the
    // phase passes 1) after (1 − 1000 × 0.8 / 44100) / (6.4 / 44100) = 6766 more samples.
    chorus.set(VintageChorus::rate, 0.0f);
    chorus.reprepare();
    std::vector<float> l(1000, 0.0f), r(1000, 0.0f);
    chorus.run(l, r);
    chorus.set(VintageChorus::rate, 1.0f);
    size_t turned = 0;
    l.assign(1, 0.0f);
    r.assign(1, 0.0f);
    size_t size = 0;
    while (turned < 20000 &&
           *static_cast<const float*>(chorus.effect.getProperty(fourCharCode("lfo "), &size)) == 0.0f)
    {
        chorus.run(l, r);
        ++turned;
    }
    EXPECT_NEAR(double(turned), 6766.0, 2.0);
}

TEST(VintageChorus, LfoIndicatorMarksTheFallingHalf)
{
    // 0.4 Hz: 110250 samples a cycle; the phase passes 1 half-way.
    Chorus chorus;
    chorus.set(VintageChorus::rate, 0.0f);
    chorus.reprepare();
    const uint32_t lfo = fourCharCode("lfo ");
    size_t size = 0;
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    for (int block = 0; block < 215; ++block) // just under one cycle
    {
        chorus.run(l, r);
        const float* on = static_cast<const float*>(chorus.effect.getProperty(lfo, &size));
        ASSERT_NE(on, nullptr);
        EXPECT_EQ(size, sizeof(float));
        EXPECT_EQ(*on, block < 107 ? 0.0f : 1.0f) << block;
    }
    EXPECT_EQ(chorus.effect.getProperty(fourCharCode("lfo?"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(VintageChorus, LineFilterFollowsTheSampleRate)
{
    struct Case
    {
        float rate;
        double coefficient;
        int32_t length;
    };
    const Case cases[] = {
        {44100.0f, 0.672, 529}, {48000.0f, 0.637, 576}, {88200.0f, 0.406, 1058}, {96000.0f, 0.376, 1152}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Chorus chorus(c.rate);
        EXPECT_NEAR(chorus.effect.getFilterCoefficient(), c.coefficient, 5e-4);
        EXPECT_EQ(chorus.effect.getDelayLength(), c.length);
    }
}

TEST(VintageChorus, SilentInputKeepsTheSweepInTimeAndParameterChangesStillRender)
{
    Chorus chorus;
    std::vector<float> l(512, 0.3f), r(512, 0.3f);
    chorus.run(l, r);
    int64_t flags = 0;
    int silentBlocks = 0;
    for (int block = 0; block < 40; ++block)
    {
        std::vector<float> sl(512, 0.0f), sr(512, 0.0f);
        flags = chorus.run(sl, sr, false, vqDSP::flagInputSilent);
        if ((flags & vqDSP::flagOutputSilent) != 0) ++silentBlocks;
    }
    EXPECT_GT(silentBlocks, 20);

    // Silent and untouched...
    std::vector<float> sl(512, 9.0f), sr(512, 9.0f);
    flags = chorus.run(sl, sr, false, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(sl[0], 9.0f);
    // ...until a parameter moves: that block renders.
    chorus.set(VintageChorus::mix, 0.0f);
    flags = chorus.run(sl, sr, false, vqDSP::flagInputSilent);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_NE(sl[100], 9.0f);
}
} // namespace
