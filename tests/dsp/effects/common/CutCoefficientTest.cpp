/*
 * Checks the one-pole coefficient of the cut filters against its polynomial in double precision,
 * then checks that the low and high cut reach it through the shared frequency laws.
 */
#include "dsp/effects/common/CutCoefficient.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

namespace
{
/** The one-pole polynomial ((x² − x)·17.7 + 2π)·x in double precision. */
double onePoleModel(double x)
{
    // At the highest x used, 0.49, this gives about 0.911, still under 1.
    return ((x * x - x) * 17.7 + 2.0 * M_PI) * x;
}
} // namespace

TEST(CutCoefficient, FollowsTheOnePolePolynomialHeldBelowAlmostHalfTheRate)
{
    const float inverseRate = 1.0f / 48000.0f;
    for (float hz : {20.0f, 1000.0f, 8000.0f, 20000.0f, 23000.0f, 96000.0f})
    {
        SCOPED_TRACE(hz);
        // 23 kHz gives 0.479 and passes; 96 kHz gives 2 and is held at 0.49.
        const double x = std::min(double(hz) / 48000.0, 0.49);
        EXPECT_NEAR(cutCoefficient(hz, inverseRate), onePoleModel(x), 2e-5);
    }
    // 30 kHz is already 0.625 of the rate, so both are held to the same x and agree exactly.
    EXPECT_EQ(cutCoefficient(30000.0f, inverseRate), cutCoefficient(96000.0f, inverseRate));
}

TEST(CutCoefficient, TheCutsReadTheSharedFrequencyLawsAndTheHighCutOpensAtTheTop)
{
    const float inverseRate = 1.0f / 44100.0f;
    const SharedParameterTypes& types = sharedParameterTypes();
    for (float x : {0.0f, 0.25f, 0.5f, 0.99f})
    {
        SCOPED_TRACE(x);
        EXPECT_EQ(lowCutFor(x, inverseRate),
                  cutCoefficient(types.lowFrequency.normalisedToValue(x), inverseRate));
        EXPECT_EQ(highCutFor(x, inverseRate),
                  cutCoefficient(types.highFrequency.normalisedToValue(x), inverseRate));
    }
    // From here the law is left: a coefficient of 1 makes a one-pole follow its input exactly.
    EXPECT_EQ(highCutFor(0.995f, inverseRate), 1.0f);
    EXPECT_EQ(highCutFor(1.0f, inverseRate), 1.0f);
}
