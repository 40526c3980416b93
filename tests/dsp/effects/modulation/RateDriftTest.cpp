// The wobble rates' random drift against its closed form: base·2^(octaves·(a + b)/2) for the two
// bipolar draws a and b that the generator gives next, and one period of the rate to the next draw.
#include "dsp/effects/modulation/RateDrift.h"

#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

TEST(RateDrift, DrawIsTheBaseMovedByTheMeanOfTwoBipolarDraws)
{
    struct Case
    {
        float base, octaves;
    };
    const Case cases[] = {{5.0f, 0.0f}, {5.0f, 1.6f}, {0.3f, 4.0f}, {12.0f, 0.5f}};
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 20; ++seed)
        {
            SCOPED_TRACE(seed);
            seedRandomForThisThread(seed);
            const double a = randomBipolar();
            const double b = randomBipolar();
            seedRandomForThisThread(seed);
            const float drawn = RateDrift::draw(c.base, c.octaves);
            const double expected = double(c.base) * std::exp2(double(c.octaves) * (a + b) * 0.5);
            EXPECT_NEAR(drawn, expected, 1e-5 * expected);
            EXPECT_LE(drawn, c.base * std::exp2(c.octaves) * 1.000001f);
            EXPECT_GE(drawn, c.base * std::exp2(-c.octaves) * 0.999999f);
        }
}

TEST(RateDrift, CountdownIsOnePeriodOrOneSecond)
{
    struct Case
    {
        float sampleRate, rate;
        int32_t samples;
    };
    const Case cases[] = {
        {48000.0f, 6.0f, 8000},   {44100.0f, 7.0f, 6300},  {96000.0f, 1.5f, 64000},
        {48000.0f, 1.0f, 48000}, // a period of one second or longer waits one second
        {48000.0f, 0.25f, 48000}, {44100.0f, 441.0f, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateDrift::countdown(c.sampleRate, c.rate), c.samples) << c.rate;
}
