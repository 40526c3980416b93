// The design rate of an effect: the stream's rate when there is one, 44.1 kHz otherwise.
#include "dsp/effects/common/RateOrDefault.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Duzar::Ruzave;

TEST(RateOrDefault, AUsableRateStandsAndAnyOtherFallsBackTo44100)
{
    EXPECT_EQ(rateOrDefault(48000.0f), 48000.0f);
    EXPECT_EQ(rateOrDefault(1.0f), 1.0f);
    for (const float unusable : {0.0f, -0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(rateOrDefault(unusable), 44100.0f) << unusable;
}
