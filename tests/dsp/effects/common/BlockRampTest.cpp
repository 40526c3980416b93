// The block ramp against its closed form: each block covers rampStep·frames of the distance
// left, so after k blocks the distance is d₀·(1 − rampStep·frames)^k, until a step under 1e-6
// lands the value on its target.
#include "dsp/effects/common/BlockRamp.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

TEST(BlockRamp, ApproachesItsTargetGeometricallyFromBlockToBlock)
{
    constexpr int frames = 64;
    constexpr float rampStep = 32.0f / 48000.0f;
    BlockRamp ramp;
    ramp.current = 0.25f;
    ramp.target = 0.75f;
    const double ratio = 1.0 - double(rampStep) * frames;
    int blocks = 0;
    while (ramp.startBlock(rampStep))
    {
        ++blocks;
        float last = 0.0f;
        for (int i = 0; i < frames; ++i)
            last = ramp.advance();
        EXPECT_EQ(last, ramp.current);
        EXPECT_NEAR(ramp.target - ramp.current, 0.5 * std::pow(ratio, blocks), 1e-5) << blocks;
        ASSERT_LT(blocks, 1000);
    }
    EXPECT_EQ(ramp.current, ramp.target);
    EXPECT_EQ(ramp.step, 0.0f);
    // The last block started once the step would fall under 1e-6: distance·rampStep < 1e-6.
    EXPECT_LT(0.5 * std::pow(ratio, blocks) * rampStep, 1.01e-6);
    EXPECT_GE(0.5 * std::pow(ratio, blocks - 1) * rampStep, 0.99e-6);
}

TEST(BlockRamp, JumpLandsAtOnce)
{
    BlockRamp ramp;
    ramp.target = -2.0f;
    ramp.step = 0.5f;
    ramp.jumpToTarget();
    EXPECT_EQ(ramp.current, -2.0f);
    EXPECT_EQ(ramp.step, 0.0f);
    EXPECT_FALSE(ramp.startBlock(0.01f));
    EXPECT_EQ(ramp.advance(), -2.0f);
}

TEST(BlockRamp, FreeStepIsTheRampShareOfTheDistanceOrALanding)
{
    struct Case
    {
        float current, target, rampStep;
        double step; // rampStep · (target − current), or 0 with a landing below 1e-6
    };
    const Case cases[] = {
        {0.25f, 0.75f, 1.0f / 512.0f, 0.5 / 512.0},
        {1.0f, -1.0f, 32.0f / 44100.0f, -2.0 * 32.0 / 44100.0},
        {0.5f, 0.5f + 1e-4f, 1.0f / 512.0f, 0.0}, // 1e-4 / 512 < 1e-6: lands
        {0.5f, 0.5f, 1.0f / 64.0f, 0.0},
        {0.0f, 1e-4f, 0.009f, 0.0},                  // step 9e-7: under the threshold, lands
        {0.0f, 1e-4f, 0.011f, double(1e-4f) * 0.011f}, // step 1.1e-6: over it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        float current = c.current;
        const float step = blockRampStep(current, c.target, c.rampStep);
        EXPECT_NEAR(step, c.step, 1e-9);
        EXPECT_EQ(current, c.step == 0.0 ? c.target : c.current);

        // The same law as the ramp that keeps value and target together.
        BlockRamp ramp;
        ramp.current = c.current;
        ramp.target = c.target;
        EXPECT_EQ(ramp.startBlock(c.rampStep), c.step != 0.0);
        EXPECT_EQ(ramp.step, step);
        EXPECT_EQ(ramp.current, current);
    }
}
