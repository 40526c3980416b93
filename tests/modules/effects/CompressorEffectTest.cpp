// The compressor: its texts and typed values, its static curve through the running detector, the
// make-up gain, the two published measurements, the transfer curve for the editor, settings that
// would divide by zero, a render against a double-precision model of the detector, and renders
// equal bit for bit to a frame-by-frame model of the voice.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/CompressorEffect.h"
#include "modules/effects/NativeEffectSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::CompressorEffect;

constexpr float pi = 3.14159265f;

// Effects made through makeCompressor share one instrument for the length of a test. Tests that
// must not inherit anything from a previous case build their own EffectRig inside the loop.
class CompressorEffectTest : public ::testing::Test
{
protected:
    CompressorEffect* makeCompressor(const std::string& settingsText = "")
    {
        // Without a settings text nothing is applied, which is not the same as applying an empty
        // object: the latter turns legacyRatio on and so reverses the ratio control.
        CompressorEffect* compressor = rig.add<CompressorEffect>("@Compressor");
        if (!settingsText.empty()) applySettings(compressor, settingsText);
        return compressor;
    }
    /** Fast detector times, no make-up: what the output shows is the curve's change alone. */
    void makeQuick(CompressorEffect* c)
    {
        setAndApply(c, CompressorEffect::attackParameter, 0.0f);
        setAndApply(c, CompressorEffect::releaseParameter, 0.0f);
        setAndApply(c, CompressorEffect::windowParameter, 0.0f);
        setAndApply(c, CompressorEffect::autogainParameter, 0.0f);
    }
    /** The settled gain change in dB of a constant left input (the right silent). */
    float settledChange(CompressorEffect* c, float left)
    {
        // The detector works on L² + R², so with a silent right side it reads the magnitude of
        // left itself. The value must not be 0, since the result divides by it.
        EffectTest::Stereo audio(512);
        for (int block = 0; block < 40; ++block)
        {
            // The effect writes over the buffer, so both sides are filled afresh for each block.
            // The 40 blocks make 20480 frames, a little under half a second at 44.1 kHz.
            std::fill(audio.left.begin(), audio.left.end(), left);
            std::fill(audio.right.begin(), audio.right.end(), 0.0f);
            EffectTest::process(c, audio);
        }
        // Only the very last sample counts, when the detector has settled. Make-up gain would add
        // to the result, so it has to be off or at unity.
        return 20.0f * std::log10(audio.left[511] / left);
    }

    EffectTest::EffectRig rig;
};

TEST_F(CompressorEffectTest, TextsAndTypedValues)
{
    CompressorEffect* c = makeCompressor();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getNumParameters(), 14);
    // Entry n belongs to parameter n + 5, in the order attack, release, window, threshold, ratio,
    // autogain, range, upwards, knee. A parameter inserted among them shifts the table.
    const char* defaults[] = {"0.0 ms", "155 ms",    "5.5 ms",    "-18.0 dB", "1.60:1",
                              "100 %",  "-100.0 dB", "Downwards", "0.0"};
    for (int i = 5; i < 14; ++i)
    {
        SCOPED_TRACE(c->getParameterName(i));
        EXPECT_EQ(c->getParameterDisplay(i, c->getParameterDefault(i)), defaults[i - 5]);
    }
    // The control sets the slope, 1/4 + 3/4 x (1 - value): 0 gives slope 1, or 1:1, and 1 gives
    // slope 1/4, or 4:1. The default text of 1.60:1 is slope 0.625, at 0.5.
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::ratioParameter, 0.0f), "1.00:1");
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::ratioParameter, 1.0f), "4.00:1");
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::autogainParameter, 0.0f), "OFF");
    // Only an exact zero reads as OFF; a tiny value still counts as on although it is shown as 0
    // %.
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::autogainParameter, 0.005f), "0 %");
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::upwardsParameter, 0.51f), "Upwards");
    EXPECT_NEAR(c->parseParameterText(CompressorEffect::ratioParameter, "4"), 1.0f, 1e-6f);
    // The threshold runs from 0 to -36 dB, so -18 lies at 0.5. The range runs from -100 to -30 dB,
    // so -65 on the next line does too.
    EXPECT_NEAR(c->parseParameterText(CompressorEffect::thresholdParameter, "-18"), 0.5f, 1e-6f);
    EXPECT_NEAR(c->parseParameterText(CompressorEffect::rangeParameter, "-65"), 0.5f, 1e-6f);
    // A knee of 0.03 dB is hard: shown as 0.0 and run as none.
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::kneeParameter, 0.001f), "0.0");
    setAndApply(c, CompressorEffect::kneeParameter, 0.001f);
    auto* voice = EffectTest::activeVoice<CompressorEffect::Voice>(c);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->detector.curve.knee, 0.0f);
    // With no knee there is nothing to invert; 1 keeps the factor finite where 1/0 would not be.
    EXPECT_EQ(voice->detector.curve.inverseKnee, 1.0f);

    // Before any settings are read the flag is off, but reading settings that leave the key out
    // turns it on. Tests that apply settings and want ratio 1.0 to mean 4:1 must therefore spell
    // out legacyRatio as false.
    EXPECT_FALSE(c->compressorSettings.legacyRatio);
    applySettings(c, "{}");
    EXPECT_TRUE(c->compressorSettings.legacyRatio);
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::ratioParameter, 0.0f), "4.00:1");
    EXPECT_EQ(c->getParameterDisplay(CompressorEffect::ratioParameter, 1.0f), "1.00:1");
    EXPECT_NEAR(c->parseParameterText(CompressorEffect::ratioParameter, "4"), 0.0f, 1e-6f);
    // Upwards, a typed number is the slope itself.
    c->setParameter(CompressorEffect::upwardsParameter, 1.0f);
    // A slope of 0.25 is the same line as 4:1, so it lands on the same control value as the typed
    // 4 above.
    EXPECT_NEAR(c->parseParameterText(CompressorEffect::ratioParameter, "0.25"), 0.0f, 1e-6f);
}

