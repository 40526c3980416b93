/*
 * Checks the Decimator's hold ratio, quantiser, rectifier, anti-alias mode and descriptor swap,
 * and the impulse table on its own. The Plain fixture makes the effect nearly transparent, leaving
 * the DC blocker as the main thing between input and output; a test changes one setting, calls
 * start, and judges the settled response. The other effect tests build their own rigs, since they
 * need several instances or a new one for each case. The random generator is seeded first so that
 * repeated runs give the same result.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/DecimatorImpulseTable.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using DE = Decimator;

namespace
{
/** Full rate, full depth, no LFO or envelope, fully wet, started. */
struct Plain : testing::Test
{
    Plain()
    {
        rig.set(DE::sampleRateParameter, 1.0f);
        rig.set(DE::bitDepth, 1.0f);
        rig.set(DE::mixParameter, 1.0f);
    }
    // Separate from the constructor so that a test can change settings first and have prepare see
    // the final values.
    void start() { rig.prepare(); }
    /** The steady part of the response to a sine. */
    std::vector<float> sineResponse(double hz, float amplitude)
    {
        const std::vector<float> sine = TestSupport::Dsp::sine(44100, hz, 44100.0, amplitude);
        const DelayTest::Stereo out = rig.render(sine, sine);
        // Drops the first half second. The DC blocker's time constant is about 441 samples, so
        // 22050 samples let it settle fully.
        return std::vector<float>(out.left.begin() + 22050, out.left.end());
    }

    Rig<DE> rig;
};

TEST_F(Plain, FullRateAndDepthPassTheInputThroughTheDcBlocker)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    start();
    // By the rate law 500 · 100^x, full travel asks for 50 kHz, above the 44.1 kHz stream, so the
    // ratio stops at 1 and no sample is repeated.
    EXPECT_EQ(rig.effect.getRatio(), 1.0f);
    const std::vector<float> noise = TestSupport::Dsp::noise(8192, 1, 0.9f);
    const DelayTest::Stereo out = rig.render(noise, noise);
    EXPECT_EQ(rig.effect.getRatio(), 1.0f);
    double state = 0.0;
    const double leak = 100.0 / 44100.0;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        // The state moves before it is subtracted. With the other order the results would differ
        // by up to about 0.002 on this noise, far beyond the 1e-6 tolerance.
        state += (double(noise[i]) - state) * leak;
        ASSERT_NEAR(out.left[i], double(noise[i]) - state, 1e-6) << i;
    }
}

TEST_F(Plain, OneBitGivesQuarterScaleSteps)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    rig.set(DE::bitDepth, 0.0f);
    start();
    const std::vector<float> out = sineResponse(441.0, 0.9f);
    int jumps = 0;
    for (size_t i = 1; i < out.size(); ++i)
    {
        const float step = std::fabs(out[i] - out[i - 1]);
        // Between jumps the output may drift slightly, as the DC blocker leaks about 0.002 a
        // sample. An unquantised sine of this size moves up to 0.057 a sample, which fits neither
        // allowed range.
        ASSERT_TRUE(step < 0.01f || std::fabs(step - 0.25f) < 0.01f) << i << " step " << step;
        jumps += step > 0.1f ? 1 : 0;
    }
    // At 100 samples a cycle the half second holds about 220 cycles, so 100 jumps is a low bar
    // that a constant output would still miss.
    EXPECT_GT(jumps, 100);
}

TEST_F(Plain, ZeroClipAndNoiseLeaveLoudInputUnclipped)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    start();
    const std::vector<float> out = sineResponse(441.0, 2.0f);
    // A clip at full scale would hold the peak near 1.
    EXPECT_GT(DelayTest::peak(out), 1.95);
}

TEST_F(Plain, HalfRectifyTurnsNegativeValuesToZero)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float rectify;
        float below;
        float above;
    };
    // The first case is the control: without rectifying, the sine keeps its trough near -1. The
    // second must lift the trough well above that.
    for (const Case& c : {Case{0.0f, -1.1f, -0.9f}, Case{0.5f, -0.5f, -0.3f}})
    {
        SCOPED_TRACE(c.rectify);
        rig.set(DE::rectifyParameter, c.rectify);
        start();
        const std::vector<float> out = sineResponse(441.0, 1.0f);
        // Held values of 0 or more, less the DC blocker's mean of about 4/3 / π.
        const float lowest = *std::min_element(out.begin(), out.end());
        EXPECT_GT(lowest, c.below);
        EXPECT_LT(lowest, c.above);
    }
}

TEST(Decimator, RatioStaysWithinItsBoundsForEveryModulation)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        int wave;
        float lfoDepth, envDepth;
    };
    // Seven waves with each depth off and full make 28 cases, covering the LFO and envelope alone,
    // together and both off.
    std::vector<Case> cases;
    for (int wave = 0; wave < 7; ++wave)
        for (float lfo : {0.0f, 1.0f})
            for (float env : {0.0f, 1.0f})
                cases.push_back({wave, lfo, env});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "wave " << c.wave << " lfo " << c.lfoDepth << " env " << c.envDepth);
        // A new rig for each case keeps LFO phase and envelope from carrying over.
        Rig<DE> rig(44100.0f, 256);
        rig.set(DE::lfoWave, DelayTest::option(c.wave, 7));
        rig.set(DE::lfoDepthParameter, c.lfoDepth);
        rig.set(DE::envDepthParameter, c.envDepth);
        rig.set(DE::lfoRate, 1.0f);
        rig.set(DE::sampleRateParameter, 0.5f);
        rig.prepare();
        float lowest = 1e9f, highest = 0.0f;
        for (int block = 0; block < 200; ++block)
        {
            // Twenty loud blocks alternate with twenty quiet ones, five rounds in 200 blocks, so
            // the envelope is driven both up and down.
            std::vector<float> l =
                TestSupport::Dsp::noise(256, uint32_t(block), block % 40 < 20 ? 1.0f : 0.001f);
            std::vector<float> r = l;
            rig.run(l, r);
            lowest = std::min(lowest, rig.effect.getRatio());
            highest = std::max(highest, rig.effect.getRatio());
        }
        EXPECT_GE(lowest, 1.0f);
        // The upper bound is about 100.2 samples per hold, a reduced rate of 440 Hz.
        EXPECT_LE(highest, 44100.0f / 440.0f);
    }
}

