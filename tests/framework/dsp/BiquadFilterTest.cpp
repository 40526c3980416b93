/*
 * Checks a second-order filter section mostly through its coefficients. A test sets type,
 * frequency, q and gainDb and then calls setSampleRate, which works out the coefficients, so that
 * call has to come last. magnitudeAt turns them into a gain at one frequency, which is compared
 * with a formula or with a second filter. The last test runs samples through the scalar and the
 * two-lane forms side by side.
 */
#include "framework/dsp/BiquadFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using Vuvazi::Dsp::BiquadFilter;

// w is in radians per sample. z1 and z2 are delays of one and two samples on the unit circle, and
// the leading 1 of the denominator means the coefficients are already divided by a0. At w = 0 the
// result is |(b0 + b1 + b2) / (1 + a1 + a2)|.
template <class F> double magnitudeAt(const F& f, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const auto num =
        static_cast<double>(f.b0) + static_cast<double>(f.b1) * z1 + static_cast<double>(f.b2) * z2;
    const auto den = 1.0 + static_cast<double>(f.a1) * z1 + static_cast<double>(f.a2) * z2;
    return std::abs(num / den);
}

TEST(BiquadFilter, AFreshSectionPassesItsInput)
{
    BiquadFilter<float, float> f;
    const float input[] = {1.0f, -0.5f, 0.25f, 0.0f, 0.75f, -1.0f};
    for (float x : input)
        EXPECT_FLOAT_EQ(f.processSample(x, 0), x);
}

TEST(BiquadFilter, SetSampleRateOnAnOffSectionClearsStateAndKeepsCoefficients)
{
    BiquadFilter<float, float> f;
    f.setCoefficients(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    // One sample in each of two channels leaves something in the state for setSampleRate to clear.
    f.processSample(1.0f, 0);
    f.processSample(1.0f, 1);
    f.setSampleRate(48000.0f);
    for (float s : f.state)
        EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(f.b0, 0.1f);
    EXPECT_EQ(f.b1, 0.2f);
    EXPECT_EQ(f.b2, 0.3f);
    EXPECT_EQ(f.a1, 0.4f);
    EXPECT_EQ(f.a2, 0.5f);
    EXPECT_FLOAT_EQ(f.inverseSampleRate, 1.0f / 48000.0f);
}

TEST(BiquadFilter, AFrequencyAboveTheTopIsLimitedBeforeTheCoefficients)
{
    BiquadFilter<float, float> f;
    f.type = BiquadFilter<float, float>::lowpass;
    f.frequency = 30000.0f;
    f.q = 0.7071f;
    f.setSampleRate(44100.0f);
    // The limit is 0.499 of the sample rate: 44100 * 0.499 = 22005.9. At half the rate the tangent
    // used for prewarping has its pole, so the frequency must stay below it.
    EXPECT_NEAR(f.frequency, 22005.9f, 0.01f);
    EXPECT_TRUE(std::isfinite(f.b0) && std::isfinite(f.a1) && std::isfinite(f.a2));
}

TEST(BiquadFilter, AZeroQGivesFiniteCoefficients)
{
    BiquadFilter<float, float> f;
    f.type = BiquadFilter<float, float>::bandpass;
    // The responses contain a term divided by q, so a plain 0 would give an infinity or a NaN.
    f.q = 0.0f;
    f.setSampleRate(44100.0f);
    for (float c : {f.b0, f.b1, f.b2, f.a1, f.a2})
        EXPECT_TRUE(std::isfinite(c));
}

// |H| of every response against the analog prototype at the prewarped frequency.
TEST(BiquadFilter, EveryResponseMatchesItsClosedForm)
{
    using F = BiquadFilter<double, double>;
    using C = std::complex<double>;
    struct Case
    {
        int type;
        double gainDb;
        const char* name;
    };
    const Case cases[] = {{F::lowShelf, 6.0, "low shelf +6"},
                          {F::lowShelf, -9.0, "low shelf -9"},
                          {F::lowpass, 0.0, "lowpass"},
                          {F::highpass, 0.0, "highpass"},
                          {F::bandpass, 0.0, "bandpass"},
                          {F::notch, 0.0, "notch"},
                          {F::peak, 6.0, "peak +6"},
                          {F::peak, -6.0, "peak -6"},
                          {F::highShelf, 6.0, "high shelf +6"},
                          {F::highShelf, -12.0, "high shelf -12"}};
    const double fs = 48000.0, f0 = 1500.0, q = 1.3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        F f;
        f.type = c.type;
        f.frequency = f0;
        f.q = q;
        f.gainDb = c.gainDb;
        f.setSampleRate(fs);
        const double K = std::tan(3.1415927 * f0 / fs);
        // Taken from the size of the gain, so a boost and a cut share one A: 6 dB and -6 dB both
        // give about 1.995.
        const double A = std::pow(10.0, std::fabs(c.gainDb) / 20.0);
        for (double hz : {50.0, 700.0, 1500.0, 4000.0, 15000.0})
        {
            const double w = 2.0 * M_PI * hz / fs;
            // Dividing by K puts the filter's own frequency at s = j. At 1500 Hz den is then j /
            // q, which makes the lowpass q = 1.3, the bandpass 1 and the peak A.
            const C s(0.0, std::tan(w / 2.0) / K);
            const C den = s * s + s / q + 1.0;
            C h;
            switch (c.type)
            {
            case F::lowpass:
                h = 1.0 / den;
                break;
            case F::highpass:
                h = s * s / den;
                break;
            case F::bandpass:
                h = (s / q) / den;
                break;
            case F::notch:
                h = (s * s + 1.0) / den;
                break;
            case F::peak:
                h = (s * s + s * A / q + 1.0) / den;
                break;
            case F::lowShelf:
                // Near s = 0 this tends to A and for large s to 1; the high shelf below is its
                // mirror image.
                h = (s * s + std::sqrt(A) * s / q + A) / den;
                break;
            default:
                h = (A * s * s + std::sqrt(A) * s / q + 1.0) / den;
                break;
            }
            // A cut is the reciprocal of the boost of the same size, so -6 dB gives about 0.501 at
            // the centre of a peak.
            if (c.gainDb < 0.0 && (c.type == F::peak || c.type == F::lowShelf || c.type == F::highShelf))
                h = 1.0 / h;
            // The tolerance is relative for gains above 1 and absolute below, so that a notch near
            // 0 doesn't ask for an impossible precision.
            EXPECT_NEAR(magnitudeAt(f, w), std::abs(h), 1e-6 * std::max(1.0, std::abs(h))) << hz << " Hz";
        }
    }
}

