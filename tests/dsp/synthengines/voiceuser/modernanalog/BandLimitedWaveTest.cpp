// The band-limited waveforms against the Fourier series of their ideal shapes, their aliasing
// against naive waveforms, their edge rules, and the shaping stages against their formulas.
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedWave.h"
#include "dsp/synthengines/template/SineLikeTable.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::goertzelMagnitude;

constexpr double pi = 3.141592653589793;

double frac(double x)
{
    return x - std::floor(x);
}

double rationalWarp(double c, double x)
{
    const double h = 1.0 / c;
    const double l = 1.0 / (h / (-2.0 * (1.0 - h) - h) + 1.0);
    return l * h / (-2.0 * (1.0 - h) * x - h) + l;
}

double table(double a)
{
    return double(sineLikeTable.values[size_t(int(10000.0 * a))]);
}

// The ideal (continuous, unfiltered) waveform of each shape as a function of the phase.
struct Ideal
{
    const char* name;
    int shape;
    float s;
    std::function<double(double)> wave;
    /** The square books each jump as reached, so its steps are the impulse's column sum high. */
    double gain = 1.0;
};

std::vector<Ideal> idealShapes()
{
    double columnSum = 0.0;
    for (int j = 0; j < 16; ++j)
        columnSum += bandLimitedImpulseTable[64 * j];
    auto factor = [](double s) { return 100.0 * std::pow(1.0 - s, 3.0) + 1.0; };
    const double Fsaw = factor(0.7), Ftri = factor(0.8);
    const double hard = 400.0 - 399.0 * (1.0 - std::pow(1.0 - 0.9, 3.0));
    return {
        {"saw", 0, 1.0f, [](double a) { return 2.0 * a - 1.0; }},
        {"gapped saw", 0, 0.7f,
         [=](double a)
         {
             const double d = a < 0.5 ? Fsaw * a : 1.0 - (1.0 - a) * Fsaw;
             return (d < 0.5) == (a < 0.5) ? 2.0 * d - 1.0 : 0.0;
         }},
        {"square", 1, 1.0f, [](double a) { return a < 0.5 ? -1.0 : 1.0; }, columnSum},
        {"gapped square", 1, 0.6f,
         [](double a) { return a < 0.3   ? -1.0
                               : a < 0.5 ? 0.0
                               : a < 0.8 ? 1.0
                                         : 0.0; }, columnSum},
        {"pulse", 2, 0.25f, [](double a) { return a < 0.25 ? -1.0 : 1.0; }},
        {"saw+pulse 1", 3, 0.4f, [](double a) { return 0.5 * (2.0 * a - 1.0 + (a < 0.4 ? -1.0 : 1.0)); }},
        {"saw*pulse 2", 4, 0.3f, [](double a) { return frac(2.0 * a) > 0.3 ? 2.0 * a - 1.0 : 0.0; }},
        {"saw*pulse 3", 5, 0.5f, [](double a) { return frac(3.0 * a) > 0.5 ? 2.0 * a - 1.0 : 0.0; }},
        {"saw*pulse 4", 6, 0.2f, [](double a) { return frac(4.0 * a) > 0.2 ? 2.0 * a - 1.0 : 0.0; }},
        {"triangle", 7, 1.0f, [](double a) { return a < 0.5 ? 4.0 * a - 1.0 : 1.0 - 4.0 * (a - 0.5); }},
        {"flattened triangle", 7, 0.8f,
         [=](double a)
         {
             if (a < 0.25) return std::min(4.0 * Ftri * a - 1.0, 0.0);
             if (a < 0.5) return std::max(1.0 - 4.0 * Ftri * (0.5 - a), 0.0);
             if (a < 0.75) return std::max(1.0 - 4.0 * Ftri * (a - 0.5), 0.0);
             return std::min(4.0 * Ftri * (1.0 - a) - 1.0, 0.0);
         }},
        {"sine", 8, 1.0f, [](double a) { return table(a); }},
        {"hardened sine", 8, 0.9f,
         [=](double a)
         {
             const double x = table(a);
             const double bent = 1.0 - rationalWarp(hard, 1.0 - std::fabs(x));
             return x < 0.0 ? -bent : bent;
         }},
    };
}

/** Harmonic k's amplitude of one cycle of the ideal waveform, by a fine numerical integral. */
double idealHarmonic(const std::function<double(double)>& wave, int k)
{
    constexpr int points = 1 << 16;
    std::complex<double> sum = 0.0;
    for (int i = 0; i < points; ++i)
    {
        const double a = (double(i) + 0.5) / points;
        sum += wave(a) * std::polar(1.0, -2.0 * pi * k * a);
    }
    return 2.0 * std::abs(sum) / points;
}

