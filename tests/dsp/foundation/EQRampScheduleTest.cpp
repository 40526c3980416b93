// The posted-setting bookkeeping of the equaliser band and the smoothed gain.
#include "dsp/foundation/detail/EQRamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
TEST(EQRampScheduleTest, AnUndeferredSettingIsActiveAtOnceAndStartsNoRamp)
{
    EQRamp::Schedule schedule;
    schedule.deferChanges = false;
    EXPECT_FALSE(schedule.post(true));
    EXPECT_TRUE(schedule.activeNonUnity);
    EXPECT_TRUE(schedule.postedNonUnity);
    EXPECT_FALSE(schedule.startPending());
    EXPECT_FALSE(schedule.ramping);
}

TEST(EQRampScheduleTest, ADeferredSettingWaitsForItsRampAndBecomesActiveAtItsEnd)
{
    EQRamp::Schedule schedule;
    EXPECT_TRUE(schedule.post(true));
    EXPECT_FALSE(schedule.activeNonUnity);
    ASSERT_TRUE(schedule.startPending());
    EXPECT_TRUE(schedule.ramping);
    EXPECT_EQ(schedule.rampPosition, 1.0f);
    // Two settings posted before one ramp start take one ramp, to the last of them.
    EXPECT_FALSE(schedule.startPending());
    EXPECT_FALSE(schedule.finishIfDone());
    schedule.rampPosition = 0.0f;
    EXPECT_TRUE(schedule.finishIfDone());
    EXPECT_FALSE(schedule.ramping);
    EXPECT_TRUE(schedule.activeNonUnity);
}

TEST(EQRampScheduleTest, AHoldKeepsAPostedSettingBackUntilTheNextOneIsPosted)
{
    EQRamp::Schedule schedule;
    schedule.post(true);
    schedule.hold = true;
    EXPECT_FALSE(schedule.startPending());
    schedule.post(false);
    EXPECT_FALSE(schedule.hold);
    ASSERT_TRUE(schedule.startPending());
    schedule.rampPosition = 0.0f;
    schedule.finishIfDone();
    EXPECT_FALSE(schedule.activeNonUnity);
}

TEST(EQRampScheduleTest, TheRampEndsWithinAbout20MillisecondsAtAnyRate)
{
    for (const float sr : {32000.0f, 44100.0f, 96000.0f, 192000.0f})
    {
        const float rate = EQRamp::rate(sr);
        float position = 1.0f;
        int frames = 0;
        while (position > 0.0f && frames < 100000)
        {
            position = EQRamp::advance(position, EQRamp::goal, rate);
            ++frames;
        }
        // The distance to the goal, 1.2 at the start, shrinks by 1 - rate a frame and crosses 0 at
        // 0.2: after ln 6 / -ln(1 - rate) frames, about 20 ms.
        const double expected = std::log(6.0) / -std::log1p(-double(rate));
        EXPECT_NEAR(frames, expected, 1.5) << sr;
        EXPECT_NEAR(frames / double(sr), 0.02, 0.0005) << sr;
    }
}
} // namespace
} // namespace Duzar::Ruzave
