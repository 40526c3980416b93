// The synth envelope's time curve and texts, its stage machine against a double-precision model of
// its stages, and a stored render of the default envelope.
#include "dsp/patch/synthsupport/Envelope.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include "tests/support/GoldenRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

/** The position of a stage n ticks in, in double precision: linear, or for a curve the closed form
    of the recurrence, (e^(a (n/T - 1)) - 1) / (e^-a - 1) with a = -9.2103405 k. */
double stagePosition(double n, double ticks, double curve)
{
    const double k = 2.0 * (0.5 - curve);
    if (std::abs(k) <= 0.05) return 1.0 - n / ticks;
    const double a = -9.2103405 * k;
    return (std::exp(a * (n / ticks - 1.0)) - 1.0) / (std::exp(-a) - 1.0);
}

std::string textOf(const vqParameterType& type, float x)
{
    char text[32];
    type.valueWithUnitText(text, sizeof text, x);
    return text;
}

TEST(EnvelopeTime, TheCurveItsTextsAndTheirWayBack)
{
    struct Case
    {
        float x;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0.0f, 0.0, "0.0 ms"},    {0.1f, 0.04, "40.0 ms"}, {0.25f, 0.25, "250 ms"},  {0.5f, 1.0, "1.00 s"},
        {0.75f, 4.601, "4.60 s"}, {0.9f, 24.22, "24.2 s"}, {1.0f, 100.0, "100.0 s"},
    };
    const TarnEnvelopeTime& type = envelopeTimeTypes().seconds100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("x " + std::to_string(c.x));
        EXPECT_NEAR(type.normalisedToValue(c.x), c.seconds, 1e-3 * c.seconds + 1e-7);
        EXPECT_EQ(textOf(type, c.x), c.text);
        // Typed back as shown, the text lands where it came from (within its rounding).
        EXPECT_NEAR(type.textToNormalised(c.text, 0.3f), c.x, 2e-3);
    }
    // The two pieces meet at the middle; unreadable text keeps the value.
    EXPECT_NEAR(type.normalisedToValue(0.4999f), type.normalisedToValue(0.5f), 1e-3);
    EXPECT_EQ(type.textToNormalised("fast", 0.3f), 0.3f);
    EXPECT_EQ(type.textToNormalised("-3", 0.3f), 0.0f);
    EXPECT_EQ(type.textToNormalised("1000", 0.3f), 1.0f);

    const TarnEnvelopeTimeSync& sync = envelopeTimeTypes().sixteenths800;
    EXPECT_EQ(textOf(sync, 0.5f), "8.00 /16th");
    EXPECT_EQ(textOf(sync, 1.0f), "800.0 /16th");
    EXPECT_NEAR(envelopeTimeTypes().seconds5.normalisedToValue(1.0f), 5.0f, 1e-4);
}

TEST(EnvelopeTime, BothRecurrencesReachZeroAfterTheirTicks)
{
    const float curves[] = {0.5f, 0.52f, 0.0f, 0.25f, 0.9f, 1.0f};
    const float lengths[] = {1.0f, 10.0f, 1000.0f, 44100.0f};
    for (float curve : curves)
        for (float ticks : lengths)
        {
            SCOPED_TRACE("curve " + std::to_string(curve) + " ticks " + std::to_string(ticks));
            float m = 0.0f, inc = 0.0f;
            Envelope::recurrence(ticks, curve, m, inc);
            double p = 1.0;
            for (int n = 0; n < int(ticks); ++n)
                p = p * m + inc;
            // Float coefficients: a rising curve multiplies their rounding by up to e^9.2 by its end.
            EXPECT_NEAR(p, 0.0, 2e-3);
            // Half way the position follows the closed form.
            double half = 1.0;
            for (int n = 0; n < int(ticks) / 2; ++n)
                half = half * m + inc;
            EXPECT_NEAR(half, stagePosition(double(int(ticks) / 2), ticks, curve), 2e-3);
        }
}

/** Parameters at 1,000 ticks per second with the owner's sustain level of 0.6. */
class EnvelopeRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        params.setTimeScale(1000.0f);
        params.setParameter(12, 0.6f);
    }

    EnvelopeParams params;
    Envelope env;
};