std::vector<float> renderShape(int shape, float s, float increment, float startPhase, int frames,
                               int skip = 64)
{
    WaveShape config;
    config.configure(shape, s);
    BandLimitedWave wave;
    wave.pulseMultiplier = config.pulseMultiplier;
    float a = startPhase;
    std::vector<float> out;
    for (int n = 0; n < frames + skip; ++n)
    {
        const float y = config.generator(wave, config.values, a, increment);
        if (n >= skip) out.push_back(y);
        a += increment;
        if (a >= 1.0f) a -= 1.0f;
    }
    return out;
}

TEST(BandLimitedWave, HarmonicsFollowTheIdealWaveformsSeries)
{
    // 128 samples a period at 48 kHz: harmonics 1 … 6 lie far below the impulse's band edge.
    constexpr double rate = 48000.0, f0 = rate / 128.0;
    for (const Ideal& ideal : idealShapes())
    {
        SCOPED_TRACE(ideal.name);
        const std::vector<float> y =
            renderShape(ideal.shape, ideal.s, 1.0f / 128.0f, 0.37f / 128.0f, 128 * 64);
        for (int k : {1, 2, 3, 4, 6})
        {
            SCOPED_TRACE(k);
            const double expected = idealHarmonic(ideal.wave, k) * ideal.gain;
            EXPECT_NEAR(goertzelMagnitude(y, k * f0, rate), expected, 0.004 + 0.01 * expected);
        }
    }
}

TEST(BandLimitedWave, AliasesFarLessThanTheNaiveSaw)
{
    // A 5 kHz saw at 48 kHz: its harmonics fall on multiples of 5 kHz; everything else up to
    // 20 kHz (the aliases fold onto multiples of 1 kHz) is energy between the harmonics. Above
    // 20 kHz lies the 16-tap impulse's transition band, where the fifth harmonic folds to 23 kHz.
    constexpr int frames = 4800; // 500 periods, 10 Hz bins
    const float increment = 5000.0f / 48000.0f;
    const std::vector<float> limited = renderShape(0, 1.0f, increment, 0.0f, frames);
    std::vector<float> naive;
    double a = 0.0;
    for (int n = 0; n < frames; ++n, a = frac(a + double(increment)))
        naive.push_back(float(2.0 * a - 1.0));
    auto betweenHarmonics = [&](const std::vector<float>& x)
    {
        double energy = 0.0;
        for (int bin = 1; bin < 2000; ++bin)
        {
            if (bin % 500 == 0) continue;
            const double m = goertzelMagnitude(x, bin * 10.0, 48000.0);
            energy += m * m;
        }
        return energy;
    };
    const double ratio = betweenHarmonics(limited) / betweenHarmonics(naive);
    EXPECT_LT(10.0 * std::log10(ratio), -20.0);
}

TEST(BandLimitedWave, EdgeRules)
{
    // A saw's integral stays put over a million samples at an increment that never repeats: the
    // mean of every stretch is the sampled saw's own small offset, the same early and late.
    {
        SCOPED_TRACE("saw mean");
        const float dp = 0.0123457f;
        const std::vector<float> y = renderShape(0, 1.0f, dp, 0.0f, 1000000);
        double first = 0.0, peak = 0.0;
        for (size_t block = 0; block < 10; ++block)
        {
            double sum = 0.0;
            for (size_t n = 0; n < 100000; ++n)
            {
                sum += y[block * 100000 + n];
                peak = std::max(peak, double(std::fabs(y[block * 100000 + n])));
            }
            const double mean = sum / 100000.0;
            if (block == 0) first = mean;
            EXPECT_LT(std::fabs(mean), 2.0 * dp) << block;
            EXPECT_NEAR(mean, first, 1e-3) << block;
        }
        EXPECT_LT(peak, 1.3);
    }
    // A wrap exactly on a sample reads the impulse's first column: tap 7 adds its sub-position-0
    // value 7 samples later, on top of the ramp's steady 2·dp.
    {
        SCOPED_TRACE("wrap on a sample");
        WaveShape config;
        config.configure(0, 1.0f);
        BandLimitedWave wave;
        std::vector<float> y;
        for (int n = 1; n <= 16; ++n)
            y.push_back(config.generator(wave, config.values, float(n % 8) * 0.125f, 0.125f));
        const int wrap = 7;               // phase 0 exactly
        const float jump = -1.0f - 0.75f; // from the level at 0.875 down to −1
        for (int tap : {6, 7})
            EXPECT_NEAR(y[size_t(wrap + tap)] - y[size_t(wrap + tap - 1)],
                        0.25f + jump * bandLimitedImpulseTable[tap * 64], 1e-6f)
                << tap;
        EXPECT_GT(std::fabs(bandLimitedImpulseTable[7 * 64 + 1] - bandLimitedImpulseTable[7 * 64]), 1e-3f);
    }
    // A jump a whole sample ago (the fraction is held to 1) reads the last sub-position: the
    // entries 64j + 64, the very last of them the table's closing entry, nothing past it.
    {
        SCOPED_TRACE("fraction 1");
        BandLimitedWave wave;
        double expected = 0.0;
        for (int j = 0; j < 16; ++j)
            expected += bandLimitedImpulseTable[64 * j + 64];
        EXPECT_NEAR(wave.insertJump(1.0f, 1.0f), expected, 1e-6);
        EXPECT_NEAR(wave.insertJump(1.0f, 7.0f), expected, 1e-6);
        EXPECT_EQ(wave.ring[15], bandLimitedImpulseTable[1024] * 2.0f);
    }
    // Pulse width 0.001 or less: no edges, the output holds whatever level it had.
    for (float width : {0.001f, 0.0004f})
    {
        SCOPED_TRACE(width);
        WaveShape config;
        config.configure(2, 0.5f);
        BandLimitedWave wave;
        float a = 0.0f, y = 0.0f;
        for (int n = 0; n < 300; ++n, a = float(frac(a + 0.013f)))
            y = config.generator(wave, config.values, a, 0.013f);
        config.configure(2, width);
        for (int n = 0; n < 20; ++n, a = float(frac(a + 0.013f)))
            y = config.generator(wave, config.values, a, 0.013f);
        for (int n = 0; n < 300; ++n, a = float(frac(a + 0.013f)))
            ASSERT_EQ(config.generator(wave, config.values, a, 0.013f), y);
    }
}

