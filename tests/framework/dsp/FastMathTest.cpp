// The branch-free logarithm and exponential against the standard library.
#include "framework/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
TEST(FastMath, LogarithmWithinAFewUlpsOverTheNormalRange)
{
    double worst = 0.0;
    // Multiplying instead of adding spreads about 12,900 points evenly over the exponents, from
    // just above the smallest normal float to just below the largest.
    for (float x = 1.2e-38f; x < 3e38f; x *= 1.0137f)
    {
        const double exact = std::log(static_cast<double>(x));
        // The error is relative where the logarithm exceeds 1 in size and absolute below that,
        // since the exact value goes through 0 at x = 1.
        worst = std::max(worst, std::fabs(Vuvazi::Dsp::fastLog(x) - exact) / std::max(1.0, std::fabs(exact)));
    }
    EXPECT_LT(worst, 3e-7);
    EXPECT_EQ(Vuvazi::Dsp::fastLog(1.0f), 0.0f);
}

TEST(FastMath, ExponentialWithinAFewUlpsAndHeldAtTheEnds)
{
    double worst = 0.0;
    for (float x = -87.0f; x < 88.0f; x += 0.0173f)
    {
        const double exact = std::exp(static_cast<double>(x));
        worst = std::max(worst, std::fabs(Vuvazi::Dsp::fastExp(x) - exact) / exact);
    }
    EXPECT_LT(worst, 5e-7);
    EXPECT_EQ(Vuvazi::Dsp::fastExp(0.0f), 1.0f);
    // Normal means neither zero nor subnormal, so the result is held at the low end instead of
    // underflowing.
    EXPECT_TRUE(std::isnormal(Vuvazi::Dsp::fastExp(-1000.0f)));
    EXPECT_TRUE(std::isfinite(Vuvazi::Dsp::fastExp(1000.0f)));
}
// The four-lane forms must give the scalar forms' bits in every lane, wherever a lane sits.
TEST(FastMath, FourLanesGiveTheScalarBitsInEveryLane)
{
    std::vector<float> logInputs, expInputs;
    for (float x = 1.2e-38f; x < 3e38f; x *= 1.00731f)
        logInputs.push_back(x);
    for (float x = -120.0f; x < 120.0f; x += 0.00917f)
        expInputs.push_back(x);
    // -87.3365 and 88.0296 lie close to the logarithms of 2^-126 and 2^127, the smallest and
    // largest powers of two among normal floats.
    for (float x : {-1000.0f, -87.3365f, -87.3f, -0.0f, 0.0f, 1e-30f, -1e-30f, 88.0296f, 88.1f, 1000.0f})
        expInputs.push_back(x);
    const auto check = [](const std::vector<float>& inputs, float (*scalar)(float), __m128 (*four)(__m128))
    {
        int mismatches = 0;
        // The window moves by one, not four, so apart from the ends each input passes through all
        // four lanes. That also makes most addresses unaligned, hence the unaligned load.
        for (std::size_t i = 0; i + 4 <= inputs.size(); ++i)
        {
            float lanes[4];
            _mm_storeu_ps(lanes, four(_mm_loadu_ps(inputs.data() + i)));
            for (int k = 0; k < 4; ++k)
            {
                const float expected = scalar(inputs[i + std::size_t(k)]);
                // Comparing bytes tells -0 from 0, which == would treat as equal.
                if (std::memcmp(&expected, &lanes[k], sizeof(float)) != 0) ++mismatches;
            }
        }
        return mismatches;
    };
    EXPECT_EQ(check(logInputs, Vuvazi::Dsp::fastLog, Vuvazi::Dsp::fastLogFour), 0);
    EXPECT_EQ(check(expInputs, Vuvazi::Dsp::fastExp, Vuvazi::Dsp::fastExpFour), 0);
}
} // namespace
