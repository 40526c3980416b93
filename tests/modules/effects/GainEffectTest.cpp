// The effect pattern on the gain module, and the gain's curve, display, blend and glide.
#include "tests/modules/effects/EffectRig.h"

#include "framework/dsp/GainConversions.h"
#include "framework/dsp/SmoothedValue.h"
#include "modules/effects/GainEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::GainEffect;

// Tests the gain effect by sending known samples through it and reading the factor off the output.
// makeGain adds an effect to the rig's rack, with settings if a text is given; factorOf then ends
// the glide and processes a block of ones, so that the output is the factor itself. Parameter
// changes must be applied before factorOf, which jumps to whatever target the voice has by then.
// Tests of the glide call process directly instead, since factorOf would skip what they measure.
class GainEffectTest : public ::testing::Test
{
protected:
    GainEffect* makeGain(const std::string& settingsText = "")
    {
        GainEffect* gain = rig.add<GainEffect>("@Gain");
        if (!settingsText.empty()) applySettings(gain, settingsText);
        return gain;
    }
    /** The settled factor the effect applies: a block of ones after the glide is over. */
    float factorOf(GainEffect* gain)
    {
        EffectTest::Stereo audio(64, 1.0f);
        EffectTest::activeVoice<GainEffect::Voice>(gain)->gain.jumpToTarget();
        EffectTest::process(gain, audio);
        EXPECT_EQ(audio.left[63], audio.right[63]);
        return audio.left[63];
    }

    EffectTest::EffectRig rig;
};

TEST_F(GainEffectTest, ParameterTableOfThePattern)
{
    GainEffect* gain = makeGain();
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->getNumParameters(), 6);
    const char* names[] = {"Bypass", "Tempo sync", "Contextual", "Dry/Wet", "unused", "Gain"};
    const float defaults[] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(gain->getParameterName(i), names[i]);
        EXPECT_EQ(gain->getParameterDefault(i), defaults[i]);
    }
    EXPECT_EQ(gain->getPluginKey(), "@Gain");
    EXPECT_EQ(gain->getPluginName(), "Gain");
    EXPECT_EQ(gain->getPluginInfo().flags, 62u);
}

TEST_F(GainEffectTest, CreatedByKeyRunsOneVoiceOfCapacityOne)
{
    GainEffect* gain = makeGain();
    Vuvazi::IVoiceManager* manager = gain->voiceManager.load();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getCapacity(), 1);
    EXPECT_EQ(manager->getNumActiveVoices(), 1);
}

TEST_F(GainEffectTest, EmptySettingsKeepDefaultsButDeriveTheCentre)
{
    GainEffect::GainEffectSettings settings;
    // Moved off its default on purpose: reading an empty object has to bring back -1000, which
    // shows that a read starts from the defaults and not from the values already held.
    settings.minGain = 3.0f;
    picojson::value empty{picojson::object()};
    settings.readFromJson(empty);
    EXPECT_EQ(settings.minGain, -1000.0f);
    EXPECT_EQ(settings.maxGain, 6.0f);
    EXPECT_TRUE(settings.linear);
    EXPECT_FALSE(settings.invert);
    EXPECT_EQ(settings.dryWetDezipperTime, 50.0f);
    // The centre is the mean of the two ends' factors, not the constructor's 0 dB.
    EXPECT_NEAR(settings.centerGainLinear, 0.99763113f, 1e-6f);
    // The lower end of -1000 dB is a factor of 0 and the upper end of 6 dB is 1.9952623, so the
    // mean is 0.99763113, and 20 * log10 of that is about -0.0206 dB.
    EXPECT_NEAR(settings.centerGain, -0.0206f, 1e-3f);

    picojson::value decibels;
    picojson::parse(decibels, R"({"linear": false, "minGain": -12.0, "maxGain": 12.0})");
    settings.readFromJson(decibels);
    // With linear off the mean is taken in decibels: (-12 + 12) / 2 = 0. The mean of the factors,
    // 0.251 and 3.981, would have given about 6.5 dB.
    EXPECT_EQ(settings.centerGain, 0.0f);

    picojson::value wrongType;
    picojson::parse(wrongType, R"({"maxGain": "loud", "invert": 1})");
    // A value of the wrong type counts as absent. maxGain was 12 after the read before, so 6 shows
    // the default coming back and not the old value staying.
    settings.readFromJson(wrongType);
    EXPECT_EQ(settings.maxGain, 6.0f);
    EXPECT_FALSE(settings.invert);
}

