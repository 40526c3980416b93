// The SH101 core: its feedback saturator, and its linear range against a double-precision model
// of the two stages with the fed-back band-pass.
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
} // namespace
