#include "dsp/patch/TarnProcessingGuard.h"

#include <gtest/gtest.h>

namespace Duzar::Ruzave
{
namespace
{
// Both ways of counting a call turned away: each must leave the guard idle once its scopes have
// ended, or the next hold() or release() would spin for ever.
class TarnProcessingGuardTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TarnProcessingGuardTest, ACallEntersOnlyWhileNotHeld)
{
    TarnProcessingGuard guard(GetParam());
    {
        const TarnProcessingGuard::Scope scope(guard);
        EXPECT_TRUE(scope.entered);
        EXPECT_FALSE(guard.isHeld());
    }
    guard.hold();
    EXPECT_TRUE(guard.isHeld());
    {
        const TarnProcessingGuard::Scope scope(guard);
        EXPECT_FALSE(scope.entered);
    }
    guard.release();
    EXPECT_FALSE(guard.isHeld());
    const TarnProcessingGuard::Scope scope(guard);
    EXPECT_TRUE(scope.entered);
}

TEST_P(TarnProcessingGuardTest, TurnedAwayCallsLeaveTheGuardIdleForTheNextHold)
{
    TarnProcessingGuard guard(GetParam());
    for (int round = 0; round < 3; ++round)
    {
        const TarnProcessingGuard::Hold hold(guard);
        const TarnProcessingGuard::Scope outer(guard);
        const TarnProcessingGuard::Scope nested(guard);
        EXPECT_FALSE(outer.entered);
        EXPECT_FALSE(nested.entered);
    }
    // Entered calls after the holds: the count is back at zero, so hold() returns at once.
    {
        const TarnProcessingGuard::Scope scope(guard);
        EXPECT_TRUE(scope.entered);
    }
    guard.hold();
    guard.release();
    EXPECT_FALSE(guard.isHeld());
}

INSTANTIATE_TEST_SUITE_P(CountingHeldCalls, TarnProcessingGuardTest, ::testing::Bool());
} // namespace
} // namespace Duzar::Ruzave
