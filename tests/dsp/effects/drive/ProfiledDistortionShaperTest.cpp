// The profiled distortion's shaper stages: the curve and its lookup, the knee, the drive and
// compensation gains, the eight laws against a double-precision evaluation, and the oversampled
// third stage.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/drive/ProfiledDistortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Duzar::Ruzave::ProfiledDistortion;
using PD = ProfiledDistortion;
using Stage = PD::Stage;
using State = PD::StageChannelState;

// Factors as v·(4 − v²)·(8 − v²)/21, so it is 0 at 0 and ±2 and exactly 1 at 1 (21/21). The slope
// at 1 is still 1/21, so the top lies slightly further on, near v = 1.019. The polynomial itself
// does not repeat: outside −2 … 2 it must go through curvePeriodic.
double curveExact(double v)
{
    return (32.0 * v - 12.0 * v * v * v + v * v * v * v * v) / 21.0;
}

// F over its period of 4, as the table holds it: v reduced into -2 … 2.
double curvePeriodic(double u)
{
    double r = std::fmod(u, 4.0);
    // std::fmod keeps the sign of its first argument, so negative remainders are lifted into 0 … 4
    // before the upper half is moved down. For example u = −3 gives −3, then 1; u = 3 gives 3,
    // then −1.
    if (r < 0) r += 4.0;
    if (r >= 2.0) r -= 4.0;
    return curveExact(r);
}

// Zero counts as positive, and so does −0.0, since −0.0 >= 0 holds. The laws here rely on the same
// convention for a silent input.
double sgn(double v)
{
    return v >= 0 ? 1.0 : -1.0;
}

// Fills the gains in force, not their targets, so that shape can be called at once with no glide.
// The knee width is soft squared, and below soft 0.01 the stage is marked hard. Both must be set
// before updateKnee derives kneeScale: soft 0.5 gives knee 0.25 and scale 1.5, while a hard stage
// gets 1. Input offset and scale keep their defaults unless the test sets them.
Stage makeStage(int mode, float drive, float soft, float gainL, float gainR, float compensation, float volume)
{
    Stage s;
    s.mode = mode;
    s.drive = drive;
    s.soft = soft;
    s.knee = soft * soft;
    s.hard = soft < 0.01f;
    PD::updateKnee(s);
    s.driveGain[0] = gainL;
    s.driveGain[1] = gainR;
    s.compensation = compensation;
    s.outputVolume = volume;
    return s;
}