TEST_F(CompressorEffectTest, StaticCurveThroughTheRunningDetector)
{
    struct Case
    {
        const char* what;
        const char* settings;
        float input;
        float range;
        float upwards;
        float change;
    };
    // The threshold control multiplies -36 dB, so 30/36 puts it at -30 dB.
    const float minus30 = 30.0f / 36.0f;
    // The changes follow (level - threshold) x (slope - 1). Downwards, -20 dB is 10 above the
    // threshold: 10 x -0.75 = -7.5 dB. Upwards, -50 dB is 20 below it: -20 x -0.75 = +15 dB. A
    // range of 1.0 puts the floor at -30 dB, which -7.5 does not reach; the floor of -5 dB cuts it
    // short.
    const Case cases[] = {
        {"-20 dB at T -30, 4:1", "", 0.1f, 0.0f, 0.0f, -7.5f},
        {"Range -30 does not limit it", "", 0.1f, 1.0f, 0.0f, -7.5f},
        {"Range -5 stops it", R"({"legacyRatio": false, "minRange": -5.0, "maxRange": 0.0})", 0.1f, 0.0f,
         0.0f, -5.0f},
        {"below the threshold nothing changes", "", 0.01f, 0.0f, 0.0f, 0.0f},
        {"upwards raises -50 dB by 15 dB", "", 0.0031622776f, 0.0f, 1.0f, 15.0f},
        {"upwards passes -10 dB", "", 0.31622776f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A rig of its own per case, so that no envelope or setting is left over from the previous
        // one.
        EffectTest::EffectRig own;
        auto* compressor = own.add<CompressorEffect>("@Compressor");
        if (*c.settings != 0)
        {
            applySettings(compressor, c.settings);
            // New ranges reach a running voice when its parameters are pushed again.
            EffectTest::activeVoice<CompressorEffect::Voice>(compressor)->reloadParameters();
        }
        setAndApply(compressor, CompressorEffect::attackParameter, 0.0f);
        setAndApply(compressor, CompressorEffect::releaseParameter, 0.0f);
        setAndApply(compressor, CompressorEffect::windowParameter, 0.0f);
        setAndApply(compressor, CompressorEffect::autogainParameter, 0.0f);
        setAndApply(compressor, CompressorEffect::thresholdParameter, minus30);
        // 1.0 means 4:1 in every case, as the only case that applies settings turns the old
        // direction off.
        setAndApply(compressor, CompressorEffect::ratioParameter, 1.0f);
        setAndApply(compressor, CompressorEffect::rangeParameter, c.range);
        setAndApply(compressor, CompressorEffect::upwardsParameter, c.upwards);
        EXPECT_NEAR(settledChange(compressor, c.input), c.change, 0.01f);
    }
}

// The demo's glue compressor (threshold 0.6667 of -36 dB, ratio 0.75 with the new ratio
// direction, knee 0.2 of 30 dB, range 0.5) with quick detector times, fed stereo sines stepped
// through its knee: the settled gain change against the curve written out here in double
// precision from the mappings (T = -24 dB, K = 6 dB, s = 1/4 + 3/4 x (1 - 0.75), floor -65 dB).
TEST_F(CompressorEffectTest, TheDemosGlueCompressorFollowsTheSoftKneeInAudio)
{
    // The slope comes to 0.4375.
    const double T = 0.6666667 * -36.0, K = 0.2 * 30.0, s = 0.25 + 0.75 * (1.0 - 0.75),
                 R = -100.0 + 70.0 * 0.5;
    const auto expected = [&](double e)
    {
        // The knee's corners are -27 and -21 dB. At -24 the change is (0.4375 - 1) x 0.5 / 6 x 3²
        // = -0.42 dB. At -12, past the knee, y = -24 + 12 x 0.4375 = -18.75, a change of -6.75 dB.
        const double G = T - K / 2, F = T + K / 2;
        double y = e;
        if (e > F)
            y = T + (e - T) * s;
        else if (e > G)
            y = e + (s - 1) * 0.5 / K * (e - G) * (e - G);
        return std::max(R, y - e);
    };
    // Two levels below the knee, the whole knee in small steps with its upper corner, and two on
    // the straight part above.
    for (double level : {-30.0, -27.5, -26.0, -25.0, -24.0, -23.0, -22.0, -21.0, -18.0, -12.0})
    {
        SCOPED_TRACE(level);
        EffectTest::EffectRig own;
        auto* c = own.add<CompressorEffect>("@Compressor");
        applySettings(c, R"({"legacyRatio": false})");
        // The settings were applied to a voice that already runs, so it has to load its parameters
        // again before the controls are set.
        EffectTest::activeVoice<CompressorEffect::Voice>(c)->reloadParameters();
        setAndApply(c, CompressorEffect::attackParameter, 0.0f);
        setAndApply(c, CompressorEffect::releaseParameter, 0.0f);
        setAndApply(c, CompressorEffect::windowParameter, 1.0f);
        setAndApply(c, CompressorEffect::autogainParameter, 0.0f);
        setAndApply(c, CompressorEffect::thresholdParameter, 0.6666667f);
        setAndApply(c, CompressorEffect::ratioParameter, 0.75f);
        setAndApply(c, CompressorEffect::rangeParameter, 0.5f);
        setAndApply(c, CompressorEffect::kneeParameter, 0.2f);
        // Left sine and right cosine of amplitude A: L² + R² = A², so the detector reads A.
        const double amplitude = std::pow(10.0, level / 20.0);
        const double w = 2.0 * 3.141592653589793 * 2000.0 / 44100.0;
        EffectTest::Stereo audio(512);
        double in = 0.0, out = 0.0;
        for (int block = 0; block < 60; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                // Time counts on across blocks. Restarting the phase with each block would make a
                // jump that the detector follows.
                const double t = static_cast<double>(block * 512 + i);
                audio.left[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(w * t));
                audio.right[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::cos(w * t));
            }
            const EffectTest::Stereo input = audio;
            EffectTest::process(c, audio);
            // The first 50 blocks, about 0.6 seconds, let the detector settle; the ten after them
            // are summed.
            if (block < 50) continue;
            for (int i = 0; i < 512; ++i)
            {
                in += input.left[static_cast<std::size_t>(i)] * input.left[static_cast<std::size_t>(i)];
                out += audio.left[static_cast<std::size_t>(i)] * audio.left[static_cast<std::size_t>(i)];
            }
        }
        // The sums hold energies, so the ratio takes a factor of 10 and not 20.
        EXPECT_NEAR(10.0 * std::log10(out / in), expected(level), 0.03);
    }
}

