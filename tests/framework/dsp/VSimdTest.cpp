// The two-lane vector's division: each lane gives the bits of the scalar quotient, a zero divisor
// included.
#include "framework/dsp/VSimd.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(VSimd, DivisionIsTheScalarQuotientInEachLane)
{
    struct Case
    {
        float a, b, c, d;
    };
    const Case cases[] = {{1.0f, 3.0f, -2.0f, 7.0f}, {0.1f, 1e-30f, 5.0f, -0.3f}, {1.0f, 0.0f, -1.0f, 0.0f}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.a);
        const VSimd<float, 2> q = VSimd<float, 2>(k.a, k.c) / VSimd<float, 2>(k.b, k.d);
        EXPECT_EQ(q[0], k.a / k.b);
        EXPECT_EQ(q[1], k.c / k.d);
#if defined(__SSE2__)
        // The unused lanes of the register stay 0 rather than 0 / 0.
        EXPECT_EQ(q[2], 0.0f);
        EXPECT_EQ(q[3], 0.0f);
#endif
        const VSimd<float, 3> r = VSimd<float, 3>(k.a) / VSimd<float, 3>(k.b);
        EXPECT_EQ(r[2], k.a / k.b);
    }
}
} // namespace