TEST(ProfiledDistortionShaper, CurveIsOddPeriodicAndHasItsFixedPoints)
{
    EXPECT_NEAR(PD::curve(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(PD::curve(2.0f), 0.0f, 1e-6f);
    EXPECT_EQ(PD::curve(0.0f), 0.0f);
    const float h = 1e-3f;
    // The slope at 0 is the linear coefficient 32/21. The cubic term shifts this central
    // difference by about 12h²/21, near 6e-7, far inside the tolerance.
    EXPECT_NEAR((PD::curve(h) - PD::curve(-h)) / (2 * h), 32.0f / 21.0f, 1e-3f);
    for (float u : {0.1f, 0.37f, 0.9f, 1.3f, 1.77f})
    {
        SCOPED_TRACE(u);
        EXPECT_NEAR(PD::curve(-u), -PD::curve(u), 1e-6f);
        // Between 4 and 8 floats lie about 4.8e-7 apart, so u + 4 is itself rounded; hence the
        // wider tolerance than in the neighbouring checks.
        EXPECT_NEAR(PD::curve(u + 4.0f), PD::curve(u), 1e-5f);
        EXPECT_NEAR(PD::curve(u), curveExact(u), 1e-6);
    }
    // Rising on 0 … 1, falling back on 1 … 2.
    EXPECT_LT(PD::curve(0.5f), PD::curve(0.9f));
    EXPECT_GT(PD::curve(1.2f), PD::curve(1.8f));
}

TEST(ProfiledDistortionShaper, HugeAndInfiniteArgumentsStayInTheTable)
{
    EXPECT_NEAR(PD::curve(1e6f), curvePeriodic(1e6), 1e-5);
    // 850001.25 is exact in float and lies 1.25 past a multiple of 4, so the result is F(1.25),
    // about 0.934. 1e6 and 3e9 are multiples of 4 and reduce to 0; 3e9 also exceeds the range of a
    // signed 32-bit integer.
    EXPECT_NEAR(PD::curve(850001.25f), curvePeriodic(850001.25), 1e-5);
    EXPECT_NEAR(PD::curve(3e9f), curvePeriodic(3e9), 1e-5);
    // Infinity and NaN have no phase within the period; the lookup must return exactly 0 for them
    // instead of an index outside the table.
    EXPECT_EQ(PD::curve(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(PD::curve(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(ProfiledDistortionShaper, KneeJoinsLineAndCeilingSmoothly)
{
    for (float soft : {0.2f, 0.5f, 0.8f, 1.0f})
    {
        SCOPED_TRACE(soft);
        Stage s = makeStage(0, 0, soft, 1, 1, 1, 1);
        const float k = s.knee;
        EXPECT_NEAR(s.kneeScale, 1.0f + 2.0f * k, 1e-6f);
        const float e = 1e-3f;
        // The knee's argument is already multiplied by kneeScale, and the parabola spans 1 − k … 1
        // + k. With soft 1 the lower join is at 0, so at − e is negative there and must still
        // follow the straight line.
        for (float at : {1.0f - k, 1.0f + k})
        {
            // Continuous (the slope is at most 1 on either side) with matching one-sided slopes.
            EXPECT_LE(std::fabs(PD::knee(s, at + e) - PD::knee(s, at - e)), 2.0f * e + 1e-6f);
            const float left = (PD::knee(s, at) - PD::knee(s, at - e)) / e;
            const float right = (PD::knee(s, at + e) - PD::knee(s, at)) / e;
            // The parabola's slope changes by 1/(2k) per unit, so a difference over e misses the
            // slope at the join by about e/(4k). At knee 0.04 that is 0.00625, against a tolerance
            // of 2e-3/0.1 = 0.02.
            EXPECT_NEAR(left, right, 2e-3f / std::max(k, 0.1f));
        }
        EXPECT_EQ(PD::knee(s, 0.5f * (1.0f - k)), 0.5f * (1.0f - k));
        EXPECT_EQ(PD::knee(s, 1.0f + k + 0.01f), 1.0f);
    }
    // Soft 1: the knee spans 0 … 2 with a scale of 3.
    Stage full = makeStage(0, 0, 1.0f, 1, 1, 1, 1);
    EXPECT_EQ(full.kneeScale, 3.0f);
}

TEST(ProfiledDistortionShaper, SoftUnderOneHundredthClipsHardAtOne)
{
    Stage s = makeStage(0, 1, 0.009f, 3.0f, 3.0f, 0.5f, 1);
    EXPECT_EQ(s.kneeScale, 1.0f);
    PD::Shared sh{1.0f, 1.0f, 1.0f, 0.0f, false};
    State st;
    struct Case
    {
        float x, expected;
    };
    // Gain 3 puts the corner at an input of 1/3. 0.3333 becomes 0.9999, still on the line, and
    // halves to 0.49995; 0.5 becomes 1.5, is cut to 1 and halves to 0.5.
    for (const Case& c : {Case{0.1f, 0.15f}, Case{0.3333f, 0.49995f}, Case{0.5f, 0.5f}, Case{-2.0f, -0.5f}})
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(PD::shape(sh, s, st, 0, c.x), c.expected, 1e-5f);
    }
}

TEST(ProfiledDistortionShaper, GainsAtFullDriveAndCompensation)
{
    // One stage is reused throughout, so drive, mode and compensationExponent carry over from step
    // to step. Each change has to come before the updateStageGains call that is meant to see it.
    Stage s;
    s.drive = 1.0f;
    s.compensationExponent = 1.0f; // VolComp 100 %
    s.compensationThreshold = std::pow(10.0f, -24.0f / 20.0f);
    PD::updateStageGains(s, 1.0f, 1);
    EXPECT_NEAR(s.driveGainTarget[0], 1201.0f, 1e-2f);
    EXPECT_NEAR(s.driveGainTarget[1], 1390.15f, 0.05f);
    // A single make-up serves both channels and is the reciprocal of the left gain, so small
    // signals on the right come out about 1390.15/1201 = 1.16 times louder.
    EXPECT_NEAR(s.compensationTarget, 1.0f / 1201.0f, 1e-7f);
    // Three stages on: the depth enters as its cube root.
    PD::updateStageGains(s, 0.125f, 3);
    // The cube root of 0.125 is 0.5, and cubing it again gives 1200·0.125 + 1 = 151. A gain linear
    // in the drive would give 601.
    EXPECT_NEAR(s.driveGainTarget[0], 1200.0f * 0.125f + 1.0f, 1e-3f);
    // VolComp 0 %: the make-up stays near the threshold however hard the drive.
    s.compensationExponent = 101.0f;
    PD::updateStageGains(s, 1.0f, 1);
    EXPECT_NEAR(s.compensationTarget, s.compensationThreshold, 0.1f * s.compensationThreshold);
    // Drive 0: unity gains at any depth.
    s.drive = 0.0f;
    PD::updateStageGains(s, 1.0f, 2);
    EXPECT_EQ(s.driveGainTarget[0], 1.0f);
    EXPECT_EQ(s.driveGainTarget[1], 1.0f);
    // The wrapped law's linear drive.
    s.drive = 1.0f;
    s.mode = PD::wrapped;
    PD::updateStageGains(s, 1.0f, 1);
    EXPECT_EQ(s.driveGainTarget[0], 51.0f);
    EXPECT_EQ(s.driveGainTarget[1], 51.0f);
}

// One law evaluated in double precision, state included.
double shapeExact(const PD::Shared& sh, const Stage& s, double st[4], int channel, double x)
{
    // st holds, by index, the channel state's sum, last, smooth and split. Laws 3 and 4 read and
    // write it; the others depend on the present sample alone.
    const double w = sh.weight, d = sh.depth;
    const auto lookup = [](double u) { return curvePeriodic(u); };
    switch (s.mode)
    {
    case 1:
    {
        const double g = (channel == 1 && sh.sineStereo) ? s.driveGain[1] : s.driveGain[0];
        // Between gains 1 and 2 the law blends from dry to folded: 1.5 gives equal halves, and at
        // 1 the input passes unchanged.
        const double c = g > 2 ? 1 : g - 1;
        return (1 - c) * x + c * sgn(x) * s.compensation * lookup(std::fabs(g * x));
    }
    case 2:
    {
        const double k = s.drive * d, h = std::fabs(x);
        // Built from |x|, so the wet part is the same for both signs. Soft 1 leaves h as it is,
        // soft 0 gives 4h². With soft 0.6 and h = 0.5: 0.5·0.64 + 0.5 = 0.82.
        const double q = std::clamp((4 * h * h - h) * (1 - double(s.soft) * s.soft) + h, -1.0, 1.0);
        return (1 - k) * x + k * s.outputVolume * q;
    }
    case 3:
    {
        st[0] = (st[0] + x) * sh.leak;
        const double e = st[0], k = s.drive * d;
        // The ceiling on the integrated signal falls from 200 at k = 0 to 2 at k = 1; at k = 0.97
        // it is already about 2.0002. The output is the step of the shaped sum since the last
        // sample, which undoes the integration.
        const double L = 200 - 198 * (1 - std::pow(1 - k, 4));
        const double r = std::fabs(e) / L;
        const double m = r > 1 ? 1 : (1 - s.soft) * lookup(r) + s.soft * lookup(lookup(r));
        const double y = sgn(e) * L * m;
        const double delta = y - st[1];
        st[1] = y;
        const double boost = k > 0.5 ? 2 * k : 1;
        return (1 - w) * x + w * boost * delta * s.outputVolume;
    }
    case 4:
    {
        const double c = sh.differentiatorCoefficient;
        // The low part is split off first and added back unshaped at the end; the sample-to-sample
        // step of the high part is what gets limited.
        st[3] += (x - st[3]) * c;
        const double xh = x - st[3];
        const double delta = xh - st[0];
        st[0] = xh;
        const double k = s.drive * d;
        // The largest step passed shrinks from 1 at k = 0 to 0.001 at k = 1; at k = 0.795 it is
        // about 0.043.
        const double L = 1 - 0.999 * (1 - (1 - k) * (1 - k));
        const double r = std::fabs(delta) / L;
        const double m = r > 1 ? 1 : (1 - s.soft) * lookup(r) + s.soft * r;
        const double v = L * sgn(delta) * m + st[1];
        st[2] += (v - st[2]) * c;
        // The leak goes into the stored sum after v has been used, so it first affects the next
        // sample.
        st[1] = v * sh.leak;
        return (st[3] + v - st[2]) * s.outputVolume;
    }
    case 5:
    {
        const double k = s.drive * d, f = 3.9 * k * k + 0.1;
        const double g = 0.5 * f * x + 0.5;
        // Silence sits at g = 0.5. The upper side saturates once x passes 1/f and the lower side
        // turns linear below −1/f; at k = 1, f is 4 and those points are ±0.25.
        const double t = g > 1 ? 1 : (g < 0 ? g : lookup(g));
        return (1 - w) * x + w * (2 * s.outputVolume * t / f - 1);
    }
    case 6:
    {
        const double e = std::fabs(s.driveGain[0] * x);
        // The shorter right-hand period applies only above 1, so that 0.95 … 1 does not wrap
        // early. At e = 1.5 the left gives 2.5 mod 2 − 1 = −0.5 and the right 2.5 mod 1.95 − 1 =
        // −0.45.
        const double M = (channel == 1 && sh.sineStereo && e > 1) ? 1.95 : 2;
        return (1 - w) * x + w * sgn(x) * (std::fmod(e + 1, M) - 1) * s.compensation;
    }
    case 7:
        return x >= 0 ? s.diodeLevel[channel] : -s.diodeLevel[channel];
    default:
    {
        const double x0 = (x + s.inputOffset) * s.inputScale;
        const double a = std::fabs(x0 * s.driveGain[0]) * s.kneeScale;
        double kv = a;
        if (a > 1 + s.knee)
            kv = 1;
        else if (!s.hard && s.knee > 0 && a > 1 - s.knee)
        {
            // Meets the line at 1 − k with slope 1 and the ceiling at 1 + k with slope 0. For k =
            // 0.25, a = 0.75 gives 0.75, a = 1 gives 0.9375 and a = 1.25 gives 1.
            const double k = s.knee;
            kv = (-0.25 / k * a + (1 / k + 1) * 0.5) * a + (2 - k - 1 / k) * 0.25;
        }
        return (1 - w) * x + w * sgn(x0) * kv * s.compensation;
    }
    }
}

TEST(ProfiledDistortionShaper, EveryLawMatchesItsFormula)
{
    struct Case
    {
        const char* name;
        int mode;
        float drive, soft, gainL, gainR, compensation, volume, depth;
        bool sineStereo;
        float inputOffset;
    };
    const Case cases[] = {
        {"BiTube soft", 0, 0.4f, 0.5f, 3.0f, 3.3f, 0.6f, 1.0f, 1.0f, false, 0.0f},
        {"BiTube biased", 0, 0.4f, 0.245f, 8.0f, 8.0f, 0.3f, 1.0f, 0.1f, false, 0.5f},
        {"Sine folding", 1, 0.3f, 0.0f, 40.0f, 46.0f, 0.8f, 1.0f, 1.0f, true, 0.0f},
        {"Sine gentle", 1, 0.3f, 0.0f, 1.5f, 1.6f, 1.0f, 1.0f, 1.0f, false, 0.0f},
        {"Vinyl", 2, 0.7f, 0.6f, 1, 1, 1, 0.8f, 0.9f, false, 0.0f},
        {"Integrate", 3, 0.97f, 0.5f, 1, 1, 1, 0.6f, 1.0f, false, 0.0f},
        {"Integrate light", 3, 0.3f, 0.2f, 1, 1, 1, 1.0f, 0.15f, false, 0.0f},
        {"Differentiate", 4, 0.795f, 0.0f, 1, 1, 1, 1.0f, 1.0f, false, 0.0f},
        {"Differentiate soft", 4, 0.5f, 0.7f, 1, 1, 1, 0.5f, 0.6f, false, 0.0f},
        {"Uni-Tube+", 5, 1.0f, 0.71f, 1, 1, 1, 0.37f, 1.0f, false, 0.0f},
        {"Wrapped stereo", 6, 0.4f, 0.0f, 21.0f, 21.0f, 0.5f, 1.0f, 1.0f, true, 0.0f},
        {"Diodes", 7, 1.0f, 0.6f, 1, 1, 1, 1.0f, 1.0f, false, 0.0f},
    };
    const auto input = TestSupport::Dsp::noise(2000, 11, 0.9f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stage s = makeStage(c.mode, c.drive, c.soft, c.gainL, c.gainR, c.compensation, c.volume);
        s.inputOffset = c.inputOffset;
        // Keeps an input within ±1 inside ±1 after the offset: with offset 0.5, 1 stays 1 and −1
        // becomes −1/3.
        s.inputScale = 1.0f / (1.0f + std::fabs(c.inputOffset));
        s.diodeLevel[0] = 0.25f;
        s.diodeLevel[1] = 0.4f;
        const float sampleRate = 48000.0f;
        // The weight reaches 1 at depth 0.2 and falls in proportion below it: depth 0.15 gives
        // 0.75 and 0.1 gives 0.5, so two cases also test the blend with the dry signal.
        PD::Shared sh{c.depth, c.depth > 0.2f ? 1.0f : 5.0f * c.depth,
                      1.0f - Duzar::Ruzave::onePoleCoefficient(10.0f / sampleRate),
                      Duzar::Ruzave::onePoleCoefficient(60.0f / sampleRate), c.sineStereo};
        for (int channel : {0, 1})
        {
            State st;
            double exact[4] = {};
            double worst = 0.0;
            for (float x : input)
            {
                // Each step from the same state: the law itself, without the float drift of a
                // long integration.
                exact[0] = st.sum;
                exact[1] = st.last;
                exact[2] = st.smooth;
                exact[3] = st.split;
                // Has to run before PD::shape, which moves st on to the next sample.
                const double want = shapeExact(sh, s, exact, channel, x);
                const double got = PD::shape(sh, s, st, channel, x);
                // Relative error for results above 1, absolute below, so that values near 0 do not
                // inflate the quotient.
                worst = std::max(worst, std::fabs(got - want) / std::max(1.0, std::fabs(want)));
            }
            EXPECT_LT(worst, 1e-5) << "channel " << channel;
        }
    }
}

TEST(ProfiledDistortionShaper, DepthZeroPassesTheInput)
{
    PD::Shared sh{0.0f, 0.0f, 0.99f, 0.01f, true};
    const auto input = TestSupport::Dsp::noise(256, 4, 0.8f);
    // These laws scale their wet part by weight or by drive times depth, so depth 0 leaves 1·x + 0
    // exactly. Laws 4 and 7 have no dry share, and law 1 blends by its gain instead, which is
    // tested separately below.
    for (int mode : {0, 2, 3, 5, 6})
    {
        SCOPED_TRACE(mode);
        Stage s = makeStage(mode, 1.0f, 0.5f, 30.0f, 40.0f, 0.2f, 0.7f);
        State st;
        for (float x : input)
            ASSERT_EQ(PD::shape(sh, s, st, 1, x), x);
    }
    // The sine law once its gain has fallen to 1.
    Stage s = makeStage(1, 1.0f, 0.5f, 1.0f, 1.0f, 0.2f, 0.7f);
    State st;
    for (float x : input)
        ASSERT_EQ(PD::shape(sh, s, st, 0, x), x);
}

TEST(ProfiledDistortionShaper, DiodesGiveTheEnvelopeWithTheInputsSign)
{
    Stage s = makeStage(7, 1.0f, 0.0f, 1, 1, 1, 1);
    s.diodeLevel[0] = 0.3f;
    s.diodeLevel[1] = 0.6f;
    PD::Shared sh{1.0f, 1.0f, 1.0f, 0.0f, false};
    State st;
    EXPECT_EQ(PD::shape(sh, s, st, 0, 0.01f), 0.3f);
    EXPECT_EQ(PD::shape(sh, s, st, 0, -0.9f), -0.3f);
    EXPECT_EQ(PD::shape(sh, s, st, 1, 0.0f), 0.6f);
    // The sign comes from a comparison with 0, not from the sign bit, so −0.0 gives the positive
    // level.
    EXPECT_EQ(PD::shape(sh, s, st, 1, -0.0f), 0.6f);
}

TEST(ProfiledDistortionShaper, OversampledStageSettlesToThePlainOneAfterOneSample)
{
    EqualiserTest::Rig<PD> rig(48000.0f, 64);
    rig.effect->setParameter(PD::masterDrive, 1.0f);
    // Lets the gains move towards their full-drive values before the stage is compared with its
    // copy.
    rig.render(std::vector<float>(4096, 0.1f));
    ASSERT_TRUE(rig.effect->isOversampleActive());
    const float x = 0.4f;
    float l = x, r = x;
    rig.effect->shapeStage3(l, r); // the midpoint with the previous input still counts
    Stage copy = rig.effect->stage(2);
    State st;
    const float plainL = rig.effect->shapeSample(copy, st, 0, x);
    const float plainR = rig.effect->shapeSample(copy, st, 1, x);
    l = x;
    r = x;
    // Previous and present input are now both 0.4, so the midpoint is 0.4 as well and the
    // oversampled result has to equal the plain one.
    rig.effect->shapeStage3(l, r);
    EXPECT_FLOAT_EQ(l, plainL);
    EXPECT_FLOAT_EQ(r, plainR);
}
} // namespace