TEST_F(CompressorEffectTest, KneeJoinsBothStraightPartsInValueAndSlope)
{
    for (bool downwards : {true, false})
    {
        SCOPED_TRACE(downwards);
        // The curve is tried on its own, without audio or a detector. Knee and inverse knee are
        // separate fields and have to be set together here, as nothing in the test derives one
        // from the other.
        CompressorEffect::Curve curve;
        curve.threshold = -20.0f;
        curve.slope = 0.25f;
        curve.knee = 12.0f;
        curve.inverseKnee = 1.0f / 12.0f;
        curve.range = -100.0f;
        curve.downwards = downwards;
        // Same line, no knee, with the inverse at the 1 that stands for a hard knee.
        CompressorEffect::Curve hard = curve;
        hard.knee = 0.0f;
        hard.inverseKnee = 1.0f;
        // Small enough that the bend of the knee hardly counts: its slope changes by 0.75 / 12 =
        // 0.0625 per dB, so a difference over 0.01 dB is off by about 0.0003, far inside the
        // tolerance of 0.02.
        const float h = 1e-2f;
        // The corners are the threshold of -20 dB less and plus half the knee of 12 dB.
        for (float corner : {-26.0f, -14.0f})
        {
            // Value: the knee meets the hard curve at both corners.
            EXPECT_NEAR(curve.changeAt(corner), hard.changeAt(corner), 1e-4f);
            // Slope: the one-sided derivatives agree.
            const float inside = (curve.changeAt(corner) - curve.changeAt(corner - h)) / h;
            const float outside = (curve.changeAt(corner + h) - curve.changeAt(corner)) / h;
            EXPECT_NEAR(inside, outside, 0.02f);
        }
        // Inside the knee the change lies between none and the hard curve's.
        EXPECT_LT(std::fabs(curve.changeAt(-20.0f)), 1.6f);
        // At the threshold the knee formula gives 0.75 x 0.5 / 12 x 6² = 1.125 dB, down in one
        // direction and up in the other, hence the absolute value. A hard curve would give 0 here.
        EXPECT_GT(std::fabs(curve.changeAt(-20.0f)), 0.0f);
    }
}

TEST_F(CompressorEffectTest, MakeupGainFollowsThresholdRatioAndAutogain)
{
    CompressorEffect* c = makeCompressor();
    auto* voice = EffectTest::activeVoice<CompressorEffect::Voice>(c);
    ASSERT_NE(voice, nullptr);
    setAndApply(c, CompressorEffect::thresholdParameter, 1.0f);
    setAndApply(c, CompressorEffect::ratioParameter, 1.0f);
    // At 4:1 the make-up is half the threshold's depth: -36 dB gives 18 dB. Autogain then scales
    // the decibels, so 0.5 gives 9 dB.
    EXPECT_NEAR(20.0f * std::log10(voice->makeup.target), 18.0f, 1e-3f);
    setAndApply(c, CompressorEffect::autogainParameter, 0.5f);
    EXPECT_NEAR(20.0f * std::log10(voice->makeup.target), 9.0f, 1e-3f);
    setAndApply(c, CompressorEffect::ratioParameter, 0.0f);
    // At 1:1 nothing is compressed and there is nothing to make up, whatever the threshold.
    EXPECT_NEAR(voice->makeup.target, 1.0f, 1e-6f);
    // A gain scale above 0 takes the place of the computed amount: 6 dB x autogain 0.5 = 3 dB,
    // although the ratio still stands at 1:1. Setting legacyRatio to false keeps that ratio as it
    // was.
    applySettings(c, R"({"legacyRatio": false, "gainScale": 6.0})");
    EXPECT_NEAR(20.0f * std::log10(voice->makeup.target), 3.0f, 1e-3f);
    // The target has moved several times by now, and no glide towards it is left running.
    EXPECT_TRUE(voice->makeup.settled);
}

TEST_F(CompressorEffectTest, PublishedRmsAndGainReduction)
{
    CompressorEffect* c = makeCompressor();
    ASSERT_EQ(c->names.size(), 2u);
    EXPECT_EQ(c->names[0], "RMS");
    EXPECT_EQ(c->names[1], "Gain Reduction");
    makeQuick(c);
    EffectTest::Stereo silence(256);
    EffectTest::process(c, silence);
    // The output is (change - minRange) / (maxRange - minRange), clamped. With the defaults of
    // -100 and -30 dB no change gives 100 / 70, which clamps to 1, so 1 means no reduction.
    EXPECT_EQ(c->getOutput(CompressorEffect::gainReductionOutput), 1.0f);

    // A change held at a floor of -65 dB sits halfway along the default scale.
    setAndApply(c, CompressorEffect::thresholdParameter, 1.0f);
    setAndApply(c, CompressorEffect::ratioParameter, 1.0f);
    setAndApply(c, CompressorEffect::rangeParameter, 0.5f);
    // 1000 on both sides reads as about 63 dB, 99 dB above the threshold of -36. At 4:1 that asks
    // for -74 dB, which is past the floor, so the change rests on -65 dB: (-65 + 100) / 70 = 0.5.
    EffectTest::Stereo loud(512, 1000.0f);
    // Processing is in place, so a buffer whose first sample is no longer 1000 is replaced by one
    // at full level before the next call.
    for (int i = 0; i < 20; ++i)
        EffectTest::process(c, loud.left[0] == 1000.0f ? loud : (loud = EffectTest::Stereo(512, 1000.0f)));
    EXPECT_NEAR(c->getOutput(CompressorEffect::gainReductionOutput), 0.5f, 1e-4f);
    // The level is far above full scale, and the published value stops at 1.
    EXPECT_EQ(c->getOutput(CompressorEffect::rmsOutput), 1.0f);

    struct Case
    {
        bool both;
        float rms;
    };
    // The detector adds the power of both sides. A full-scale sine has a mean square of 0.5, so
    // two give sqrt(1) = 1 and one gives sqrt(0.5) = 0.707.
    for (const Case& k : {Case{true, 1.0f}, Case{false, 0.70710678f}})
    {
        SCOPED_TRACE(k.both);
        CompressorEffect* fresh = rig.add<CompressorEffect>("@Compressor");
        setAndApply(fresh, CompressorEffect::windowParameter, 1.0f);
        // Fully dry: the measurement must come from the input and go on although the output is
        // left unchanged.
        setAndApply(fresh, CompressorEffect::dryWetParameter, 0.0f);
        // 441 frames are exactly one period of 100 Hz at 44.1 kHz, so the sine joins up from block
        // to block although i starts again at 0.
        EffectTest::Stereo audio(441);
        for (int block = 0; block < 20; ++block)
        {
            for (int i = 0; i < 441; ++i)
            {
                const float x = std::sin(2.0f * pi * 100.0f * static_cast<float>(i) / 44100.0f);
                audio.left[static_cast<std::size_t>(i)] = x;
                audio.right[static_cast<std::size_t>(i)] = k.both ? x : 0.0f;
            }
            EffectTest::process(fresh, audio);
        }
        EXPECT_NEAR(fresh->getOutput(CompressorEffect::rmsOutput), k.rms, 0.01f);
    }
}

