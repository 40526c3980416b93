/*
 * Feeds constant levels through the tremolo so that the output is the gain curve itself, then
 * checks its extremes, the offset between the channels and its timing against the song position.
 * Other tests read the LFO phase directly, compare the rate descriptors of two instances, or
 * follow the effect into silence and back. Sample counts assume 48 kHz and, when synced, 120 beats
 * per minute.
 */
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr float sine = 0.0f;
constexpr float square = 1.0f;

/** Rate knob position for a free rate in Hz (0.25 · 52^x). */
float rateKnob(double hz)
{
    // Inverts that law: 2 Hz gives ln 8 / ln 52, about 0.526.
    return float(std::log(hz / 0.25) / std::log(52.0));
}

// Sets the knobs before reprepare, so the first sample already runs with them. The default rate of
// 0 is 0.25 Hz, which makes a cycle 192000 samples.
struct Tremolo : Rig<VintageTremolo>
{
    Tremolo(float shape, float depth, float rate = 0.0f, float mode = 0.0f)
    {
        set(VintageTremolo::shape, shape);
        set(VintageTremolo::depth, depth);
        set(VintageTremolo::rate, rate);
        set(VintageTremolo::mode, mode);
        reprepare();
    }

    /** The gains of both channels over a number of samples: a constant 1 through the effect. */
    void gains(size_t frames, std::vector<float>& left, std::vector<float>& right, bool rolling = false)
    {
        left.assign(frames, 1.0f);
        right.assign(frames, 1.0f);
        run(left, right, rolling);
    }
};

TEST(VintageTremolo, SineReachesOneMinusDepthTimes1_0007)
{
    for (float depth : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(depth);
        Tremolo tremolo(sine, depth); // 0.25 Hz: the smoothing leaves the curve's extremes alone
        std::vector<float> left, right;
        tremolo.gains(2 * 192000, left, right);
        // Two cycles are rendered and only the second is searched, which keeps the start out of
        // the extremes.
        const auto [lo, hi] = std::minmax_element(left.begin() + 192000, left.end());
        // At full depth the curve dips just below zero, to −0.0007.
        EXPECT_NEAR(*lo, 1.0 - 1.0007 * depth, 1e-3);
        EXPECT_NEAR(*hi, 1.0, 1e-3);
    }
}

