/*
 * Checks a decimator that takes two input samples per call and returns one, in four independent
 * lanes. The filter is rebuilt as a plain list of 19 taps, which serves as the reference for its
 * sum, and for a direct convolution over random input. A separate test feeds impulses and expects
 * the taps back one by one.
 */
#include "modules/oscillators/HalfBandDecimator.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace
{
using Vuvazi::Dsp::FourLanes;
using Vuvazi::Dsp::HalfBandDecimator;

std::array<float, 4> lanesOf(FourLanes v)
{
    alignas(16) float out[4];
    v.store(out);
    return {out[0], out[1], out[2], out[3]};
}

/** The 19 taps as the filter's impulse response at twice the output rate. */
std::array<double, 19> taps()
{
    // c1 to c5 lie at distances 1, 3, 5, 7 and 9 on both sides of the centre tap 9; the taps at
    // even distances stay 0.
    std::array<double, 19> h{};
    const double c[] = {HalfBandDecimator::c1, HalfBandDecimator::c2, HalfBandDecimator::c3,
                        HalfBandDecimator::c4, HalfBandDecimator::c5};
    h[9] = HalfBandDecimator::centre;
    for (int k = 0; k < 5; ++k)
        h[9 - (2 * k + 1)] = h[9 + (2 * k + 1)] = c[k];
    return h;
}
} // namespace

TEST(HalfBandDecimatorTest, TheTapsAddUpToOne)
{
    double sum = 0.0;
    for (double tap : taps())
        sum += tap;
    EXPECT_EQ(sum, 1.0);
}

// Lane 0 gets an impulse as the earlier input, lane 1 as the later input, lane 2 twice the
// earlier impulse, lane 3 nothing: the lanes do not mix.
TEST(HalfBandDecimatorTest, ImpulsesGiveTheTapsInPolyphaseOrder)
{
    using D = HalfBandDecimator;
    // The earlier input meets the even taps 0 to 18 in turn, the later one only the odd taps, of
    // which just the centre is not 0. The closing zeros show that the impulse has left the state.
    const float earlier[] = {D::c5, D::c4, D::c3, D::c2, D::c1, D::c1,
                             D::c2, D::c3, D::c4, D::c5, 0.0f,  0.0f};
    const float later[] = {0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0};
    HalfBandDecimator decimator;
    for (int n = 0; n < 12; ++n)
    {
        SCOPED_TRACE(n);
        const FourLanes a = n == 0 ? FourLanes(_mm_setr_ps(1.0f, 0.0f, 2.0f, 0.0f)) : FourLanes::zero();
        const FourLanes b = n == 0 ? FourLanes(_mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f)) : FourLanes::zero();
        const auto y = lanesOf(decimator.process(a, b));
        EXPECT_EQ(y[0], earlier[n]);
        EXPECT_EQ(y[1], later[n]);
        EXPECT_EQ(y[2], 2.0f * earlier[n]);
        EXPECT_EQ(y[3], 0.0f);
    }
}

TEST(HalfBandDecimatorTest, EqualsTheDirectConvolutionAndResetClearsTheState)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> z(400);
    for (float& v : z)
        v = value(random);
    const auto h = taps();

    HalfBandDecimator decimator;
    // The second pass feeds the same input again and matches only if reset cleared the history.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        for (int n = 0; n < 200; ++n)
        {
            double expected = 0.0;
            // Inputs before the start count as 0. The newest input in output n is z[2n]; z[2n + 1]
            // reaches later outputs only.
            for (int j = 0; j < 19; ++j)
                if (2 * n - j >= 0) expected += h[j] * z[2 * n - j];
            const auto y = lanesOf(decimator.process(FourLanes::all(z[2 * n]), FourLanes::all(z[2 * n + 1])));
            ASSERT_NEAR(y[0], expected, 1e-6) << n;
            ASSERT_EQ(y[3], y[0]);
        }
        decimator.reset();
    }
}
