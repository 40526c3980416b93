#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/VolumeMods.h"
#include "dsp/foundation/Random.h"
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

/** Volume modulation at 44.1 kHz, with a seeded generator and the settings applied through a
    prepare, so that nothing glides. */
struct Mods : Rig<VolumeMods>
{
    struct Setting
    {
        VolumeMods::Parameter index;
        float value;
    };

    explicit Mods(std::initializer_list<Setting> settings, uint32_t seed = 3) : Rig<VolumeMods>(rate44, 512)
    {
        seedRandomForThisThread(seed);
        for (const Setting& s : settings)
            set(s.index, s.value);
        reprepare();
    }

    /** The gains of both channels: a steady 1 through the effect. */
    void gains(size_t frames, std::vector<float>& left, std::vector<float>& right)
    {
        left.assign(frames, 1.0f);
        right.assign(frames, 1.0f);
        run(left, right);
    }
};

/** One drop-out as the state shows it: where it started and how long each side stays down. */
struct DropOut
{
    size_t start;
    int32_t left, right;
    size_t gapBefore;
};

/** Runs sample by sample until count drop-outs have begun (or the time runs out). */
std::vector<DropOut> collectDropOuts(Mods& mods, size_t count, size_t limit)
{
    std::vector<DropOut> drops;
    std::vector<float> l(1, 1.0f), r(1, 1.0f);
    int32_t previousLeft = 0, previousRight = 0;
    size_t openFor = 0;
    for (size_t n = 0; n < limit && drops.size() < count; ++n)
    {
        l[0] = r[0] = 1.0f;
        mods.run(l, r);
        const int32_t left = mods.effect.getDropCount(0), right = mods.effect.getDropCount(1);
        const bool startLeft = previousLeft == 0 && left > 0, startRight = previousRight == 0 && right > 0;
        if (startLeft || startRight)
        {
            // The count shows what is left after this sample: one less than the length.
            drops.push_back({n, startLeft ? left + 1 : -1, startRight ? right + 1 : -1, openFor});
            openFor = 0;
        }
        else if (left == 0 && right == 0)
        {
            ++openFor;
        }
        previousLeft = left;
        previousRight = right;
    }
    return drops;
}

TEST(VolumeMods, DefaultsPassTheInputExactly)
{
    Rig<VolumeMods> mods(rate44, 512);
    const std::vector<float> inL = TestSupport::Dsp::noise(44100, 1), inR = TestSupport::Dsp::noise(44100, 2);
    std::vector<float> left = inL, right = inR;
    mods.run(left, right);
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
}

TEST(VolumeMods, FullDepthGainIsTheProductOfBothWavesAndClosesAtEitherBottom)
{
    // 10 Hz and 1 Hz, no drift, no vary: both channels alike; the gain closes completely once
    // every fast cycle, and for a stretch of samples while the slow wave sits in its trough.
    Mods mods({{VolumeMods::depth, 1.0f},
               {VolumeMods::vary, 0.0f},
               {VolumeMods::slowDrift, 0.0f},
               {VolumeMods::fastDrift, 0.0f}});
    std::vector<float> left, right;
    mods.gains(2 * 44100, left, right);
    EXPECT_EQ(left, right);
    EXPECT_LE(SweepTest::peak(left), 1.001);
    EXPECT_GT(SweepTest::peak(left), 0.99);
    for (size_t start = 0; start + 4410 <= left.size(); start += 4410)
        EXPECT_EQ(*std::min_element(left.begin() + long(start), left.begin() + long(start + 4410)), 0.0f)
            << start;
    // The slow wave starts at its top and reaches its trough a little before half a second.
    size_t longestClosed = 0, run = 0;
    for (size_t n = 20000; n < 24000; ++n)
    {
        run = left[n] == 0.0f ? run + 1 : 0;
        longestClosed = std::max(longestClosed, run);
    }
    EXPECT_GT(longestClosed, 20u);
}

TEST(VolumeMods, StereoRunsTheRightWavesHalfACycleAway)
{
    // Fast wave only (balance 0): 10 Hz, 4410 samples a cycle.
    Mods mods({{VolumeMods::depth, 1.0f},
               {VolumeMods::vary, 0.0f},
               {VolumeMods::fastSlowBalance, 0.0f},
               {VolumeMods::fastDrift, 0.0f},
               {VolumeMods::stereo, 1.0f}});
    std::vector<float> left, right;
    mods.gains(44100, left, right);
    double shifted = 0.0, aligned = 0.0;
    for (size_t n = 0; n + 2205 < left.size(); ++n)
    {
        shifted = std::max(shifted, std::fabs(double(right[n]) - left[n + 2205]));
        aligned = std::max(aligned, std::fabs(double(right[n]) - left[n]));
    }
    EXPECT_LT(shifted, 2e-3);
    EXPECT_GT(aligned, 0.9);
}