TEST(BiquadFilter, ABoostFollowedByTheSameCutIsFlat)
{
    using F = BiquadFilter<double, double>;
    // Only these three types use the gain. Boost and cut must cancel at each frequency, not just
    // at the centre.
    for (int type : {F::peak, F::lowShelf, F::highShelf})
    {
        SCOPED_TRACE(type);
        F boost, cut;
        boost.type = cut.type = type;
        boost.frequency = cut.frequency = 800.0;
        boost.q = cut.q = 0.9;
        boost.gainDb = 6.0;
        cut.gainDb = -6.0;
        boost.setSampleRate(44100.0);
        cut.setSampleRate(44100.0);
        for (double w : {0.01, 0.1, 0.5, 2.0})
            EXPECT_NEAR(magnitudeAt(boost, w) * magnitudeAt(cut, w), 1.0, 1e-9);
    }
}

// A stereo pair run as one vector gives the bits of two scalar runs.
TEST(BiquadFilter, TheTwoLaneFormMatchesScalarBitForBit)
{
    BiquadFilter<float, float> scalar;
    // The first template argument is the sample type, the second the coefficient type. pair runs
    // two samples through scalar coefficients, while laneCoefficients holds a coefficient for each
    // lane.
    BiquadFilter<VSimd<float, 2>, float> pair;
    BiquadFilter<float, VSimd<float, 2>> laneCoefficients;
    for (auto* f : {&scalar})
    {
        f->type = BiquadFilter<float, float>::peak;
        f->frequency = 2000.0f, f->q = 2.0f, f->gainDb = 4.0f;
        f->setSampleRate(44100.0f);
    }
    pair.type = BiquadFilter<float, float>::peak;
    pair.frequency = 2000.0f, pair.q = 2.0f, pair.gainDb = 4.0f;
    pair.setSampleRate(44100.0f);
    laneCoefficients.type = BiquadFilter<float, float>::peak;
    laneCoefficients.frequency = 2000.0f, laneCoefficients.q = 2.0f, laneCoefficients.gainDb = 4.0f;
    laneCoefficients.setSampleRate(44100.0f);
    EXPECT_EQ(laneCoefficients.b0[0], scalar.b0);
    EXPECT_EQ(laneCoefficients.a2[1], scalar.a2);
    // The output feeds back through the state, so a rounding difference in one step could carry on
    // into later ones; 200 steps give it time to show.
    for (int i = 0; i < 200; ++i)
    {
        const float l = std::sin(0.1f * static_cast<float>(i));
        const float r = std::cos(0.37f * static_cast<float>(i));
        const VSimd<float, 2> x(l, r);
        // One call on channel 0 advances both lanes. The scalar filter needs channels 0 and 1
        // instead, to keep the state of left and right apart.
        const auto y = pair.processSample(x, 0);
        EXPECT_EQ(y[0], scalar.processSample(l, 0));
        EXPECT_EQ(y[1], scalar.processSample(r, 1));
    }
}
} // namespace