TEST_F(GainEffectTest, GainTexts)
{
    struct Case
    {
        float factor;
        const char* text;
    };
    const Case cases[] = {
        {0.0005f, "-oo"}, {0.0f, "-oo"}, {1.0f, "0.0 dB"}, {0.5f, "-6.0 dB"}, {2.0f, "6.0 dB"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(Vuvazi::Dsp::formatGain(c.factor), c.text);
    }
    // Very low levels are cut off in both directions: -97 dB would be a factor of about 0.000014
    // but becomes exactly 0, and 1e-9 would be -180 dB but is held at -150. NaN ends at the same
    // floor.
    EXPECT_EQ(Vuvazi::Dsp::decibelsToLinear(-97.0f), 0.0f);
    EXPECT_EQ(Vuvazi::Dsp::linearToDecibels(1e-9f), -150.0f);
    EXPECT_EQ(Vuvazi::Dsp::linearToDecibels(std::nanf("")), -150.0f);
}

TEST_F(GainEffectTest, GainLawLinearAndDecibels)
{
    GainEffect* gain = makeGain();
    struct Case
    {
        float v;
        float linear;
        float decibels;
    };
    // A decibels value of -1 means that nothing is expected there, and the second loop skips it.
    // The linear curve is two straight pieces through the centre: 0.75 lies halfway between 1 and
    // 1.9952623, which gives 1.4976312. The middle is exactly 1 because no settings have been read
    // yet; reading them would derive 0.9976.
    const Case cases[] = {{0.0f, 0.0f, 0.0f},
                          {0.25f, 0.5f, -1.0f},
                          {0.5f, 1.0f, 1.0f},
                          {0.75f, 1.4976312f, -1.0f},
                          {1.0f, 1.9952623f, 1.9952623f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.v);
        setAndApply(gain, GainEffect::gainParameter, c.v);
        EXPECT_NEAR(factorOf(gain), c.linear, 1e-6f);
    }
    // The centre is given because it would otherwise be derived from the ends, (-1000 + 6) / 2 =
    // -497 dB, and the middle of the curve would be silent.
    applySettings(gain, R"({"linear": false, "centerGain": 0.0})");
    for (const Case& c : cases)
    {
        if (c.decibels < 0.0f) continue;
        SCOPED_TRACE(c.v);
        gain->getParameter(GainEffect::gainParameter);
        setAndApply(gain, GainEffect::gainParameter, c.v);
        EXPECT_NEAR(factorOf(gain), c.decibels, 1e-6f);
    }
}

TEST_F(GainEffectTest, DisplayAndBipolarity)
{
    GainEffect* gain = makeGain();
    EXPECT_EQ(gain->getParameterDisplay(5, 0.0f), "-oo");
    EXPECT_EQ(gain->getParameterDisplay(5, 0.5f), "0.0 dB");
    EXPECT_EQ(gain->getParameterDisplay(5, 1.0f), "6.0 dB");
    EXPECT_FALSE(gain->isBipolarParameter(5));
    // The default ends of -1000 and 6 dB are lopsided around 0 dB, while -12 and 12 lie evenly
    // about it.
    applySettings(gain, R"({"minGain": -12.0, "maxGain": 12.0, "invert": true})");
    EXPECT_TRUE(gain->isBipolarParameter(5));
    EXPECT_FALSE(gain->isBipolarParameter(3));
    // An inverted curve shows the same texts.
    EXPECT_EQ(gain->getParameterDisplay(5, 1.0f), "12.0 dB");
}

TEST_F(GainEffectTest, DryWetBlendsWithUnityAndInvertFlipsPolarity)
{
    // Without a given centre the settings would derive 0.9976, and the factor below would miss -1
    // by far more than the tolerance.
    GainEffect* gain = makeGain(R"({"invert": true, "centerGain": 0.0})");
    // New settings reach the target at the next change or on a reload.
    EffectTest::activeVoice<GainEffect::Voice>(gain)->reloadParameters();
    EXPECT_NEAR(factorOf(gain), -1.0f, 1e-7f);
    setAndApply(gain, GainEffect::gainParameter, 1.0f);
    setAndApply(gain, Reru::ReruEffect::dryWetParameter, 0.0f);
    // The blend is between a factor of 1 and the gain, so fully dry gives exactly 1 whatever the
    // gain and its sign.
    EXPECT_EQ(factorOf(gain), 1.0f);
    setAndApply(gain, GainEffect::gainParameter, 0.5f);
    setAndApply(gain, Reru::ReruEffect::dryWetParameter, 0.5f);
    // Half of 1 plus half of -1 cancels to 0, which needs the gain back at its centre; at the top
    // it would be (1 - 1.9952623) / 2, about -0.498.
    EXPECT_EQ(factorOf(gain), 0.0f);
}

TEST_F(GainEffectTest, GlideMatchesADoublePrecisionModel)
{
    GainEffect* gain = makeGain();
    const double rate = gain->getSampleRate();
    // The share of the remaining distance kept per frame. At 48000 Hz, for instance, 50 ms are
    // 2400 frames and the coefficient is about 0.9974.
    const double coefficient = std::exp(-2.0 * M_PI / (50.0 * 0.001 * rate));
    setAndApply(gain, GainEffect::gainParameter, 1.0f);
    // The glide starts at 1, the factor of the default position 0.5. The model runs on across the
    // blocks, so the voice must keep its place in the glide from one block to the next.
    double model = 1.0;
    const double target = 1.9952623;
    EffectTest::Stereo audio(256, 1.0f);
    for (int block = 0; block < 8; ++block)
    {
        // Processing is in place, so the last block's output has to be replaced by ones or the
        // gains would multiply up. Only the left channel is refilled, as only it is compared.
        std::fill(audio.left.begin(), audio.left.end(), 1.0f);
        EffectTest::process(gain, audio);
        for (int i = 0; i < 256; ++i)
        {
            model = target + (model - target) * coefficient;
            ASSERT_NEAR(audio.left[static_cast<std::size_t>(i)], model, 2e-5) << block << ":" << i;
        }
    }
}

TEST_F(GainEffectTest, ZeroAndNegativeDezipperTimesJump)
{
    for (const char* text : {R"({"dryWetDezipperTime": 0.0})", R"({"dryWetDezipperTime": -20.0})"})
    {
        SCOPED_TRACE(text);
        GainEffect* gain = makeGain(text);
        setAndApply(gain, GainEffect::gainParameter, 1.0f);
        EffectTest::Stereo audio(16, 1.0f);
        EffectTest::process(gain, audio);
        EXPECT_NEAR(audio.left[0], 1.9952623f, 1e-6f);
        EXPECT_NEAR(audio.right[15], 1.9952623f, 1e-6f);
    }
    // A coefficient of 0 keeps nothing of the distance to the target, so the first frame is
    // already there.
    EXPECT_EQ(Vuvazi::Dsp::SmoothedValue::coefficientFor(-5.0f, 48000.0f), 0.0f);
}

TEST_F(GainEffectTest, AbsurdCurveEndsKeepTheOutputFinite)
{
    // 1000 dB is a factor of 10^50, far beyond the largest float of about 3.4e38, and the centre
    // of 900 dB is as well. The time of 0 puts the full gain on the first frame, so no glide hides
    // an overflow.
    GainEffect* gain = makeGain(R"({"maxGain": 1000.0, "centerGain": 900.0, "dryWetDezipperTime": 0.0})");
    setAndApply(gain, GainEffect::gainParameter, 0.8f);
    EffectTest::Stereo audio(16, 0.5f);
    EffectTest::process(gain, audio);
    EXPECT_TRUE(std::isfinite(audio.left[15]));
}

TEST_F(GainEffectTest, StateCarriesTheSettings)
{
    GainEffect* gain = makeGain(R"({"maxGain": 12.0, "invert": true})");
    picojson::object program;
    gain->getProgramState(program, false);
    ASSERT_TRUE(program["pluginSettings"].is<picojson::object>());
    // A second effect in the same rack, made without settings, so the values checked below can
    // only have come from the program state.
    GainEffect* copy = makeGain();
    picojson::value value(program);
    copy->setProgramState(value, false);
    EXPECT_EQ(copy->gainSettings.maxGain, 12.0f);
    EXPECT_TRUE(copy->gainSettings.invert);
}
} // namespace