// A jump's taps, wherever the ring's read point stands, go to the slots the impulse's taps name,
// and their sum (the part of the jump the ring received) comes out the same to the bit as a
// jump into slots in reading order, and within rounding of the sum in double precision.
TEST(BandLimitedWave, JumpSumsAgreeWhereverTheRingStands)
{
    for (float fraction : {0.0f, 0.3f, 0.015625f, 0.77f, 1.0f})
        for (float jump : {1.0f, -2.0f, 0.37f})
        {
            SCOPED_TRACE(testing::Message() << "fraction " << fraction << " jump " << jump);
            const double k = 64.0 * double(fraction);
            const int i = k >= 64.0 ? 63 : int(k);
            const double t = k - double(i);
            double expected = 0.0;
            for (int tap = 0; tap < 16; ++tap)
            {
                const double below = bandLimitedImpulseTable[64 * tap + i];
                const double above = bandLimitedImpulseTable[64 * tap + i + 1];
                expected += (below + (above - below) * t) * double(jump);
            }
            alignas(16) float linear[16] = {};
            const float inOrder = BandLimitedWave::insertJumpAt(linear, jump, fraction);
            EXPECT_NEAR(inOrder, expected, 1e-6 * std::fabs(jump));
            for (int writeIndex = 0; writeIndex < 16; ++writeIndex)
            {
                float ring[16] = {};
                EXPECT_EQ(BandLimitedWave::insertJumpInto(ring, writeIndex, jump, fraction), inOrder)
                    << writeIndex;
                for (int tap = 0; tap < 16; ++tap)
                    ASSERT_EQ(ring[(writeIndex + tap) & 15], linear[tap]) << writeIndex << " " << tap;
            }
        }
}

TEST(BandLimitedWave, SquareAndGatedSawLimits)
{
    // Shape value 1 gives the plain square; the gapped generator at its widest width (0.5) is
    // the same ±1 square.
    WaveShape plain, gapped;
    plain.configure(1, 1.0f);
    gapped.configure(1, 0.5f);
    gapped.values[0] = 0.5f;
    EXPECT_NE(plain.generator, gapped.generator);
    // Saw*Pulse 4 with width 0: the pulse goes off and straight on at each sub-cycle start, so
    // the saw passes whole.
    WaveShape gated, saw;
    gated.configure(6, 0.0f);
    saw.configure(0, 1.0f);
    BandLimitedWave w1, w2, w3, w4;
    w3.pulseMultiplier = gated.pulseMultiplier;
    EXPECT_EQ(gated.pulseMultiplier, 4.0f);
    float a = 0.1f;
    double squareDiff = 0.0, gatedDiff = 0.0;
    for (int n = 0; n < 5000; ++n, a = float(frac(a + 0.00731f)))
    {
        const float p = plain.generator(w1, plain.values, a, 0.00731f);
        const float g = gapped.generator(w2, gapped.values, a, 0.00731f);
        squareDiff = std::max(squareDiff, double(std::fabs(p - g)));
        const float x = gated.generator(w3, gated.values, a, 0.00731f);
        const float z = saw.generator(w4, saw.values, a, 0.00731f);
        if (n > 100) gatedDiff = std::max(gatedDiff, double(std::fabs(x - z))); // past the start's step
    }
    EXPECT_LT(squareDiff, 1e-5);
    EXPECT_LT(gatedDiff, 0.03);
}