TEST_F(CompressorEffectTest, TransferCurveForTheEditor)
{
    CompressorEffect* c = makeCompressor();
    EXPECT_EQ(c->getNumWaveforms(), 1);
    EXPECT_EQ(c->getWaveformName(0), "Compressor");
    auto provider = c->getWaveformProvider(0, 100, 0);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->size(), 100u);
    // The provider already stands at this version, so there is nothing to refresh and the call
    // returns false.
    EXPECT_FALSE(provider->setVersion(c->getDataVersion()));
    // Below the threshold the points lie on the diagonal.
    EXPECT_NEAR(provider->getValue(10), 0.1f, 1e-5f);
    // Above it, the default 1.6:1 from -18 dB.
    const float x = -90.0f + 91.0f * 0.99f;
    // Point 99 of 100 lies at -90 + 91 x 0.99 = 0.09 dB. With slope 0.625 from -18 dB it comes out
    // at about -6.7 dB, which on an axis from -90 to 1 dB is 0.915.
    const float y = -18.0f + (x + 18.0f) * 0.625f;
    EXPECT_NEAR(provider->getValue(99), (y + 90.0f) / 91.0f, 1e-5f);
    // The data version tells a holder of the curve that it has to be drawn again. The ratio bends
    // the curve and raises the version by one; the attack time, set further down, does not shape
    // it and leaves the version alone.
    const int before = c->getDataVersion();
    c->setParameter(CompressorEffect::ratioParameter, 1.0f);
    EXPECT_EQ(c->getDataVersion(), before + 1);
    // The provider is given the new version before its values are read again; true reports that
    // the curve changed.
    EXPECT_TRUE(provider->setVersion(c->getDataVersion()));
    EXPECT_NEAR(provider->getValue(99), (-18.0f + (x + 18.0f) * 0.25f + 90.0f) / 91.0f, 1e-5f);
    c->setParameter(CompressorEffect::attackParameter, 0.3f);
    EXPECT_EQ(c->getDataVersion(), before + 1);
    // No points asked for still gives a provider, an empty one, and not null.
    EXPECT_EQ(c->getWaveformProvider(0, 0, 0)->size(), 0u);
}

TEST_F(CompressorEffectTest, SettingsThatWouldDivideByZeroKeepTheirDefaults)
{
    struct Case
    {
        const char* settings;
        // A pointer to a member lets one table check different fields of the settings.
        float CompressorEffect::ReruCompressorSettings::*field;
        float expected;
    };
    using S = CompressorEffect::ReruCompressorSettings;
    // Each case would leave a zero span or divisor, or a negative glide time. The range pair shows
    // it: with both ends at -20, maxRange - minRange, which the gain reduction output divides by,
    // is 0. The first case shows that a pair falls back together: 8 is usable by itself, yet
    // beside a minRatio of 0 it returns to 4.
    const Case cases[] = {
        {R"({"minRatio": 0.0, "maxRatio": 8.0})", &S::maxRatio, 4.0f},
        {R"({"maxRatio": 0.0})", &S::maxRatio, 4.0f},
        {R"({"minRange": -20.0, "maxRange": -20.0})", &S::minRange, -100.0f},
        {R"({"uiLowRange": 0.0, "uiHighRange": 0.0})", &S::uiHighRange, 1.0f},
        {R"({"minThreshold": 0.0})", &S::minThreshold, -36.0f},
        {R"({"maxKneeDb": 0.0})", &S::maxKneeDb, 30.0f},
        {R"({"autogainDezipper": -5.0, "ratioDezipper": -1.0})", &S::autogainDezipper, 0.0f},
        {R"({"ratioDezipper": -1.0})", &S::ratioDezipper, 0.0f},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.settings);
        CompressorEffect* c = makeCompressor(k.settings);
        EXPECT_EQ(c->compressorSettings.*k.field, k.expected);
        for (int i = 5; i < 14; ++i)
        {
            // Display, typed text and curve each use the settings in their own way, so each is
            // checked apart from the audio; a typed value goes through the inverse mapping, where
            // a zero span would be the divisor.
            EXPECT_EQ(c->getParameterDisplay(i, 0.7f).find("nan"), std::string::npos);
            EXPECT_TRUE(std::isfinite(c->parseParameterText(i, "3")));
        }
        auto provider = c->getWaveformProvider(0, 16, 0);
        for (std::uint64_t i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(provider->getValue(i)));
        setAndApply(c, CompressorEffect::ratioParameter, 0.7f);
        // A steady half-scale input on both sides is well above the threshold, so the curve is in
        // use when the output is checked.
        EffectTest::Stereo audio(256, 0.5f);
        EffectTest::process(c, audio);
        EXPECT_TRUE(std::isfinite(audio.left[255]));
        EXPECT_TRUE(std::isfinite(c->getOutput(CompressorEffect::gainReductionOutput)));
    }
}

