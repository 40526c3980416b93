// The wave folder: the fold law with and without smoothing, the gain compensation, the exact dry
// mix, the glides of "Scale" and "Dry/Wet", the 8x chain and its registers across on and off,
// negative glide times and overflowing settings, the texts and the editor's picture.
#include "tests/modules/effects/EffectRig.h"

#include "framework/dsp/Decimator5.h"
#include "framework/dsp/Oversampler.h"
#include "modules/effects/WaveFolderEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::WaveFolderEffect;

// Tests a wave folder against its own static fold functions, first the fold law alone and then the
// effect run on whole blocks. The fixture makes the effect with the settings below unless a test
// passes others; with both glide times at 0 a parameter holds from the first sample of the next
// block, so outputs can be worked out by hand. The voice keeps glide positions and oversampling
// registers between blocks, so the tests set parameters before they run audio and count on the
// order of their blocks. The 8x test runs a second chain beside the voice and expects bit-equal
// results.
constexpr const char* noGlides = R"({"dryWetDezipperTime": 0.0, "scaleDezipperTime": 0.0})";

class WaveFolderEffectTest : public ::testing::Test
{
protected:
    WaveFolderEffect* makeFolder(const std::string& settingsText = noGlides)
    {
        WaveFolderEffect* folder = rig.add<WaveFolderEffect>("@WaveFolder");
        if (!settingsText.empty()) applySettings(folder, settingsText);
        return folder;
    }
    /** The left output of one block; the right runs the same samples. */
    static std::vector<float> run(WaveFolderEffect* folder, const std::vector<float>& input)
    {
        EffectTest::Stereo audio(static_cast<std::int32_t>(input.size()));
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            audio.left[i] = input[i];
            audio.right[i] = input[i];
        }
        EffectTest::process(folder, audio);
        for (std::size_t i = 0; i < input.size(); ++i)
            EXPECT_EQ(audio.right[i], audio.left[i]) << i;
        return audio.left;
    }

    EffectTest::EffectRig rig;
};

// The triangle rises from 0 to 1 at u = 1, falls through 0 at 2 to -1 at 3 and is back at 0 at 4,
// so 17 = 4 x 4 + 1 gives 1 and 4.5 gives 0.5. 1e12f is a multiple of 4, where the triangle would
// be 0, yet -1 is expected, as for both infinities: such inputs get a fixed finite value, and a
// NaN would fail the comparison.
TEST(WaveFolderLaw, TriangleOfPeriodFourAndItsCubicRounding)
{
    struct Case
    {
        float u, folded;
    };
    const Case cases[] = {{0.0f, 0.0f},   {0.5f, 0.5f},      {1.0f, 1.0f},      {1.5f, 0.5f},  {2.0f, 0.0f},
                          {3.0f, -1.0f},  {4.5f, 0.5f},      {-1.5f, -0.5f},    {-3.0f, 1.0f}, {17.0f, 1.0f},
                          {1e12f, -1.0f}, {INFINITY, -1.0f}, {-INFINITY, -1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.u);
        EXPECT_NEAR(WaveFolderEffect::triangleFold(c.u), c.folded, 1e-6f);
    }
    // The values fit 1.5x - 0.5x^3: 0.5 gives 0.75 - 0.0625 = 0.6875. The ends stay at 1 and -1,
    // where the slope of this cubic is 0, which rounds the triangle's corners.
    EXPECT_EQ(WaveFolderEffect::smoothFold(0.5f), 0.6875f);
    EXPECT_EQ(WaveFolderEffect::smoothFold(1.0f), 1.0f);
    EXPECT_EQ(WaveFolderEffect::smoothFold(-1.0f), -1.0f);
}

