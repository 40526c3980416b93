/*
 * Drives the phaser with sines, noise and silence and checks its output, sweep and reported state
 * against values worked out separately. Level tests freeze the sweep and compare steady tones with
 * an allpass model computed in double precision. Sweep tests render silence and read the effect's
 * coefficient, control period or LFO phase between blocks. The remaining tests cover the rate
 * descriptor under sync and the point where silent input stops rendering. Parameters are written
 * before the rig is prepared again wherever a test does both, and the measurement follows.
 */
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/Phaser.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

namespace
{
constexpr float sampleRate = 48000.0f;

// Spreads 2, 4, 6 and 8 poles evenly over the knob, at 0, 1/3, 2/3 and 1. The first division is
// between integers, so an odd count falls to the even one below it: 7 gives 2/3, like 6.
float polesKnob(int poles)
{
    return float(poles / 2 - 1) / 3.0f;
}

/** A still phaser (Depth 0) at the Centre, without feedback, at a given pole count and mix. */
struct StillPhaser : Rig<Phaser>
{
    StillPhaser(int poles, float mix, float centre = 0.5f)
    {
        set(Phaser::depth, 0.0f);
        set(Phaser::feedback, 0.0f);
        set(Phaser::centre, centre);
        set(Phaser::poles, polesKnob(poles));
        set(Phaser::mix, mix);
        reprepare();
    }