// A knee wider than any level ("maxKneeDb" from content) bent the upward curve by millions of
// dB, whose gain overflowed to inf and NaN. Read, the setting is held to 120 dB.
TEST_F(CompressorEffectTest, AKneeBeyondAnyLevelIsHeldAndPlaysFinite)
{
    for (const char* settings :
         {R"({"legacyRatio": false, "maxKneeDb": 1e9})", R"({"legacyRatio": false, "maxKneeDb": 1e30})"})
    {
        SCOPED_TRACE(settings);
        CompressorEffect* c = makeCompressor(settings);
        EXPECT_EQ(c->compressorSettings.maxKneeDb, 120.0f);
        // A fixed seed, so a failure repeats with the same samples.
        std::mt19937 random(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        EffectTest::Stereo audio(512);
        // Every own parameter at 0 for a while, then all at their top (the widest knee, 4:1,
        // upwards).
        for (int block = 0; block < 20; ++block)
        {
            // Runs at block 0, which sets zeros, and at block 10, which sets ones. The loop counts
            // on the parameters from attack to knee having consecutive indices.
            if (block % 10 == 0)
                for (std::int32_t p = CompressorEffect::attackParameter; p <= CompressorEffect::kneeParameter;
                     ++p)
                    c->setParameter(p, block == 0 ? 0.0f : 1.0f);
            c->controlTick();
            // New noise for each block, as the effect has written its output over the last one.
            for (std::size_t i = 0; i < 512; ++i)
            {
                audio.left[i] = noise(random);
                audio.right[i] = noise(random);
            }
            EffectTest::process(c, audio);
            for (std::size_t i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(audio.left[i]) && std::isfinite(audio.right[i]))
                    << block << " " << i;
        }
    }
}

TEST_F(CompressorEffectTest, NonFiniteInputLeavesNoLastingTrace)
{
    CompressorEffect* c = makeCompressor();
    makeQuick(c);
    EffectTest::Stereo bad(64, std::nanf(""));
    EffectTest::process(c, bad);
    // One NaN in the recursive mean square would stay there for good, since each new value is
    // computed from the last. The 0.01 input lies below the threshold and the make-up is off, so a
    // recovered detector leaves it as it is.
    EffectTest::Stereo audio(4096, 0.01f);
    EffectTest::process(c, audio);
    EXPECT_NEAR(audio.left[4095], 0.01f, 1e-6f);
}

// At rest on zeros the compressor spares the rack's check of its piece; a sample that is not
// finite, in the eight-frame steps or the tail, still stops it.
TEST_F(CompressorEffectTest, InARackAnOutputThatIsNotFiniteStillStopsTheCompressor)
{
    CompressorEffect* c = makeCompressor();
    makeQuick(c);
    // Declared outside the loop: the second level is given whatever the first left in it.
    bool reported = false;
    // Half scale keeps the detector working; zeros bring the compressor to rest, where it takes
    // the shorter way.
    for (const float level : {0.5f, 0.0f})
    {
        SCOPED_TRACE(level);
        EffectTest::expectRackStopsForNonFinite(c, rig.setup.hub.nonFiniteReport, level, reported);
    }
}

/** The detector and the voice, from their description, in double precision. */
struct Model
{
    // Approximates exp(-1/n) by its series up to the fourth power, n being the time in whole
    // frames and at least 1. 5.5 ms at 44.1 kHz is 242.55 frames, cut to 242, which gives about
    // 0.9959. At n = 1 the series gives 0.375, where the true value is 0.368.
    static double coefficient(double ms, double rate)
    {
        double n = std::floor(rate * ms * 0.001);
        if (n < 1.0) n = 1.0;
        const double x = -1.0 / n;
        return 1.0 + x + x * x / 2.0 + x * x * x / 6.0 + x * x * x * x / 24.0;
    }
    // Has the downward curve only. Inside the knee it divides by k, so k must not be 0 when a
    // level can fall exactly on the threshold.
    double change(double e) const
    {
        const double g = t - k / 2.0, f = t + k / 2.0;
        double y;
        if (e < g) return 0.0;
        if (e > f)
            y = t + (e - t) * s;
        else
            y = e + (s - 1.0) * 0.5 / k * (e - g) * (e - g);
        return std::max(r, y - e);
    }
    double gain(double left, double right)
    {
        // The small constant keeps the power above zero in silence, so that the logarithm stays
        // finite.
        const double p = left * left + right * right + 1e-25;
        meanSquare = (meanSquare - p) * window + p;
        const double x = std::sqrt(meanSquare) + 1e-25;
        // 3.16e-8 is -150 dB, so the floor joins the logarithm without a step.
        const double level = x < 3.1622776e-8 ? -150.0 : 20.0 * std::log10(x);
        // A rising level takes the attack time and a falling one the release. The coefficient is
        // the share of the old distance that remains, so values near 1 move slowly.
        const double c = level > envelope ? attack : release;
        envelope = (envelope - level) * c + level;
        return std::pow(10.0, change(envelope) / 20.0) * makeup;
    }

    double attack, release, window, t, s, k, r, makeup;
    // The envelope starts at 0 dB and not at silence, so a quiet start is first heard while the
    // reduction releases. The voice has to start from the same state for the comparison to hold.
    double meanSquare = 1e-25;
    double envelope = 0.0;
};

TEST_F(CompressorEffectTest, ToneBurstMatchesADoublePrecisionModel)
{
    CompressorEffect* c = makeCompressor();
    // Pairs of parameter index and value. Index 3 is the dry/wet mix, which matches the 0.8 used
    // below.
    const float values[][2] = {{5, 0.1f},  {6, 0.3f},  {7, 0.5f},  {8, 2.0f / 3.0f}, {9, 1.0f},
                               {10, 1.0f}, {11, 0.5f}, {12, 0.0f}, {13, 0.2f},       {3, 0.8f}};
    for (const auto& v : values)
        setAndApply(c, static_cast<int>(v[0]), v[1]);
    const double rate = 44100.0;
    Model model;
    // What the control values above map to, written as numbers: threshold 2/3 x -36 = -24 dB, knee
    // 0.2 x 30 = 6 dB, floor -100 + 70 x 0.5 = -65 dB. They must be changed together with the
    // table.
    model.attack = Model::coefficient(15.0, rate);
    model.release = Model::coefficient(97.0, rate);
    model.window = Model::coefficient(5.5, rate);
    model.t = -24.0;
    model.s = 0.25;
    model.k = 6.0;
    model.r = -65.0;
    // At 4:1 with full autogain the make-up is half of 24 dB: 12 dB, a factor of about 3.98.
    model.makeup = std::pow(10.0, (0.5 - 1.0) * -24.0 / 20.0);
    const double mix = 0.8;

    constexpr int frames = 12288;
    EffectTest::Stereo audio(frames);
    for (int i = 0; i < frames; ++i)
    {
        // Quiet, loud and quiet again, a step of 34 dB each way, so that both the attack and the
        // release are run through.
        const float burst = i >= 2048 && i < 8192 ? 1.0f : 0.02f;
        const float phase = 2.0f * pi * 440.0f * static_cast<float>(i) / 44100.0f;
        audio.left[static_cast<std::size_t>(i)] = 0.8f * burst * std::sin(phase);
        audio.right[static_cast<std::size_t>(i)] = 0.6f * burst * std::sin(phase + 0.5f);
    }
    // The blocks are processed in place, and the model needs the samples as they were before.
    const EffectTest::Stereo input = audio;
    for (int start = 0; start < frames; start += 512)
        c->processReplacing(audio.channels(), audio.channels(), start, 512);
    double worst = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const auto n = static_cast<std::size_t>(i);
        const double g = model.gain(input.left[n], input.right[n]);
        for (const auto& [in, out] :
             {std::pair{input.left[n], audio.left[n]}, std::pair{input.right[n], audio.right[n]}})
        {
            const double expected = (in * g - in) * mix + in;
            // The error is absolute for samples up to 1 and relative above, so samples near zero
            // do not blow it up.
            worst = std::max(worst, std::fabs(expected - out) / std::max(1.0, std::fabs(expected)));
        }
    }
    // The float detector's coefficients near 1 carry a relative error of a few 1e-4 in their times.
    EXPECT_LT(worst, 5e-4);
}

