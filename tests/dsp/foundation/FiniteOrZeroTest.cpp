// The library's bad-sample guard: every finite value, the largest and the subnormal ones and both
// zeros included, passes as it is; infinities and NaN become 0.
#include "dsp/foundation/FiniteOrZero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Duzar::Ruzave;

TEST(FiniteOrZero, PassesEveryFiniteValueBitForBitAndSilencesTheRest)
{
    using limits = std::numeric_limits<float>;
    for (float x : {0.0f, -0.0f, 1.0f, -0.5f, limits::max(), -limits::max(), limits::denorm_min(),
                    limits::min(), 1e30f})
    {
        SCOPED_TRACE(x);
        const float y = finiteOrZero(x);
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
    }
    for (float x : {limits::infinity(), -limits::infinity(), limits::quiet_NaN(), -limits::quiet_NaN(),
                    limits::signaling_NaN()})
    {
        SCOPED_TRACE(x);
        EXPECT_EQ(finiteOrZero(x), 0.0f);
    }
}
