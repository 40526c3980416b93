// The resonant high-pass effect: its once-per-millisecond glide of cutoff and resonance, its
// response at the settled cutoff, the "0" text of the off position, and its input meters.
#include "dsp/effects/eq/HighpassFilter.h"
#include "tests/dsp/effects/DelayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
/** The normalised Cutoff of a frequency (1 … 1000 Hz, exponential). */
float cutoffAt(double hz)
{
    // Inverts hz = 1000^x: 1 Hz gives 0, 500 Hz about 0.9 and 1000 Hz gives 1.
    return float(std::log(hz) / std::log(1000.0));
}

// Returns the linear gain of the left channel, 1 being unity. Two seconds are run and the first is
// discarded: after 1000 updates of the glide only 0.99^1000, about 0.00004, of a cutoff change
// remains.
double gainAt(Rig<HighpassFilter>& rig, double frequency)
{
    std::vector<float> left = TestSupport::Dsp::sine(96000, frequency, 48000.0, 0.5f), right = left;
    rig.run(left, right);
    const std::vector<float> tail(left.begin() + 48000, left.end());
    return TestSupport::Dsp::goertzelMagnitude(tail, frequency, 48000.0) / 0.5;
}
} // namespace

// Each update closes 1% of the remaining distance, so n updates cover 1 − 0.99^n of the way. At 48
// kHz an update falls every 48 samples, and 100 of them give 0.634.
TEST(HighpassFilter, ACutoffChangeCovers63PercentOfItsWayIn100Updates)
{
    Rig<HighpassFilter> rig(48000.0f, 480);
    rig.prepare();
    EXPECT_EQ(rig.effect.getUpdatePeriod(), 48);
    EXPECT_EQ(rig.effect.getCutoff(), 0.0f);
    // Set after preparing, so the cutoff has to glide up from 0 instead of starting at its target.
    rig.set(HighpassFilter::cutoffParameter, cutoffAt(500.0));
    const double target = rig.effect.getCutoffTarget();
    // The target is stored as a fraction of the sample rate: 500 / 48000 = 0.0104.
    EXPECT_NEAR(target * 48000.0, 500.0, 0.01);
    std::vector<float> left(4800, 0.1f), right(4800, 0.1f); // 100 ms: 100 updates
    rig.run(left, right);
    EXPECT_NEAR(rig.effect.getCutoff() / target, 1.0 - std::pow(0.99, 100), 1e-4);
    EXPECT_GT(rig.effect.getCutoff() / target, 0.63);
    rig.set(HighpassFilter::resonanceParameter, 0.5f);
    std::vector<float> more(480, 0.1f), moreRight(480, 0.1f);
    rig.run(more, moreRight);
    // 480 samples are ten updates, which cover 9.6% of the way to 0.5, about 0.048.
    EXPECT_NEAR(rig.effect.getResonance(), 0.5 * (1.0 - std::pow(0.99, 10)), 1e-5);
}

TEST(HighpassFilter, PassesTheHighsAtUnityAndFallsTwelveDecibelsAnOctaveFarBelow)
{
    Rig<HighpassFilter> rig(48000.0f, 512);
    rig.set(HighpassFilter::cutoffParameter, cutoffAt(200.0));
    rig.prepare();
    EXPECT_NEAR(gainAt(rig, 4000.0), 1.0, 0.02);
    const double at25 = 20.0 * std::log10(gainAt(rig, 25.0));
    const double at12 = 20.0 * std::log10(gainAt(rig, 12.5));
    // Three octaves below the cutoff a second-order slope approaches −36 dB, so this bound is
    // loose; the octave between 25 and 12.5 Hz checks the slope itself.
    EXPECT_LT(at25, -20.0);
    EXPECT_NEAR(at25 - at12, 12.0, 1.0); // a second-order slope

    // Off (below 0.001): the input passes as it is.
    Rig<HighpassFilter> off(48000.0f, 512);
    // No cutoff is set on this rig, so it stays at its initial 0, the off position.
    off.prepare();
    EXPECT_NEAR(gainAt(off, 30.0), 1.0, 1e-3);
    char text[16];
    HighpassFilter::parameterTable()[0].type->valueToText(text, sizeof(text), 0.0005f);
    EXPECT_STREQ(text, "0");
    HighpassFilter::parameterTable()[0].type->valueToText(text, sizeof(text), 1.0f);
    EXPECT_STREQ(text, "1000");
}

TEST(HighpassFilter, InputMetersHoldTheirPeaksAndClearWhenTheTailEnds)
{
    Rig<HighpassFilter> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left(512, -0.5f), right(512, 0.125f);
    rig.run(left, right);
    size_t size = 0;
    const void* data = rig.effect.getProperty(fourCharCode("imtl"), &size);
    ASSERT_NE(data, nullptr);
    // The meter maps decibels to dB / 100 + 1. The negative input shows that magnitude counts:
    // −0.5 is −6.02 dB and reads 0.940, while 0.125 is −18.06 dB and reads 0.819.
    EXPECT_NEAR(*static_cast<const float*>(data), 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-5);
    data = rig.effect.getProperty(fourCharCode("imtr"), &size);
    EXPECT_NEAR(*static_cast<const float*>(data), 20.0 * std::log10(0.125) * 0.01 + 1.0, 1e-5);
    // An identifier the effect does not serve gives null and also resets the size left by the
    // previous query.
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("omtl"), &size), nullptr);
    EXPECT_EQ(size, 0u);

    std::vector<float> silent(512, 0.0f), silentRight(512, 0.0f);
    // The peaks are read only once the effect reports silent output, since the end of the tail is
    // what clears them.
    while ((rig.run(silent, silentRight, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0)
    {
    }
    data = rig.effect.getProperty(fourCharCode("imtl"), &size);
    EXPECT_EQ(*static_cast<const float*>(data), 0.0f); // −100 dB and below read 0
}