/** The voice's render, one frame after another in single precision, written out plainly: the
    detector's steps, the curve, the glides and the mix in the order the voice runs them, so that
    its output and state must agree with the voice's to the bit. */
struct FrameModel
{
    // The squares are summed in single precision and only then widened for the constant. Another
    // order rounds differently and breaks the match of bits.
    static float power(float left, float right)
    {
        return static_cast<float>(static_cast<double>(left * left + right * right) + 1e-25);
    }
    static float level(float meanSquare)
    {
        // Written as a negated comparison so that a NaN takes the floor as well. The limit is
        // squared because the argument is a power and not an amplitude.
        if (!(meanSquare >= 3.1622776e-8f * 3.1622776e-8f)) return -150.0f;
        // 4.3429445 is 10 / ln 10: it turns the natural logarithm of a power into decibels, which
        // saves the square root.
        return Vuvazi::Dsp::fastLog(meanSquare) * 4.3429445f;
    }
    static float change(const CompressorEffect::Curve& c, float e)
    {
        // Gives the change itself and not the output level. With threshold -24, knee 6 and slope
        // 0.25, a level of -24 gives -0.75 x 0.5 / 6 x 3² = -0.56 dB. With no knee both corners
        // fall on the threshold; a level exactly there reaches the knee formula, where the
        // distance is 0 and an inverse knee of 1 gives 0.
        const float below = c.threshold - c.knee * 0.5f;
        const float above = c.threshold + c.knee * 0.5f;
        float y;
        if (c.downwards)
        {
            if (e < below) return 0.0f;
            if (e > above)
                y = (e - c.threshold) * (c.slope - 1.0f);
            else
                y = (c.slope - 1.0f) * 0.5f * c.inverseKnee * (e - below) * (e - below);
        }
        else
        {
            if (e > above) return 0.0f;
            if (e < below)
                y = (e - c.threshold) * (c.slope - 1.0f);
            else
                y = -((c.slope - 1.0f) * 0.5f * c.inverseKnee * (e - above) * (e - above));
        }
        // A NaN fails the comparison and so gives the range.
        return y > c.range ? y : c.range;
    }

    /** One block from the voice's state as it stands; the voice itself is left alone. */
    void render(const CompressorEffect::Voice& voice, const float* inL, const float* inR, std::int32_t frames,
                float mix)
    {
        // Copies of the voice's state before the block, so this must be called ahead of the
        // voice's own render, which moves that state on.
        d = voice.detector;
        makeup = voice.makeup;
        slope = voice.slope;
        outL.assign(static_cast<std::size_t>(frames), 0.0f);
        outR.assign(static_cast<std::size_t>(frames), 0.0f);
        // Whether something glides is decided once for the block, not per frame; a glide that gets
        // to its target midway still goes through next() to the end.
        const bool slopeGlides = !slope.settled, makeupGlides = !makeup.settled;
        if (!slopeGlides) d.curve.slope = slope.target;
        // Above any change the curve can give here, so the first frame replaces it.
        lowest = 100000.0f;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float x = inL[i], y = inR[i];
            const float p = power(x, y);
            d.meanSquare = (d.meanSquare - p) * d.window + p;
            const float l = level(d.meanSquare);
            if (slopeGlides) d.curve.slope = slope.next();
            // A level equal to the envelope takes the release branch, as does a NaN. For equal
            // finite values the distance is 0 and both branches give the level itself.
            if (l > d.envelope)
                d.envelope = (d.envelope - l) * d.attack + l;
            else
                d.envelope = (d.envelope - l) * d.release + l;
            const float c = change(d.curve, d.envelope);
            if (c < lowest) lowest = c;
            // 0.115129255 is ln 10 / 20, from decibels to a natural exponent: -20 dB gives
            // -2.3026, and exp of that is 0.1.
            float g = Vuvazi::Dsp::fastExp(c * 0.115129255f);
            g *= makeupGlides ? makeup.next() : makeup.target;
            // The form is part of the match: even at a mix of 1, (x * g - x) + x can differ from x
            // * g in the last bit.
            outL[static_cast<std::size_t>(i)] = (x * g - x) * mix + x;
            outR[static_cast<std::size_t>(i)] = (y * g - y) * mix + y;
        }
        // Taken before the reset below, so a block that went wrong still reports the value it had.
        d.rms = std::sqrt(d.meanSquare);
        if (makeupGlides) makeup.endBlock();
        if (slopeGlides) slope.endBlock();
        // Without the reset a NaN or infinity would feed itself through the recursion into all
        // later blocks. The values are those the detector starts from.
        if (!std::isfinite(d.meanSquare) || !std::isfinite(d.envelope))
        {
            d.meanSquare = 1e-25f;
            d.envelope = 0.0f;
        }
    }

    CompressorEffect::Detector d;
    Vuvazi::Dsp::SmoothedValue makeup, slope;
    float lowest = 0.0f;
    std::vector<float> outL, outR;
};

