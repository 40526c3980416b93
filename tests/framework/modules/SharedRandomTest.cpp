#include "framework/modules/SharedRandom.h"

#include <gtest/gtest.h>

namespace
{
// Its own program: the first draw of the process must not be taken by another test.
TEST(SharedRandomTest, FirstDrawsOfTheProcessAreFixed)
{
    EXPECT_EQ(Vuvazi::sharedRandomState.load(), 568731u);
    EXPECT_EQ(Vuvazi::nextSharedRandom(), 0.29827880859375f);
    const std::uint64_t expectedState = 568731ull * 1664525ull + 1013904223ull;
    EXPECT_EQ(Vuvazi::sharedRandomState.load(), expectedState);

    // The state wraps modulo 2^64 instead of overflowing, and every draw stays in [-1, 1).
    Vuvazi::sharedRandomState.store(UINT64_MAX);
    for (int i = 0; i < 100000; ++i)
    {
        const float r = Vuvazi::nextSharedRandom();
        ASSERT_GE(r, -1.0f);
        ASSERT_LT(r, 1.0f);
    }
}
} // namespace