TEST(VintageTremolo, SquareFallsToTheSquareOfItsFloor)
{
    struct Case
    {
        float depth;
        double quietest;
    };
    // The values follow (1 − depth²)²: depth 0.8 gives 0.36² = 0.1296. At full depth the floor is
    // 1e-8 instead of zero, hence 1e-16.
    const Case cases[] = {{0.0f, 1.0}, {0.5f, 0.5625}, {0.8f, 0.1296}, {1.0f, 1e-16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        Tremolo tremolo(square, c.depth);
        std::vector<float> left, right;
        tremolo.gains(2 * 192000, left, right);
        const auto [lo, hi] = std::minmax_element(left.begin() + 192000, left.end());
        // Compares the ratio, because an absolute tolerance would accept nearly anything against
        // 1e-16.
        EXPECT_NEAR(*lo / c.quietest, 1.0, 1e-3);
        EXPECT_NEAR(*hi, 1.0, 1e-4);
    }
}

TEST(VintageTremolo, PanPutsTheRightSideHalfACycleAway)
{
    // 2 Hz: a cycle of 24000 samples.
    for (float shape : {sine, square})
    {
        SCOPED_TRACE(shape);
        Tremolo pan(shape, 0.75f, rateKnob(2.0), 1.0f);
        std::vector<float> left, right;
        pan.gains(96000, left, right);
        double shifted = 0.0, aligned = 0.0;
        // Covers one cycle after two have passed; the furthest read, left[83999], stays inside the
        // 96000 samples.
        for (size_t n = 48000; n < 72000; ++n)
        {
            shifted += std::fabs(right[n] - left[n + 12000]);
            aligned += std::fabs(right[n] - left[n]);
        }
        EXPECT_LT(shifted / 24000.0, 5e-3);
        // Rules out a constant gain, which would pass the shifted comparison as well.
        EXPECT_GT(aligned / 24000.0, 0.1);

        Tremolo trem(shape, 0.75f, rateKnob(2.0), 0.0f);
        trem.gains(48000, left, right);
        EXPECT_EQ(left, right);
    }
}

TEST(VintageTremolo, SyncRunsAtTheDivisionFromTheSongPosition)
{
    // Division "4" at 120 beats per minute: one cycle a beat (24000 samples). "Sync Phase" at
    // ±180 deg sits half a period from 0 deg.
    const auto render = [](float syncPhase)
    {
        Tremolo tremolo(sine, 1.0f, 9.0f / 15.0f);
        tremolo.set(VintageTremolo::sync, 1.0f);
        tremolo.set(VintageTremolo::syncPhase, syncPhase);
        tremolo.locate(0.0);
        std::vector<float> left, right;
        tremolo.gains(24000 * 6, left, right, true);
        return left;
    };
    const std::vector<float> zero = render(0.5f);
    const std::vector<float> plus = render(1.0f);
    const std::vector<float> minus = render(0.0f);
    EXPECT_EQ(plus, minus);
    double period = 0.0, half = 0.0, opposite = 0.0;
    for (size_t n = 48000; n < 96000; ++n)
    {
        period = std::max(period, double(std::fabs(zero[n + 24000] - zero[n])));
        half = std::max(half, double(std::fabs(zero[n + 12000] - zero[n])));
        opposite = std::max(opposite, double(std::fabs(plus[n + 12000] - zero[n])));
    }
    EXPECT_LT(period, 1e-4);
    // Half a cycle apart the gains must differ. Without this, a flat curve or one at twice the
    // rate would also repeat after 24000 samples.
    EXPECT_GT(half, 0.5);
    EXPECT_LT(opposite, 1e-4);
}

TEST(VintageTremolo, SyncedPhaseStaysExactFarIntoTheSong)
{
    // A quarter beat into a bar some ten million bars into the song: single precision could not
    // tell the position from the bar start, the difference taken first can.
    const auto phaseAt = [](double position)
    {
        Tremolo tremolo(sine, 0.5f, 9.0f / 15.0f);
        tremolo.set(VintageTremolo::sync, 1.0f);
        tremolo.locate(position);
        tremolo.idle(1);
        return tremolo.effect.getLfoPhase();
    };
    // Floats near 4.0e7 are 4 apart, so the quarter beat would vanish if the position were
    // narrowed before the bar start is subtracted.
    EXPECT_FLOAT_EQ(phaseAt(4.0e7 + 0.25), phaseAt(0.25));
    // The phase is read after one sample has run, so it is ahead of the quarter beat by one step
    // of 1/24000.
    EXPECT_NEAR(phaseAt(0.25), 0.25 + 1.0 / 24000.0, 1e-6);
}

TEST(VintageTremolo, RateDescriptorFollowsSyncPerInstance)
{
    // Declared before both rigs, so it is destroyed after them and still exists if a notification
    // arrives while they are torn down.
    TestSupport::Dsp::ObserverLog log;
    Tremolo synced(sine, 0.5f, 0.78f);
    Tremolo free(sine, 0.5f, 0.78f);
    synced.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    synced.set(VintageTremolo::sync, 1.0f);
    EXPECT_EQ(synced.effect.getParameterDescriptor(VintageTremolo::rate)->type,
              VintageTremolo::divisionType());
    EXPECT_NE(free.effect.getParameterDescriptor(VintageTremolo::rate)->type, VintageTremolo::divisionType());
    EXPECT_EQ(VintageTremolo::parameterTable()[VintageTremolo::rate].type,
              free.effect.getParameterDescriptor(VintageTremolo::rate)->type);
    // Has to stop the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(log.notifications.empty());
    EXPECT_EQ(log.notifications.back().kind, vqObserver::kindDescriptor);
    char text[32];
    synced.effect.getParameterDescriptor(VintageTremolo::rate)->type->valueToText(text, sizeof text, 0.78f);
    EXPECT_STREQ(text, "8");
}

TEST(VintageTremolo, SpentTailOpensTheGainsAndKeepsTheFreeLfoRunning)
{
    Tremolo tremolo(square, 1.0f, 0.5f);
    tremolo.idle(30000);
    int64_t flags = 0;
    for (int block = 0; block < 40 && (flags & vqDSP::flagOutputSilent) == 0; ++block)
    {
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        flags = tremolo.run(l, r, false, vqDSP::flagInputSilent);
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    const float phase = tremolo.effect.getLfoPhase();
    std::vector<float> l(512, 2.0f), r(512, 2.0f);
    tremolo.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_EQ(l[0], 2.0f);
    const double increment = 0.25 * std::pow(52.0, 0.5) / sampleRate;
    // This phase counts whole cycles while the helper wraps half periods, so the difference is
    // doubled going in and halved coming out. That keeps the result right if the phase wrapped
    // during the block. The expected step is 512 · 1.803 / 48000, about 0.019 cycles.
    EXPECT_NEAR(SweepTest::wrapHalfPeriods(2.0 * (tremolo.effect.getLfoPhase() - phase)) / 2.0,
                512 * increment, 1e-5);
    // Sound again: the gains start open.
    tremolo.run(l, r);
    // The buffers still hold 2.0 from the skipped block. A square at full depth could have left
    // the gain almost shut, so a first sample near 2.0 shows it restarts from 1.
    EXPECT_NEAR(l[0], 2.0f, 1e-2);
}
} // namespace