TEST(VolumeMods, DropOutsFollowTheirSetting)
{
    struct Case
    {
        float setting;
        size_t draws;
        double shortest, longest, gapShortest, gapLongest; // seconds
    };
    const Case cases[] = {
        {1.0f, 150, 0.005, 0.105, 0.05, 0.25},
        {0.5f, 60, 0.0025, 0.0525, 0.3, 1.15},
        {0.0f, 0, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        Mods mods({{VolumeMods::depth, 1.0f}, {VolumeMods::dropOuts, c.setting}});
        const std::vector<DropOut> drops = collectDropOuts(mods, c.draws, size_t(120 * rate44));
        if (c.draws == 0)
        {
            EXPECT_TRUE(drops.empty());
            continue;
        }
        ASSERT_EQ(drops.size(), c.draws);
        int32_t shortest = INT32_MAX, longest = 0;
        size_t gapShortest = SIZE_MAX, gapLongest = 0;
        for (size_t i = 0; i < drops.size(); ++i)
        {
            ASSERT_EQ(drops[i].left, drops[i].right) << i; // at 50 % or less, together
            shortest = std::min(shortest, drops[i].left);
            longest = std::max(longest, drops[i].left);
            if (i == 0) continue; // the first one comes on the first sample
            gapShortest = std::min(gapShortest, drops[i].gapBefore);
            gapLongest = std::max(gapLongest, drops[i].gapBefore);
        }
        EXPECT_EQ(drops[0].start, 0u);
        const double span = c.longest - c.shortest, gapSpan = c.gapLongest - c.gapShortest;
        EXPECT_GE(shortest, int32_t(c.shortest * rate44));
        EXPECT_LT(shortest, (c.shortest + 0.1 * span) * rate44);
        EXPECT_LE(longest, int32_t(c.longest * rate44) + 1);
        EXPECT_GT(longest, (c.longest - 0.1 * span) * rate44);
        EXPECT_GE(double(gapShortest), c.gapShortest * rate44 - 2.0);
        EXPECT_LT(double(gapShortest), (c.gapShortest + 0.15 * gapSpan) * rate44);
        EXPECT_LE(double(gapLongest), c.gapLongest * rate44 + 2.0);
        EXPECT_GT(double(gapLongest), (c.gapLongest - 0.15 * gapSpan) * rate44);
    }
}

TEST(VolumeMods, FullStereoDrawsEachSideItsOwnDropOutLength)
{
    Mods mods({{VolumeMods::depth, 1.0f}, {VolumeMods::dropOuts, 1.0f}, {VolumeMods::stereo, 1.0f}});
    const std::vector<DropOut> drops = collectDropOuts(mods, 50, size_t(60 * rate44));
    ASSERT_EQ(drops.size(), 50u);
    int differing = 0;
    for (const DropOut& d : drops)
    {
        ASSERT_GT(d.left, 0); // both sides start on the same sample
        ASSERT_GT(d.right, 0);
        differing += d.left != d.right ? 1 : 0;
    }
    EXPECT_GT(differing, 45);
}

TEST(VolumeMods, DropOutsPullTheLevelDownThroughATwentyHertzGlide)
{
    Mods mods({{VolumeMods::depth, 1.0f}, {VolumeMods::dropOuts, 1.0f}, {VolumeMods::vary, 0.0f}});
    std::vector<float> l(1), r(1);
    float lowest = 1.0f;
    for (size_t n = 0; n < 4000; ++n)
    {
        l[0] = r[0] = 1.0f;
        mods.run(l, r);
        lowest = std::min(lowest, mods.effect.getDropGain(0));
        ASSERT_GE(mods.effect.getDropGain(0), 0.0f);
    }
    // The first drop-out starts at once and lasts at least 5 ms: the gain falls well below 1.
    EXPECT_LT(lowest, 0.6f);
}

TEST(VolumeMods, FastDriftStaysWithinItsOctaves)
{
    Mods mods({{VolumeMods::depth, 1.0f}, {VolumeMods::fastDrift, 1.0f}});
    double lo = 1e9, hi = 0.0;
    std::vector<float> l(32, 1.0f), r(32, 1.0f);
    for (int block = 0; block < 10 * 44100 / 32; ++block)
    {
        mods.run(l, r);
        lo = std::min(lo, double(mods.effect.getFastRateInUse()));
        hi = std::max(hi, double(mods.effect.getFastRateInUse()));
    }
    const float setting = 4.0f + 26.0f * 0.2307f; // 10 Hz
    EXPECT_GE(lo, setting / std::exp2(1.6) * 0.999);
    EXPECT_LE(hi, setting * std::exp2(1.6) * 1.001);
    EXPECT_GT(std::log2(hi / lo), 0.5);
}

TEST(VolumeMods, SilentTailLeavesTheOutputsAlone)
{
    Mods mods({{VolumeMods::depth, 0.7f}});
    mods.idle(512); // sound (of silence) not flagged: the tail starts from here
    int64_t flags = 0;
    size_t rendered = 0;
    for (int block = 0; block < 40 && (flags & vqDSP::flagOutputSilent) == 0; ++block)
    {
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        flags = mods.run(l, r, false, vqDSP::flagInputSilent);
        if ((flags & vqDSP::flagOutputSilent) == 0) rendered += 512;
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_GE(double(rendered), 0.2 * rate44);
    EXPECT_LT(double(rendered), 0.2 * rate44 + 1024);
    std::vector<float> l(512, 5.0f), r(512, 5.0f);
    mods.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_EQ(l[0], 5.0f);
}
} // namespace
