// plume-sanitize: address
#include "platform/gui/CVSTGUITimer.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(CVSTGUITimer, FiresWhileRunningAndMayStopOrReleaseItselfInItsCallback)
{
    int calls = 0;
    auto* timer = new CVSTGUITimer(
        [&](CVSTGUITimer* t)
        {
            if (++calls == 2) t->stop();
        },
        50);
    // The test fires this timer by hand, so it need not wait for a clock.
    auto& manual = static_cast<ManualTimer&>(timer->getPlatformTimer());
    EXPECT_TRUE(timer->isRunning());
    EXPECT_EQ(timer->getFireTime(), 50u);
    EXPECT_TRUE(manual.fire());
    EXPECT_TRUE(manual.fire());
    // Stopped by its second call, the timer refuses to fire and the count stays at 2.
    EXPECT_FALSE(manual.fire());
    EXPECT_EQ(calls, 2);

    timer->setFireTime(10);
    EXPECT_FALSE(timer->isRunning());
    timer->start();
    EXPECT_EQ(timer->getFireTime(), 10u);
    auto* releasing = new CVSTGUITimer(
        [&](CVSTGUITimer* t)
        {
            ++calls;
            // This drops the only reference while the callback is still running, so the pointer
            // must not be used after fire() returns.
            t->forget();
        });
    EXPECT_TRUE(static_cast<ManualTimer&>(releasing->getPlatformTimer()).fire());
    EXPECT_EQ(calls, 3);
    timer->forget();
}
