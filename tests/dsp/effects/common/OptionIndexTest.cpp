/*
 * Checks how a stored parameter value becomes an option number: scaled by the list's step count,
 * rounded, and held to the list even for values outside 0 … 1.
 */
#include "dsp/effects/common/OptionIndex.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Duzar::Ruzave;

TEST(OptionIndex, RoundsToTheNearestOptionAndHoldsStoredValuesToTheList)
{
    // Four options: three steps, option k at k / 3.
    const vqParameterTypeString four("A|B|C|D", -1);
    ASSERT_EQ(four.getStepCount(), 3);
    struct Case
    {
        float value;
        int32_t option;
    };
    // The border between options 0 and 1 is 1/6, half a step; 0.51 · 3 = 1.53 rounds to 2. NaN
    // must give the first option.
    const Case cases[] = {
        {0.0f, 0},
        {1.0f / 6.0f - 0.01f, 0},
        {1.0f / 6.0f + 0.01f, 1},
        {0.5f + 0.01f, 2},
        {1.0f, 3},
        {-3.0f, 0},
        {7.5f, 3},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 3},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(optionIndex(four, c.value), c.option) << c.value;
}

TEST(OptionIndex, AListWithoutStepsAlwaysAnswersTheFirstOption)
{
    // One option means zero steps, so the value can't matter.
    const vqParameterTypeString one("Only", -1);
    EXPECT_EQ(optionIndex(one, 0.0f), 0);
    EXPECT_EQ(optionIndex(one, 1.0f), 0);
}