    /** Output over input level of a sine of a whole number of Hz, after half a second. */
    double gainAt(double frequency)
    {
        const std::vector<float> out = runMono(sine(72000, frequency, sampleRate));
        // Skips the first 24000 of 72000 samples and measures exactly one second. A whole number
        // of Hz fits complete periods into that second, so the rms carries no error from a cut
        // period; the factor √2 turns it into the sine's peak.
        return SweepTest::rms(out.data() + 24000, 48000) * std::sqrt(2.0);
    }
};

TEST(Phaser, FullMixIsFlatForSixAndEightPoles)
{
    for (int poles : {6, 8})
        for (float centre : {0.2f, 0.5f, 0.9f})
            for (double frequency : {50.0, 300.0, 1000.0, 4000.0, 12000.0})
            {
                SCOPED_TRACE(testing::Message() << poles << " poles, centre " << centre << ", " << frequency);
                StillPhaser phaser(poles, 1.0f, centre);
                // An allpass chain heard alone changes only phase, so the level must hold at each
                // centre and frequency. 0.01 dB is about 0.12 % in level.
                EXPECT_NEAR(20.0 * std::log10(phaser.gainAt(frequency)), 0.0, 0.01);
            }
}

TEST(Phaser, EvenMixNotchesWhereTheChainTurnsByOddHalfTurns)
{
    // The coefficient at Depth 0 and Centre 1 kHz, and the phase of one allpass stage, in double
    // precision.
    const double omega = 2.0 * M_PI / sampleRate * std::exp(4.605 * 1.5);
    // exp(4.605 · 1.5) is about 1000, so omega is about 0.131 and c about 0.869.
    const double c = 1.0 - omega;
    const auto stagePhase = [c](double theta)
    {
        const std::complex<double> z1 = std::polar(1.0, -theta);
        const double phi = std::arg((-c + z1) / (1.0 - c * z1));
        // The stage turns from 0 at DC to -π at Nyquist. Folding a positive result down keeps the
        // phase falling steadily even if rounding lands on +π, and the bisection below depends on
        // that.
        return phi > 0.0 ? phi - 2.0 * M_PI : phi;
    };
    // Bisects for the frequency at which the whole chain has turned by chainPhase. A phase still
    // above the target means too little turn, so the lower bound moves up. The target must lie
    // between 0 and -stages · π.
    const auto frequencyWhere = [&](int stages, double chainPhase)
    {
        double lo = 1e-6, hi = M_PI - 1e-6;
        for (int i = 0; i < 100; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (stages * stagePhase(mid) > chainPhase ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi) * sampleRate / (2.0 * M_PI);
    };

    for (int poles : {6, 8})
    {
        // Six stages turn by up to 6π and so pass -π, -3π and -5π, giving three notches; eight
        // stages give four.
        for (int k = 0; k < poles / 2; ++k)
        {
            const double notch = std::round(frequencyWhere(poles, -(2 * k + 1) * M_PI));
            SCOPED_TRACE(testing::Message() << poles << " poles, notch " << k << " at " << notch << " Hz");
            StillPhaser phaser(poles, 0.5f);
            // Rounded to a whole Hz, the notch is less than perfect: still 40 dB down.
            EXPECT_LT(phaser.gainAt(notch), 0.01);
            // For k = 0 the in-phase point would be 0 Hz, where there is no tone to measure.
            if (k > 0)
            {
                const double between = std::round(frequencyWhere(poles, -2 * k * M_PI));
                StillPhaser again(poles, 0.5f);
                // Between two notches the chain is back in phase and the parts add. A sum of 1.5,
                // with near cancellation in the notches, puts the dry and wet parts at about 0.75
                // each.
                EXPECT_NEAR(again.gainAt(between), 1.5, 0.01);
            }
        }
    }
}

TEST(Phaser, DefaultsSweepFrom316HzTo3_16kHz)
{
    Rig<Phaser> rig(44100.0f, 16);
    // The loop reads the coefficient once per 16-sample block, so blocks and control periods must
    // coincide for no update to be missed.
    ASSERT_EQ(rig.effect.getControlPeriod(), 16);
    double lowest = 1e9, highest = 0.0;
    for (int block = 0; block < 44100 * 2 / 16; ++block)
    {
        rig.idle(16);
        // Inverts c = 1 - 2π · f / rate to get the frequency back from the coefficient.
        const double f = (1.0 - rig.effect.getCoefficient(0)) * 44100.0 / (2.0 * M_PI);
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
    }
    EXPECT_NEAR(lowest, 316.2, 3.0);
    EXPECT_NEAR(highest, 3162.0, 30.0);
}

TEST(Phaser, ControlPeriodFollowsTheSampleRate)
{
    struct Case
    {
        float rate;
        int32_t period;
    };
    // The expected periods are 16 · rate / 44100 with the fraction dropped: 48 kHz gives 17.4 and
    // so 17, 96 kHz gives 34.8 and so 34, not 35.
    for (const Case c : {Case{44100.0f, 16}, Case{48000.0f, 17}, Case{88200.0f, 32}, Case{96000.0f, 34}})
    {
        SCOPED_TRACE(c.rate);
        Rig<Phaser> rig(c.rate);
        EXPECT_EQ(rig.effect.getControlPeriod(), c.period);
    }
}

TEST(Phaser, MixZeroIsTheInputForEveryPoleCount)
{
    for (int poles : {2, 4, 6, 8})
    {
        SCOPED_TRACE(poles);
        Rig<Phaser> rig;
        rig.set(Phaser::poles, polesKnob(poles));
        rig.set(Phaser::mix, 0.0f);
        // Full feedback makes the chain as loud as it gets, so a wet part leaking into the output
        // would show.
        rig.set(Phaser::feedback, 1.0f);
        rig.reprepare();
        const std::vector<float> in = noise(24000, 21);
        const std::vector<float> out = rig.runMono(in);
        double worst = 0.0;
        for (size_t n = 0; n < in.size(); ++n)
            worst = std::max(worst, double(std::fabs(out[n] - in[n])));
        EXPECT_LE(worst, 2e-8); // "4" carries the chain's 1e-8 offset into its dry term
    }
}

TEST(Phaser, TwoAndFourPolesApplyTheMixTwice)
{
    // At Mix 100 % the crossfade point passes the pre-section alone, so the output is the pure
    // chain of 4 or 8 stages: flat, like "6" and "8".
    for (int poles : {2, 4})
    {
        SCOPED_TRACE(poles);
        StillPhaser phaser(poles, 1.0f);
        EXPECT_NEAR(phaser.gainAt(700.0), 1.0, 1e-3);
    }
}

TEST(Phaser, SyncLocksTheLfoToTheSongWithTheStoredRateOffset)
{
    // 510-sample blocks hold a whole number of 17-sample control periods at 48 kHz.
    for (int division : {9, 12})
    {
        SCOPED_TRACE(division);
        Rig<Phaser> rig(sampleRate, 510);
        const float rate = float(division) / 15.0f;
        // The LFO phase runs from -1 to 1, two units per cycle, so factor 2 is one cycle per unit
        // of song position and factor 4 is two.
        const double factor = 2.0 * (division == 9 ? 1.0 : 2.0);
        rig.set(Phaser::sync, 1.0f);
        rig.set(Phaser::rate, rate);
        rig.locate(2.7);
        // Gives the LFO 400 blocks, 4.25 s, to settle on the song before the phase is compared.
        rig.idle(510 * 400, true);
        for (int block = 0; block < 50; ++block)
        {
            rig.idle(510, true);
            const double sinceBar = rig.stream.info.position - rig.stream.info.phaseOrigin;
            // The knob value shifts the phase by rate · factor: 0.6 · 2 = 1.2 and 0.8 · 4 = 3.2,
            // which both leave 1.2 after the modulo, so either division starts the bar at 0.2.
            const double target = std::fmod(double(rate) * factor + factor * sinceBar, 2.0) - 1.0;
            // The difference is wrapped because a phase just below 1 and one just above -1 are
            // neighbours.
            ASSERT_NEAR(SweepTest::wrapHalfPeriods(rig.effect.getLfoPhase() - target), 0.0, 2e-3) << block;
        }
    }
}

TEST(Phaser, RateDescriptorFollowsSyncPerInstance)
{
    TestSupport::Dsp::ObserverLog log;
    Rig<Phaser> synced;
    Rig<Phaser> free;
    synced.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    synced.set(Phaser::sync, 1.0f);
    EXPECT_EQ(synced.effect.getParameterDescriptor(Phaser::rate)->type, Phaser::divisionType());
    EXPECT_EQ(free.effect.getParameterDescriptor(Phaser::rate)->type, &sharedParameterTypes().lfoRate);
    // The static table must keep the free-running type; a change written there would reach the
    // other instances.
    EXPECT_EQ(Phaser::parameterTable()[Phaser::rate].type, &sharedParameterTypes().lfoRate);
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(log.notifications.empty());
    EXPECT_EQ(log.notifications.back().kind, vqObserver::kindDescriptor);
    EXPECT_EQ(log.notifications.back().index, Phaser::rate);
}

TEST(Phaser, SilentInputEndsProcessingAfterTwoTenthsOfASecond)
{
    // Even with the feedback still ringing: the tail is not re-armed by the output level.
    Rig<Phaser> rig;
    rig.set(Phaser::feedback, 1.0f);
    rig.reprepare();
    rig.runMono(noise(4800, 2));
    int64_t flags = 0;
    int blocks = 0;
    while ((flags & vqDSP::flagOutputSilent) == 0)
    {
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        flags = rig.run(l, r, false, vqDSP::flagInputSilent);
        ++blocks;
    }
    // 9600 / 512 truncates to 18. The 19th block takes the count from 384 to -128, and the 20th
    // reports silence.
    EXPECT_EQ(blocks, 9600 / 512 + 2); // counted down past 0, then one block to find it spent
    const float phase = rig.effect.getLfoPhase();
    // Filled with 4.0 so that a skipped block, which leaves its buffers alone, can be told from a
    // rendered one.
    std::vector<float> l(17 * 30, 4.0f), r(17 * 30, 4.0f);
    rig.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_EQ(l[0], 4.0f);
    // 510 samples at 1 Hz move the phase by 0.02125. The difference is not wrapped, so the phase
    // must not pass the end of its range during this run.
    EXPECT_NEAR(rig.effect.getLfoPhase() - phase, 510.0 * 2.0 / sampleRate, 1e-5); // 1 Hz runs on
}
} // namespace
