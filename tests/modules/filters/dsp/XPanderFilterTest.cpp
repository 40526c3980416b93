// The multimode ladder core: DC gains of every mode, the cutoff approximations, the threshold of
// self-oscillation per saturator, the folding saturator, the morph, silence after clear, and a
// golden render against a double-precision model of the same equations.
#include "modules/filters/dsp/XPanderFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using V2 = VSimd<float, 2>;
using Vuvazi::Dsp::kXPanderModes;
using Vuvazi::Dsp::XPanderFilter;
using Vuvazi::Dsp::XPanderMode;

/** Core N, A, B run on a constant for long enough to settle; the last left output. */
template <int N, int A, int B> float settledOutput(int mode, float rez, float nu, float input)
{
    XPanderFilter<N, A, B, V2> core;
    core.clear();
    core.computeCoefficients(rez, nu);
    V2 y;
    // The slowest case is rez 0.7 at nu 0.02: k = 0.7 * 4.1 + 1 = 3.87 lies just under the ringing
    // threshold of 4, so the ring takes thousands of samples to fade.
    for (int i = 0; i < 12000; ++i)
        y = core.tick(V2(input, input), kXPanderModes[mode]);
    EXPECT_EQ(y[0], y[1]);
    return y[0];
}

TEST(XPanderFilter, ASmallConstantSettlesToTheModesDcGain)
{
    // Small enough that saturators 0 and 1 act as a gain of 1. The loop then settles at 1 / (k +
    // 1) of its input, which the scaling by k + 1 at the input cancels.
    constexpr float x = 0.001f;
    // At DC the four stages equal the ladder's input, so a mode yields its gain times the sum of
    // c0 to c4. Mode 9, with 1, -4, 6, -4, 1, sums to 0.
    const float expected[12] = {x, x, x, x, 0, 0, 0, 0, 0, 0, 0.6666f * x, 0.6666f * x};
    for (int mode = 0; mode < 12; ++mode)
        for (float rez : {0.0f, 0.5f, 0.7f})
            for (float nu : {0.02f, 0.1f, 0.4f})
            {
                SCOPED_TRACE("mode " + std::to_string(mode) + " rez " + std::to_string(rez) + " nu " +
                             std::to_string(nu));
                const float y[4] = {
                    settledOutput<2, 2, 0>(mode, rez, nu, x), settledOutput<2, 0, 1>(mode, rez, nu, x),
                    settledOutput<4, 1, 0>(mode, rez, nu, x), settledOutput<4, 2, 1>(mode, rez, nu, x)};
                for (float v : y)
                    EXPECT_NEAR(v, expected[mode], 4e-8f);
            }
    // The folding saturator's slope at 0 is 8/7: its small-signal DC gain is not 1.
    EXPECT_NEAR((settledOutput<2, 2, 2>(3, 0.5f, 0.1f, x) / x), 1.0317f, 1e-4f);
}

TEST(XPanderFilter, CutoffApproximationsAtTheHighestCutoff)
{
    // Here x = 0.49 / 2 * pi, where tan(x) / (tan(x) + 1) is 0.49215, the value of A = 2. The fit
    // of A = 0 comes out 0.00005 low and that of A = 1 about 3 percent high; the test pins both
    // deviations.
    EXPECT_NEAR((XPanderFilter<2, 0, 0, float>::coefficientsFor(0.0f, 0.49f).G), 0.49210f, 2e-5f);
    EXPECT_NEAR((XPanderFilter<2, 1, 0, float>::coefficientsFor(0.0f, 0.49f).G), 0.50686f, 2e-5f);
    EXPECT_NEAR((XPanderFilter<2, 2, 0, float>::coefficientsFor(0.0f, 0.49f).G), 0.49215f, 2e-5f);
    const auto c = XPanderFilter<4, 2, 0, float>::coefficientsFor(1.0f, 0.2f);
    EXPECT_FLOAT_EQ(c.k, 5.1f);
    EXPECT_FLOAT_EQ(c.w, 1.0f / (5.1f * std::pow(c.G, 4.0f) + 1.0f));
}