TEST_F(WaveFolderEffectTest, FoldsAtTheEndsOfScale)
{
    WaveFolderEffect* folder = makeFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->getNumParameters(), 7);
    setAndApply(folder, WaveFolderEffect::scaleParameter, 0.0f);
    std::vector<float> within;
    for (int i = -100; i <= 100; ++i)
        within.push_back(static_cast<float>(i) * 0.01f);
    // "Scale" 0 means a gain of 1, and the triangle is the identity between -1 and 1. The
    // tolerance is about half a float step just above 1/2 to 1, so this range must pass with no
    // more than rounding error.
    const std::vector<float> passed = run(folder, within);
    for (std::size_t i = 0; i < within.size(); ++i)
        EXPECT_NEAR(passed[i], within[i], 6e-8f) << within[i];
    // Past 1 the signal folds back even at "Scale" 0: 1.5 lies 0.5 beyond the corner and returns
    // to 0.5.
    EXPECT_EQ(run(folder, {1.5f})[0], 0.5f);

    setAndApply(folder, WaveFolderEffect::smoothParameter, 1.0f);
    EXPECT_EQ(run(folder, {0.5f})[0], 0.6875f);

    setAndApply(folder, WaveFolderEffect::smoothParameter, 0.0f);
    setAndApply(folder, WaveFolderEffect::scaleParameter, 1.0f);
    // The gain is 1 + 1 x 15 = 16, so the inputs become 1, 2, 3 and 4: the two corners and the
    // zero crossings after them.
    const std::vector<float> folded = run(folder, {0.0625f, 0.125f, 0.1875f, 0.25f});
    const float expected[] = {1.0f, 0.0f, -1.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(folded[static_cast<std::size_t>(i)], expected[i], 1e-6f) << i;
}

TEST_F(WaveFolderEffectTest, CompensationIsFadedInWithScale)
{
    WaveFolderEffect* folder = makeFolder(
        R"({"dryWetDezipperTime": 0.0, "scaleDezipperTime": 0.0, "dynamicGainCompensationDB": -6.0206})");
    EXPECT_NEAR(folder->folderSettings.dynamicGainCompensation, 0.5f, 1e-5f);
    const std::vector<float> input = {0.01f, 0.03f, 0.05f, 0.2f};
    setAndApply(folder, WaveFolderEffect::scaleParameter, 1.0f);
    const std::vector<float> halved = run(folder, input);
    // At "Scale" 1 the whole factor applies: 0.2 x 16 = 3.2 folds to -0.8 and comes out as -0.4.
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_NEAR(halved[i], 0.5f * WaveFolderEffect::triangleFold(16.0f * input[i]), 1e-6f) << i;

    // Far below -96 dB the wet signal fades to silence; far above, the setting is held to +48 dB.
    struct Case
    {
        const char* settings;
        float factor;
    };
    // 1000 dB would be a factor of 10^50, more than a float can hold, so without the limit the
    // factor would be infinite. Held to +48 dB it is about 251.2.
    const Case cases[] = {{R"({"dynamicGainCompensationDB": -120.0})", 0.0f},
                          {R"({"dynamicGainCompensationDB": 1000.0, "scaleDezipperTime": 0.0})",
                           static_cast<float>(std::pow(10.0, 48.0 / 20.0))}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        applySettings(folder, c.settings);
        // The tolerance scales with the factor, so for the first case it is 0 and the factor must
        // be exactly 0.
        EXPECT_NEAR(folder->folderSettings.dynamicGainCompensation, c.factor, c.factor * 1e-6f);
        // The compensation depends on "Scale", so both ends are run to show that neither extreme
        // factor yields an infinite or NaN sample.
        for (float scale : {0.0f, 1.0f})
        {
            setAndApply(folder, WaveFolderEffect::scaleParameter, scale);
            for (float y : run(folder, input))
                EXPECT_TRUE(std::isfinite(y));
        }
    }
}

TEST_F(WaveFolderEffectTest, NoWetShareGivesTheInputExactly)
{
    // The second setting puts the 8x chain in the wet path. Exact equality then also rules out
    // that the chain filters or delays the dry signal.
    for (const char* settings : {noGlides, R"({"oversample": true, "dryWetDezipperTime": 0.0})"})
    {
        SCOPED_TRACE(settings);
        WaveFolderEffect* folder = makeFolder(settings);
        setAndApply(folder, Reru::ReruEffect::dryWetParameter, 0.0f);
        setAndApply(folder, WaveFolderEffect::smoothParameter, 1.0f);
        run(folder, std::vector<float>(256, 0.0f));
        std::vector<float> input;
        // Peaks of 1.7 go beyond the first corner of the triangle, so the wet signal clearly
        // differs from the input and a trace of it would show.
        for (int i = 0; i < 128; ++i)
            input.push_back(std::sin(0.23f * static_cast<float>(i)) * 1.7f);
        EXPECT_EQ(run(folder, input), input);
    }
}

