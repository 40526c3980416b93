// The library's normalised-value guard: the value itself inside 0 … 1, the nearest end outside,
// and 0 for what is not a number (a host may write anything into a parameter).
#include "dsp/foundation/UnitRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Duzar::Ruzave;

TEST(UnitRange, HoldsEveryValueToTheNormalisedRange)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float denormal = std::numeric_limits<float>::denorm_min();
    struct Case
    {
        float in;
        float out;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.25f, 0.25f},
        {0.5f, 0.5f},
        {1.0f, 1.0f},
        {std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 0.0f)},
        {1.0001f, 1.0f},
        {-0.0001f, 0.0f},
        {-1e30f, 0.0f},
        {1e30f, 1.0f},
        {inf, 1.0f},
        {-inf, 0.0f},
        {denormal, denormal},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(unitRange(c.in), c.out);
    }
}

TEST(UnitRange, ReadsNaNAndNegativeZeroAsPositiveZero)
{
    // A signed zero would print as "-0" in a value's text and flip the sign of a division by it.
    for (float x : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), -0.0f})
    {
        const float y = unitRange(x);
        EXPECT_EQ(y, 0.0f);
        EXPECT_FALSE(std::signbit(y));
    }
}
