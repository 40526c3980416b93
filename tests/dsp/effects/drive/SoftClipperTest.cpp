// The soft clipper against closed forms of its three curves: the drive normalisation, the
// anti-aliased forms, stereo linking, the dry/wet law, release smoothing and the peak limiter
// with its inter-sample estimate.
#include "dsp/effects/drive/SoftClipper.h"
#include "tests/dsp/effects/DelayRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
/** The normalised Drive of a percentage (1 … 10000 % on an exponential scale). */
float driveAt(double percent)
{
    return float(std::log10(percent) / 4.0);
}

float curveAt(int curve)
{
    return float(curve) / 2.0f;
}

/** The curves themselves, in double precision. */
double shape(int curve, double d)
{
    switch (curve)
    {
    case SoftClipper::tanhCurve:
        return std::tanh(2.0 * d);
    case SoftClipper::sineCurve:
        return std::fabs(d) <= 1.0 ? std::sin(std::numbers::pi / 2.0 * d) : (d > 0.0 ? 1.0 : -1.0);
    default:
        return std::fabs(d) <= 1.0 ? 2.0 * d - d * std::fabs(d) : (d > 0.0 ? 1.0 : -1.0);
    }
}

double scaleOf(int curve)
{
    return curve == SoftClipper::tanhCurve   ? 0.5
           : curve == SoftClipper::sineCurve ? 2.0 / std::numbers::pi
                                             : 1.0;
}

/** The wet output of one sample without anti-aliasing: x·g(d)·scale·N, that is
    f(d)·scale·N/drive, with N = drive/scale above the scale and 1 below it. */
double wetOutput(int curve, double drive, double x)
{
    if (x == 0.0) return 0.0;
    const double scale = scaleOf(curve);
    const double n = drive > scale ? drive / scale : 1.0;
    return shape(curve, drive * x) * scale * n / drive;
}

/** The anti-aliasing's pre-emphasis in double precision: the RBJ high shelf at 18 kHz with
    A = 10^0.41 (+16.4 dB at the top) and α = sin ω / (2·0.5). */
std::vector<double> preEmphasised(const std::vector<float>& x, double rate)
{
    const double a = std::pow(10.0, 0.41), w = 2.0 * std::numbers::pi * 18000.0 / rate;
    const double c = std::cos(w), t = std::sqrt(a) * std::sin(w) / 0.5;
    const double a0 = (a + 1.0) - (a - 1.0) * c + t;
    const double b0 = a * ((a + 1.0) + (a - 1.0) * c + t) / a0,
                 b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0,
                 b2 = a * ((a + 1.0) + (a - 1.0) * c - t) / a0, a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0,
                 a2 = ((a + 1.0) - (a - 1.0) * c - t) / a0;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

/** A clipper prepared at 48 kHz with its settings in force at once. */
struct Clipper
{
    explicit Clipper(std::initializer_list<std::pair<int64_t, float>> settings) : rig(48000.0f, 64)
    {
        for (auto [index, value] : settings)
            rig.set(index, value);
        rig.prepare();
    }
    /** One sample pair through the clipper as a one-frame block. */
    std::pair<float, float> step(float left, float right)
    {
        std::vector<float> l{left}, r{right};
        rig.run(l, r);
        return {l[0], r[0]};
    }
    Rig<SoftClipper> rig;
};
} // namespace