// Stricter than == for zeros, as 0 and -0 differ here, and looser for NaN, which equals itself
// when the bits agree.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Random settings (knee, upwards, range, glides of the ratio and the make-up), blocks of 1 to 1024
// frames in place and not, bursts, silences and a NaN now and then: every sample, the detector,
// the glides and both measurements as the frame-by-frame model gives them. Seeds past 12 mostly
// run without make-up and fully wet, downwards, as a shipped instrument does (some of them with
// floors down to -1000 dB, past fastExp's range, which such blocks shape the general way).
TEST_F(CompressorEffectTest, RendersEqualAFrameByFrameModelBitForBit)
{
    // Each seed is a run of its own with its own rig, so a failing seed can be repeated without
    // the ones before it.
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE(seed);
        const bool unity = seed > 12;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        EffectTest::EffectRig own;
        auto* c = own.add<CompressorEffect>("@Compressor");
        const auto settings = [&](const char* gainScale)
        {
            // Odd seeds use the old ratio direction, every third seed has no glide of the make-up,
            // and seeds 1, 5, 9 and so on have none of the ratio. Seeds 18 to 20 get the floor of
            // -1000 dB.
            return "{\"legacyRatio\": " + std::string(seed % 2 ? "true" : "false") +
                   ", \"autogainDezipper\": " + std::to_string(seed % 3 == 0 ? 0.0f : 20.0f) +
                   ", \"ratioDezipper\": " + std::to_string(seed % 4 == 1 ? 0.0f : 35.0f) +
                   ", \"gainScale\": " + gainScale +
                   ", \"minRange\": " + std::string(seed > 17 ? "-1000.0" : "-40.0") +
                   ", \"maxRange\": -2.0}";
        };
        applySettings(c, settings(unity ? "0.0" : "3.0"));
        auto* voice = EffectTest::activeVoice<CompressorEffect::Voice>(c);
        ASSERT_NE(voice, nullptr);
        voice->reloadParameters();
        // A reference, so the checks of the measurements below see the settings as they stand
        // after the change at block 101.
        const auto& s = c->compressorSettings;
        // An offset of at most 70 and a block of at most 1024 frames end at 1094, inside the 1100.
        std::vector<float> bufferL(1100), bufferR(1100), outL(1100), outR(1100);
        float amplitude = 0.5f;
        for (int block = 0; block < 160; ++block)
        {
            SCOPED_TRACE(block);
            if (block % 16 == 0)
            {
                for (std::int32_t p = CompressorEffect::attackParameter; p <= CompressorEffect::kneeParameter;
                     ++p)
                    c->setParameter(p, unit(random));
                // Fully wet on every second change of the whole set. In the unity seeds it is
                // fully wet on the others too, except at blocks where the remainder by 48 is 16.
                c->setParameter(CompressorEffect::dryWetParameter,
                                block % 32 == 0 || (unity && block % 48 != 16) ? 1.0f : unit(random));
                // Has to come after the loop, which put a random value here: this one picks the
                // direction, upwards in about 4 of 10 draws, or 1 of 10 in the unity seeds.
                c->setParameter(CompressorEffect::upwardsParameter,
                                unit(random) < (unity ? 0.1f : 0.4f) ? 1.0f : 0.0f);
                // Blocks 32 and 96 are left out, so these seeds still meet a make-up gain now and
                // then.
                if (unity && block % 64 != 32) c->setParameter(CompressorEffect::autogainParameter, 0.0f);
                c->controlTick();
            }
            else if (block % 5 == 0)
            {
                // A new ratio or threshold mid-run starts the glides.
                setAndApply(c, CompressorEffect::ratioParameter, unit(random));
                setAndApply(c, CompressorEffect::thresholdParameter, unit(random));
            }
            else if (block % 11 == 4)
            {
                // One parameter of the curve or the make-up gain alone, which the next block
                // must shape with.
                constexpr std::int32_t alone[] = {
                    CompressorEffect::autogainParameter, CompressorEffect::rangeParameter,
                    CompressorEffect::kneeParameter, CompressorEffect::thresholdParameter};
                // The factor 3.99 keeps the index between 0 and 3, inside the four entries.
                setAndApply(c, alone[static_cast<std::size_t>(unit(random) * 3.99f)], unit(random));
            }
            // Block 100 is a multiple of 5 and has just been given a random threshold, so this
            // must come after that branch to have the last word.
            if (unity && block == 100)
            {
                // Autogain on at a threshold of 0 dB leaves the make-up gain at 1, which a new
                // gain scale in the settings then moves.
                setAndApply(c, CompressorEffect::thresholdParameter, 0.0f);
                setAndApply(c, CompressorEffect::autogainParameter, 1.0f);
            }
            if (unity && block == 101) applySettings(c, settings("3.0"));
            // Every seventh block has 1 to 8 frames, so the short lengths around one eight-frame
            // step turn up often and not just by luck.
            const std::int32_t frames = block % 7 == 0
                                            ? 1 + static_cast<std::int32_t>(unit(random) * 8.0f)
                                            : 1 + static_cast<std::int32_t>(unit(random) * 1023.0f);
            const std::int32_t offset = static_cast<std::int32_t>(unit(random) * 70.0f);
            // The level holds for nine blocks: silence in about 3 of 10 draws, which leaves the
            // detector time to come to rest, and otherwise between -60 and 0 dB.
            if (block % 9 == 0)
                amplitude = unit(random) < 0.3f ? 0.0f : std::pow(10.0f, -3.0f * unit(random));
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const auto n = static_cast<std::size_t>(offset + i);
                // At amplitude 0 a negative factor gives -0, so the silent stretches hold zeros of
                // both signs.
                bufferL[n] = amplitude * (2.0f * unit(random) - 1.0f);
                bufferR[n] = amplitude * (2.0f * unit(random) - 1.0f);
            }
            // One NaN in the middle of the left side, at blocks 20, 57, 94 and 131.
            if (block % 37 == 20) bufferL[static_cast<std::size_t>(offset + frames / 2)] = std::nanf("");
            // Asked before the render, which may wake the voice or send it to rest.
            const bool rested = voice->isResting();
            bool zeros = true;
            // Looks at the samples after the NaN is placed; NaN is not equal to 0, so such a block
            // does not count as silent.
            for (std::int32_t i = 0; i < frames; ++i)
                zeros = zeros && bufferL[static_cast<std::size_t>(offset + i)] == 0.0f &&
                        bufferR[static_cast<std::size_t>(offset + i)] == 0.0f;
            const float mix = Reru::storedParameter(*voice, CompressorEffect::dryWetParameter);
            FrameModel model;
            // The model has to run first: it starts from the voice's present state, and in place
            // the voice writes over the input that both read.
            model.render(*voice, bufferL.data() + offset, bufferR.data() + offset, frames, mix);
            // Kept so that a resting block can be shown to leave both outputs as they were.
            const float rmsBefore = c->getOutput(CompressorEffect::rmsOutput);
            const float reductionBefore = c->getOutput(CompressorEffect::gainReductionOutput);
            const bool inPlace = block % 2 == 0;
            float* inputs[2] = {bufferL.data(), bufferR.data()};
            float* outputs[2] = {inPlace ? bufferL.data() : outL.data(),
                                 inPlace ? bufferR.data() : outR.data()};
            voice->render(inputs, outputs, offset, frames);
            for (std::int32_t i = 0; i < frames; ++i)
            {
                // The voice writes at the offset within its buffers, while the model's output
                // starts at 0.
                const auto n = static_cast<std::size_t>(offset + i);
                const auto m = static_cast<std::size_t>(i);
                ASSERT_TRUE(sameBits(outputs[0][n], model.outL[m]) && sameBits(outputs[1][n], model.outR[m]))
                    << "frame " << i << " of " << frames << ": " << outputs[0][n] << " " << model.outL[m];
            }
            const CompressorEffect::Detector& d = voice->detector;
            // The state is compared as well as the sound, since a difference there might be heard
            // only some blocks later.
            EXPECT_TRUE(sameBits(d.meanSquare, model.d.meanSquare) &&
                        sameBits(d.envelope, model.d.envelope) && sameBits(d.rms, model.d.rms) &&
                        sameBits(d.curve.slope, model.d.curve.slope));
            EXPECT_TRUE(sameBits(voice->makeup.current, model.makeup.current) &&
                        voice->makeup.settled == model.makeup.settled &&
                        sameBits(voice->slope.current, model.slope.current) &&
                        voice->slope.settled == model.slope.settled);
            // Both are needed: a voice that rested but receives a signal has to measure it, and
            // one that was still settling measures silence too.
            if (rested && zeros)
            {
                // At rest nothing is measured again.
                EXPECT_TRUE(sameBits(c->getOutput(CompressorEffect::rmsOutput), rmsBefore));
                EXPECT_TRUE(sameBits(c->getOutput(CompressorEffect::gainReductionOutput), reductionBefore));
                continue;
            }
            EXPECT_TRUE(sameBits(c->getOutput(CompressorEffect::rmsOutput),
                                 Reru::clampUnit(model.d.rms * s.rmsKmodScale)));
            // With the range of -40 to -2 dB a lowest change of -21 dB gives 19 / 38 = 0.5.
            // Changes above -2 dB go past 1 and are clamped.
            EXPECT_TRUE(sameBits(c->getOutput(CompressorEffect::gainReductionOutput),
                                 Reru::clampUnit((model.lowest - s.minRange) / (s.maxRange - s.minRange))));
        }
    }
}
} // namespace

