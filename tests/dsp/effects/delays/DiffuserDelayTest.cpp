#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/DiffuserDelay.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
float division(int index)
{
    return option(index, 17);
}

/** Wet only, no feedback, no damping: the first thing an impulse brings out is the diffusers'
    direct path, at each tap's length less the four diffusers' lengths. */
struct OpenDiffuser : Rig<DiffuserDelay>
{
    OpenDiffuser(int divisionIndex, double bpm, float diffusion) : Rig<DiffuserDelay>(44100.0f, 512, bpm)
    {
        set(DiffuserDelay::mix, 1.0f);
        set(DiffuserDelay::fdbk, 0.0f);
        set(DiffuserDelay::hiDamp, 1.0f);
        set(DiffuserDelay::delay, division(divisionIndex));
        set(DiffuserDelay::diffusion, diffusion);
        prepare();
    }

    /** Left and right onsets of an impulse. */
    std::pair<long, long> onsets(size_t length)
    {
        const DelayTest::Stereo out = impulse(length);
        return {firstAbove(out.left, 0.01f), firstAbove(out.right, 0.01f)};
    }
};

TEST(DiffuserDelay, TapsSitTheSpreadAboveAndBelowTheDivision)
{
    struct Case
    {
        const char* name;
        int division;
        double bpm;
        float diffusion;
        long difference; ///< left onset minus right onset
    };
    const Case cases[] = {
        {"Diffusion 0: equal times", 10, 120.0, 0.0f, 0},
        // 40 ms · 0.5625 = 992 frames either side.
        {"T + spread and T - spread", 10, 120.0, 0.75f, 2 * 992},
        // "1/64" at 240 bpm is 689 frames, less than the 1764-frame spread: the right tap
        // keeps T.
        {"T - spread below 0 keeps T", 0, 240.0, 1.0f, 1764},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenDiffuser rig(c.division, c.bpm, c.diffusion);
        const auto [left, right] = rig.onsets(30000);
        ASSERT_GE(right, 0);
        EXPECT_EQ(left - right, c.difference);
    }
    // With four one-frame diffusers the echo comes 4 frames before the division's length.
    OpenDiffuser plain(10, 120.0, 0.0f);
    EXPECT_EQ(plain.onsets(23000).first, 22050 - 4);
}

TEST(DiffuserDelay, LongDivisionsAreHalvedUntilTheyFitTheLine)
{
    struct Case
    {
        double bpm;
        long onset;
    };
    // "4/4": 4 s at 60 bpm fits the 6.01 s line with room for the spread; at 59 bpm it is
    // halved to about 2.03 s.
    const Case cases[] = {{60.0, 176400 - 4}, {59.0, 89694 - 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bpm);
        OpenDiffuser rig(16, c.bpm, 0.0f);
        EXPECT_EQ(rig.onsets(176500).first, c.onset);
    }
}

/** A diffuser full of circulating echoes. Without damping the loop keeps no state of its own
    beside the line (a damping low-pass would carry a trace of the old echoes through the
    switch, far below them but above silence). */
struct RingingDiffuser : Rig<DiffuserDelay>
{
    explicit RingingDiffuser(int divisionIndex = 7)
    {
        set(DiffuserDelay::mix, 1.0f);
        set(DiffuserDelay::fdbk, 0.9f);
        set(DiffuserDelay::hiDamp, 1.0f);
        set(DiffuserDelay::delay, division(divisionIndex));
        set(DiffuserDelay::diffusion, 0.0f);
        prepare();
    }

    /** Peak of the wet output over a stretch of noise then a stretch of silence. */
    double feed(size_t noiseFrames, size_t silentFrames)
    {
        std::vector<float> noise = TestSupport::Dsp::noise(noiseFrames, 5, 0.5f), noiseRight = noise;
        run(noise, noiseRight);
        return peak(impulse(silentFrames, 0.0f, 0.0f).left);
    }

    /** Peak of the output once the fade-out (1/32 s at 44.1 kHz) is over. */
    double afterFadeOut(size_t silentFrames)
    {
        const DelayTest::Stereo out = impulse(silentFrames, 0.0f, 0.0f);
        return std::max(peak(out.left, 1400), peak(out.right, 1400));
    }
};

TEST(DiffuserDelay, AChangeEmptiesTheLineSoNoEarlierEchoReturns)
{
    struct Case
    {
        const char* name;
        std::function<void(RingingDiffuser&)> change;
    };
    const Case cases[] = {
        {"Delay", [](RingingDiffuser& r) { r.set(DiffuserDelay::delay, division(8)); }},
        // The spread stays 0 frames, but the diffusers' lengths change.
        {"Diffusion with unchanged lengths",
         [](RingingDiffuser& r) { r.set(DiffuserDelay::diffusion, 0.02f); }},
        {"tempo", [](RingingDiffuser& r) { r.setTempo(100.0); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RingingDiffuser rig;
        ASSERT_GT(rig.feed(8820, 13230), 0.01);
        c.change(rig);
        EXPECT_LT(rig.afterFadeOut(88200), 1e-5);
    }
}

TEST(DiffuserDelay, NoEchoReturnsFromAnyPartOfAFullLine)
{
    // Seven seconds of noise fill all 6.01 s of the line; a short time then uses only a small
    // part of it, and a long time again most of it: neither may bring back what was there.
    RingingDiffuser rig(16); // "4/4" at 120 bpm: 2 s
    ASSERT_GT(rig.feed(7 * 44100, 4410), 0.01);
    rig.set(DiffuserDelay::delay, division(0)); // "1/64": 1378 frames
    EXPECT_LT(rig.afterFadeOut(7 * 44100), 1e-5);
    rig.set(DiffuserDelay::delay, division(16));
    EXPECT_LT(rig.afterFadeOut(7 * 44100), 1e-5);
}

TEST(DiffuserDelay, UnusableTempoKeepsTheLastLengths)
{
    const double tempos[] = {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double bpm : tempos)
    {
        SCOPED_TRACE(bpm);
        OpenDiffuser rig(10, 120.0, 0.0f);
        rig.setTempo(bpm);
        EXPECT_EQ(rig.onsets(23000).first, 22046);

        // Prepared at such a tempo, it starts from 120 beats per minute.
        OpenDiffuser fresh(10, bpm, 0.0f);
        EXPECT_EQ(fresh.onsets(23000).first, 22046);
    }
}

TEST(DiffuserDelay, WorksInPlaceOnTheOutputsAndLeavesThemAloneWithoutTwoChannels)
{
    OpenDiffuser rig(10, 120.0, 0.0f);
    std::vector<float> left(23000, 0.0f), right(23000, 0.0f);
    left[0] = right[0] = 1.0f;
    float* channels[2] = {left.data(), right.data()};
    for (int64_t start = 0; start < 23000; start += 512)
    {
        int64_t flags = 0;
        rig.effect.process(nullptr, channels, std::min<int64_t>(512, 23000 - start), &flags, start);
    }
    EXPECT_EQ(firstAbove(left, 0.01f), 22046);

    rig.stream.info.outputs = 1;
    std::vector<float> mono(512, 0.25f), other(512, 0.5f);
    const DelayTest::Stereo out = rig.render(mono, other);
    EXPECT_EQ(out.left, mono);
    EXPECT_EQ(out.right, other);
}
} // namespace
