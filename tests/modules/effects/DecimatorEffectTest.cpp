// The decimator's fractional sample-and-hold: pass at factor 1, one-sample delay at 2, holds of
// two at 3, half-weight captures at 2.5, the display, and dry/wet without a glide.
#include "tests/modules/effects/EffectRig.h"

#include "framework/dsp/TwoToOneDecimator.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/GainEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::DecimatorEffect;

class DecimatorTest : public ::testing::Test
{
protected:
    /** A decimator whose "Amount" gives the factor (the range 1..33 makes factor F at (F - 1) / 32). */
    DecimatorEffect* make(float factor, const std::string& settingsText = "")
    {
        auto* decimator = rig.add<DecimatorEffect>("@Decimator");
        if (!settingsText.empty()) applySettings(decimator, settingsText);
        applySettings(decimator, R"({"maxDownsamplingAmount": 33.0})");
        setAndApply(decimator, DecimatorEffect::amountParameter, (factor - 1.0f) / 32.0f);
        EXPECT_FLOAT_EQ(EffectTest::activeVoice<DecimatorEffect::Voice>(decimator)->factor, factor);
        return decimator;
    }
    static EffectTest::Stereo ramp(int frames)
    {
        EffectTest::Stereo audio(frames);
        for (int i = 0; i < frames; ++i)
        {
            audio.left[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
            audio.right[static_cast<std::size_t>(i)] = -static_cast<float>(i + 1);
        }
        return audio;
    }
    EffectTest::EffectRig rig;
};

TEST_F(DecimatorTest, HoldPatternsOfTheFactor)
{
    struct Case
    {
        float factor;
        std::vector<float> left;
    };
    const Case cases[] = {
        {1.0f, {1, 2, 3, 4, 5, 6, 7, 8}},
        // The first point is always taken whole; then the factor's pattern.
        {2.0f, {1, 1, 2, 3, 4, 5, 6, 7}},                   // a delay of one
        {3.0f, {1, 1, 2, 2, 4, 4, 6, 6}},                   // every second point held for two
        {2.5f, {1, 1, 2.5f, 2.5f, 4.5f, 4.5f, 6.5f, 6.5f}}, // every second point, weight 0.5
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        DecimatorEffect* decimator = make(c.factor);
        EffectTest::Stereo audio = ramp(8);
        EffectTest::process(decimator, audio);
        for (std::size_t i = 0; i < 8; ++i)
        {
            EXPECT_FLOAT_EQ(audio.left[i], c.left[i]) << i;
            EXPECT_FLOAT_EQ(audio.right[i], -c.left[i]) << i;
        }
    }
}

TEST_F(DecimatorTest, OversampledFactorOnePassesAConstant)
{
    DecimatorEffect* decimator = make(1.0f, R"({"oversample": true})");
    applySettings(decimator, R"({"oversample": true, "maxDownsamplingAmount": 33.0})");
    EffectTest::Stereo audio(64, 0.25f);
    EffectTest::process(decimator, audio);
    EXPECT_NEAR(audio.left[63], 0.25f, 1e-6f);
    EXPECT_NEAR(audio.right[63], 0.25f, 1e-6f);
}

/** The oversampled chain written out plainly for one channel: points by midpoints, eight-times
    holds on a shared phase, then the 8:4, 4:2 and 2:1 decimators. */
struct OversampledModel
{
    explicit OversampledModel(float factor) : factor(factor) {}
    float hold(float s)
    {
        phase += 1.0f;
        if (phase >= 0.0f)
        {
            held = phase * s + (1.0f - phase) * previous;
            phase = 1.0f - factor;
        }
        previous = s;
        return held;
    }
    float operator()(float x)
    {
        const float q2 = (p + x) / 2, q[4] = {(p + q2) / 2, q2, (q2 + x) / 2, x};
        p = x;
        float four[4];
        for (int k = 0; k < 4; ++k)
        {
            const float m = (r + q[k]) / 2;
            r = q[k];
            const float a = hold(m);
            four[k] = d84.process(a, hold(q[k]));
        }
        const float z1 = d42.process(four[0], four[1]);
        return d21.process(z1, d42.process(four[2], four[3]));
    }
    float factor, phase = 0, held = 0, previous = 0, p = 0, r = 0;
    Vuvazi::Dsp::TwoToOneDecimator d84, d42, d21;
};

TEST_F(DecimatorTest, OversampledChainMatchesAPlainModel)
{
    DecimatorEffect* decimator = make(5.5f);
    applySettings(decimator, R"({"oversample": true, "maxDownsamplingAmount": 33.0})");
    EffectTest::Stereo audio(200);
    for (int i = 0; i < 200; ++i)
    {
        audio.left[static_cast<std::size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
        audio.right[static_cast<std::size_t>(i)] = -audio.left[static_cast<std::size_t>(i)];
    }
    const EffectTest::Stereo input = audio;
    EffectTest::process(decimator, audio);
    OversampledModel model(5.5f);
    for (std::size_t i = 0; i < 200; ++i)
    {
        const float expected = model(input.left[i]);
        ASSERT_NEAR(audio.left[i], expected, 1e-6f) << i;
        ASSERT_NEAR(audio.right[i], -expected, 1e-6f) << i;
    }
}

TEST_F(DecimatorTest, DisplayShowsSixDecimals)
{
    auto* decimator = rig.add<DecimatorEffect>("@Decimator");
    EXPECT_EQ(decimator->getParameterDisplay(DecimatorEffect::amountParameter, 0.0f), "1.000000");
    EXPECT_EQ(decimator->getParameterDisplay(DecimatorEffect::amountParameter, 1.0f), "32.000000");
    EXPECT_EQ(decimator->getParameterName(6), "Unused");
}

TEST_F(DecimatorTest, DryWetAppliesFromTheNextBlockWithoutAGlide)
{
    DecimatorEffect* decimator = make(2.0f);
    EffectTest::Stereo audio = ramp(4);
    EffectTest::process(decimator, audio);
    EXPECT_EQ(audio.left[3], 3.0f);
    setAndApply(decimator, Reru::ReruEffect::dryWetParameter, 0.0f);
    audio = ramp(4);
    EffectTest::process(decimator, audio);
    EXPECT_EQ(audio.left, ramp(4).left);
    setAndApply(decimator, Reru::ReruEffect::dryWetParameter, 0.5f);
    audio = ramp(4);
    EffectTest::process(decimator, audio);
    // The held point lags one sample; half of it mixes with the input from the first sample on.
    EXPECT_FLOAT_EQ(audio.left[0], (1.0f + 4.0f) * 0.5f);
    EXPECT_FLOAT_EQ(audio.left[1], (2.0f + 1.0f) * 0.5f);
}
// Content may hold any number: a setting is held to its range when read, so a hold factor of
// minus a billion (which gave peaks of 2e9) becomes the shortest hold, and gains stay gains.
TEST(SettingsFromContent, AreHeldToTheirRangesWhenRead)
{
    EffectTest::EffectRig rig;
    auto* decimator = rig.add<DecimatorEffect>("@Decimator");
    auto* gain = rig.add<Reru::GainEffect>("@Gain");
    auto* crush = rig.add<Reru::BitCrushEffect>("@Bitcrush");
    struct Case
    {
        Reru::ReruPlugin* module;
        const char* text;
        const float* field;
        float expected;
    };
    const Case cases[] = {
        {decimator, R"({"maxDownsamplingAmount": -1e9})", &decimator->decimatorSettings.maxDownsamplingAmount,
         1.0f},
        {decimator, R"({"maxDownsamplingAmount": 1e9})", &decimator->decimatorSettings.maxDownsamplingAmount,
         1024.0f},
        {decimator, R"({"maxDownsamplingAmount": 8})", &decimator->decimatorSettings.maxDownsamplingAmount,
         8.0f},
        {gain, R"({"maxGain": 1e6})", &gain->gainSettings.maxGain, 48.0f},
        {gain, R"({"minGain": -1e6})", &gain->gainSettings.minGain, -1000.0f},
        {crush, R"({"maxGain": 1e30})", &crush->crushSettings.maxGain, 48.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        applySettings(c.module, c.text);
        EXPECT_EQ(*c.field, c.expected);
    }
    // The decimator at its top setting with the huge negative factor read: bounded output.
    applySettings(decimator, R"({"maxDownsamplingAmount": -1e9})");
    setAndApply(decimator, DecimatorEffect::amountParameter, 1.0f);
    EffectTest::Stereo audio(4096);
    for (int i = 0; i < 4096; ++i)
        audio.left[static_cast<std::size_t>(i)] = audio.right[static_cast<std::size_t>(i)] =
            0.5f * std::sin(0.05f * static_cast<float>(i));
    EffectTest::process(decimator, audio);
    for (float x : audio.left)
        ASSERT_LE(std::fabs(x), 1.0f);
}
} // namespace
