// The half-band stage that halves the rate: its impulse responses to an earlier and a later
// sample, and a constant that passes unchanged, for a float and for a two-lane vector.
#include "framework/dsp/Decimator5.h"
#include "framework/dsp/VSimd.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Vuvazi::Dsp::Decimator5;
using D = Decimator5<float>;

std::vector<float> responseTo(float earlier, float later, int calls)
{
    D d;
    std::vector<float> out{d.process(earlier, later)};
    for (int i = 1; i < calls; ++i)
        out.push_back(d.process(0.0f, 0.0f));
    return out;
}

TEST(Decimator5, ImpulsesOnEitherPhaseGiveTheTaps)
{
    EXPECT_EQ(responseTo(1.0f, 0.0f, 9),
              (std::vector<float>{D::h0, D::h1, D::h2, D::h2, D::h1, D::h0, 0, 0, 0}));
    EXPECT_EQ(responseTo(0.0f, 1.0f, 7), (std::vector<float>{0, 0, 0, 0.5f, 0, 0, 0}));
    EXPECT_NEAR(2.0 * (double(D::h0) + D::h1 + D::h2) + 0.5, 1.0, 1e-7);
}

TEST(Decimator5, AConstantPassesAndClearSilences)
{
    Decimator5<VSimd<float, 2>> d;
    VSimd<float, 2> y;
    for (int i = 0; i < 8; ++i)
        y = d.process(VSimd<float, 2>(1.0f, -0.25f), VSimd<float, 2>(1.0f, -0.25f));
    EXPECT_NEAR(y[0], 1.0f, 1e-6f);
    EXPECT_NEAR(y[1], -0.25f, 1e-6f);
    d.clear();
    y = d.process(VSimd<float, 2>(0.0f), VSimd<float, 2>(0.0f));
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
}
} // namespace
