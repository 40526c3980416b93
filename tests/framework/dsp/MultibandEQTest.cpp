// The equaliser's band sections and their container: the fast design, the float design against
// the double one, gain 0, the block steps with their two guards against denormal numbers, the
// two-lane block against the per-channel block, and bands switched off keeping their state.
#include "framework/dsp/MultibandEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using Vuvazi::VSimd;
using Vuvazi::Dsp::BiquadFilter;
using Vuvazi::Dsp::MultibandEQ;

// Evaluates the transfer function at z = e^(jw), with w in radians per sample and a leading
// denominator coefficient of 1. At w = 0 this is (b0 + b1 + b2) / (1 + a1 + a2). The sums run in
// double, so for a float filter the result shows the error of its coefficients, not of this
// calculation.
template <class F> double magnitudeAt(const F& f, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const auto num =
        static_cast<double>(f.b0) + static_cast<double>(f.b1) * z1 + static_cast<double>(f.b2) * z2;
    const auto den = 1.0 + static_cast<double>(f.a1) * z1 + static_cast<double>(f.a2) * z2;
    return std::abs(num / den);
}

template <class F> void configure(F& f, int type, double hz, double q, double gain, double rate = 44100.0)
{
    using Real = typename F::Real;
    f.type = type;
    f.frequency = Real(hz);
    f.q = Real(q);
    f.gainDb = Real(gain);
    // The rate is set last because this call computes the coefficients from the fields above.
    f.setSampleRate(Real(rate));
}

TEST(MultibandEQ, FastDesignPlacesTheCornerLower)
{
    BiquadFilter<double, double> f;
    using D = BiquadFilter<double, double>;
    // The fast tangent is about 4.5 percent below the true one here, which is what moves the
    // corner down.
    EXPECT_NEAR(D::fastTangent(0.01), 0.030010, 1e-6);
    EXPECT_NEAR(std::tan(3.14159265358979 * 0.01), 0.031426, 1e-6);
    // Fast and exact designs of the same low pass: the fast one is lower at the same frequency.
    BiquadFilter<double, double> exact;
    configure(exact, BiquadFilter<double, double>::lowpass, 4410.0, 0.7071, 0.0);
    configure(f, BiquadFilter<double, double>::lowpass, 4410.0, 0.7071, 0.0);
    // Replaces the exact coefficients that configure has just computed.
    f.computeCoefficientsFast();
    const double w = 2.0 * 3.14159265358979 * 4410.0 / 44100.0;
    EXPECT_LT(magnitudeAt(f, w), magnitudeAt(exact, w));
    EXPECT_NEAR(magnitudeAt(f, 0.0), 1.0, 1e-9);
}

TEST(MultibandEQ, FloatDesignFollowsTheDoubleDesignForEveryType)
{
    struct Case
    {
        double hz, q, gain;
    };
    const Case cases[] = {{60.0, 0.5, 6.0}, {1000.0, 2.0, -9.0}, {9000.0, 0.18, 3.0}};
    for (int type = 0; type <= 6; ++type)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(type);
            SCOPED_TRACE(c.hz);
            BiquadFilter<float, float> single;
            BiquadFilter<double, double> twice;
            configure(single, type, c.hz, c.q, c.gain);
            configure(twice, type, c.hz, c.q, c.gain);
            for (double w : {0.003, 0.03, 0.3, 1.5, 3.0})
            {
                const double expected = magnitudeAt(twice, w);
                // The tolerance is relative for gains above 1 and absolute below, so a deep cut or
                // a stop band does not demand precision that float coefficients cannot give.
                EXPECT_NEAR(magnitudeAt(single, w), expected, 2e-3 * std::max(1.0, expected)) << w;
            }
        }
}

