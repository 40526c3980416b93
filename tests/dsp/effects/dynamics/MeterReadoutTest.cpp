// The dynamics' meter reads against their closed forms, computed here in double precision: a peak
// reads max(20·log10(peak), −100)·0.01 + 1 and halves, a mean square reads its square root that
// way and restarts, a reduction reads its gain's dB / 100 held to −1 … 1 and moves halfway back
// to unity.
#include "dsp/effects/dynamics/MeterReadout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Duzar::Ruzave;
using Dynamics::GainAboveUnity;
using Dynamics::MeterReadout;

namespace
{
double levelScale(double level)
{
    const double db = level > 0.0 ? 20.0 * std::log10(level) : -100.0;
    return std::max(db, -100.0) * 0.01 + 1.0;
}

// Unity gain gives 0 and a gain of 0.5 gives −0.0602; 1e-6 is −120 dB, so −1.2 is held to −1.
double reductionScale(double gain)
{
    return std::clamp(20.0 * std::log10(gain) / 100.0, -1.0, 1.0);
}

// A null answer becomes NaN, which fails both EXPECT_NEAR and EXPECT_EQ, so a missing reading is
// reported as a test failure without dereferencing null.
float read(const void* answer)
{
    return answer != nullptr ? *static_cast<const float*>(answer) : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

TEST(MeterReadout, PeakReadsTheLevelThenHalvesIt)
{
    MeterReadout meter;
    for (float peak : {1.0f, 0.5f, 0.01f, 2.0f, 1e-6f, 0.0f})
    {
        SCOPED_TRACE(peak);
        // The meter changes the variable it is given, so the loop value stays intact for the
        // expected results.
        float held = peak;
        size_t size = 0;
        EXPECT_NEAR(read(meter.peak(held, &size)), levelScale(peak), 2e-6);
        EXPECT_EQ(size, sizeof(float));
        EXPECT_EQ(held, peak * 0.5f);
    }
}

TEST(MeterReadout, MeanSquareReadsItsRootThenRestarts)
{
    MeterReadout meter;
    // The last two inputs must both read the floor, 0; the negative one must not reach the square
    // root as NaN.
    for (float meanSquare : {1.0f, 0.25f, 1e-4f, 4.0f, 0.0f, -1e-9f})
    {
        SCOPED_TRACE(meanSquare);
        float held = meanSquare;
        const double root = meanSquare > 0.0f ? std::sqrt(double(meanSquare)) : 0.0;
        // The meters' square root is an estimate within 0.18 % (one Newton step), which is
        // 0.016 dB or 1.6e-4 on the meter scale.
        EXPECT_NEAR(read(meter.meanSquare(held, nullptr)), levelScale(root), 2e-4);
        EXPECT_EQ(held, 0.0f);
    }
}

TEST(MeterReadout, ReductionReadsTheGainThenMovesHalfwayToUnity)
{
    struct Case
    {
        float gain;
        GainAboveUnity aboveUnity;
        double expected;
    };
    // The mode matters only above unity: 2.0 reads 0 or 0.0602, while 0.5 reads −0.0602 either
    // way. The 1e-6 and 1e6 rows, ±120 dB, reach the two limits.
    const Case cases[] = {
        {0.5f, GainAboveUnity::readsAsUnity, reductionScale(0.5)},
        {0.5f, GainAboveUnity::readsAsHeld, reductionScale(0.5)},
        {1e-6f, GainAboveUnity::readsAsHeld, -1.0},
        {2.0f, GainAboveUnity::readsAsUnity, 0.0},
        {2.0f, GainAboveUnity::readsAsHeld, reductionScale(2.0)},
        {1e6f, GainAboveUnity::readsAsHeld, 1.0},
    };
    MeterReadout meter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.gain);
        float held = c.gain;
        size_t size = 0;
        EXPECT_NEAR(read(meter.reduction(held, &size, c.aboveUnity)), c.expected, 2e-6);
        EXPECT_EQ(size, sizeof(float));
        // Half the distance to unity remains after a read: 0.5 becomes 0.75 and 2.0 becomes 1.5.
        EXPECT_FLOAT_EQ(held, (c.gain - 1.0f) * 0.5f + 1.0f);
    }
}

TEST(MeterReadout, AnUnheldGainReadsAsNoReduction)
{
    MeterReadout meter;
    float held = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(read(meter.reduction(held, nullptr, GainAboveUnity::readsAsUnity)), 0.0f);
}

TEST(MeterReadout, NoMeterGivesNoAnswerAndSizeZero)
{
    // Starts nonzero so that the zero checked below must have been written by the call.
    size_t size = 7;
    EXPECT_EQ(MeterReadout::none(&size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(MeterReadout::none(nullptr), nullptr);
}

TEST(MeterReadout, StereoPeaksNameTheirFourMetersAndNoOther)
{
    MeterReadout meter;
    float input[2] = {0.5f, 0.25f};
    float output[2] = {0.125f, 1.0f};
    EXPECT_NEAR(read(meter.stereoPeaks(fourCharCode("imtl"), input, output, nullptr)), levelScale(0.5), 2e-6);
    EXPECT_NEAR(read(meter.stereoPeaks(fourCharCode("imtr"), input, output, nullptr)), levelScale(0.25),
                2e-6);
    EXPECT_NEAR(read(meter.stereoPeaks(fourCharCode("omtl"), input, output, nullptr)), levelScale(0.125),
                2e-6);
    EXPECT_NEAR(read(meter.stereoPeaks(fourCharCode("omtr"), input, output, nullptr)), levelScale(1.0), 2e-6);
    // Each value was read once and so halved once; a code mapped to the wrong slot would show up
    // here as well.
    EXPECT_EQ(input[0], 0.25f);
    EXPECT_EQ(input[1], 0.125f);
    EXPECT_EQ(output[0], 0.0625f);
    EXPECT_EQ(output[1], 0.5f);
    size_t size = 4;
    EXPECT_EQ(meter.stereoPeaks(fourCharCode("rmet"), input, output, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Still the value left by the first read: an unmatched code must not halve a peak.
    EXPECT_EQ(input[0], 0.25f);
}
