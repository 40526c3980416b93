// The silence rule on one flags word: input sound restarts the countdown, silent input runs it
// down by each block, and only once it is spent does the output-silent bit go up.
#include "dsp/effects/common/TailCountdown.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

TEST(TailCountdown, FollowsTheSilenceRuleOneBlockAtATime)
{
    struct Case
    {
        const char* name;
        int64_t flags, countdown;
        bool spent;
        int64_t flagsAfter, countdownAfter;
    };
    constexpr int64_t in = vqDSP::flagInputSilent, out = vqDSP::flagOutputSilent;
    const Case cases[] = {
        {"sound restarts the countdown", 0, 5, false, 0, 1000},
        {"sound clears a raised output bit", out, -3, false, 0, 1000},
        {"silence with time left runs it down", in | out, 300, false, in, 172},
        {"silence may overshoot below zero", in, 100, false, in, -28},
        {"silence with nothing left is spent", in, 0, true, in | out, 0},
        {"an overshot countdown is spent too", in, -28, true, in | out, -28},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int64_t flags = c.flags, countdown = c.countdown;
        EXPECT_EQ(tailIsSpent(flags, countdown, 1000, 128), c.spent);
        EXPECT_EQ(flags, c.flagsAfter);
        EXPECT_EQ(countdown, c.countdownAfter);
    }
}

TEST(TailCountdown, KeepsTheOtherFlagBits)
{
    const int64_t other = int64_t(1) << 20;
    int64_t flags = other | vqDSP::flagInputSilent, countdown = 0;
    EXPECT_TRUE(tailIsSpent(flags, countdown, 10, 4));
    EXPECT_EQ(flags & other, other);
    flags = other;
    EXPECT_FALSE(tailIsSpent(flags, countdown, 10, 4));
    EXPECT_EQ(flags, other);
}