TEST(MultibandEQ, GainZeroPassesAndTypeOffKeepsItsCoefficients)
{
    using F = BiquadFilter<float, float>;
    for (int type : {F::peak, F::lowShelf, F::highShelf})
    {
        SCOPED_TRACE(type);
        F f;
        configure(f, type, 700.0, 1.3, 0.0);
        // At 0 dB the numerator equals the denominator and the two cancel, leaving a gain of 1 at
        // every frequency.
        EXPECT_NEAR(f.b0, 1.0f, 1e-6f);
        EXPECT_NEAR(f.b1, f.a1, 1e-6f);
        EXPECT_NEAR(f.b2, f.a2, 1e-6f);
    }
    F off;
    off.setCoefficients(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    // With the type left at its default, neither design may touch the coefficients, and even a
    // negative frequency is kept. The peak filter below has its frequency raised to 0 instead.
    off.frequency = -5.0f;
    off.setSampleRate(48000.0f);
    off.computeCoefficientsFast();
    EXPECT_EQ(off.b2, 0.3f);
    EXPECT_EQ(off.frequency, -5.0f);
    F negative;
    configure(negative, F::peak, -100.0, 1.0, 3.0);
    EXPECT_EQ(negative.frequency, 0.0f);
}

TEST(MultibandEQ, BlockStepsMatchTheSampleStepAndKeepSilenceFreeOfDenormals)
{
    using F = BiquadFilter<float, float>;
    F block, bySample;
    configure(block, F::lowpass, 200.0, 4.0, 0.0);
    configure(bySample, F::lowpass, 200.0, 4.0, 0.0);
    std::vector<float> x(4096, 0.0f);
    for (int i = 0; i < 64; ++i)
        x[static_cast<std::size_t>(i)] = std::sin(0.3f * static_cast<float>(i));
    std::vector<float> y = x;
    block.processBlock(y.data(), 64, 0);
    // The block adds a tiny offset that the sample step need not share, so the outputs are
    // compared with a tolerance.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(y[static_cast<std::size_t>(i)], bySample.processSample(x[static_cast<std::size_t>(i)], 0),
                    1e-6f);

    // The offset alternates across blocks: an odd block leaves the next block starting negative.
    F guarded;
    configure(guarded, F::lowpass, 200.0, 4.0, 0.0);
    std::vector<float> three(3, 0.0f);
    guarded.processBlock(three.data(), 3, 0);
    // The sign flips once per sample: three samples leave it negative, and the two that follow
    // bring it back to negative.
    EXPECT_EQ(guarded.antiDenormal, -1e-24f);
    guarded.processBlock(three.data(), 2, 0);
    EXPECT_EQ(guarded.antiDenormal, -1e-24f);

    // A long silent tail after a burst: no state in the subnormal range, in either form.
    BiquadFilter<float, VSimd<float, 2>> pair;
    configure(pair, F::lowpass, 200.0, 4.0, 0.0);
    std::vector<float> left = x, right = x;
    for (int round = 0; round < 200; ++round)
    {
        // The burst is heard only in the first round; after that the buffers are cleared and the
        // filters ring out over some 815,000 silent samples. The left buffer is filtered in place
        // by block first, so the left lane of pair receives that output.
        block.processBlock(left.data(), static_cast<std::int32_t>(left.size()), 0);
        pair.processStereoBlock(left.data(), right.data(), static_cast<std::int32_t>(left.size()));
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    for (float s : block.state)
        EXPECT_NE(std::fpclassify(s), FP_SUBNORMAL);
    for (float s : pair.state)
        EXPECT_NE(std::fpclassify(s), FP_SUBNORMAL);
}

TEST(MultibandEQ, TwoLaneBlockEqualsThePerChannelBlock)
{
    using F = BiquadFilter<float, float>;
    MultibandEQ<float, VSimd<float, 2>> pair(3);
    MultibandEQ<float, float> channels(3);
    const int types[] = {F::lowShelf, F::peak, F::highpass};
    for (int b = 0; b < 3; ++b)
    {
        // The three bands get 100, 400 and 900 Hz with gains of 4, 1 and -2 dB, identical in both
        // containers.
        configure(pair.band(b), types[b], 100.0 * (b + 1) * (b + 1), 0.8, 4.0 - 3.0 * b);
        configure(channels.band(b), types[b], 100.0 * (b + 1) * (b + 1), 0.8, 4.0 - 3.0 * b);
        pair.setEnabled(b, true);
        channels.setEnabled(b, true);
    }
    EXPECT_EQ(pair.band(1).b0[0], channels.band(1).b0);
    std::vector<float> l1(1000), r1(1000);
    for (std::size_t i = 0; i < l1.size(); ++i)
    {
        l1[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        r1[i] = 0.3f * std::cos(0.11f * static_cast<float>(i));
    }
    // The copies are taken before processing, because process overwrites its buffers.
    std::vector<float> l2 = l1, r2 = r1;
    pair.process(l1.data(), r1.data(), 1000);
    channels.process(l2.data(), r2.data(), 1000);
    for (std::size_t i = 0; i < l1.size(); ++i)
    {
        ASSERT_NEAR(l1[i], l2[i], 1e-6f) << i;
        ASSERT_NEAR(r1[i], r2[i], 1e-6f) << i;
    }
}

TEST(MultibandEQ, ABandSwitchedOffKeepsItsState)
{
    MultibandEQ<float, float> eq(2);
    // Band 0 is never enabled, so any change to the signal comes from band 1.
    configure(eq.band(1), BiquadFilter<float, float>::lowpass, 300.0, 0.7, 0.0);
    eq.setEnabled(1, true);
    std::vector<float> l(256, 1.0f), r(256, 1.0f);
    eq.process(l.data(), r.data(), 256);
    const float s1 = eq.band(1).state[0];
    eq.setEnabled(1, false);
    // A level other than the first block's 1.0 would move the state if the disabled band still
    // ran.
    std::vector<float> quiet(256, 0.25f), other(256, 0.25f);
    eq.process(quiet.data(), other.data(), 256);
    EXPECT_EQ(quiet[255], 0.25f);
    EXPECT_EQ(eq.band(1).state[0], s1);
    EXPECT_EQ(eq.getNumBands(), 2);
    // A block of zero samples must be accepted.
    eq.processLeft(quiet.data(), 0);
}
} // namespace
