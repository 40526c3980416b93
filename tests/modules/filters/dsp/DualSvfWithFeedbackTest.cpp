// The OTA core: its saturator, its coefficient law with the stage cutoff held below half the
// rate, and its step against a double-precision model of the two stages with feedback.
#include "modules/filters/dsp/DualSvfWithFeedback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Core = Vuvazi::Dsp::DualSvfWithFeedback<float, 1, true>;
using Vuvazi::Dsp::SvfCoefficients;

TEST(DualSvfWithFeedback, SaturatorIsTheIdentityTo075AndOneFrom125)
{
    struct Case
    {
        float v, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f},    {0.3f, 0.3f}, {-0.75f, -0.75f}, {0.75f, 0.75f},  {1.25f, 1.0f},
        {-1.25f, -1.0f}, {2.0f, 1.0f}, {-1e6f, -1.0f},   {1.0f, 0.9375f}, {-1.0f, -0.9375f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.v);
        EXPECT_FLOAT_EQ(Core::saturate(c.v), c.expected);
        // The vector form gives the same bits in each lane.
        const auto v = Core::saturate(VSimd<float, 2>(c.v, -c.v));
        EXPECT_EQ(v[0], Core::saturate(c.v));
        EXPECT_EQ(v[1], Core::saturate(-c.v));
    }
}

TEST(DualSvfWithFeedback, StageCutoffIsHeldBelowHalfTheRate)
{
    for (float r : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(r);
        const auto top = SvfCoefficients::compute<1, true>(0.49f, r);
        const auto above = SvfCoefficients::compute<1, true>(0.569f, r);
        EXPECT_EQ(above.a1, top.a1);
        EXPECT_EQ(above.a0, top.a0);
        EXPECT_EQ(above.a2, top.a2);
        // The factor of the oversampled cores comes first: q 1.5 at N = 2 is q 0.98 held.
        const float held2 = SvfCoefficients::compute<2, false>(1.5f, r).a1;
        EXPECT_EQ(held2, (SvfCoefficients::compute<2, false>(0.98f, r).a1));
        const float held4 = SvfCoefficients::compute<4, true>(2.5f, r).a1;
        EXPECT_EQ(held4, (SvfCoefficients::compute<4, true>(1.96f, r).a1));
        EXPECT_NE(held4, (SvfCoefficients::compute<4, true>(1.9f, r).a1));
    }
    // Below the limit the law is the trapezoidal one: a1 = g / (1 + g (g + k)), g = tan(pi q).
    for (float q : {0.01f, 0.1f, 0.3f, 0.45f})
    {
        SCOPED_TRACE(q);
        const auto c = SvfCoefficients::compute<1, false>(q, 0.25f);
        const double g = std::tan(3.141592653589793 * q), k = 1.5;
        EXPECT_NEAR(c.a1, g / (1.0 + g * (g + k)), 2e-6 * (1.0 + g));
        EXPECT_NEAR(c.a0, 1.0 / (1.0 + g * (g + k)) - 1.0, 2e-6 * (1.0 + g));
        EXPECT_NEAR(c.a2, g * g / (1.0 + g * (g + k)), 2e-6 * (1.0 + g * g));
        EXPECT_EQ(c.k, 1.5f);
    }
}

/** The two stages in double precision without the saturator (small signals only). */
struct Model
{
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0, fb = 0;
    double largestArgument = 0;

    double step(double x, int mode, bool twelve, const SvfCoefficients& c)
    {
        const double a0 = c.a0, a1 = c.a1, a2 = c.a2, k = c.k;
        const double v = x - s2 + fb;
        const double t1 = a0 * s1 + a1 * v, u1 = a1 * s1 + a2 * v;
        const double bp1 = s1 + t1, lp1 = s2 + u1, hp1 = x - k * bp1 - lp1;
        largestArgument = std::max(largestArgument, std::fabs(2 * t1 + s1));
        s1 = 2 * t1 + s1;
        s2 = 2 * u1 + s2;
        const double in2 = mode == 0 ? lp1 : (mode == 1 ? hp1 : bp1);
        const double w = in2 - s4;
        const double t2 = a0 * s3 + a1 * w, u2 = a1 * s3 + a2 * w;
        const double bp2 = s3 + t2, lp2 = s4 + u2, hp2 = in2 - k * bp2 - lp2;
        largestArgument = std::max(largestArgument, std::fabs(2 * t2 + s3));
        s3 = 2 * t2 + s3;
        s4 = 2 * u2 + s4;
        fb = bp2;
        if (twelve) return in2;
        return mode == 0 ? lp2 : (mode == 1 ? hp2 : bp2);
    }
};

template <int Mode, bool Twelve> void compareWithModel(const SvfCoefficients& c)
{
    Core::State<float> s{};
    Model model;
    double peak = 0, worst = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const float x = 0.05f * std::sin(0.031f * static_cast<float>(i)) + (i % 300 < 3 ? 0.04f : 0.0f);
        const float y = Core::step<Mode, Twelve>(x, s, c.a0, c.a1, c.a2, c.k);
        const double m = model.step(x, Mode, Twelve, c);
        peak = std::max(peak, std::fabs(m));
        worst = std::max(worst, std::fabs(m - y));
    }
    ASSERT_LE(model.largestArgument, 0.75)
        << "the saturator must stay linear; mode " << Mode << " twelve " << Twelve;
    // Single against double precision over 2000 steps of a resonant loop.
    EXPECT_LE(worst, 2e-5 * std::max(peak, 1e-3));
}

TEST(DualSvfWithFeedback, SmallSignalsFollowTheDoubleModelOfBothStages)
{
    for (float rez : {0.0f, 0.3f, 0.5f})
    {
        SCOPED_TRACE(rez);
        const auto c = SvfCoefficients::compute<1, true>(0.02f, rez);
        compareWithModel<0, false>(c);
        compareWithModel<0, true>(c);
        compareWithModel<1, false>(c);
        compareWithModel<1, true>(c);
        compareWithModel<2, false>(c);
        compareWithModel<2, true>(c);
    }
}
} // namespace
