// plume-sanitize: address
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/foundation/FourCharCode.h"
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
/** Half the largest sweep of one modulation: 20 ms less 0.1 % at 44.1 kHz, halved. */
constexpr double halfSweep = 0.5 * 0.02 * 0.999 * 44100.0;
/** The wave's crest: 1 + wave reaches 2.00046. */
constexpr double crestTerm = 2.00046;

/** Knob position of a fast rate in Hz. */
float fastKnob(double hz)
{
    return float((hz - 0.5) / 19.5);
}

/** The vibrato at 44.1 kHz, full depth, no drift, plain vibrato ("Mult" with no cross term),
    prepared after the settings so that nothing glides. */
struct Vibrato : Rig<DoubleVibrato>
{
    explicit Vibrato(float depth = 1.0f, float fastHz = 5.0f) : Rig<DoubleVibrato>(rate44, 512)
    {
        seedRandomForThisThread(77);
        set(DoubleVibrato::depth, depth);
        set(DoubleVibrato::fastRate, fastKnob(fastHz));
        set(DoubleVibrato::drift, 0.0f);
    }

    /** Feeds a slow ramp to both channels and reads each sample's delay back from the output:
        the output is the ramp delayed, so ramp − output is the delay. Samples from 2000 on. */
    void measureDelays(size_t frames, std::vector<double>& left, std::vector<double>& right)
    {
        reprepare();
        const double slope = 1.0 / 65536.0;
        std::vector<float> l(frames + 2000), r(frames + 2000);
        for (size_t n = 0; n < l.size(); ++n)
            l[n] = r[n] = float(double(n) * slope);
        run(l, r);
        left.resize(frames);
        right.resize(frames);
        for (size_t n = 0; n < frames; ++n)
        {
            const size_t k = n + 2000;
            left[n] = double(k) - double(l[k]) / slope;
            right[n] = double(k) - double(r[k]) / slope;
        }
    }
};

TEST(DoubleVibrato, DefaultsPassTheInputExactly)
{
    Rig<DoubleVibrato> vibrato(rate44, 512);
    const std::vector<float> inL = TestSupport::Dsp::noise(44100, 1), inR = TestSupport::Dsp::noise(44100, 2);
    std::vector<float> left = inL, right = inR;
    vibrato.run(left, right);
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
    EXPECT_EQ(vibrato.effect.getLineLength(), 44100);
    EXPECT_NEAR(vibrato.effect.getMaxDepthSamples(), 881.118, 1e-3);
}

TEST(DoubleVibrato, FastModulationSweepsUpToTwentyMillisecondsUpToSixHertz)
{
    // Fast only (balance 0), full depth: the delay runs from 0 to the full sweep once a period,
    // the sweep shrinking in proportion above 6 Hz.
    struct Case
    {
        double hz;
        double widest;
    };
    const Case cases[] = {
        {2.0, crestTerm * halfSweep},
        {5.0, crestTerm * halfSweep},
        {6.0, crestTerm * halfSweep},
        {10.0, 0.6 * crestTerm * halfSweep},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hz);
        Vibrato vibrato(1.0f, float(c.hz));
        std::vector<double> left, right;
        vibrato.measureDelays(44100, left, right);
        const auto [lo, hi] = std::minmax_element(left.begin(), left.end());
        EXPECT_NEAR(*lo, 0.0, 0.02);
        EXPECT_NEAR(*hi, c.widest, 0.05);
        EXPECT_LT(*hi, 881.6);
        EXPECT_EQ(left, right);
    }
}

TEST(DoubleVibrato, BothModulationsAddUpAtEvenBalance)
{
    // Balance 0.5: both at full width; their sum reaches twice the single sweep.
    Vibrato vibrato(1.0f, 5.0f);
    vibrato.set(DoubleVibrato::fastSlowBalance, 0.5f);
    vibrato.set(DoubleVibrato::slowRate, 0.0f); // 0.1 Hz: the slow crest comes after 7.5 s
    std::vector<double> left, right;
    vibrato.measureDelays(10 * 44100, left, right);
    const double widest = *std::max_element(left.begin(), left.end());
    EXPECT_GT(widest, 2.0 * crestTerm * halfSweep - 2.0);
    EXPECT_LE(widest, 2.0 * crestTerm * halfSweep + 0.05);
}

TEST(DoubleVibrato, StereoPutsTheRightChannelHalfACycleAway)
{
    Vibrato vibrato(1.0f, 5.0f); // 8820 samples a cycle
    vibrato.set(DoubleVibrato::stereo, 1.0f);
    std::vector<double> left, right;
    vibrato.measureDelays(30000, left, right);
    double shifted = 0.0, aligned = 0.0;
    for (size_t n = 0; n + 4410 < left.size(); ++n)
    {
        shifted = std::max(shifted, std::fabs(right[n] - left[n + 4410]));
        aligned = std::max(aligned, std::fabs(right[n] - left[n]));
    }
    EXPECT_LT(shifted, 0.3); // single-precision phases drift by a fraction of a sample
    EXPECT_GT(aligned, 500.0);
}

