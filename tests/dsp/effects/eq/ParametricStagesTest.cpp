// The pieces both parametric equalisers build on: the cut sections by slope against the analogue
// prototypes' magnitudes (computed here in double precision, at a corner low enough that the
// digital design stays within a tenth of a dB of them), the set-up that puts designs in force at
// once, and the point count.
#include "dsp/effects/eq/ParametricStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Duzar::Ruzave;

namespace
{
double firstOrder(double w)
{
    return w / std::sqrt(1.0 + w * w);
}

double secondOrder(double w, double d)
{
    return w * w / std::sqrt((1.0 - w * w) * (1.0 - w * w) + d * d * w * w);
}

/** The high-pass prototype of each slope at w = f / corner; a low-pass is the same at 1 / w. */
double prototype(int32_t slope, double w)
{
    switch (slope)
    {
    case 0:
        return firstOrder(w);
    case 1:
        return secondOrder(w, 1.414);
    case 2:
        return firstOrder(w) * secondOrder(w, 1.111);
    default:
        return secondOrder(w, 1.847759) * secondOrder(w, 0.765367);
    }
}

TEST(ParametricStages, CutSectionsFollowTheirSlopesPrototype)
{
    constexpr float corner = 0.01f; // of Nyquist
    const float ratios[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
    float frequencies[5];
    for (int k = 0; k < 5; ++k)
        frequencies[k] = corner * ratios[k];
    for (const bool low : {true, false})
        for (int32_t slope = 0; slope < 4; ++slope)
        {
            SCOPED_TRACE(testing::Message() << (low ? "low cut" : "high cut") << ", slope " << slope);
            RampedBiquad stages[2];
            SmoothedGain gain;
            ParametricStages::designAtOnce(
                gain, stages, 2, 44100.0f,
                [&] { ParametricStages::setCut(stages[0], stages[1], low, slope, true, corner); });
            float curve[5];
            ParametricStages::responseInDb(stages, 2, frequencies, 4, curve);
            for (int k = 0; k < 5; ++k)
            {
                const double w = low ? double(ratios[k]) : 1.0 / double(ratios[k]);
                EXPECT_NEAR(curve[k], 20.0 * std::log10(prototype(slope, w)), 0.1) << "at " << ratios[k];
            }
        }
}

TEST(ParametricStages, ACutSwitchedOffPassesEverything)
{
    const float frequencies[3] = {0.001f, 0.01f, 0.5f};
    for (int32_t slope = 0; slope < 4; ++slope)
    {
        SCOPED_TRACE(slope);
        RampedBiquad stages[2];
        SmoothedGain gain;
        ParametricStages::designAtOnce(
            gain, stages, 2, 48000.0f,
            [&] { ParametricStages::setCut(stages[0], stages[1], true, slope, false, 0.01f); });
        float curve[3];
        ParametricStages::responseInDb(stages, 2, frequencies, 2, curve);
        for (const float db : curve)
            EXPECT_NEAR(db, 0.0f, 1e-4f);
    }
}

TEST(ParametricStages, DesignsMadeDuringSetUpAreInForceAndLaterOnesGlide)
{
    RampedBiquad stages[3];
    SmoothedGain gain;
    ParametricStages::designAtOnce(gain, stages, 3, 48000.0f,
                                   [&]
                                   {
                                       stages[1].setParameters(RampedBiquad::Bell, true, 0.1f, 0.5f, 6.0f);
                                       gain.setGainDb(-6.0f);
                                   });
    for (const RampedBiquad& stage : stages)
    {
        EXPECT_TRUE(stage.isSettled());
        EXPECT_TRUE(stage.postChanges);
    }
    EXPECT_FALSE(gain.isRamping());
    const float at[1] = {0.1f};
    float db[1];
    ParametricStages::responseInDb(stages, 3, at, 0, db);
    EXPECT_NEAR(db[0], 6.0f, 0.01f);
    stages[1].setParameters(RampedBiquad::Bell, true, 0.1f, 0.5f, -6.0f);
    EXPECT_FALSE(stages[1].isSettled());
}

TEST(ParametricStages, ABankPreparedAtOnceWaitsForNothingUntilAGainChangeIsCounted)
{
    ParametricStages::Bank bank;
    bank.curve[3] = 7.0f;
    bank.gainChangeCount = 4;
    bank.gainSeenCount = 1;
    bank.prepareAtOnce(48000.0f,
                       [&]
                       {
                           bank.stages[2].setParameters(RampedBiquad::Bell, true, 0.1f, 0.5f, 6.0f);
                           bank.outputGain.setGainDb(-6.0f);
                           ++bank.gainChangeCount;
                       });
    EXPECT_EQ(bank.gainChangeCount, 0);
    EXPECT_EQ(bank.gainSeenCount, 0);
    EXPECT_EQ(bank.curve[3], 0.0f);
    EXPECT_TRUE(bank.allSettled());
    // A change the next block has not seen yet keeps the bank unsettled, as does a moving stage.
    ++bank.gainChangeCount;
    EXPECT_FALSE(bank.allSettled());
    bank.gainSeenCount = bank.gainChangeCount;
    bank.stages[5].setParameters(RampedBiquad::Bell, true, 0.2f, 0.5f, -3.0f);
    EXPECT_FALSE(bank.allSettled());
}

TEST(ParametricStages, ShapedRowsSwapTheGainAndQRangesOfOneBand)
{
    vqParameterDescriptor table[4] = {};
    for (int i = 0; i < 4; ++i)
        table[i].index = i;
    ParametricStages::ShapedRows rows(table, 0, 1, 2, 3);
    EXPECT_EQ(rows.find(4), nullptr);
    // Shelf ranges first: ±12 dB and Q up to 2.
    EXPECT_FLOAT_EQ(rows.find(0)->type->normalisedToValue(1.0f), 12.0f);
    EXPECT_FLOAT_EQ(rows.find(1)->type->normalisedToValue(1.0f), 2.0f);
    rows.choose(true, true);
    // The low band as a bell: ±18 dB and Q up to 10; the high band keeps its shelf rows.
    EXPECT_FLOAT_EQ(rows.find(0)->type->normalisedToValue(1.0f), 18.0f);
    EXPECT_FLOAT_EQ(rows.find(1)->type->normalisedToValue(1.0f), 10.0f);
    EXPECT_FLOAT_EQ(rows.find(2)->type->normalisedToValue(1.0f), 12.0f);
    EXPECT_FLOAT_EQ(rows.find(3)->type->normalisedToValue(0.0f), 0.4f);
    EXPECT_EQ(rows.find(3)->index, 3);
}

TEST(ParametricStages, PointCountIsTakenOnlyInItsRange)
{
    struct Case
    {
        bool given;
        int32_t count;
        bool taken;
    };
    const Case cases[] = {{false, 0, false}, {true, 0, false},  {true, -5, false}, {true, 1, true},
                          {true, 100, true}, {true, 512, true}, {true, 513, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        int32_t count = 77;
        int32_t data = c.count;
        EXPECT_EQ(ParametricStages::takePointCount(c.given ? &data : nullptr, count), c.taken);
        EXPECT_EQ(count, c.taken ? c.count : 77);
    }
}
} // namespace
