/*
 * Checks the gain a key range gives each key: 0 outside its ends, 1 in the middle and a linear
 * fade inside each end.
 */
#include "dsp/foundation/KeyRange.h"

#include <gtest/gtest.h>

using Duzar::Ruzave::KeyRange;

TEST(KeyRange, FadesAtBothEnds)
{
    KeyRange range;
    range.setLow(36);
    range.setHigh(72);
    range.setLowFade(3);
    range.setHighFade(3);
    struct Case
    {
        int key;
        float gain;
    };
    // A fade of width 3 rises in steps of 1/(3 + 1): key 36 gives 1/4, key 37 gives 2/4, and key
    // 39 reaches 1.
    const Case cases[] = {{35, 0.0f}, {36, 0.25f}, {37, 0.5f}, {39, 1.0f},  {40, 1.0f},
                          {69, 1.0f}, {70, 0.75f}, {71, 0.5f}, {72, 0.25f}, {73, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_FLOAT_EQ(range.gainForKey(c.key), c.gain);
    }
}

TEST(KeyRange, DefaultsAndNegativeWidthsGiveHardEdges)
{
    KeyRange range;
    EXPECT_FLOAT_EQ(range.gainForKey(0), 1.0f);
    EXPECT_FLOAT_EQ(range.gainForKey(127), 1.0f);
    EXPECT_FLOAT_EQ(range.gainForKey(128), 0.0f);
    range.setLow(60);
    // A negative width acts as 0.
    range.setLowFade(-5);
    EXPECT_FLOAT_EQ(range.gainForKey(60), 1.0f);
    EXPECT_FLOAT_EQ(range.gainForKey(59), 0.0f);
}