TEST(SoftClipper, CurvesAndDriveMatchTheirClosedForms)
{
    struct Case
    {
        int curve;
        double drivePercent;
        std::vector<double> inputs;
    };
    const std::vector<Case> cases = {
        // At or below the curve's scale, small signals pass at gain 1.
        {SoftClipper::tanhCurve, 50.0, {1e-4, -1e-3, 0.01, 0.5, -0.9}},
        {SoftClipper::tanhCurve, 25.0, {1e-4, 0.2, -0.7}},
        // Above it the output is the curve itself: tanh(2x) at 100 %.
        {SoftClipper::tanhCurve, 100.0, {1e-4, 0.01, 0.1, 0.3, -0.45, 0.9}},
        {SoftClipper::tanhCurve, 1000.0, {1e-3, -0.02, 0.5}},
        {SoftClipper::sineCurve, 100.0, {0.25, 0.5, 1.0, 2.0, -0.25, -0.5, -1.0, -2.0}},
        {SoftClipper::parabolicCurve, 100.0, {0.25, 0.5, 1.0, 2.0, -0.25, -0.5, -1.0, -2.0}},
        {SoftClipper::sineCurve, 400.0, {0.0625, 0.125, 0.25, 0.5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "curve " << c.curve << " drive " << c.drivePercent << " %");
        Clipper clipper({{SoftClipper::curveParameter, curveAt(c.curve)},
                         {SoftClipper::driveParameter, driveAt(c.drivePercent)}});
        for (double x : c.inputs)
        {
            SCOPED_TRACE(x);
            const auto [left, right] = clipper.step(float(x), float(-x));
            EXPECT_NEAR(left, wetOutput(c.curve, c.drivePercent * 0.01, x), 1e-6);
            EXPECT_NEAR(right, -wetOutput(c.curve, c.drivePercent * 0.01, x), 1e-6);
        }
        // Exactly 0 in gives the gain 1/scale, and so 0 out.
        EXPECT_EQ(clipper.step(0.0f, 0.0f).first, 0.0f);
        EXPECT_NEAR(SoftClipper::gainOf(c.curve, 0.0f), 1.0 / scaleOf(c.curve), 1e-6);
    }
    // Small signals at 50 % and below leave at gain 1; 100 % with tanh doubles them.
    Clipper half({{SoftClipper::driveParameter, driveAt(50.0)}});
    EXPECT_NEAR(half.step(1e-3f, 0.0f).first / 1e-3, 1.0, 1e-5);
    Clipper full({});
    EXPECT_NEAR(full.step(1e-3f, 0.0f).first / 1e-3, 2.0, 1e-5);
}

TEST(SoftClipper, AntiAliasingFollowsThePlainCurveOnASlowSineAndStaysFiniteWhenHuge)
{
    for (int curve : {0, 1, 2})
    {
        SCOPED_TRACE(curve);
        Clipper clipper({{SoftClipper::curveParameter, curveAt(curve)}, {SoftClipper::adaaParameter, 1.0f}});
        const std::vector<float> sine = TestSupport::Dsp::sine(4800, 50.0, 48000.0, 0.8f);
        std::vector<float> left = sine, right = sine;
        clipper.rig.run(left, right);
        // The anti-aliased curve is the plain one at the midpoint of two inputs (half a sample
        // late), after the treble shelf.
        const std::vector<double> emphasised = preEmphasised(sine, 48000.0);
        double worst = 0.0;
        for (size_t n = 1; n < sine.size(); ++n)
        {
            const double midpoint = 0.5 * (emphasised[n] + emphasised[n - 1]);
            worst = std::max(worst, std::fabs(left[n] - wetOutput(curve, 1.0, midpoint)));
        }
        EXPECT_LT(worst, 1e-3);
    }

    // Driven values far beyond the overflow guard of ln cosh (|2d| > 85), both signs.
    Clipper clipper({{SoftClipper::adaaParameter, 1.0f}, {SoftClipper::truePeakParameter, 0.0f}});
    std::vector<float> left = TestSupport::Dsp::sine(2000, 440.0, 48000.0, 200.0f), right(2000, 60.0f);
    clipper.rig.run(left, right);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(left));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(right));
    EXPECT_LE(DelayTest::peak(left), 1.0 + 1e-6);
    EXPECT_NEAR(right.back(), 1.0, 1e-3);
}

TEST(SoftClipper, StereoLinkGivesBothChannelsTheSmallerGain)
{
    Clipper linked({{SoftClipper::stereoLinkParameter, 1.0f}});
    const auto [left, right] = linked.step(0.9f, 0.1f);
    const double loudGain = std::tanh(1.8) / 0.9; // g(0.9): the louder channel's, the smaller
    EXPECT_NEAR(left, wetOutput(0, 1.0, 0.9), 1e-6);
    EXPECT_NEAR(right, 0.1 * loudGain, 1e-6);

    Clipper apart({});
    EXPECT_NEAR(apart.step(0.9f, 0.1f).second, wetOutput(0, 1.0, 0.1), 1e-6);
}

TEST(SoftClipper, MixBlendsDryAndWetAtUnityInTheMiddle)
{
    struct Case
    {
        float mix;
        double dry, wet;
    };
    for (const Case& c :
         {Case{0.0f, 1.0, 0.0}, Case{0.5f, 1.0, 1.0}, Case{1.0f, 0.0, 1.0}, Case{0.25f, 1.0, 0.5}})
    {
        SCOPED_TRACE(c.mix);
        Clipper clipper({{SoftClipper::mixParameter, c.mix}});
        for (double x : {0.05, -0.4, 0.8})
            EXPECT_NEAR(clipper.step(float(x), 0.0f).first, c.dry * x + c.wet * wetOutput(0, 1.0, x), 1e-6);
    }
}