TEST_F(EnvelopeRun, TheDefaultsJumpToFullLevelDecayToTheSustainSquaredAndRelease)
{
    EXPECT_TRUE(env.isFinished());
    TestSupport::StereoRender render;
    const float first = env.start(&params, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(first, 1.0f);
    EXPECT_EQ(env.stage, EnvelopeParams::attack);

    // The attack of time 0 ends on the first tick; hold is skipped; the decay of curve100(0.5) =
    // 1 s runs 1,000 ticks on its exponential curve from 1 to 0.36.
    const double sustain = 0.36;
    double worst = 0.0;
    for (int n = 1; n <= 1500; ++n)
    {
        const float y = env.tick();
        render.left.push_back(y);
        render.right.push_back(float(env.stage));
        if (n == 1)
        {
            EXPECT_EQ(env.stage, EnvelopeParams::decay);
        }
        const double want =
            n <= 1001 ? sustain + (1.0 - sustain) * stagePosition(n - 1, 1000.0, 0.0) : sustain;
        worst = std::max(worst, std::abs(want - double(y)));
    }
    EXPECT_LT(worst, 2e-4);
    EXPECT_EQ(env.stage, EnvelopeParams::sustain);
    EXPECT_NEAR(env.output(), 0.36f, 1e-5f);

    // Release over curve100(0.1) = 0.04 s: 40 ticks, then finished.
    env.release(false);
    EXPECT_EQ(env.stage, EnvelopeParams::release);
    EXPECT_EQ(env.gate, 0.0f);
    worst = 0.0;
    int ticks = 0;
    while (!env.isFinished() && ticks < 100)
    {
        const float y = env.tick();
        ++ticks;
        render.left.push_back(y);
        render.right.push_back(float(env.stage));
        if (!env.isFinished())
            worst = std::max(worst, std::abs(sustain * stagePosition(ticks, 40.0, 0.0) - double(y)));
    }
    EXPECT_LT(worst, 2e-4);
    EXPECT_GE(ticks, 40);
    EXPECT_LE(ticks, 42);
    EXPECT_EQ(env.tick(), 0.0f);
    EXPECT_TRUE(TestSupport::matchesGolden(
        TestSupport::goldenPath("dsp/patch/synthsupport", "envelope-default"), render));
}

TEST_F(EnvelopeRun, SustainZeroWithoutFadeGoesFromDecayToReleaseAndFinishes)
{
    params.setParameter(12, 0.0f);
    env.start(&params, 1.0f, 0.0f);
    int ticks = 0;
    bool sawSustain = false;
    while (!env.isFinished() && ticks < 5000)
    {
        env.tick();
        ++ticks;
        sawSustain |= env.stage == EnvelopeParams::sustain;
    }
    EXPECT_TRUE(env.isFinished());
    EXPECT_FALSE(sawSustain);
    EXPECT_NEAR(ticks, 1001, 2);
}

TEST_F(EnvelopeRun, AOneShotIgnoresAnUnforcedReleaseAndFadesOutOnAForcedOne)
{
    env.start(&params, 1.0f, 0.0f);
    env.suppressRelease();
    for (int n = 0; n < 200; ++n)
        env.tick();
    env.release(false);
    EXPECT_EQ(env.stage, EnvelopeParams::decay);
    const float level = env.output();

    // Fade-out: curve100(0.05) = 0.01 s, 10 ticks.
    env.release(true);
    EXPECT_EQ(env.stage, EnvelopeParams::fadeOut);
    EXPECT_NEAR(env.output(), level, 1e-6f);
    int ticks = 0;
    while (!env.isFinished() && ticks < 100)
    {
        env.tick();
        ++ticks;
    }
    EXPECT_NEAR(ticks, 11, 1);

    // Left alone, a one-shot passes from the decay straight to the release.
    env.start(&params, 1.0f, 0.0f);
    env.suppressRelease();
    bool sawSustain = false;
    for (int n = 0; n < 1100 && env.stage != EnvelopeParams::release; ++n)
    {
        env.tick();
        sawSustain |= env.stage == EnvelopeParams::sustain;
    }
    EXPECT_FALSE(sawSustain);
    EXPECT_EQ(env.stage, EnvelopeParams::release);
}

TEST_F(EnvelopeRun, TheSixVelocityCurvesScaleThePeak)
{
    const double m = std::exp(-11.0524 * 0.25); // the default sensitivity of 0.5
    auto curve = [m](int mode, double v)
    {
        switch (mode)
        {
        case 0:
            return v * v * m + (1 - v * v);
        case 1:
            return (1 - v) * m + v;
        case 2:
            return (1 - (v * v + v) / 2) * m + (v * v + v) / 2;
        case 3:
            return (1 - v * v) * m + v * v;
        case 4:
            return (1 - v * v * v) * m + v * v * v;
        default:
            return std::exp((1 - v) * -11.0524 * 0.25);
        }
    };
    for (int mode = 0; mode < 6; ++mode)
    {
        params.setParameter(20, (float(mode) + 0.5f) / 5.9f);
        ASSERT_EQ(params.velCurve, mode);
        for (double v : {0.0, 0.5, 1.0})
        {
            SCOPED_TRACE("mode " + std::to_string(mode) + " velocity " + std::to_string(v));
            // The attack of time 0 jumps to its target at once: the first output is the peak.
            EXPECT_NEAR(env.start(&params, float(v), 0.0f), curve(mode, v), 1e-5);
        }
    }
    // Curve 0 gives soft notes the full level.
    params.setParameter(20, 0.0f);
    EXPECT_FLOAT_EQ(env.start(&params, 0.0f, 0.0f), 1.0f);
}

TEST_F(EnvelopeRun, ASustainChangeWhileSustainingGlidesOverTheDecayTime)
{
    env.start(&params, 1.0f, 0.0f);
    for (int n = 0; n < 1200; ++n)
        env.tick();
    ASSERT_EQ(env.stage, EnvelopeParams::sustain);
    params.setParameter(12, 0.3f);
    env.updateFromParams();
    EXPECT_EQ(env.stage, EnvelopeParams::decay);
    EXPECT_NEAR(env.output(), 0.36f, 1e-5f);
    float y = 0.0f;
    for (int n = 1; n <= 500; ++n)
        y = env.tick();
    EXPECT_NEAR(y, 0.09 + 0.27 * stagePosition(500, 1000.0, 0.0), 2e-4);
    for (int n = 0; n < 600; ++n)
        y = env.tick();
    EXPECT_EQ(env.stage, EnvelopeParams::sustain);
    EXPECT_NEAR(y, 0.09f, 1e-5f);

    // No new version: nothing is re-timed.
    const float m = env.multiplier;
    env.updateFromParams();
    EXPECT_EQ(env.multiplier, m);
}

TEST_F(EnvelopeRun, ParametersStoreTheirDerivedValuesAndRaiseTheVersion)
{
    struct Case
    {
        int index;
        float x;
        float returned;
    };
    const Case cases[] = {
        {0, 0.5f, 0.25f},      {1, 0.3f, 0.3f},  {2, 0.25f, 0.5f}, {4, 0.5f, 0.25f},  {13, 1.0f, -1.0f},
        {19, 1.0f, -11.0524f}, {20, 1.0f, 5.0f}, {21, 0.6f, 1.0f}, {24, 0.5f, 0.25f}, {22, 0.7f, 0.7f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("index " + std::to_string(c.index));
        const int before = params.version;
        EXPECT_NEAR(params.setParameter(c.index, c.x), c.returned, 1e-5f);
        EXPECT_EQ(params.version, before + 1);
    }
    const int before = params.version;
    params.setParameter(29, 1.0f);
    params.setParameter(-1, 1.0f);
    EXPECT_EQ(params.version, before);

    // A sustain fade up: a time from the distance to the middle, the decay's curve, target 1.
    params.setParameter(26, 0.8f);
    EXPECT_NEAR(params.stages[EnvelopeParams::sustain].time, 0.4f, 1e-6f);
    EXPECT_EQ(params.stages[EnvelopeParams::sustain].level, 1.0f);
    params.setParameter(26, 0.5f);
    EXPECT_EQ(params.stages[EnvelopeParams::sustain].level, -1.0f);
    // A one-shot lower bound on the next time read.
    params.setMinimumTime(0.5f);
    EXPECT_NEAR(params.timeFor(0.1f), 1000.0f, 0.01f);
    EXPECT_NEAR(params.timeFor(0.1f), 40.0f, 0.01f);
    // The pre-delay on the 5-second curve: x = 1 is 5 s of ticks.
    params.setParameter(28, 1.0f);
    EXPECT_NEAR(params.delayTicks, 5000.0f, 0.5f);
}
} // namespace
