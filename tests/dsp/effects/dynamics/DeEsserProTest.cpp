// plume-sanitize: address
// The look-ahead de-esser at 44.1 kHz: its sizes, the split-band terms cancelling without
// reduction, audition against a double model of the fourth-order detector, the reduction of a
// sibilant burst down to the threshold (or the floor), its hold and linear release, and the
// suppression low-pass that prepare sets.
#include "dsp/effects/dynamics/DeEsserPro.h"
#include "tests/dsp/effects/DelayRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
constexpr float rate = 44100.0f;

/** RBJ second-order sections in double precision. */
struct Section
{
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Section make(bool highPass, double f, double q)
    {
        const double w = 2.0 * std::numbers::pi * f / rate, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double b0 = highPass ? (1.0 + c) * 0.5 : (1.0 - c) * 0.5;
        const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
        return {b0 / a0, b1 / a0, b0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }
    double step(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** Level 0.707 is 2·0.707² = −0.0026 dB. */
constexpr double defaultLevel = 2.0 * 0.707 * 0.707;

/** A de-esser prepared at 44.1 kHz with its settings in force at once. */
struct DeEsserRig
{
    explicit DeEsserRig(std::initializer_list<std::pair<int64_t, float>> settings) : rig(rate, 256)
    {
        for (auto [index, value] : settings)
            rig.set(index, value);
        rig.prepare();
    }
    /** Runs a signal through in one-frame blocks, recording the applied gain after each. */
    std::vector<float> runTracingGain(std::vector<float>& left, std::vector<float>& right)
    {
        std::vector<float> gains(left.size());
        for (size_t n = 0; n < left.size(); ++n)
        {
            float* channels[2] = {&left[n], &right[n]};
            int64_t flags = 0;
            rig.effect.process(channels, channels, 1, &flags, 0);
            gains[n] = rig.effect.getAppliedGain();
        }
        return gains;
    }
    Rig<DeEsserPro> rig;
};

/** The normalised Threshold of a level in dB (−60 … 0). */
float thresholdAt(double db)
{
    return float(1.0 + db / 60.0);
}

/** Alternating samples at the Nyquist frequency: the detector's high-passes pass them whole and
    in phase, so the sibilance level settles at exactly their amplitude; the suppression low-pass
    stops them, so the output is the reduced high band alone. */
std::vector<float> nyquistBurst(size_t silenceBefore, size_t length, size_t silenceAfter, float amplitude)
{
    std::vector<float> x(silenceBefore + length + silenceAfter, 0.0f);
    for (size_t n = 0; n < length; ++n)
        x[silenceBefore + n] = (n % 2 == 0) ? amplitude : -amplitude;
    return x;
}
} // namespace

TEST(DeEsserPro, SizesAt44100)
{
    DeEsserRig d({});
    EXPECT_EQ(d.rig.effect.getLookAheadLength(), 221);
    EXPECT_EQ(d.rig.effect.getLookAhead(), 220);
    EXPECT_EQ(d.rig.effect.getHoldLength(), 1102);
    EXPECT_FLOAT_EQ(d.rig.effect.getReleaseStep(), 1.0f / 1102.0f);
    EXPECT_EQ(d.rig.effect.getAppliedGain(), 1.0f);
}

TEST(DeEsserPro, WithoutReductionTheOutputIsTheInputDelayedByTheLookAhead)
{
    // Threshold 0 dB: quiet noise never reaches it.
    DeEsserRig d({{DeEsserPro::thresholdParameter, 1.0f}});
    const std::vector<float> left = TestSupport::Dsp::noise(3000, 3, 0.2f),
                             right = TestSupport::Dsp::noise(3000, 4, 0.2f);
    const auto out = d.rig.render(left, right);
    ASSERT_EQ(d.rig.effect.getAppliedGain(), 1.0f);
    for (size_t n = 0; n < left.size(); ++n)
    {
        const double expectedLeft = n >= 220 ? defaultLevel * left[n - 220] : 0.0;
        const double expectedRight = n >= 220 ? defaultLevel * right[n - 220] : 0.0;
        ASSERT_NEAR(out.left[n], expectedLeft, 1e-6) << n;
        ASSERT_NEAR(out.right[n], expectedRight, 1e-6) << n;
    }
}

TEST(DeEsserPro, AuditionOutputsTheFourthOrderDetectorWithoutDelay)
{
    struct Case
    {
        float mode;
        bool highPass;
        double q;
    };
    for (const Case& c : {Case{0.0f, true, 0.5}, Case{1.0f, false, 1.2}})
    {
        SCOPED_TRACE(c.highPass ? "high-pass" : "band-pass");
        DeEsserRig d({{DeEsserPro::auditionParameter, 1.0f}, {DeEsserPro::detectModeParameter, c.mode}});
        const std::vector<float> left = TestSupport::Dsp::noise(2000, 5, 0.5f),
                                 right = TestSupport::Dsp::noise(2000, 6);
        const auto out = d.rig.render(left, right);
        // The band-pass is RBJ's constant 0 dB peak form: b = (α, 0, −α)/a0.
        Section first = Section::make(true, 3400.0, c.q), second = first;
        if (!c.highPass)
        {
            const double w = 2.0 * std::numbers::pi * 3400.0 / rate, alpha = std::sin(w) / (2.0 * c.q);
            first = {alpha / (1.0 + alpha), 0.0, -alpha / (1.0 + alpha), -2.0 * std::cos(w) / (1.0 + alpha),
                     (1.0 - alpha) / (1.0 + alpha)};
            second = first;
        }
        Section rightFirst = first, rightSecond = second;
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_NEAR(out.left[n], defaultLevel * second.step(first.step(left[n])), 2e-6) << n;
            ASSERT_NEAR(out.right[n], defaultLevel * rightSecond.step(rightFirst.step(right[n])), 2e-6) << n;
        }
    }
}

TEST(DeEsserPro, ABurstOverTheThresholdIsPulledDownToItOrToTheFloor)
{
    const double thresholdDb = -30.0;
    const float amplitude = float(std::pow(10.0, (thresholdDb + 12.0) / 20.0)); // 12 dB over
    struct Case
    {
        float suppression; // normalised: 0 … −48 dB
        double expectedDb;
    };
    for (const Case& c : {Case{1.0f, -12.0}, Case{0.1875f, -9.0}})
    {
        SCOPED_TRACE(c.expectedDb);
        DeEsserRig d({{DeEsserPro::thresholdParameter, thresholdAt(thresholdDb)},
                      {DeEsserPro::suppressionParameter, c.suppression}});
        std::vector<float> left = nyquistBurst(0, 8820, 0, amplitude), right = left;
        const auto out = d.rig.render(left, right);
        EXPECT_NEAR(20.0 * std::log10(d.rig.effect.getAppliedGain()), c.expectedDb, 0.05);
        // The output's high band: the burst 220 samples late, reduced and scaled by Level.
        const double outputDb =
            20.0 * std::log10(DelayTest::peak(out.left, 8000, 8820) / (defaultLevel * amplitude));
        EXPECT_NEAR(outputDb, c.expectedDb, 0.06);
    }
}

TEST(DeEsserPro, TheReductionHoldsFor25MsThenReleasesLinearlyWithinAnother25)
{
    // The shortest release, so that the sibilance level has fallen under the threshold well
    // within the hold.
    DeEsserRig d({{DeEsserPro::thresholdParameter, thresholdAt(-30.0)},
                  {DeEsserPro::suppressionParameter, 1.0f},
                  {DeEsserPro::releaseParameter, 0.0f}});
    std::vector<float> left = nyquistBurst(100, 4410, 4000, float(std::pow(10.0, -18.0 / 20.0))),
                       right = left;
    const std::vector<float> gains = d.runTracingGain(left, right);

    // The last sample in which the gain computer pulled the gain down.
    size_t last = 0;
    for (size_t n = 1; n < gains.size(); ++n)
        if (gains[n] < gains[n - 1]) last = n;
    ASSERT_GT(last, 2000u);
    const float held = gains[last];
    EXPECT_NEAR(20.0 * std::log10(held), -12.0, 0.05);
    for (size_t j = 1; j <= 1101; ++j)
        ASSERT_EQ(gains[last + j], held) << j; // 1102 samples in all: 25 ms
    for (size_t j = 1; last + 1101 + j < gains.size(); ++j)
    {
        const double expected = std::min(1.0, double(held) + double(j) / 1102.0);
        ASSERT_NEAR(gains[last + 1101 + j], expected, 1e-4) << j;
    }
    // From −12 dB the linear release is back at 0 dB within 1102 samples.
    EXPECT_EQ(gains[last + 1101 + 1102], 1.0f);
}

TEST(DeEsserPro, PrepareRunsTheSplitAt1000HzUntilSuppressFreqIsSetAgain)
{
    DeEsserRig d({{DeEsserPro::suppressFreqParameter, 0.8f}});
    const auto matches = [](const double* actual, const Section& expected)
    {
        const double values[5] = {expected.b0, expected.b1, expected.b2, expected.a1, expected.a2};
        for (int k = 0; k < 5; ++k)
            if (std::fabs(actual[k] - values[k]) > 1e-9) return false;
        return true;
    };
    EXPECT_TRUE(matches(d.rig.effect.getSuppressionLowPass().targetCoefficients(),
                        Section::make(false, 1000.0, 1.0)));
    EXPECT_TRUE(matches(d.rig.effect.getSuppressionLowPass().currentCoefficients(),
                        Section::make(false, 1000.0, 1.0)));

    d.rig.set(DeEsserPro::suppressFreqParameter, 0.5f); // 20 + 5980·0.25 Hz, Q 0.4 (a float)
    EXPECT_TRUE(matches(d.rig.effect.getSuppressionLowPass().targetCoefficients(),
                        Section::make(false, 20.0 + 5980.0 * 0.25, double(0.4f))));
}

TEST(DeEsserPro, MetersAndUnknownCodes)
{
    DeEsserRig d(
        {{DeEsserPro::thresholdParameter, thresholdAt(-30.0)}, {DeEsserPro::suppressionParameter, 1.0f}});
    std::vector<float> left = nyquistBurst(0, 4410, 0, 0.125893f), right = left;
    d.rig.run(left, right);
    size_t size = 0;
    const auto read = [&](const char(&code)[5])
    {
        const void* data = d.rig.effect.getProperty(fourCharCode(code), &size);
        return data != nullptr ? *static_cast<const float*>(data) : NAN;
    };
    EXPECT_NEAR(read("envF"), -18.0 * 0.01 + 1.0, 1e-3);
    EXPECT_EQ(size, sizeof(float));
    EXPECT_NEAR(read("envF"), (-18.0 - 6.02) * 0.01 + 1.0, 1e-3); // halved by the read
    EXPECT_NEAR(read("rmet"), -12.0 / 100.0, 1e-3);
    EXPECT_NEAR(read("rmet"), 20.0 * std::log10((0.251 - 1.0) * 0.5 + 1.0) / 100.0, 1e-3);
    EXPECT_EQ(d.rig.effect.getProperty(fourCharCode("imtl"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(DeEsserPro, ANonNumberSampleEntersAsSilence)
{
    DeEsserRig withNan({{DeEsserPro::thresholdParameter, thresholdAt(-40.0)}});
    DeEsserRig withZero({{DeEsserPro::thresholdParameter, thresholdAt(-40.0)}});
    std::vector<float> left(4096), right(4096);
    for (size_t n = 0; n < left.size(); ++n)
    {
        left[n] = float(std::sin(double(n) * 2.9)) * 0.5f;
        right[n] = float(std::sin(double(n) * 2.7)) * 0.5f;
    }
    std::vector<float> nanLeft = left, nanRight = right;
    nanLeft[100] = std::numeric_limits<float>::quiet_NaN();
    nanRight[200] = std::numeric_limits<float>::infinity();
    left[100] = 0.0f;
    right[200] = 0.0f;
    const auto a = withNan.rig.render(nanLeft, nanRight);
    const auto b = withZero.rig.render(left, right);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// The detector reaches 10 kHz and the suppression 6 kHz, above half of the low rates: there both
// are designed just below the Nyquist frequency, and loud noise stays finite and bounded in
// either detector mode.
TEST(DeEsserPro, TopFrequenciesAtLowRatesStayFinite)
{
    for (float rate : {8000.0f, 11025.0f, 16000.0f})
        for (float mode : {0.0f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, mode " << mode);
            Rig<DeEsserPro> rig(rate, 256);
            rig.prepare();
            rig.set(DeEsserPro::detectModeParameter, mode);
            rig.set(DeEsserPro::detectFreqParameter, 1.0f);
            rig.set(DeEsserPro::suppressFreqParameter, 1.0f);
            rig.set(DeEsserPro::thresholdParameter, 0.0f);
            const auto out = rig.render(TestSupport::Dsp::noise(size_t(rate) / 2, 5),
                                        TestSupport::Dsp::noise(size_t(rate) / 2, 6));
            EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
            EXPECT_LT(std::max(TestSupport::Dsp::peakOf(out.left), TestSupport::Dsp::peakOf(out.right)), 10.0);
        }
}