TEST(SoftClipper, ReleaseModeReducesATransientAtOnceAndRecoversWithTheReleaseCoefficient)
{
    Clipper clipper({{SoftClipper::releaseModeParameter, 1.0f}});
    const float quiet = 0.01f;
    for (int i = 0; i < 20000; ++i)
        clipper.step(quiet, quiet);
    const double rest = SoftClipper::gainOf(0, quiet);
    // Within the float glide's last step: it stops where (rest − g)·c is below half an ulp.
    EXPECT_NEAR(clipper.rig.effect.getChannelGain(0), rest, 1e-4);

    clipper.step(0.9f, quiet);
    EXPECT_FLOAT_EQ(clipper.rig.effect.getChannelGain(0), SoftClipper::gainOf(0, 0.9f)); // at once
    EXPECT_NEAR(clipper.rig.effect.getChannelGain(1), rest, 1e-4);

    // 12.3 ms: onePoleCoefficient(0.25 / 12.3 ms / 48 kHz).
    const double ms = 0.1 + 99.9 * 0.35 * 0.35;
    const double x = 0.25 / (0.001 * ms) / 48000.0;
    const double coefficient = ((x * x - x) * 17.7 + 2.0 * std::numbers::pi) * x;
    EXPECT_NEAR(clipper.rig.effect.getReleaseCoefficient(), coefficient, 1e-6);
    double expected = SoftClipper::gainOf(0, 0.9f);
    for (int i = 0; i < 300; ++i)
    {
        clipper.step(quiet, quiet);
        expected += (rest - expected) * coefficient;
        ASSERT_NEAR(clipper.rig.effect.getChannelGain(0), expected, 1e-4) << i;
    }
    EXPECT_LT(clipper.rig.effect.getChannelGain(0), rest - 0.1); // still recovering after 300 samples
}

TEST(SoftClipper, TheLimiterHoldsAPeakNearTheCeilingAndTruePeakCatchesASteepEdge)
{
    // At 1 % drive the tanh curve passes up to about 10 at nearly gain 1: the limiter alone acts.
    const float drive = driveAt(1.0);
    Clipper clipper({{SoftClipper::driveParameter, drive}});
    const double coefficient = clipper.rig.effect.getLimiterReleaseCoefficient();
    for (double x : {1.5, 3.0})
    {
        SCOPED_TRACE(x);
        Clipper fresh({{SoftClipper::driveParameter, drive}});
        const double p = wetOutput(0, 0.01, x);
        ASSERT_GT(p, 1.0);
        EXPECT_NEAR(fresh.step(float(x), 0.0f).first, 1.0 + (p - 1.0) * coefficient, 1e-6);
    }

    // A jump from -0.9 to just under 1: the sample peak stays below the ceiling, the estimate of
    // the peak between the samples does not.
    const float edge = 0.9995f;
    Clipper samplePeak({{SoftClipper::driveParameter, drive}});
    Clipper truePeak({{SoftClipper::driveParameter, drive}, {SoftClipper::truePeakParameter, 1.0f}});
    for (Clipper* c : {&samplePeak, &truePeak})
    {
        c->step(-0.5f, 0.0f);
        c->step(-0.9f, 0.0f);
    }
    const double y = wetOutput(0, 0.01, edge);
    ASSERT_LT(y, 1.0);
    EXPECT_NEAR(samplePeak.step(edge, 0.0f).first, y, 1e-6);
    const double delta = y - wetOutput(0, 0.01, -0.9);
    const double estimate = y + delta * 0.00104976;
    ASSERT_GT(estimate, 1.0);
    EXPECT_NEAR(truePeak.step(edge, 0.0f).first, y * (1.0 / estimate + (1.0 - 1.0 / estimate) * coefficient),
                1e-6);
}

TEST(SoftClipper, MetersReadHeldPeaksAndTheReduction)
{
    Clipper clipper({});
    clipper.step(0.5f, -0.25f);
    size_t size = 0;
    const auto read = [&](const char(&code)[5])
    {
        const void* data = clipper.rig.effect.getProperty(fourCharCode(code), &size);
        return data != nullptr ? *static_cast<const float*>(data) : NAN;
    };
    EXPECT_NEAR(read("imtl"), 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-5);
    EXPECT_EQ(size, sizeof(float));
    EXPECT_NEAR(read("imtl"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5); // halved by the read
    EXPECT_NEAR(read("omtr"), 20.0 * std::log10(std::tanh(0.5)) * 0.01 + 1.0, 1e-5);
    // g(0.5)·scale = tanh(1)/0.5·0.5: a reduction of 20·log10(tanh 1) dB.
    EXPECT_NEAR(read("rmet"), 20.0 * std::log10(std::tanh(1.0)) / 100.0, 1e-5);
    EXPECT_EQ(clipper.rig.effect.getProperty(fourCharCode("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}
