// The shared pitch constants against their closed forms in double precision.
#include "dsp/foundation/PitchConstants.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

TEST(PitchConstants, AreTheirClosedFormsRoundedToFloat)
{
    EXPECT_EQ(logSemitone, float(std::log(2.0) / 12.0));
    EXPECT_EQ(logOctave, float(std::log(2.0)));
    EXPECT_EQ(semitoneRatio, float(std::pow(2.0, 1.0 / 12.0)));
}

TEST(PitchConstants, TwelveSemitonesMakeAnOctave)
{
    // Float rounding of the constant, twelve times over: within 12 · 2^-24 of an octave.
    EXPECT_NEAR(std::exp(12.0 * double(logSemitone)), 2.0, 2.0 * 12.0 / 16777216.0);
    EXPECT_NEAR(std::pow(double(semitoneRatio), 12.0), 2.0, 2.0 * 12.0 / 16777216.0);
    EXPECT_NEAR(std::exp(double(logOctave)), 2.0, 1e-7);
}