TEST(ShapingStages, FollowTheirFormulas)
{
    // Phase warp: off at the middle and near it; else W or its mirror.
    for (float g : {0.5f, 0.45f, 0.55f})
    {
        PhaseWarp warp;
        warp.configure(g);
        EXPECT_EQ(warp.apply, &PhaseWarp::off) << g;
    }
    for (float g : {0.0f, 0.2f, 0.8f, 1.0f})
    {
        SCOPED_TRACE(g);
        PhaseWarp warp;
        warp.configure(g);
        const double c = std::pow(2.0 * std::fabs(g - 0.5), 4.0) * 100.0 + 1.0;
        for (double a : {0.0, 0.1, 0.37, 0.5, 0.9, 0.999})
        {
            const double expected = g < 0.5 ? rationalWarp(c, a) : 1.0 - rationalWarp(c, 1.0 - a);
            EXPECT_NEAR(warp(float(a)), expected, 2e-5) << a;
        }
    }
    // Top clip: off below drive 0.01; hard with the knee under 0.01, else soft.
    TopClip clip;
    clip.configure(0.009f, 1.0f);
    EXPECT_EQ(clip.apply, &TopClip::off);
    for (float drive : {0.2f, 0.6f, 1.0f})
        for (float knee : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << drive << " " << knee);
            clip.configure(drive, knee);
            const double a = 1.0 - (1.0 - drive) * (1.0 - drive);
            const double A = 2.0 / (2.0 - 1.95 * a);
            for (double x : {-1.0, -0.5, 0.0, 0.3, 0.7, 1.0})
            {
                double expected;
                if (knee < 0.01f)
                    expected = (std::min(x, 1.0 - 1.95 * a) + 0.975 * a) * A;
                else
                {
                    const double w = knee * a;
                    double u = (x + 1.0) / 2.0;
                    const double e = A * u;
                    if (e > 1.0 + w)
                        u = 1.0 / A;
                    else if (e > 1.0 - w)
                        u = ((-0.25 / w) * e * e + ((1.0 / w + 1.0) / 2.0) * e + (2.0 - w - 1.0 / w) / 4.0) /
                            A;
                    expected = (2.0 * u - 1.0 + 0.975 * a) * A;
                }
                float y = float(x);
                clip(y);
                EXPECT_NEAR(y, expected, 2e-5) << x;
                EXPECT_LE(y, 1.0f + 1e-5f);
            }
        }
    // The soft knee meets the straight line and the ceiling without a step.
    clip.configure(0.5f, 1.0f);
    {
        const double a = 0.75, w = a, A = 2.0 / (2.0 - 1.95 * a);
        for (double e : {1.0 - w, 1.0 + w})
        {
            const double x = 2.0 * (e / A) - 1.0;
            float below = float(x - 1e-4), above = float(x + 1e-4);
            clip(below);
            clip(above);
            EXPECT_NEAR(below, above, 2e-3) << e;
        }
    }
    // Step quantiser: off at 0; at q = 1 one step (levels −0, 0 and 1); at q = 0.5 seven.
    StepQuantiser quantiser;
    quantiser.configure(0.0f);
    EXPECT_EQ(quantiser.apply, &StepQuantiser::off);
    quantiser.configure(1.0f);
    EXPECT_EQ(quantiser.n, 1.0f);
    EXPECT_EQ(quantiser.m, 1.0f);
    for (auto [x, expected] :
         {std::pair{-1.0f, 0.0f}, {-0.3f, 0.0f}, {0.49f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}})
    {
        float y = x;
        quantiser(y);
        EXPECT_EQ(y, expected) << x;
    }
    quantiser.configure(0.5f);
    for (float x : {-0.9f, -0.2f, 0.1f, 0.55f, 0.95f})
    {
        float y = x;
        quantiser(y);
        EXPECT_NEAR(y, std::trunc(7.0 * x + 0.5) / 7.0, 1e-6) << x;
    }
}

TEST(BandLimitedWave, SineLikeTableReadsItsTellingValues)
{
    EXPECT_NEAR(sineLikeAt(0.125f), -0.71875f, 5e-4f);
    EXPECT_NEAR(sineLikeAt(0.1f), -0.5968f, 5e-4f);
    EXPECT_NEAR(sineLikeAt(0.75f), 1.0f, 2e-4f);
    // Halfway between two points it interpolates.
    const float mid = sineLikeAt(0.00005f);
    EXPECT_NEAR(mid, 0.5f * sineLikeTable.values[1], 1e-7f);
    EXPECT_TRUE(std::isfinite(sineLikeAt(std::nanf(""))));
    EXPECT_TRUE(std::isfinite(sineLikeAt(7.5f)));
}
} // namespace
