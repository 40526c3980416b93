// The half-band decimator of the oversampling chains: its taps in their places, unit gain for a
// constant, and two lanes that run apart as two scalar decimators would.
#include "framework/dsp/Decimator5.h"
#include "framework/dsp/VSimd.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Vuvazi::Dsp::Decimator5;
constexpr float F = 9.0f / 692.0f;
constexpr float G = -11.0f / 173.0f;
constexpr float H = 52.0f / 173.0f;

TEST(Decimator5, ImpulseResponseIsItsTapsInTheirPlaces)
{
    struct Case
    {
        const char* name;
        float t, u;
        float expected[7];
    };
    const Case cases[] = {
        {"earlier sample", 1.0f, 0.0f, {F, G, H, H, G, F, 0.0f}},
        // The later sample enters the middle register and leaves three steps later.
        {"later sample", 0.0f, 1.0f, {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Decimator5<float> d;
        EXPECT_EQ(d.process(c.t, c.u), c.expected[0]);
        for (int i = 1; i < 7; ++i)
            EXPECT_EQ(d.process(0.0f, 0.0f), c.expected[i]) << i;
    }
}

TEST(Decimator5, ConstantPassesWithUnitGainAndClearForgetsEverything)
{
    Decimator5<float> d;
    float y = 0.0f;
    for (int i = 0; i < 8; ++i)
        y = d.process(0.75f, 0.75f);
    EXPECT_NEAR(y, 0.75f, 1e-7f);
    d.clear();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.process(0.0f, 0.0f), 0.0f);
}

TEST(Decimator5, TwoLanesGiveTheBitsOfTwoScalarDecimators)
{
    Decimator5<VSimd<float, 2>> both;
    Decimator5<float> left, right;
    for (int i = 0; i < 64; ++i)
    {
        const float a = std::sin(0.3f * static_cast<float>(i));
        const float b = std::cos(0.17f * static_cast<float>(i)) * 0.5f;
        const VSimd<float, 2> y = both.process(VSimd<float, 2>(a, b), VSimd<float, 2>(-b, a * a));
        EXPECT_EQ(y[0], left.process(a, -b)) << i;
        EXPECT_EQ(y[1], right.process(b, a * a)) << i;
    }
}
} // namespace