TEST_F(WaveFolderEffectTest, GlidesAndNegativeGlideTimes)
{
    struct Case
    {
        const char* settings;
        float coefficient;
        float storedTime;
    };
    // Negative times are stored as 0 and give a coefficient of 0, which means a jump. The empty
    // object keeps the default of 50 ms for both glides.
    const Case cases[] = {
        {"{}", 0.99715f, 50.0f},
        {noGlides, 0.0f, 0.0f},
        {R"({"dryWetDezipperTime": -50.0, "scaleDezipperTime": -1.0})", 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        WaveFolderEffect* folder = makeFolder(c.settings);
        EXPECT_EQ(folder->folderSettings.dryWetDezipperTime, c.storedTime);
        // The voice is fetched before any audio runs, so its start values can be read and the same
        // glides checked again after the block.
        auto* voice = EffectTest::activeVoice<WaveFolderEffect::Voice>(folder);
        ASSERT_NE(voice, nullptr);
        EXPECT_NEAR(voice->scale.coefficient, c.coefficient, 1e-5f);
        EXPECT_NEAR(voice->dryWet.coefficient, c.coefficient, 1e-5f);
        // The voice started at its values: no glide is heard at the start.
        EXPECT_EQ(voice->scale.current, 0.5f);
        EXPECT_EQ(voice->dryWet.current, 1.0f);
        setAndApply(folder, WaveFolderEffect::scaleParameter, 0.0f);
        setAndApply(folder, Reru::ReruEffect::dryWetParameter, 0.5f);
        const std::vector<float> out = run(folder, std::vector<float>(8192, 0.25f));
        // Scale 0 and half the wet share of an input inside +-1: the input itself once settled.
        const float x0 = 0.25f;
        if (c.coefficient == 0.0f)
        {
            EXPECT_NEAR(out[0], x0, 6e-8f);
        }
        else
        {
            // After one sample both glides have covered 1 - 0.99715 of their way: "Scale" goes
            // from 0.5 to 0.4986 and the wet share from 1 to 0.9986. The gain is then 8.479, 0.25
            // becomes 2.120 and folds to -0.120, and the mix gives about -0.119.
            const float s = 0.5f * c.coefficient;
            const float w = 0.5f + 0.5f * c.coefficient;
            const float y = WaveFolderEffect::triangleFold((1.0f + s * 15.0f) * x0);
            EXPECT_NEAR(out[0], x0 + (y - x0) * w, 1e-5f);
        }
        for (float y : out)
            ASSERT_TRUE(std::isfinite(y));
        EXPECT_NEAR(out[8191], x0, 1e-4f);
        EXPECT_TRUE(voice->scale.settled);
        EXPECT_TRUE(voice->dryWet.settled);
    }
}

TEST_F(WaveFolderEffectTest, EightTimesChainPerChannelKeepsItsRegistersAcrossOnAndOff)
{
    WaveFolderEffect* folder =
        makeFolder(R"({"oversample": true, "dryWetDezipperTime": 0.0, "scaleDezipperTime": 0.0})");
    setAndApply(folder, WaveFolderEffect::scaleParameter, 0.3f);
    // The chain of the framework with this fold, on single floats.
    WaveFolderEffect::Chain model;
    const float g = 1.0f + 0.3f * 15.0f;
    // The gain of 1 + 0.3 x 15 = 5.5 is applied inside the fold, so it acts at the raised rate,
    // between the filters of the chain.
    auto fold = [g](float x) { return WaveFolderEffect::triangleFold(g * x); };
    // The full wet share as the voice mixes it: x + (y - x).
    auto wet = [&model, &fold](float x) { return x + (model.process(x, fold) - x); };
    std::vector<float> input, expected;
    for (int i = 0; i < 64; ++i)
    {
        // The peaks reach 0.8 x 5.5 = 4.4, more than a whole period of the triangle, so the chain
        // sees several folds and not just the straight part.
        input.push_back(0.8f * std::sin(0.2f * static_cast<float>(i)));
        expected.push_back(wet(input.back()));
    }
    EXPECT_EQ(run(folder, input), expected);

    // Off for a block: the registers wait, and pick up where they stopped.
    applySettings(folder, R"({"oversample": false, "dryWetDezipperTime": 0.0, "scaleDezipperTime": 0.0})");
    // The model does not get these 32 samples. Had they entered the voice's registers, the resumed
    // block would no longer match.
    run(folder, std::vector<float>(32, 0.9f));
    applySettings(folder, R"({"oversample": true, "dryWetDezipperTime": 0.0, "scaleDezipperTime": 0.0})");
    const std::vector<float> next = {0.1f, -0.4f, 0.7f};
    std::vector<float> resumed;
    for (float x : next)
        resumed.push_back(wet(x));
    EXPECT_EQ(run(folder, next), resumed);
}

TEST_F(WaveFolderEffectTest, TextsAndSettingsText)
{
    WaveFolderEffect* folder = makeFolder("{}");
    EXPECT_EQ(folder->getParameterName(5), "Scale");
    EXPECT_EQ(folder->getParameterName(6), "Smooth");
    EXPECT_EQ(folder->getParameterDefault(5), 0.5f);
    EXPECT_EQ(folder->getParameterDefault(6), 0.0f);
    // "Smooth" is a switch with its threshold at 0.5, and 0.5 itself still counts as off.
    EXPECT_EQ(folder->getParameterDisplay(6, 0.5f), "OFF");
    EXPECT_EQ(folder->getParameterDisplay(6, 0.51f), "ON");
    EXPECT_EQ(folder->getParameterDisplay(5, 0.5f), "50 %");
    // This is the span that "Scale" adds to a gain of 1, hence the 16 at the top of its range.
    EXPECT_EQ(folder->folderSettings.maxFrequency, 15.0f);
    picojson::value written;
    folder->settings->writeToJson(written);
    // picojson keeps an object's members in a sorted map and writes whole numbers without
    // decimals, so the text comes in alphabetical order with 50 and not 50.0.
    EXPECT_EQ(written.serialize(), R"({"dryWetDezipperTime":50,"dynamicGainCompensationDB":0,)"
                                   R"("maxFrequency":15,"oversample":false,"scaleDezipperTime":50})");
}

TEST_F(WaveFolderEffectTest, PictureForTheEditor)
{
    WaveFolderEffect* folder = makeFolder();
    folder->setName("Folds");
    EXPECT_EQ(folder->getWaveformName(0), "Folds");
    folder->setParameter(WaveFolderEffect::scaleParameter, 0.0f);
    auto provider = folder->getWaveformProvider(0, 8, 1);
    ASSERT_EQ(provider->size(), 8u);
    // The source is one cycle of the rounded triangle: at 1/8 of the cycle the triangle is 0.5,
    // which rounds to 0.6875. "Scale" 0 with "Smooth" off passes it unchanged, so the picture
    // shows the source itself.
    const float expected[] = {0.0f, 0.6875f, 1.0f, 0.6875f, 0.0f, -0.6875f, -1.0f, -0.6875f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(provider->getValue(static_cast<std::uint64_t>(i)), expected[i], 1e-6f) << i;
    // Index 8 lies one past the last point and reads as 0.
    EXPECT_EQ(provider->getValue(8), 0.0f);

    const int before = folder->getDataVersion();
    // The mix is no part of the picture, so its version stays, while "Smooth" and "Scale" each
    // raise it by one.
    folder->setParameter(Reru::ReruEffect::dryWetParameter, 0.5f);
    EXPECT_EQ(folder->getDataVersion(), before);
    folder->setParameter(WaveFolderEffect::smoothParameter, 1.0f);
    EXPECT_EQ(folder->getDataVersion(), before + 1);
    EXPECT_TRUE(provider->setVersion(folder->getDataVersion()));
    // The points are worked out anew for the new version: the source value 0.6875 is now rounded a
    // second time, to about 0.8688.
    EXPECT_NEAR(provider->getValue(1), WaveFolderEffect::smoothFold(0.6875f), 1e-6f);
    folder->setParameter(WaveFolderEffect::scaleParameter, 1.0f);
    EXPECT_EQ(folder->getDataVersion(), before + 2);
    EXPECT_EQ(folder->getWaveformProvider(0, -8, 1)->size(), 0u);
}
} // namespace
