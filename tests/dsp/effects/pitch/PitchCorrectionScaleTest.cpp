// The key, scale and voice range the pitch correctors share: every scale's correction table against
// the scale's own pitch classes, and the options the stored values select.
#include "dsp/effects/pitch/PitchCorrectionScale.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Duzar::Ruzave;
using Scale = PitchCorrectionScale;

TEST(PitchCorrectionScale, EveryScaleKeepsItsOwnClassesAndMovesTheOthersOntoThem)
{
    // Pitch classes above the key, in the order of the "Scale" options.
    const std::set<int> classes[Scale::scaleCount] = {
        {0, 2, 4, 5, 7, 9, 11},                 // Major
        {0, 2, 3, 5, 7, 8, 10},                 // Minor
        {0, 2, 3, 5, 7, 8, 11},                 // Harmonic minor
        {0, 2, 3, 5, 7, 9, 11},                 // Melodic minor
        {0, 2, 3, 5, 7, 9, 10},                 // Dorian
        {0, 1, 3, 5, 7, 8, 10},                 // Phrygian
        {0, 2, 4, 6, 7, 9, 11},                 // Lydian
        {0, 2, 4, 5, 7, 9, 10},                 // Mixolydian
        {0, 1, 3, 5, 6, 8, 10},                 // Locrian
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, // Chromatic
        {0, 3, 5, 7, 10},                       // Pentatonic
        {0, 4, 7},                              // Major triad
        {0, 3, 7},                              // Minor triad
        {0},                                    // Root
    };
    for (int s = 0; s < Scale::scaleCount; ++s)
        for (int g = 0; g < 12; ++g)
        {
            SCOPED_TRACE(std::to_string(s) + " / " + std::to_string(g));
            const int c = Scale::corrections[s][g];
            EXPECT_EQ(c == 0, classes[s].count(g) == 1);
            EXPECT_EQ(classes[s].count(((g + c) % 12 + 12) % 12), 1u);
            EXPECT_LE(std::abs(c), 6);
        }
}

TEST(PitchCorrectionScale, StoredValuesSelectTheirOptionsWithinTheLists)
{
    struct Case
    {
        float x;
        int32_t range, key, scale;
    };
    const Case cases[] = {
        {0.0f, 0, 0, 0},   {0.08f, 0, 1, 1}, // the correctors' default scale is the minor
        {0.5f, 2, 6, 7},   {0.64f, 3, 7, 8}, // the harmonizer's default key, E
        {1.0f, 4, 11, 13}, {-3.0f, 0, 0, 0}, {7.0f, 4, 11, 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Scale::rangeIndex(c.x), c.range);
        EXPECT_EQ(Scale::keyIndex(c.x), c.key);
        EXPECT_EQ(Scale::scaleIndex(c.x), c.scale);
    }
    for (int r = 0; r < Scale::rangeCount; ++r)
    {
        EXPECT_LT(Scale::rangeBounds[r][0], Scale::rangeBounds[r][1]);
        if (r > 0) EXPECT_GT(Scale::rangeBounds[r][0], Scale::rangeBounds[r - 1][0]);
    }
}

TEST(PitchCorrectionScale, AChoiceTakesItsThreeRowsAndHandsOnANewRangeOnce)
{
    Scale::Choice choice;
    float low = -1.0f, high = -1.0f;
    EXPECT_FALSE(choice.takeNewRange(low, high));
    EXPECT_EQ(low, -1.0f);

    // Rows outside the three change nothing.
    for (const int64_t row : {int64_t(-1), int64_t(3), int64_t(40)})
    {
        EXPECT_FALSE(choice.take(row, 1.0f)) << row;
    }
    EXPECT_EQ(choice.range, 2);
    EXPECT_EQ(choice.key, 0);
    EXPECT_EQ(choice.scale, 1);

    EXPECT_TRUE(choice.take(1, 1.0f));
    EXPECT_EQ(choice.key, Scale::keyIndex(1.0f));
    EXPECT_TRUE(choice.take(2, 0.0f));
    EXPECT_EQ(choice.scale, Scale::scaleIndex(0.0f));
    EXPECT_FALSE(choice.takeNewRange(low, high));

    EXPECT_TRUE(choice.take(0, 0.0f));
    EXPECT_EQ(choice.range, 0);
    EXPECT_TRUE(choice.takeNewRange(low, high));
    EXPECT_EQ(low, Scale::rangeBounds[0][0]);
    EXPECT_EQ(high, Scale::rangeBounds[0][1]);
    EXPECT_FALSE(choice.takeNewRange(low, high));
}
