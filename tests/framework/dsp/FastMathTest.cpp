// The branch-free logarithm and exponential against the standard library.
#include "framework/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(FastMath, LogarithmWithinAFewUlpsOverTheNormalRange)
{
    double worst = 0.0;
    for (float x = 1.2e-38f; x < 3e38f; x *= 1.0137f)
    {
        const double exact = std::log(static_cast<double>(x));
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
    EXPECT_TRUE(std::isnormal(Vuvazi::Dsp::fastExp(-1000.0f)));
    EXPECT_TRUE(std::isfinite(Vuvazi::Dsp::fastExp(1000.0f)));
}
} // namespace
