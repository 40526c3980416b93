// The one-pole glide of the filter voices: its coefficient law, its end within 0.002 of the
// step at a block end, and the times that would make it run away.
#include "modules/filters/dsp/Dezipper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Vuvazi::Dsp::Dezipper;

TEST(Dezipper, CoefficientsForTimes)
{
    struct Case
    {
        float ms, rate, expected;
    };
    const Case cases[] = {
        {50.0f, 44100.0f, 0.997154534f},
        {20.0f, 44100.0f, 0.992901504f},
        {0.0f, 44100.0f, 0.0f},
        // A negative time would give a coefficient above 1, a glide away from its target.
        {-5.0f, 44100.0f, 0.0f},
        {NAN, 44100.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(Dezipper::coefficientFor(c.ms, c.rate), c.expected);
    }
}

TEST(Dezipper, AGlideEndsAtTheFirstBlockEndAfterAbout0989OfItsTime)
{
    for (int block : {1, 64, 512})
    {
        SCOPED_TRACE(block);
        Dezipper z;
        z.setTime(50.0f, 44100.0f);
        z.target = z.current = 0.01f;
        z.setTarget(0.02f);
        EXPECT_FLOAT_EQ(z.threshold, 0.00002f);
        EXPECT_FALSE(z.settled);
        int samples = 0;
        while (!z.settled)
        {
            for (int i = 0; i < block; ++i)
                z.step();
            samples += block;
            z.endBlock();
            ASSERT_LT(samples, 44100);
        }
        const double expected = std::log(500.0) / (2.0 * 3.141592653589793) * 0.05 * 44100.0;
        EXPECT_GE(samples, expected - 2.0);
        EXPECT_LT(samples, expected + block + 2.0);
        EXPECT_EQ(z.current, 0.02f);
    }
}

TEST(Dezipper, TimeZeroJumpsAtTheNextSample)
{
    Dezipper z;
    z.setTime(0.0f, 48000.0f);
    z.setTarget(0.3f);
    EXPECT_EQ(z.value(), 0.0f);
    z.step();
    EXPECT_EQ(z.value(), 0.3f);
    z.endBlock();
    EXPECT_TRUE(z.settled);
    // A target equal to the value in use is settled at once.
    z.setTarget(0.3f);
    EXPECT_TRUE(z.settled);
}
} // namespace
