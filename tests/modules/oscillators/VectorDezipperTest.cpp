/*
 * Checks how four float lanes glide together towards their targets. A dezipper gets its time and
 * sample rate first, which fix one coefficient, then its targets; each step then moves the lanes
 * and refreshes the arrived flag. Because only a step refreshes that flag, the tests read it both
 * before and after stepping. Values are compared exactly once a lane should have arrived, and with
 * float tolerance while it is moving.
 */
#include "modules/oscillators/VectorDezipper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace
{
using Reru::Osc::WavetableOsc;

std::array<float, 4> stepOf(WavetableOsc::VectorDezipper& dezipper)
{
    // The vector store writes 16 bytes at once, so the buffer is aligned to 16.
    alignas(16) float out[4];
    dezipper.step().store(out);
    return {out[0], out[1], out[2], out[3]};
}
} // namespace

TEST(VectorDezipperTest, ANewDezipperRestsAtZero)
{
    WavetableOsc::VectorDezipper dezipper;
    EXPECT_TRUE(dezipper.isAllArrived());
    EXPECT_EQ(stepOf(dezipper), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(VectorDezipperTest, ATimeOfZeroGivesTheTargetsAtTheFirstStep)
{
    WavetableOsc::VectorDezipper dezipper;
    dezipper.setTime(0.0f, 48000.0f);
    const std::array<float, 4> targets{0.7f, -0.3f, 0.0f, 1e-3f};
    dezipper.setTarget(targets);
    EXPECT_FALSE(dezipper.isAllArrived());
    EXPECT_EQ(stepOf(dezipper), targets);
    EXPECT_TRUE(dezipper.isAllArrived());
}

TEST(VectorDezipperTest, MovingLanesCoverTheirShareAndArriveWithinAThousandth)
{
    WavetableOsc::VectorDezipper dezipper;
    dezipper.setTime(20.0f, 48000.0f);
    // 20 ms at 48000 Hz is 960 samples, so the coefficient is 1 - exp(-2 pi / 960), about 0.00652
    // of the remaining distance per step.
    const float coefficient = 1.0f - std::exp(-6.2831854820251465f / 960.0f);
    EXPECT_FLOAT_EQ(dezipper.getCoefficient(), coefficient);

    dezipper.setTarget({1.0f, 1.0f, 0.0f, -2.0f});
    auto first = stepOf(dezipper);
    EXPECT_FLOAT_EQ(first[0], coefficient);
    EXPECT_FLOAT_EQ(first[3], -2.0f * coefficient);
    EXPECT_EQ(first[2], 0.0f); // at its target from the start: arrived

    // The count starts at 1 because the step stored in first has been taken already. The cap ends
    // the loop if a lane never arrives.
    int steps = 1;
    while (!dezipper.isAllArrived() && steps < 100000)
    {
        const auto values = stepOf(dezipper);
        ++steps;
        ASSERT_LE(values[0], 1.0f);
        ASSERT_GE(values[3], -2.0f);
    }
    // within 0.001 of the distance: ln(1000) / coefficient steps
    EXPECT_NEAR(steps, std::log(1000.0) / coefficient, 3.0);
    EXPECT_EQ(stepOf(dezipper), (std::array<float, 4>{1.0f, 1.0f, 0.0f, -2.0f}));
}

TEST(VectorDezipperTest, SnapJumpsAndTheFlagFollowsAtTheNextStep)
{
    WavetableOsc::VectorDezipper dezipper;
    dezipper.setTime(20.0f, 48000.0f);
    dezipper.setTarget({0.5f, 0.25f, 0.125f, 2.0f});
    dezipper.snap();
    // Snapping moves the current values at once but leaves the flag alone, so it still reads false
    // until the next step.
    EXPECT_FALSE(dezipper.isAllArrived());
    EXPECT_EQ(dezipper.getCurrent()[3], 2.0f);
    EXPECT_EQ(stepOf(dezipper), (std::array<float, 4>{0.5f, 0.25f, 0.125f, 2.0f}));
    EXPECT_TRUE(dezipper.isAllArrived());
}

TEST(VectorDezipperTest, ATimeOrRateThatIsNotPositiveMakesTheLanesJump)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative and NaN times and zero or negative rates must all end at coefficient 1, which
    // covers the whole distance in a single step.
    const float cases[][2] = {{-5.0f, 48000.0f}, {nan, 48000.0f}, {20.0f, 0.0f}, {20.0f, -1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c[0]);
        WavetableOsc::VectorDezipper dezipper;
        dezipper.setTime(c[0], c[1]);
        EXPECT_EQ(dezipper.getCoefficient(), 1.0f);
    }
}