TEST(DoubleVibrato, DriftMovesTheRatesOnlyWhenAsked)
{
    struct Case
    {
        float drift;
        double octaves;
    };
    const Case cases[] = {{0.0f, 0.0}, {0.5f, 2.0}, {1.0f, 4.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.drift);
        Vibrato vibrato(1.0f, 5.0f);
        vibrato.set(DoubleVibrato::drift, c.drift);
        vibrato.set(DoubleVibrato::slowRate, 0.5f); // 2.05 Hz
        vibrato.reprepare();
        double fastLo = 1e9, fastHi = 0.0, slowLo = 1e9, slowHi = 0.0;
        std::vector<float> l(64, 0.0f), r(64, 0.0f);
        for (int block = 0; block < 20 * 44100 / 64; ++block)
        {
            vibrato.run(l, r);
            fastLo = std::min(fastLo, double(vibrato.effect.getFastRateInUse()));
            fastHi = std::max(fastHi, double(vibrato.effect.getFastRateInUse()));
            slowLo = std::min(slowLo, double(vibrato.effect.getSlowRateInUse()));
            slowHi = std::max(slowHi, double(vibrato.effect.getSlowRateInUse()));
        }
        if (c.octaves == 0.0)
        {
            EXPECT_EQ(fastLo, 0.5f + 19.5f * fastKnob(5.0));
            EXPECT_EQ(fastHi, fastLo);
            EXPECT_EQ(slowLo, 0.1f + 3.9f * 0.5f);
            EXPECT_EQ(slowHi, slowLo);
            continue;
        }
        const double range = std::exp2(c.octaves);
        EXPECT_GE(fastLo, 5.0 / range * 0.999);
        EXPECT_LE(fastHi, 5.0 * range * 1.001);
        EXPECT_GT(std::log2(fastHi / fastLo), 0.3 * c.octaves); // it does wander
        EXPECT_GE(slowLo, 2.05 / range * 0.999);
        EXPECT_LE(slowHi, 2.05 * range * 1.001);
    }
}

TEST(DoubleVibrato, VaryWandersTheDepthFactorDownToAFifth)
{
    seedRandomForThisThread(5);
    Vibrato vibrato;
    vibrato.set(DoubleVibrato::vary, 1.0f);
    vibrato.reprepare();
    double lo = 1.0, hi = 0.0;
    std::vector<float> l(16, 0.0f), r(16, 0.0f);
    for (int block = 0; block < 60 * 44100 / 16; ++block)
    {
        vibrato.run(l, r);
        lo = std::min(lo, double(vibrato.effect.getVaryLevel()));
        hi = std::max(hi, double(vibrato.effect.getVaryLevel()));
    }
    EXPECT_GE(lo, 1.0 - 0.99 * 0.8 - 1e-6); // 0.208
    EXPECT_LE(hi, 1.0 + 1e-6);
    EXPECT_LT(lo, 0.35);
    EXPECT_GT(hi, 0.9);
}

TEST(DoubleVibrato, SmallDepthsCrossfadeTowardTheDryInput)
{
    // "Diff" with X-Mod at 100 % leaves only tap − dry as the wet part, which a steady input
    // makes 0: the output is the dry share of the crossfade alone.
    struct Case
    {
        float depth;
        double dry;
    };
    const Case cases[] = {{0.0f, 1.0}, {0.01f, 0.8}, {0.025f, 0.5}, {0.045f, 0.1}, {0.05f, 0.0}, {0.3f, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.depth);
        Vibrato vibrato(c.depth);
        vibrato.set(DoubleVibrato::crossModulationType, 1.0f);
        vibrato.set(DoubleVibrato::crossModulation, 1.0f);
        vibrato.reprepare();
        EXPECT_NEAR(vibrato.effect.getBypassTarget(), c.dry, 1e-6);
        std::vector<float> l(8000, 1.0f), r(8000, 1.0f);
        vibrato.run(l, r);
        EXPECT_NEAR(l.back(), c.dry, 1e-5);
        EXPECT_NEAR(r.back(), c.dry, 1e-5);
    }
}