/** The largest |output| over the last samples after a tiny impulse in "LP4". */
template <int B> float ringAfterImpulse(float rez, float nu)
{
    XPanderFilter<2, 2, B, V2> core;
    core.computeCoefficients(rez, nu);
    float peak = 0.0f;
    // The long run lets a ring die out or reach the level where the saturator holds it. Only the
    // last 2000 samples count, about 100 cycles at nu 0.05.
    for (int i = 0; i < 60000; ++i)
    {
        const float in = i == 0 ? 1e-4f : 0.0f;
        const V2 y = core.tick(V2(in, in), kXPanderModes[3]);
        if (i >= 58000) peak = std::max(peak, std::fabs(y[0]));
    }
    return peak;
}

// At the cutoff each of the four stages passes 1 / sqrt(2), together 1/4, so the loop rings once k
// times the saturator's slope at 0 exceeds 4. The fold's slope of 8/7 lowers that to k = 3.5.
TEST(XPanderFilter, SelfOscillationStartsAboveTheSaturatorsThreshold)
{
    struct Case
    {
        int model;
        float rez;
        bool rings;
    };
    // k = 4 (Rez 0.7317) for the two tanh-like saturators, 3.5 (Rez 0.6098) for the fold.
    const Case cases[] = {{0, 0.76f, true},  {0, 0.70f, false}, {1, 0.76f, true},
                          {1, 0.70f, false}, {2, 0.64f, true},  {2, 0.58f, false}};
    // The cases bracket each threshold closely: rez 0.76 and 0.70 give k = 4.116 and 3.87, while
    // 0.64 and 0.58 give 3.624 and 3.378 for the fold.
    for (const auto& c : cases)
        for (float nu : {0.05f, 0.2f})
        {
            SCOPED_TRACE("model " + std::to_string(c.model) + " rez " + std::to_string(c.rez) + " nu " +
                         std::to_string(nu));
            const float peak = c.model == 0   ? ringAfterImpulse<0>(c.rez, nu)
                               : c.model == 1 ? ringAfterImpulse<1>(c.rez, nu)
                                              : ringAfterImpulse<2>(c.rez, nu);
            ASSERT_TRUE(std::isfinite(peak));
            if (c.rings)
            {
                EXPECT_GT(peak, 0.01f) << "grew a hundredfold from the impulse";
                // Above the threshold a linear loop would grow without end; the bound shows that
                // the saturator stops it.
                EXPECT_LT(peak, 4.0f);
            }
            else
                EXPECT_LT(peak, 1e-7f);
        }
}

