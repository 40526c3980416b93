// The SH101 core: its feedback saturator, its linear range against a double-precision model of the
// two stages with the fed-back band-pass, and a saturating run at every step count against the
// same model with the saturator and the clamp.
#include "framework/dsp/Sh101Filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using V2 = VSimd<float, 2>;
using Core = Duzar::Ruzave::SH101::Sh101Filter<V2, 1, true>;

TEST(Sh101Filter, SaturatorIsTheIdentityTo045AndOneFrom155)
{
    struct Case
    {
        float p, expected, tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.2f, 0.2f, 1e-7f},
        {0.45f, 0.45f, 1e-7f},
        {-0.45f, -0.45f, 1e-7f},
        {1.55f, 1.0f, 2e-7f},
        {-2.0f, -1.0f, 2e-7f},
        {1.0f, (2.0f + 1.1f - 1.0f - 0.2025f) / 2.2f, 1e-6f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.p);
        const V2 s = Core::saturate(V2(c.p, -c.p), V2(0.55f), V2(1.81818175f));
        EXPECT_NEAR(s[0], c.expected, c.tolerance);
        EXPECT_EQ(s[1], -s[0]);
    }
}

TEST(Sh101Filter, LinearRangeFollowsTheDoubleModel)
{
    for (float r : {0.0f, 0.414f})
    {
        SCOPED_TRACE(r);
        const auto c = Vuvazi::Dsp::SvfCoefficients::compute<1, true>(0.03f, r);
        const auto gains = Core::gainsOf(c);
        Core::State s{};
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, fb = 0, worst = 0, peak = 0, largestFeedback = 0;
        for (int i = 0; i < 3000; ++i)
        {
            const float u = 0.08f * std::sin(0.02f * static_cast<float>(i));
            const float y =
                Core::processSample(V2(u, 0.0f), s, gains, V2(0.55f), V2(1.81818175f), V2(0.5f))[0];
            // Below |fb| 0.45 the saturator is the identity and the clamp does nothing.
            const double v = u + fb - s1;
            const double t1 = c.a0 * s0 + c.a1 * v, t2 = c.a1 * s0 + c.a2 * v;
            const double lp1 = s1 + t2;
            s0 += 2 * t1;
            s1 += 2 * t2;
            const double in2 = lp1 - s3;
            const double t3 = c.a0 * s2 + c.a1 * in2, t4 = c.a1 * s2 + c.a2 * in2;
            fb = s2 + t3;
            const double lp2 = s3 + t4;
            s2 += 2 * t3;
            s3 += 2 * t4;
            const double m = (lp2 - lp1) * 0.5 + lp1;
            largestFeedback = std::max(largestFeedback, std::fabs(fb));
            peak = std::max(peak, std::fabs(m));
            worst = std::max(worst, std::fabs(m - y));
        }
        ASSERT_LE(largestFeedback, 0.45);
        EXPECT_LE(worst, 2e-5 * peak);
    }
}
/** The two stages in double precision, written as the trapezoidal steps themselves, with the
    saturator (p(x + a) - p(x - a)) / 4a and the band-pass clamped to +-1. */
struct DoubleModel
{
    double a0, a1, a2, level;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, fb = 0, largestFeedback = 0;

    static double parabola(double z) { return std::fabs(z) < 1.0 ? z * z : 2.0 * std::fabs(z) - 1.0; }
    double step(double u, int steps, double w)
    {
        double lp1 = 0, lp2 = 0;
        for (int i = 0; i < steps; ++i)
        {
            const double e = (parabola(fb + level) - parabola(fb - level)) / (4.0 * level);
            const double v = u + e - s1;
            const double t1 = a0 * s0 + a1 * v, t2 = a1 * s0 + a2 * v;
            lp1 = s1 + t2;
            s0 += 2 * t1;
            s1 += 2 * t2;
            const double in2 = lp1 - s3;
            const double t3 = a0 * s2 + a1 * in2, t4 = a1 * s2 + a2 * in2;
            const double bp2 = s2 + t3;
            lp2 = s3 + t4;
            s2 += 2 * t3;
            s3 += 2 * t4;
            fb = std::clamp(bp2, -1.0, 1.0);
            largestFeedback = std::max(largestFeedback, std::fabs(bp2));
        }
        return (lp2 - lp1) * w + lp1;
    }
};

/** A loud left lane that drives the band-pass through the saturator and into the clamp, and a
    quiet right lane that stays linear but shares the left lane's vector. */
template <int N, bool A> void saturatingRunFollowsTheModel(float q, float r, float drive)
{
    using Filter = Duzar::Ruzave::SH101::Sh101Filter<V2, N, A>;
    SCOPED_TRACE(N);
    SCOPED_TRACE(r);
    const auto c = Vuvazi::Dsp::SvfCoefficients::compute<N, A>(q, r);
    const auto gains = Filter::gainsOf(c);
    typename Filter::State s{};
    const float level = 0.5545f, reciprocal = 1.8034264f, w = 0.74f;
    DoubleModel left{c.a0, c.a1, c.a2, double(level)}, right = left;
    double worst[2] = {}, peak[2] = {};
    for (int i = 0; i < 4000; ++i)
    {
        const float t = static_cast<float>(i);
        const float u[2] = {drive * std::sin(0.013f * t) + 0.25f * drive * std::sin(0.071f * t),
                            0.002f * std::sin(0.017f * t)};
        const V2 y = Filter::processSample(V2(u[0], u[1]), s, gains, V2(level), V2(reciprocal), V2(w));
        const double expected[2] = {left.step(u[0], N, w), right.step(u[1], N, w)};
        for (int k = 0; k < 2; ++k)
        {
            worst[k] = std::max(worst[k], std::fabs(double(y[k]) - expected[k]));
            peak[k] = std::max(peak[k], std::fabs(expected[k]));
        }
    }
    // Both ways of the feedback term were taken: the clamp on the left, the linear range on the
    // right throughout.
    ASSERT_GT(left.largestFeedback, 1.0);
    ASSERT_LT(right.largestFeedback, 1.0 - level);
    EXPECT_LE(worst[0], 2e-5 * peak[0]);
    EXPECT_LE(worst[1], 2e-5 * peak[1]);
}

TEST(Sh101Filter, SaturatingRunFollowsTheDoubleModelAtEveryStepCount)
{
    for (float r : {0.0f, 0.2f, 0.4f})
    {
        saturatingRunFollowsTheModel<1, true>(0.02f, r, 8.0f);
        saturatingRunFollowsTheModel<2, false>(0.05f, r, 12.0f);
        saturatingRunFollowsTheModel<4, true>(0.1f, r, 25.0f);
    }
}
} // namespace