TEST(DoubleVibrato, CrossTermsMixTapAndDry)
{
    // The same modulation for every case (same seed, no drift): t is the plain vibrato's output.
    struct Case
    {
        const char* name;
        float type, amount;
        double direct; // out = direct × t + (t − x) in "Diff"
    };
    const Case cases[] = {
        {"Diff at 0", 1.0f, 0.0f, 1.0},
        {"Diff at 50", 1.0f, 0.5f, 1.0},
        {"Diff at 75", 1.0f, 0.75f, 0.25},
        {"Diff at 100", 1.0f, 1.0f, 0.0},
    };
    const std::vector<float> in = TestSupport::Dsp::sine(20000, 300.0, rate44, 0.5f);
    Vibrato plain;
    std::vector<float> t = in, tr = in;
    plain.reprepare();
    plain.run(t, tr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vibrato vibrato;
        vibrato.set(DoubleVibrato::crossModulationType, c.type);
        vibrato.set(DoubleVibrato::crossModulation, c.amount);
        vibrato.reprepare();
        std::vector<float> l = in, r = in;
        vibrato.run(l, r);
        for (size_t n = 0; n < in.size(); n += 7)
            ASSERT_NEAR(l[n], c.direct * t[n] + (t[n] - in[n]), 1e-6) << n;
    }

    // "Mult": the high-passed product arrives compressed; at 0 it is silent.
    Vibrato product;
    product.set(DoubleVibrato::crossModulation, 0.5f);
    product.reprepare();
    std::vector<float> l = in, r = in;
    product.run(l, r);
    double added = 0.0;
    for (size_t n = 0; n < in.size(); ++n)
        added = std::max(added, std::fabs(double(l[n]) - t[n]));
    EXPECT_GT(added, 0.01);
    EXPECT_LT(added, 2.0);
}

TEST(DoubleVibrato, SingleSampleOperationsFollowTheBlockPathWithoutItsExtras)
{
    // With nothing random, no cross term, full mix and no stereo offset, the single-sample
    // operations render what process renders; they ignore mix and stereo.
    struct Case
    {
        const char* name;
        float balance;
        bool withSlow;
    };
    const Case cases[] = {{"fast", 0.0f, false}, {"fast and slow", 0.5f, true}};
    const std::vector<float> inL = TestSupport::Dsp::sine(30000, 440.0, rate44, 0.5f);
    const std::vector<float> inR = TestSupport::Dsp::sine(30000, 250.0, rate44, 0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vibrato block, single;
        for (Vibrato* v : {&block, &single})
        {
            v->set(DoubleVibrato::fastSlowBalance, c.balance);
            v->reprepare();
        }
        std::vector<float> l = inL, r = inR;
        block.run(l, r);
        for (size_t n = 0; n < inL.size(); ++n)
        {
            float a = inL[n], b = inR[n];
            if (c.withSlow)
                single.effect.processStereoSampleFastSlow(a, b);
            else
                single.effect.processStereoSampleFast(a, b);
            ASSERT_EQ(a, l[n]) << n;
            ASSERT_EQ(b, r[n]) << n;
        }

        single.set(DoubleVibrato::mix, 0.0f);
        single.set(DoubleVibrato::stereo, 1.0f);
        single.reprepare();
        double wobble = 0.0;
        for (size_t n = 0; n < inL.size(); ++n)
        {
            float a = inL[n], b = inL[n];
            single.effect.processStereoSampleFastSlow(a, b);
            ASSERT_EQ(a, b) << n;
            wobble = std::max(wobble, std::fabs(double(a) - inL[n]));
        }
        EXPECT_GT(wobble, 0.1);
    }
}

TEST(DoubleVibrato, ExtendedFastRateCommand)
{
    Vibrato vibrato;
    vibrato.set(DoubleVibrato::fastRate, 0.5f);
    vibrato.reprepare();
    EXPECT_FLOAT_EQ(vibrato.effect.getFastRateInUse(), 10.25f);
    EXPECT_FALSE(vibrato.effect.handleCommand(fourCharCode("exfl"), 0, nullptr));
    EXPECT_TRUE(vibrato.effect.handleCommand(fourCharCode("exfr"), 0, nullptr));
    vibrato.set(DoubleVibrato::fastRate, 0.5f);
    vibrato.reprepare();
    EXPECT_FLOAT_EQ(vibrato.effect.getFastRateInUse(), 10.2f);
}

TEST(DoubleVibrato, SilentTailClearsTheLinesAndLeavesTheOutputs)
{
    Vibrato vibrato;
    vibrato.reprepare();
    std::vector<float> l(4410, 0.7f), r(4410, 0.7f);
    vibrato.run(l, r);
    int64_t flags = 0;
    size_t rendered = 0;
    for (int block = 0; block < 40 && (flags & vqDSP::flagOutputSilent) == 0; ++block)
    {
        std::vector<float> sl(512, 0.0f), sr(512, 0.0f);
        flags = vibrato.run(sl, sr, false, vqDSP::flagInputSilent);
        if ((flags & vqDSP::flagOutputSilent) == 0) rendered += 512;
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_GE(double(rendered), 0.2 * rate44);
    std::vector<float> sl(44100, 3.0f), sr(44100, 3.0f);
    vibrato.run(sl, sr, false, vqDSP::flagInputSilent);
    EXPECT_EQ(sl.back(), 3.0f);
    // A second of silence went into the one-second lines: nothing of the old level is left.
    std::vector<float> quiet(2048, 0.0f), quietR(2048, 0.0f);
    vibrato.run(quiet, quietR);
    EXPECT_EQ(SweepTest::peak(quiet), 0.0);
}
} // namespace