TEST(XPanderFilter, FoldingSaturatorAndMorph)
{
    using Fold = XPanderFilter<2, 2, 2, float>;
    const auto c = Fold::coefficientsFor(0.3f, 0.1f);
    // Only c0 is set, so the step returns the saturated ladder input itself, without the stages.
    const XPanderMode inputOnly{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (float u : {3.5f, -3.5f, 7.0f})
    {
        // Zero states make the feedback 0, so u reaches the saturator unchanged. At 3.5 the fold
        // peaks at 1 and leaves just w; at 7 it has folded back to 0.
        float s1 = 0, s2 = 0, s3 = 0, s4 = 0;
        const float v =
            Fold::ladderStep<float>(u, s1, s2, s3, s4, inputOnly, Fold::LaneCoefficients<float>(c));
        EXPECT_EQ(v, u == 7.0f ? 0.0f : std::copysign(c.w, u)) << u;
    }

    // Each field lands halfway between the rows: c1 is (0 - 4) / 2 = -2 and the gain (1 + 0.6666)
    // / 2 = 0.8333.
    const auto m = Vuvazi::Dsp::morphXPanderModes(kXPanderModes[3], kXPanderModes[9], 0.5f);
    EXPECT_EQ(m.c0, 0.5f);
    EXPECT_EQ(m.c1, -2.0f);
    EXPECT_EQ(m.c2, 3.0f);
    EXPECT_EQ(m.c3, -2.0f);
    EXPECT_EQ(m.c4, 1.0f);
    EXPECT_NEAR(m.gain, 0.8333f, 1e-6f);
    EXPECT_EQ(kXPanderModes[6].gain, 0.666599989f);
    EXPECT_EQ(kXPanderModes[4].c1, -1.0f);
    // At the ends the morph must give back the first or the second mode exactly, with no rounding
    // residue.
    const auto a = Vuvazi::Dsp::morphXPanderModes(kXPanderModes[2], kXPanderModes[10], 0.0f);
    const auto b = Vuvazi::Dsp::morphXPanderModes(kXPanderModes[2], kXPanderModes[10], 1.0f);
    EXPECT_EQ(a.c3, 1.0f);
    EXPECT_EQ(b.c0, 1.0f);
    EXPECT_EQ(b.gain, 0.6666f);
}

TEST(XPanderFilter, ModeRowsStayInsideTheTable)
{
    struct Case
    {
        float value;
        int row;
    };
    // The rows match value * 11 rounded to the nearest: 0.04 gives 0.44 and row 0, 0.05 gives 0.55
    // and row 1. NAN and 1e30 have no int equivalent, so they must be caught before the
    // conversion.
    const Case cases[] = {{0.0f, 0},  {0.04f, 0}, {0.05f, 1}, {0.5f, 6},  {1.0f, 11},
                          {-3.0f, 0}, {1.5f, 11}, {NAN, 0},   {1e30f, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(Vuvazi::Dsp::xpanderModeRow(c.value), c.row) << c.value;
}

TEST(XPanderFilter, ClearLeavesExactSilence)
{
    XPanderFilter<4, 0, 1, V2> core;
    // Rez 0.9 means k = 4.69, above the threshold: a remnant in the ladder would grow instead of
    // fading unnoticed.
    core.computeCoefficients(0.9f, 0.3f);
    for (int i = 0; i < 500; ++i)
        core.tick(V2(std::sin(0.1f * i), 0.5f), kXPanderModes[11]);
    core.clear();
    for (int i = 0; i < 500; ++i)
    {
        const V2 y = core.tick(V2(0.0f), kXPanderModes[11]);
        ASSERT_EQ(y[0], 0.0f);
        ASSERT_EQ(y[1], 0.0f);
    }
}

// ------------------------------------------------------------------------------------------
// The same equations in double precision.

struct DoubleModel
{
    // These three stay first, without defaults, because expectGolden fills them by position: steps
    // per sample, the formula for G, the saturator.
    int n, a, b;
    double s[4] = {};
    double zUpper[5] = {}, zLower[5] = {};
    double k = 0, G = 0, w = 0;

    void set(double rez, double nu)
    {
        k = rez * 4.1 + 1.0;
        // The ladder runs n steps per sample, so each step sees the cutoff at 1/n of its share of
        // the rate.
        const double x = nu / n * M_PI;
        const double x2 = x * x;
        if (a == 0)
            G = x * (15.0 - x2) / (15.0 + 15.0 * x - 6.0 * x2 - x2 * x);
        else if (a == 1)
            G = 5.0 * x * (21.0 - x2) / ((((x - 10.0) * x - 45.0) * x + 105.0) * x + 105.0);
        else
            G = std::tan(x) / (std::tan(x) + 1.0);
        // The input passes all four stages within one step and returns as k * G^4 of itself.
        // Dividing by 1 + k * G^4 solves that loop without a delay.
        w = 1.0 / (k * std::pow(G, 4.0) + 1.0);
    }
    double sat(double u) const
    {
        const double v = u * u;
        if (b == 0)
            return (((v + 378) * v + 17325) * v + 135135) * u / (((28 * v + 3150) * v + 62370) * v + 135135);
        if (b == 1) return ((v + 70) * v + 600) * u / ((((v / 24.0) + 11) * v + 270) * v + 600);
        // u = 3.5 gives y = 1, z = -1 and a result of 1; u = 7 gives y = 2, z = 0 and a result of
        // 0.
        const double y = u * 2.0 / 7.0;
        const double z = y * (std::fabs(y) - 2.0);
        return z * (std::fabs(z) - 2.0);
    }
    static double decimate(double* z, double e, double o)
    {
        const double h0 = 0.0130057801, h1 = -0.0635838136, h2 = 0.300578028;
        const double r = z[4] + h0 * e;
        // The delays move from the last to the first, so each reads its neighbour's old value.
        // Even samples meet six taps summing to 0.5 and odd ones a single 0.5, for a DC gain of 1.
        z[4] = z[3] + h1 * e;
        z[3] = z[2] + h2 * e;
        z[2] = z[1] + h2 * e + 0.5 * o;
        z[1] = z[0] + h1 * e;
        z[0] = h0 * e;
        return r;
    }
    double step(double xs, const XPanderMode& m)
    {
        // This is the part of the fourth stage's output that comes from the states alone. It must
        // be taken before the loop below overwrites them.
        const double fb = (G * G * G * s[0] + G * G * s[1] + G * s[2] + s[3]) * (1.0 - G);
        const double v = sat(xs - k * fb) * w;
        double in = v, y[4];
        for (int i = 0; i < 4; ++i)
        {
            // Adding d twice, once for the output and once for the state, makes each stage a
            // trapezoidal integrator.
            const double d = (in - s[i]) * G;
            y[i] = s[i] + d;
            s[i] = y[i] + d;
            in = y[i];
        }
        return m.c0 * v + m.c1 * y[0] + m.c2 * y[1] + m.c3 * y[2] + m.c4 * y[3];
    }
    double tick(double x, const XPanderMode& m)
    {
        // k + 1 makes up for the level the feedback takes away. The factor 1.5 drives the
        // saturator harder and is undone by the 2 / 3 at the end.
        const double xs = (k + 1.0) * 1.5 * m.gain * x;
        double o[4];
        for (int i = 0; i < n; ++i)
            o[i] = step(xs, m);
        double r = decimate(zUpper, o[0], o[1]);
        // The first pair has already gone through zUpper, so the second follows in time order;
        // their two results form the pair for zLower. With n = 2, o[2] and o[3] are never set and
        // must not be read.
        if (n == 4) r = decimate(zLower, r, decimate(zUpper, o[2], o[3]));
        return r * 2.0 / 3.0;
    }
};

template <int N, int A, int B> void expectGolden(int mode, float rez, float nu)
{
    SCOPED_TRACE("N " + std::to_string(N) + " A " + std::to_string(A) + " B " + std::to_string(B) + " mode " +
                 std::to_string(mode));
    XPanderFilter<N, A, B, V2> core;
    core.computeCoefficients(rez, nu);
    DoubleModel model{N, A, B};
    model.set(rez, nu);
    double worst = 0.0;
    for (int i = 0; i < 3000; ++i)
    {
        const double t = i;
        // The sine's phase step of about 0.004 * t reaches pi near sample 785, so it sweeps the
        // whole band before fading; the pulses add steps and DC.
        const float x = static_cast<float>(0.6 * std::sin(0.002 * t * t) * std::exp(-t / 900.0) +
                                           (i % 200 < 20 ? 0.3 : 0.0));
        // The saturators are odd functions, so a negated input in the second lane must give the
        // exact negative of the first.
        const V2 y = core.tick(V2(x, -x), kXPanderModes[mode]);
        const double expected = model.tick(x, kXPanderModes[mode]);
        worst = std::max(worst, std::fabs(y[0] - expected));
        ASSERT_EQ(y[1], -y[0]) << i;
    }
    // The float core follows the double equations to within single-precision rounding.
    EXPECT_LT(worst, 2e-5);
}

TEST(XPanderFilter, GoldenRenderFollowsADoubleModel)
{
    // Each N meets each A and each B once. Every rez stays under its saturator's threshold, so
    // rounding differences die away instead of ringing on.
    expectGolden<2, 0, 0>(3, 0.5f, 0.1f);
    expectGolden<2, 1, 1>(9, 0.3f, 0.3f);
    expectGolden<2, 2, 2>(4, 0.4f, 0.05f);
    expectGolden<4, 2, 0>(11, 0.6f, 0.2f);
    expectGolden<4, 0, 1>(10, 0.2f, 0.45f);
    expectGolden<4, 1, 2>(5, 0.5f, 0.15f);
}
} // namespace
