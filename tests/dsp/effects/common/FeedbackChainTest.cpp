// The delay loops' shared feedback pieces: the soft clip against its closed form, the resonance
// sweep against the triangle it draws, and the transient detector on signals whose answer is
// known (a steady tone never clears, a jump does, near silence only where the owner lets it).
#include "dsp/effects/common/FeedbackChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** The clip in double precision: straight up to 1 − a, limited from 1 + a, and between them the
    parabola that meets both with the same value and slope. */
double clipModel(double v, double e, double a)
{
    const double m = std::fabs(v / e);
    double r = m;
    if (m > 1.0 + a)
        r = 1.0;
    else if (m > 1.0 - a)
        r = m - (m - (1.0 - a)) * (m - (1.0 - a)) / (4.0 * a);
    return std::copysign(r, v) * e;
}

/** The triangle between −1 and 1 after k moves of size s from 0 upwards. */
double triangle(int k, double s)
{
    double p = 0.0, d = s;
    for (int i = 0; i < k; ++i)
    {
        p += d;
        if (p > 1.0)
        {
            p = 1.0;
            d = -s;
        }
        else if (p < -1.0)
        {
            p = -1.0;
            d = s;
        }
    }
    return p;
}

std::vector<float> tone(float amplitude, float frequency, float rate, int frames)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        out[size_t(n)] = amplitude * float(std::sin(2.0 * M_PI * frequency * n / rate));
    return out;
}

/** Runs the detector over x and ignores what it finds: the followers start from a peak of 1,
    which reads as a transient at once. */
void settle(TransientDetector& d, const std::vector<float>& x)
{
    for (float v : x)
        d.detect(v);
}

int firstTransient(TransientDetector& d, const std::vector<float>& x)
{
    for (size_t n = 0; n < x.size(); ++n)
        if (d.detect(x[n])) return int(n);
    return -1;
}
} // namespace

TEST(FeedbackChain, LoopGainStaysBetweenItsFloorAndItsCeiling)
{
    const struct
    {
        float in, out;
    } cases[] = {{-1.0f, 0.001f}, {0.0f, 0.001f}, {0.5f, 0.501f},
                 {1.499f, 1.5f},  {2.0f, 1.5f},   {1e30f, 1.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_FLOAT_EQ(heldLoopGain(c.in), c.out);
    }
}

TEST(FeedbackLowPass, BlendsTheOnePoleOutOfTheLoopAboveSixKilohertz)
{
    const struct
    {
        float hz;
        double blend;
    } cases[] = {{200.0f, 1.0},    {6000.0f, 1.0},  {9000.0f, 0.75}, {12000.0f, 0.5},
                 {16000.0f, 0.25}, {20000.0f, 0.0}, {22000.0f, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hz);
        FeedbackLowPass filter;
        filter.set(c.hz, 0.3f);
        EXPECT_NEAR(filter.blend, c.blend, 1e-6);
        double left = 0.0, right = 0.0;
        for (int n = 0; n < 50; ++n)
        {
            const float xl = n % 7 == 0 ? 1.0f : -0.25f, xr = n % 3 == 0 ? -0.5f : 0.125f;
            float l = xl, r = xr;
            filter.process(l, r);
            left += (xl - left) * 0.3;
            right += (xr - right) * 0.3;
            EXPECT_NEAR(l, left * c.blend + xl * (1.0 - c.blend), 1e-6);
            EXPECT_NEAR(r, right * c.blend + xr * (1.0 - c.blend), 1e-6);
        }
        filter.clear();
        EXPECT_EQ(filter.left, 0.0f);
        EXPECT_EQ(filter.right, 0.0f);
    }
}

TEST(FeedbackSoftClip, FollowsTheKneeAndTheLimit)
{
    for (float a : {1.0f, 0.5f, 0.1f})
        for (float e : {4.0f, 1.0f, 0.2f})
        {
            SCOPED_TRACE(testing::Message() << "knee " << a << ", scale " << e);
            FeedbackSoftClip clip;
            clip.setKnee(a);
            clip.setScale(e);
            for (double u = -3.0; u <= 3.0; u += 0.01)
            {
                const float v = float(u * e);
                EXPECT_NEAR(clip.process(v), clipModel(v, e, a), 2e-6 * e);
            }
            EXPECT_EQ(clip.process(1e30f), e);
            EXPECT_EQ(clip.process(-1e30f), -e);
        }
}

TEST(ResonanceSweep, DrawsATriangleOneMoveAPeriod)
{
    ResonanceSweep sweep;
    sweep.setPeriod(7);
    sweep.step = 0.15;
    sweep.depth = 0.4f;
    sweep.restart();
    int updates = 0;
    for (int n = 0; n < 7 * 60; ++n)
    {
        float u = -1.0f;
        const bool moved = sweep.advance(0.5f, u);
        ASSERT_EQ(moved, n % 7 == 0) << n;
        if (!moved) continue;
        ++updates;
        const double expected = std::clamp(triangle(updates, 0.15) * 0.4 + 0.5, 0.0, 1.0);
        EXPECT_NEAR(u, expected, 1e-6) << updates;
    }
    float u = 0.0f;
    sweep.setPeriod(0);
    EXPECT_EQ(sweep.period, 1);
    sweep.depth = 2.0f;
    sweep.position = 1.0;
    sweep.direction = 0.0;
    ASSERT_TRUE(sweep.advance(0.9f, u));
    EXPECT_EQ(u, 1.0f) << "held to 0 … 1";
}

TEST(TransientDetector, ASteadyToneNeverClearsAJumpDoes)
{
    constexpr float rate = 48000.0f;
    TransientDetector d;
    d.threshold = 3.0f;
    d.prepare(rate);
    settle(d, tone(0.005f, 3000.0f, rate, int(rate)));
    EXPECT_EQ(firstTransient(d, tone(0.005f, 3000.0f, rate, int(2 * rate))), -1);
    const int at = firstTransient(d, tone(0.9f, 3000.0f, rate, int(rate / 10)));
    EXPECT_GE(at, 0);
    EXPECT_LT(at, int(0.005f * rate)) << "within a few milliseconds of the jump";
    EXPECT_EQ(d.slow, d.fast);
}

TEST(TransientDetector, TheSlowFloorIgnoresRisesOutOfNearSilence)
{
    constexpr float rate = 44100.0f;
    for (float floor : {-INFINITY, 1e-4f})
    {
        SCOPED_TRACE(floor);
        TransientDetector d;
        d.slowFloor = floor;
        d.prepare(rate);
        settle(d, std::vector<float>(size_t(4 * rate), 0.0f));
        const int at = firstTransient(d, tone(1e-5f, 3000.0f, rate, int(rate / 10)));
        EXPECT_EQ(at >= 0, floor < 0.0f);
    }
}
