/*
 * Drives the rotary speaker effect through a rig, at 48 kHz except where the lattice test varies
 * the rate, and checks rotor motion, levels, lattice setup and silence handling through the
 * effect's getters as well as its output. Speed is chosen with the parameter values 0, 0.5 and 1
 * for slow, stop and fast. A speed set before the prepare holds from the first block, while one
 * changed afterwards makes the rotors accelerate or brake over time, so the order of set and
 * prepare decides what a test observes.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/modulation/RotarySpeaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
constexpr float rate = 48000.0f;
constexpr float slow = 0.0f, stop = 0.5f, fast = 1.0f;

/** Turns per second of both rotors over a stretch of 16-sample blocks, from the phase steps. */
struct Turns
{
    double horn = 0.0, drum = 0.0;
};

Turns measureTurns(Rig<RotarySpeaker>& rig, double seconds)
{
    std::vector<float> l(16, 0.1f), r(16, 0.1f);
    Turns turns;
    float horn = rig.effect.getHornPhase(), drum = rig.effect.getDrumPhase();
    const int blocks = int(seconds * rate / 16.0);
    for (int b = 0; b < blocks; ++b)
    {
        rig.run(l, r);
        turns.horn += std::fmod(rig.effect.getHornPhase() - horn + 32.0f, 16.0f) / 16.0;
        turns.drum += std::fmod(rig.effect.getDrumPhase() - drum + 2.0f, 1.0f);
        horn = rig.effect.getHornPhase();
        drum = rig.effect.getDrumPhase();
    }
    return {turns.horn / seconds, turns.drum / seconds};
}

/** Renders a steady input for a while. */
void runFor(Rig<RotarySpeaker>& rig, double seconds)
{
    std::vector<float> l(size_t(seconds * rate), 0.1f), r = l;
    rig.run(l, r);
}
} // namespace

TEST(RotarySpeaker, DefaultsTurnAtFastSpeedsFromTheFirstBlock)
{
    Rig<RotarySpeaker> rig(rate, 16);
    rig.prepare();
    const Turns turns = measureTurns(rig, 0.5);
    EXPECT_NEAR(turns.horn, 6.52, 0.02);
    EXPECT_NEAR(turns.drum, 5.77, 0.02);
}

// Times both rotors from slow to fast, and samples the horn halfway through its run to tell a
// straight ramp from a curved one.
TEST(RotarySpeaker, SlowToFastAcceleratesLinearlyAtFixedRates)
{
    Rig<RotarySpeaker> rig(rate, 16);
    rig.set(RotarySpeaker::paramSpeed, slow);
    rig.prepare();
    runFor(rig, 0.1);
    // The speed getters give the phase step per 16 samples. There are 48000 / 16 = 3000 such steps
    // a second; a drum step is already in turns, while a horn step is in sixteenths of a turn,
    // hence 3000 / 16 = 187.5.
    const float hornTurnsPerSpeed = rate / 256.0f, drumTurnsPerSpeed = rate / 16.0f;
    EXPECT_NEAR(rig.effect.getHornSpeed() * hornTurnsPerSpeed, 0.85, 0.01);
    rig.set(RotarySpeaker::paramSpeed, fast);
    std::vector<float> l(16, 0.1f), r(16, 0.1f);
    // The times start at -1 so that only the first block to arrive is recorded; a rotor that never
    // arrives leaves -1 and fails the check below.
    double hornTime = -1.0, drumTime = -1.0, hornAtHalf = 0.0;
    for (int b = 1; b < int(5.0 * rate / 16.0); ++b)
    {
        rig.run(l, r);
        const double t = b * 16.0 / rate;
        const double horn = rig.effect.getHornSpeed() * hornTurnsPerSpeed;
        const double drum = rig.effect.getDrumSpeed() * drumTurnsPerSpeed;
        // The window is half a block either side of 0.53 s, half the horn's 1.06 s run, so it
        // catches a single block: 0.53 · 3000 = 1590.
        if (std::fabs(t - 0.53) < 0.5 * 16.0 / rate) hornAtHalf = horn;
        // Arrival counts from 0.01 turns a second below the target, so rounding near the end of
        // the ramp cannot delay it.
        if (hornTime < 0.0 && horn >= 6.52 - 0.01) hornTime = t;
        if (drumTime < 0.0 && drum >= 5.77 - 0.01) drumTime = t;
    }
    EXPECT_NEAR(hornTime, 1.06, 0.03);
    EXPECT_NEAR(drumTime, 3.7, 0.05);
    EXPECT_NEAR(hornAtHalf, 0.5 * (0.85 + 6.52), 0.1); // linear, not exponential
}

TEST(RotarySpeaker, StopRestsAtTheFixedPosition)
{
    {
        SCOPED_TRACE("at once after a prepare");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.set(RotarySpeaker::paramSpeed, stop);
        rig.prepare();
        runFor(rig, 512.0 / rate);
        EXPECT_NEAR(rig.effect.getHornPhase(), 2.2f, 0.01f);
        EXPECT_NEAR(rig.effect.getDrumPhase(), 0.33f, 0.01f);
    }
    {
        SCOPED_TRACE("braking from Fast");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.prepare();
        runFor(rig, 0.3);
        rig.set(RotarySpeaker::paramSpeed, stop);
        // Ten seconds leave ample time to brake and then settle on the rest position: 2.2 of the
        // horn's 16 units and 0.33 of a drum turn.
        runFor(rig, 10.0);
        EXPECT_NEAR(rig.effect.getHornPhase(), 2.2f, 0.02f);
        EXPECT_NEAR(rig.effect.getDrumPhase(), 0.33f, 0.02f);
        // The pattern level at 2.2 sets the horn level: (1.5·0.282 + 0.2)·0.333·balance.
        EXPECT_NEAR(rig.effect.getHornLevelA(), (1.5f * 0.282f + 0.2f) * 0.333f * 0.5f, 0.003f);
    }
}

