// The effects' meter scale against its closed form max(dB, −100)·0.01 + 1, computed here in double
// precision, for both ways the effects take a level's decibels.
#include "dsp/effects/common/LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Duzar::Ruzave;

namespace
{
// A level of 0.1 is −20 dB and reads 0.8; everything at or below −100 dB, a level of 1e-5, reads
// 0.
double closedForm(double level)
{
    const double db = 20.0 * std::log10(level);
    return std::max(db, -100.0) * 0.01 + 1.0;
}
} // namespace

TEST(LevelMeter, FollowsTheDecibelScaleForBothDecibelForms)
{
    for (MeterDecibels form : {MeterDecibels::log10, MeterDecibels::naturalLog})
    {
        // The levels lie on both sides of the floor and above full scale: 1e3 is 60 dB and reads
        // 1.6, as the scale has no upper limit.
        for (double level : {1.0, 0.5, 0.1, 1e-3, 2.0e-5, 1.0e-5, 1.0e-6, 3.0, 1e3})
        {
            SCOPED_TRACE(level);
            EXPECT_NEAR(levelMeterValue(float(level), form), closedForm(level), 2e-6);
        }
    }
    EXPECT_EQ(levelMeterValue(1.0f), 1.0f);
    EXPECT_EQ(levelMeterValue(1.0f, MeterDecibels::naturalLog), 1.0f);
    EXPECT_NEAR(levelMeterValue(0.1f), 0.8f, 1e-6);
}

TEST(LevelMeter, ReadsZeroForSilenceAndForWhatIsNoLevel)
{
    for (MeterDecibels form : {MeterDecibels::log10, MeterDecibels::naturalLog})
    {
        // Negative values and NaN have no decibels, and 1e-6 is −120 dB, under the floor. All must
        // give exactly 0, not a NaN or a small remainder.
        for (float level : {0.0f, -0.0f, -0.5f, 1e-6f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN()})
        {
            SCOPED_TRACE(level);
            EXPECT_EQ(levelMeterValue(level, form), 0.0f);
        }
    }
}