TEST(Decimator, LfoSyncSwapsThisInstancesDescriptorAndTellsTheObserver)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    // The second rig is left alone, to show that the swap does not reach other instances.
    Rig<DE> a, b;
    TestSupport::Dsp::ObserverLog log;
    // The observer has to be in place before the parameter changes, or the notification would not
    // reach the log.
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.set(DE::lfoSyncParameter, 1.0f);
    EXPECT_TRUE(a.effect.isParameterDescriptorDynamic(DE::lfoRate));
    EXPECT_EQ(a.effect.getParameterDescriptor(DE::lfoRate)->type->getTypeCode(), vqParameterType::codeString);
    EXPECT_NE(b.effect.getParameterDescriptor(DE::lfoRate)->type->getTypeCode(), vqParameterType::codeString);
    bool told = false;
    // Other notifications may be logged too, so the whole log is searched for the one that
    // matters.
    for (const auto& n : log.notifications)
        told = told || (n.kind == vqObserver::kindDescriptor && n.index == DE::lfoRate);
    EXPECT_TRUE(told);
}

TEST(Decimator, ImpulseTableMeetsItsProperties)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    // One guard zero sits on either side of the 1024 taps, so T[-1] and T[1024] can be read. The
    // taps form 16 rows of 64 phases: tap k of phase j is T[64 * k + j].
    const float* T = decimatorImpulse + 1;
    EXPECT_EQ(decimatorImpulse[0], 0.0f);
    EXPECT_EQ(decimatorImpulse[1025], 0.0f);
    EXPECT_EQ(T[1022], 0.0f);
    EXPECT_EQ(T[1023], 0.0f);
    // The mirror axis lies between 510 and 511, which makes those two the peak; the last two taps
    // are zero padding outside the symmetry.
    for (int i = 0; i < 1022; ++i)
        ASSERT_NEAR(T[i], T[1021 - i], 1e-7f) << i;
    EXPECT_NEAR(T[510], 0.908f, 1e-4f);
    EXPECT_NEAR(T[511], 0.908f, 1e-4f);
    EXPECT_EQ(*std::max_element(T, T + 1024), T[510]);
    // Equal sums give all 64 phases the same gain for a constant signal, so its level does not
    // change with the phase an edge falls on.
    for (int j = 0; j < 64; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < 16; ++k)
            sum += T[64 * k + j];
        ASSERT_NEAR(sum, 0.975, 1e-5) << j;
    }
    // Half power between 0.8 and 0.95 of the Nyquist frequency, for the middle phase's taps.
    auto gain = [T](double fraction)
    {
        double re = 0.0, im = 0.0;
        for (int k = 0; k < 16; ++k)
        {
            // Taps 64 entries apart are one sample apart in time, so the angle grows by π ·
            // fraction per tap, and a fraction of 1 is the Nyquist frequency.
            re += T[64 * k + 32] * std::cos(M_PI * fraction * k);
            im += T[64 * k + 32] * std::sin(M_PI * fraction * k);
        }
        return std::hypot(re, im) / 0.975;
    };
    EXPECT_GT(gain(0.8), 0.7071);
    EXPECT_LT(gain(0.95), 0.7071);
}

TEST(Decimator, AntiAliasModeLeavesLessAboveTheReducedNyquist)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    // A reduced rate of 4 kHz (500 · 100^x) and a 500 Hz sine: hard steps put images at 3.5,
    // 4.5, 7.5 and 8.5 kHz, and aliases of the held wave's edges everywhere above.
    const float x = std::log(8.0f) / std::log(100.0f);
    double energy[2];
    for (int mode = 0; mode < 2; ++mode)
    {
        Rig<DE> rig;
        rig.set(DE::sampleRateParameter, x);
        rig.set(DE::antiAliasParameter, float(mode));
        rig.set(DE::postFilter, 0.25f); // the post filter at half the reduced rate
        rig.set(DE::mixParameter, 1.0f);
        rig.prepare();
        const std::vector<float> sine = TestSupport::Dsp::sine(44100, 500.0, 44100.0, 0.5f);
        const DelayTest::Stereo out = rig.render(sine, sine);
        const std::vector<float> steady(out.left.begin() + 4410, out.left.end());
        energy[mode] = 0.0;
        // Probes 2.5, 3.5 and so on up to 19.5 kHz. The grid lands on the images named above and
        // leaves out the 500 Hz sine itself.
        for (double hz = 2500.0; hz < 20000.0; hz += 1000.0)
            energy[mode] += TestSupport::Dsp::goertzelMagnitude(steady, hz, 44100.0);
        // The sine must survive in both modes, or a mode that merely turned everything down would
        // win the comparison.
        EXPECT_GT(TestSupport::Dsp::goertzelMagnitude(steady, 500.0, 44100.0), 0.2) << mode;
    }
    EXPECT_LT(energy[1], 0.5 * energy[0]);
}
} // namespace