TEST(RotarySpeaker, WidthMixAndBalanceExtremes)
{
    const std::vector<float> inL = TestSupport::Dsp::noise(24000, 3, 0.3f);
    const std::vector<float> inR = TestSupport::Dsp::noise(24000, 4, 0.3f);
    {
        SCOPED_TRACE("Width 0 gives identical sides");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.set(RotarySpeaker::paramWidth, 0.0f);
        rig.prepare();
        const auto out = rig.render(inL, inR);
        for (size_t i = 0; i < out.left.size(); i += 7)
            ASSERT_NEAR(out.left[i], out.right[i], 1e-5f) << i;
    }
    {
        SCOPED_TRACE("Mix 0 gives the input");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.set(RotarySpeaker::paramMix, 0.0f);
        rig.prepare();
        const auto out = rig.render(inL, inR);
        // Compared bit for bit, so the dry path may not even round.
        EXPECT_EQ(out.left, inL);
        EXPECT_EQ(out.right, inR);
    }
    {
        SCOPED_TRACE("Balance 1 leaves the drum unmodulated");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.set(RotarySpeaker::paramBalance, 1.0f);
        rig.prepare();
        // Three seconds let the levels settle. The 20 checks, 10 ms apart, then span 0.2 s, over
        // one drum turn at 5.77 turns a second, so any modulation left would show at some angle.
        runFor(rig, 3.0);
        for (int i = 0; i < 20; ++i)
        {
            runFor(rig, 0.01);
            ASSERT_NEAR(rig.effect.getDrumLevelLeft(), 0.05f, 1e-4f);
            ASSERT_NEAR(rig.effect.getDrumLevelRight(), 0.05f, 1e-4f);
        }
    }
    {
        SCOPED_TRACE("Balance 0 silences the horn");
        Rig<RotarySpeaker> rig(rate, 512);
        rig.set(RotarySpeaker::paramBalance, 0.0f);
        rig.prepare();
        runFor(rig, 0.5);
        EXPECT_LT(std::fabs(rig.effect.getHornLevelA()), 1e-7f);
    }
}

TEST(RotarySpeaker, ShaperStaysWithinFourThirds)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Values on both sides of ±2 test the bend into saturation. The huge ones matter because 1e30
    // cubed overflows a float, and a polynomial evaluated without limiting its input first would
    // return infinity or NaN.
    const float inputs[] = {0.0f, 0.5f, -1.0f, 1.999f, 2.0f, -2.0f, 3.0f, 1e30f, -1e30f, inf, -inf};
    for (float v : inputs)
    {
        SCOPED_TRACE(v);
        const float y = RotarySpeaker::shape(v);
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_LE(std::fabs(y), 4.0f / 3.0f + 1e-5f);
    }
    // The bound above would also accept a shaper that returns 0, so the saturated level is pinned
    // for both signs.
    EXPECT_NEAR(RotarySpeaker::shape(inf), 4.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(RotarySpeaker::shape(-5.0f), -4.0f / 3.0f, 1e-5f);
}

TEST(RotarySpeaker, LatticeSetAndRowLengthFollowTheRate)
{
    struct Case
    {
        float rate;
        float gain;
        float firstCoefficient;
        int64_t rows;
    };
    // Gain and coefficient depend on the rate family, 44.1 or 48 kHz, and repeat at the doubled
    // rate, where the row count doubles from 3 to 6 instead.
    const Case cases[] = {
        {44100.0f, 0.3556f, -0.486413f, 3},
        {48000.0f, 0.4028f, -0.470516f, 3},
        {88200.0f, 0.3556f, -0.486413f, 6},
        {96000.0f, 0.4028f, -0.470516f, 6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Rig<RotarySpeaker> rig(c.rate, 512);
        rig.set(RotarySpeaker::paramModel, 1.0f);
        rig.prepare();
        EXPECT_EQ(rig.effect.getLatticeGain(), c.gain);
        EXPECT_EQ(rig.effect.getLatticeCoefficients()[0], c.firstCoefficient);
        EXPECT_EQ(rig.effect.getLatticeRows(), c.rows);
        // One twentieth of a second, cut to whole samples: 2205 at 44.1 kHz and 4800 at 96 kHz.
        EXPECT_EQ(rig.effect.getDelayLength(), int64_t(0.05f * c.rate));
        const auto out =
            rig.render(TestSupport::Dsp::noise(8192, 5, 0.5f), TestSupport::Dsp::noise(8192, 6, 0.5f));
        // The upper limit catches a lattice that runs away, the lower one a path that stays
        // silent.
        EXPECT_LT(DelayTest::peak(out.left), 10.0);
        EXPECT_GT(DelayTest::peak(out.left), 0.01);
    }
}

TEST(RotarySpeaker, SilentInputStopsRenderingAfterTheTailButKeepsTurning)
{
    Rig<RotarySpeaker> rig(rate, 512);
    rig.prepare();
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    int64_t flags = 0;
    // 30 blocks of 512 are 0.32 s, enough for the tail to run out. Only the last block's flags are
    // kept.
    for (int b = 0; b < 30; ++b)
        flags = rig.run(l, r, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    const float before = rig.effect.getHornPhase();
    rig.run(l, r, vqDSP::flagInputSilent);
    // At fast speed a block turns the horn by about 0.07 of a turn, so the phase cannot come back
    // to the same value by completing a full turn.
    EXPECT_NE(rig.effect.getHornPhase(), before);
    flags = rig.run(l, r, 0);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
}
