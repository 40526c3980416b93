// plume-sanitize: address
#include "framework/threads/MainTimer.h"

#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>

#include <stdexcept>
#include <string>
#include <vector>

using Vuvazi::MainTimer;

namespace
{
class MainTimerTest : public ::testing::Test
{
protected:
    // Declared before the timer, which is built from clock.source(); the clock is therefore also
    // destroyed after it.
    TestSupport::ManualClock clock;
    MainTimer timer{100, clock.source()};

    /** Lets one base period pass and delivers the platform timer's tick. */
    void tick(MainTimer& which)
    {
        // The cast fails, and the test with it, unless the platform timer is the manual one that
        // tests fire by hand.
        auto* platformTimer = dynamic_cast<Platform::ManualTimer*>(which.getPlatformTimer());
        ASSERT_NE(platformTimer, nullptr);
        ASSERT_TRUE(platformTimer->fire());
    }
    // Moves the clock by the base period and then fires. The overload above only fires, so time
    // stands still there unless a test advances the clock itself.
    void tick()
    {
        clock.advanceMs(100);
        tick(timer);
    }

    // The call holds runs by reference, so the counter has to live as long as the call may still
    // run. With keep false the call ends itself after its first run.
    MainTimer::CallID counting(int& runs, std::uint32_t period, bool keep = true)
    {
        return timer.addCall(
            [&runs, keep](void*&)
            {
                ++runs;
                return keep;
            },
            period, "counting", nullptr);
    }
};

TEST_F(MainTimerTest, PeriodDecidesWhichTicksRunTheCall)
{
    struct Case
    {
        std::uint32_t period;
        std::string pattern; // one letter per tick: x ran, . did not
    };
    // The wait is counted again from the actual run. With 250, the call is due at 250 and runs at
    // the 300 tick, is then due at 550 and runs at 600, giving "..x..x". With 102, one tick of 100
    // is just too short, so it runs at every second one.
    const Case cases[] = {
        {0, "xxxxxx"}, {50, "xxxxxx"}, {100, "xxxxxx"}, {102, ".x.x.x"}, {250, "..x..x"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("period " + std::to_string(c.period));
        int runs = 0;
        auto handle = counting(runs, c.period);
        std::string pattern;
        for (int i = 0; i < 6; ++i)
        {
            const int before = runs;
            tick();
            pattern += runs > before ? 'x' : '.';
        }
        EXPECT_EQ(pattern, c.pattern);
        handle.cancel();
    }
}

TEST_F(MainTimerTest, PeriodZeroRunsAtTheNextTickWithoutTimePassing)
{
    int runs = 0;
    auto handle = counting(runs, 0);
    // The clock isn't advanced here, so both runs happen with zero time elapsed.
    tick(timer);
    tick(timer);
    EXPECT_EQ(runs, 2);
}

TEST_F(MainTimerTest, UserDataIsPassedByReferenceAndKeptBetweenRuns)
{
    std::vector<void*> seen;
    int a = 0, b = 0;
    auto handle = timer.addCall(
        [&](void*& data)
        {
            seen.push_back(data);
            // Overwrites the pointer stored with the call: the first run sees &a, the second sees
            // &b.
            data = &b;
            return true;
        },
        0, "", &a);
    tick();
    tick();
    EXPECT_EQ(seen, (std::vector<void*>{&a, &b}));
}

TEST_F(MainTimerTest, CallReturningFalseRunsOnceAndEmptiesItsHandle)
{
    int runs = 0;
    auto handle = counting(runs, 0, false);
    tick();
    tick();
    EXPECT_EQ(runs, 1);
    // The timer empties the handle when the call ends itself, so the owner can tell that it's over
    // and can assign a new call to the same handle, as below.
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_EQ(timer.getCallCount(), 0u);

    handle = counting(runs, 0, true);
    EXPECT_FALSE(handle.isEmpty());
    tick();
    EXPECT_EQ(runs, 2);
}

TEST_F(MainTimerTest, CancelCallRunsOnceSynchronouslyWhenAskedAndNeverAgain)
{
    for (bool runOnce : {true, false})
    {
        SCOPED_TRACE(runOnce ? "run once" : "no last run");
        int runs = 0;
        auto handle = counting(runs, 0);
        // The handle is emptied at once and a requested last run happens inside cancelCall(). The
        // timer's own entry stays until the end of the next tick, so the count is still 1 here.
        timer.cancelCall(handle, runOnce);
        EXPECT_EQ(runs, runOnce ? 1 : 0);
        EXPECT_TRUE(handle.isEmpty());
        EXPECT_EQ(timer.getCallCount(), 1u) << "freed at the end of the next tick";
        tick();
        tick();
        EXPECT_EQ(runs, runOnce ? 1 : 0);
        EXPECT_EQ(timer.getCallCount(), 0u);
        timer.cancelCall(handle, true); // empty handle: nothing
        EXPECT_EQ(runs, runOnce ? 1 : 0);
    }
}

TEST_F(MainTimerTest, ReleasedMovedAndDestroyedHandlesFinishTheirCalls)
{
    int first = 0, second = 0, third = 0;
    auto handle = counting(first, 0);
    handle = counting(second, 0); // the call held before is finished
    {
        // Goes out of scope before any tick, and destroying the handle finishes the call, so third
        // stays 0.
        auto scoped = counting(third, 0);
    }
    MainTimer::CallID moved(std::move(handle));
    // Reads a moved-from handle on purpose: a move must leave the source empty, or two handles
    // would control one call.
    EXPECT_TRUE(handle.isEmpty());
    tick();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 0);

    // The call last ran at the previous tick, 100 ms before the next one, so a period of 102 keeps
    // it from running there.
    moved.setPeriod(102);
    tick();
    EXPECT_EQ(second, 1);
    // Releasing finishes the call as well as emptying the handle. At the next tick 200 ms would
    // have passed since the last run, enough for the period of 102, yet second stays at 1.
    EXPECT_NE(moved.release(), nullptr);
    EXPECT_TRUE(moved.isEmpty());
    tick();
    tick();
    EXPECT_EQ(second, 1);
}

TEST_F(MainTimerTest, CallScheduledFromACallRunsFromTheNextTick)
{
    int inner = 0;
    MainTimer::CallID innerHandle;
    auto outer = timer.addCall(
        [&](void*&)
        {
            // Adds a call while the timer is running its calls. Even with period 0 it has to wait
            // for the next tick, so calls that schedule others can't prolong the current one.
            innerHandle = counting(inner, 0);
            return false;
        },
        0, "", nullptr);
    tick();
    EXPECT_EQ(inner, 0);
    tick();
    EXPECT_EQ(inner, 1);
}

TEST_F(MainTimerTest, CallMayCancelItselfWhileRunning)
{
    int runs = 0;
    MainTimer::CallID handle;
    // Declared first and assigned afterwards, because the lambda needs the handle by reference in
    // order to cancel itself.
    handle = timer.addCall(
        [&](void*&)
        {
            ++runs;
            timer.cancelCall(handle, false);
            // Asking to be kept doesn't undo the cancellation made one line earlier.
            return true;
        },
        0, "", nullptr);
    tick();
    tick();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(handle.isEmpty());
}

TEST_F(MainTimerTest, ThrowingCallDoesNotStarveTheCallsAfterIt)
{
    int throws = 0, after = 0;
    auto failing = timer.addCall(
        [&](void*&) -> bool
        {
            ++throws;
            throw std::runtime_error("broken call");
        },
        0, "", nullptr);
    // An empty callable stays scheduled and counts as a throw at each tick, so three ticks give 3
    // from this call and 3 from the failing one, 6 in total.
    auto empty = timer.addCall(MainTimer::Callable(), 0, "", nullptr);
    auto healthy = counting(after, 0);
    for (int i = 0; i < 3; ++i)
        tick();
    // A throw doesn't remove the call; it is tried again at every tick.
    EXPECT_EQ(throws, 3);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(timer.getThrowCount(), 6u);
}

TEST_F(MainTimerTest, NestedTickOfAnotherTimerRunsNothing)
{
    MainTimer other{100, clock.source()};
    int otherRuns = 0;
    bool innerSawTick = false;
    auto otherCall = other.addCall(
        [&](void*&)
        {
            ++otherRuns;
            return true;
        },
        0, "", nullptr);
    auto modal = timer.addCall(
        [&](void*&)
        {
            innerSawTick = timer.isInTick();
            tick(other); // a modal loop lets the other timer fire inside this call
            tick(timer); // and this one too
            return true;
        },
        0, "", nullptr);
    tick();
    EXPECT_TRUE(innerSawTick);
    // The other timer's call has period 0 and was due, so it was held back by the running tick and
    // not by time. The guard spans timers, and once the outer tick is over the other timer works
    // again.
    EXPECT_EQ(otherRuns, 0);
    EXPECT_TRUE(timer.isInTick() == false);
    tick(other);
    EXPECT_EQ(otherRuns, 1);
    otherCall.cancel();
}

TEST_F(MainTimerTest, HandleOutlivingItsTimerBecomesEmpty)
{
    MainTimer::CallID handle;
    {
        MainTimer shortLived{100, clock.source()};
        int runs = 0;
        handle = shortLived.addCall(
            [&](void*&)
            {
                ++runs;
                return true;
            },
            0, "", nullptr);
    }
    // The timer has gone before the handle, so it must have emptied the handle on its way out. The
    // calls below then do nothing, and release() gives null, instead of reaching into a destroyed
    // timer.
    EXPECT_TRUE(handle.isEmpty());
    handle.cancel();
    handle.setPeriod(5);
    EXPECT_EQ(handle.release(), nullptr);
}

TEST_F(MainTimerTest, FinishedCallOwningAHandleOfTheSameTimerIsFreedWithoutDeadlock)
{
    int runs = 0;
    // Scheduled before its owner, so it runs once in the first tick. The owner then finishes and
    // its callable is freed, which destroys this handle and cancels the call while the tick is
    // still at work.
    auto owned = std::make_shared<MainTimer::CallID>(counting(runs, 0));
    auto owner = timer.addCall([owned](void*&) { return false; }, 0, "", nullptr);
    owned.reset(); // the finished call's callable now holds the last reference
    tick();        // freeing that callable cancels the other call from inside the tick
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timer.getCallCount(), 1u) << "the cancelled call goes at the end of the next tick";
    tick();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timer.getCallCount(), 0u);
}

TEST_F(MainTimerTest, ScheduleCallCallsTheMemberOnTheObject)
{
    struct Target
    {
        int runs = 0;
        bool poll(void*& data)
        {
            ++runs;
            // With a limit of 2, the first run tests 2 > 1 and stays scheduled, the second tests 2
            // > 2 and ends. The remaining two ticks run nothing.
            return *static_cast<int*>(data) > runs;
        }
    } target;
    int limit = 2;
    auto handle = timer.scheduleCall(&target, &Target::poll, 0, "poll", &limit);
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_EQ(target.runs, 2);
    EXPECT_TRUE(handle.isEmpty());
}

TEST_F(MainTimerTest, PlatformTimerTicksAtTheBasePeriod)
{
    EXPECT_EQ(timer.getPlatformTimer()->getPeriod(), 100u);
    EXPECT_TRUE(timer.getPlatformTimer()->isRunning());
    // Without arguments the timer uses the same base period of 100.
    MainTimer defaulted;
    EXPECT_EQ(defaulted.getPlatformTimer()->getPeriod(), 100u);
}
} // namespace