// Steady levels the envelope reaches exactly, where a frame's level equals the envelope and the
// step neither rises nor falls: stretches of constant frames at a few amplitudes (one a -0, one
// that overflows the power), in blocks of a control tick and odd sizes, each frame and the
// detector as the frame-by-frame model gives them.
TEST_F(CompressorEffectTest, LevelsTheEnvelopeMeetsExactlyEqualTheFrameModel)
{
    EffectTest::EffectRig own;
    auto* c = own.add<CompressorEffect>("@Compressor");
    // The shortest times let the envelope come to its level within a few blocks; with long ones it
    // might only creep towards it.
    setAndApply(c, CompressorEffect::attackParameter, 0.0f);
    setAndApply(c, CompressorEffect::releaseParameter, 0.0f);
    setAndApply(c, CompressorEffect::windowParameter, 0.0f);
    setAndApply(c, CompressorEffect::thresholdParameter, 0.5f);
    auto* voice = EffectTest::activeVoice<CompressorEffect::Voice>(c);
    ASSERT_NE(voice, nullptr);
    struct Stretch
    {
        float left, right;
        std::int32_t frames;
    };
    // The lone 9-frame stretch squares 2e19 to 4e38, past the largest float, so the mean square
    // turns infinite and the detector has to reset. The stretches after it show that both sides
    // recover alike.
    const Stretch stretches[] = {
        {0.5f, 0.5f, 128}, {0.5f, 0.5f, 128}, {0.25f, -0.25f, 77}, {0.25f, -0.25f, 128}, {-0.0f, 0.0f, 128},
        {0.7f, 0.1f, 200}, {2e19f, 2e19f, 9}, {0.7f, 0.1f, 128},   {0.7f, 0.1f, 63},     {1.0f, 1.0f, 128}};
    // Records that the equal case really came up. Without it the test could pass while the
    // envelope only came near its level.
    bool met = false;
    for (const Stretch& stretch : stretches)
        for (int repeat = 0; repeat < 6; ++repeat)
        {
            SCOPED_TRACE(stretch.left);
            // Built again for each repeat because the render is in place; the voice keeps its
            // state from one repeat to the next.
            std::vector<float> left(static_cast<std::size_t>(stretch.frames), stretch.left);
            std::vector<float> right(static_cast<std::size_t>(stretch.frames), stretch.right);
            FrameModel model;
            // The mix is given as 1 and not read from the voice, so the match depends on the
            // effect being fully wet by default.
            model.render(*voice, left.data(), right.data(), stretch.frames, 1.0f);
            float* buffers[2] = {left.data(), right.data()};
            voice->render(buffers, buffers, 0, stretch.frames);
            for (std::size_t i = 0; i < left.size(); ++i)
                ASSERT_TRUE(sameBits(left[i], model.outL[i]) && sameBits(right[i], model.outR[i]))
                    << "frame " << i;
            const CompressorEffect::Detector& d = voice->detector;
            ASSERT_TRUE(sameBits(d.meanSquare, model.d.meanSquare) && sameBits(d.envelope, model.d.envelope));
            // Compares the envelope with the level of the final mean square, both after the block.
            // The finite check comes first, so an envelope that is not a number cannot count.
            met = met || (std::isfinite(d.envelope) && d.envelope == FrameModel::level(d.meanSquare));
        }
    // The fast detector settles on its level within a stretch.
    EXPECT_TRUE(met);
}
