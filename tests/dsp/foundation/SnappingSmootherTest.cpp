// The snapping glide: how far it gets per step, when it snaps, and the jump it makes without a time.
#include "dsp/foundation/SnappingSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Duzar::Ruzave::SnappingSmoother;

TEST(SnappingSmoother, SnapsOnceNinetyNinePercentOfTheJumpIsCovered)
{
    struct Case
    {
        float from, to;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{1.0f, 0.0f}, Case{0.5f, -0.7f}, Case{0.7f, 0.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        SnappingSmoother smoother;
        smoother.init(c.from);
        smoother.setTarget(c.to);
        ASSERT_FALSE(smoother.isSettled());
        const float jump = std::fabs(c.to - c.from);
        int steps = 0;
        float before = c.from;
        while (!smoother.isSettled() && steps < 100000)
        {
            before = smoother.current();
            smoother.step();
            ++steps;
        }
        EXPECT_EQ(smoother.current(), c.to);
        EXPECT_GT(std::fabs(c.to - before), 0.01f * jump) << "snapped too early";
        // 1323 steps per time constant (30 ms at 44100 Hz): 1 % is left after ln(100) of them.
        EXPECT_NEAR(steps, std::log(100.0) * 1323.0, 3.0);
        smoother.step();
        EXPECT_EQ(smoother.current(), c.to) << "a settled glide stays put";
    }
}

TEST(SnappingSmoother, TinyJumpsAndSameTargetsDoNotGlide)
{
    SnappingSmoother smoother;
    smoother.init(1.0f);
    smoother.setTarget(std::nextafter(1.0f, 2.0f));
    EXPECT_TRUE(smoother.isSettled());
    EXPECT_EQ(smoother.current(), std::nextafter(1.0f, 2.0f));

    smoother.setTarget(0.0f);
    for (int i = 0; i < 10; ++i)
        smoother.step();
    const float midway = smoother.current();
    smoother.setTarget(0.0f);
    EXPECT_EQ(smoother.current(), midway);
    EXPECT_FALSE(smoother.isSettled());
}

TEST(SnappingSmoother, AGlideThatCanNoLongerMoveSnaps)
{
    // Near 100 a step of 1/1323 of the last 1 % is below half a float step: the value stops moving
    // before it is within the tolerance.
    SnappingSmoother smoother;
    smoother.init(100.0f);
    smoother.setTarget(100.5f);
    int steps = 0;
    while (!smoother.isSettled() && steps < 100000)
    {
        smoother.step();
        ++steps;
    }
    EXPECT_TRUE(smoother.isSettled());
    EXPECT_EQ(smoother.current(), 100.5f);
    EXPECT_LT(steps, 7000);
}

TEST(SnappingSmoother, WithoutATimeTheValueJumps)
{
    struct Case
    {
        const char* name;
        float timeMs, sampleRate;
        float coefficient; // observed as the fraction of the jump covered by one step
    };
    const Case cases[] = {
        {"30 ms at 44100 Hz", 30.0f, 44100.0f, 1.0f / 1323.0f},
        {"10 ms at 48000 Hz", 10.0f, 48000.0f, 1.0f / 480.0f},
        {"no time", 0.0f, 48000.0f, 1.0f},
        {"no rate", 30.0f, 0.0f, 1.0f},
        {"less than a sample", 0.01f, 44100.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SnappingSmoother smoother;
        smoother.init(0.0f);
        smoother.setSampleRate(c.sampleRate);
        smoother.setTimeMs(c.timeMs);
        smoother.setTarget(1.0f);
        smoother.step();
        EXPECT_FLOAT_EQ(smoother.current(), c.coefficient);
        EXPECT_TRUE(std::isfinite(smoother.current()));
    }
}
} // namespace
