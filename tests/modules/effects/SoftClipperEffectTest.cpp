// The soft clipper: its curve at the ends of the drive, the exact dry mix, the drive glide and
// its start, settings with a negative glide time, the gain texts and the editor's curve.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/SoftClipperEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::SoftClipperEffect;

// Sends short sample lists through a soft clipper and compares the output with worked values and
// with the effect's own static curve functions. The fixture makes the effect on its rig, and its
// block runner puts equal samples in both channels and reads the result from the same buffers. A
// test sets a parameter first and runs a block afterwards, so the order of these calls decides
// which gain a sample meets. The voice carries its drive gain from block to block, which the glide
// test relies on when it runs a second block.
class SoftClipperEffectTest : public ::testing::Test
{
protected:
    SoftClipperEffect* makeClipper(const std::string& settingsText = "")
    {
        SoftClipperEffect* clipper = rig.add<SoftClipperEffect>("@SoftClipper");
        if (!settingsText.empty()) applySettings(clipper, settingsText);
        return clipper;
    }
    /** The left output of one block (the right runs the same samples). */
    static std::vector<float> run(SoftClipperEffect* clipper, const std::vector<float>& input)
    {
        EffectTest::Stereo audio(static_cast<std::int32_t>(input.size()));
        audio.left = input;
        audio.right = input;
        EffectTest::process(clipper, audio);
        EXPECT_EQ(audio.left, audio.right);
        return audio.left;
    }

    EffectTest::EffectRig rig;
};

// The expected values fit x - 4x^3/27, which reaches 1 at x = 1.5 and is held there: 1 gives 23/27
// = 0.85185 and 0.5 gives 13/27 = 0.48148, while 2 and -2 land on exactly 1 and -1.
TEST_F(SoftClipperEffectTest, CurveAtTheEndsOfTheDrive)
{
    SoftClipperEffect* clipper = makeClipper();
    ASSERT_NE(clipper, nullptr);
    EXPECT_EQ(clipper->getNumParameters(), 6);
    EXPECT_EQ(clipper->getParameterName(5), "Drive");
    // Even at "Drive" 0 the curve shapes the signal.
    const std::vector<float> atZero = run(clipper, {1.0f, 0.5f, 2.0f, -2.0f});
    EXPECT_NEAR(atZero[0], 0.85185f, 1e-5f);
    EXPECT_NEAR(atZero[1], 0.48148f, 1e-5f);
    EXPECT_EQ(atZero[2], 1.0f);
    EXPECT_EQ(atZero[3], -1.0f);

    setAndApply(clipper, SoftClipperEffect::driveParameter, 1.0f);
    EXPECT_NEAR(SoftClipperEffect::driveGain(1.0f), 6.7401f, 1e-4f);
    // The gain of 6.7401 lifts 0.2226 to 1.5003, just past the point where the curve is flat, and
    // 0.2 to 1.348, which is still on the bend.
    const std::vector<float> atOne = run(clipper, {0.2226f, -0.2226f, 0.9f, 0.2f});
    EXPECT_EQ(atOne[0], 1.0f);
    EXPECT_EQ(atOne[1], -1.0f);
    EXPECT_EQ(atOne[2], 1.0f);
    EXPECT_LT(atOne[3], 1.0f);

    setAndApply(clipper, Reru::ReruEffect::dryWetParameter, 0.0f);
    // "Drive" is still 1 here, so a wet share left in the mix would turn 0.9 into 1. The
    // comparison has no tolerance, so rounding in the mix would fail it too.
    const std::vector<float> input = {0.3f, -1.7f, 0.9f, 2.5f, 1e-3f};
    EXPECT_EQ(run(clipper, input), input);
}

TEST_F(SoftClipperEffectTest, DriveGlidesOverItsTimeOrJumps)
{
    struct Case
    {
        const char* settings;
        float coefficient;
    };
    const Case cases[] = {
        {"{}", 0.0f},
        {R"({"driveSmoothingTimeMs": 20.0})", 0.99290f},
        // A negative time would make a coefficient above 1 and a diverging glide.
        {R"({"driveSmoothingTimeMs": -20.0})", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.settings);
        SoftClipperEffect* clipper = makeClipper(c.settings);
        EXPECT_GE(clipper->clipperSettings.driveSmoothingTimeMs, 0.0f);
        auto* voice = EffectTest::activeVoice<SoftClipperEffect::Voice>(clipper);
        ASSERT_NE(voice, nullptr);
        EXPECT_NEAR(voice->drive.coefficient, c.coefficient, 1e-5f);
        // The voice started at its value: no glide from 0.
        EXPECT_EQ(voice->drive.current, 1.0f);
        setAndApply(clipper, SoftClipperEffect::driveParameter, 1.0f);
        const std::vector<float> out = run(clipper, std::vector<float>(4096, 0.1f));
        const float k = SoftClipperEffect::driveGain(1.0f);
        const float target = SoftClipperEffect::softClip(k * 0.1f);
        if (c.coefficient == 0.0f)
        {
            EXPECT_EQ(out[0], target);
        }
        else
        {
            // The glide runs on the gain, not on the parameter: after one sample the gain is
            // 6.7401 - 5.7401 x 0.99290 = 1.041, so 0.1 enters the curve as 0.1041.
            EXPECT_NEAR(out[0], SoftClipperEffect::softClip((k + (1.0f - k) * c.coefficient) * 0.1f), 1e-6f);
            EXPECT_LT(out[0], target);
        }
        // The glide ends within a few steps of its target, and snaps to it after the block.
        EXPECT_NEAR(out[4095], target, 1e-4f);
        EXPECT_EQ(run(clipper, {0.1f})[0], target);
        EXPECT_TRUE(voice->drive.settled);
    }
}

TEST_F(SoftClipperEffectTest, GainTextsAndSettingsText)
{
    SoftClipperEffect* clipper = makeClipper(R"({"driveSmoothingTimeMs": 12.5})");
    EXPECT_EQ(clipper->getParameterDisplay(5, 0.0f), "0.0 dB");
    // The middle of the range shows that the parameter is linear neither in decibels, which would
    // give 8.3 dB, nor in gain, where the mean of 1 and 6.74 would give 11.8 dB.
    EXPECT_EQ(clipper->getParameterDisplay(5, 0.5f), "8.8 dB");
    EXPECT_EQ(clipper->getParameterDisplay(5, 1.0f), "16.6 dB");
    picojson::value written;
    clipper->settings->writeToJson(written);
    EXPECT_EQ(written.serialize(), R"({"driveSmoothingTimeMs":12.5})");
}

TEST_F(SoftClipperEffectTest, CurveForTheEditor)
{
    SoftClipperEffect* clipper = makeClipper();
    clipper->setName("Edge");
    EXPECT_EQ(clipper->getWaveformName(0), "Edge");
    auto provider = clipper->getWaveformProvider(0, 4, 1);
    ASSERT_EQ(provider->size(), 4u);
    // Four points run from -1 in steps of 2/4 and stop short of 1, so the inputs are -1, -0.5, 0
    // and 0.5.
    const float expected[] = {-0.85185f, -0.48148f, 0.0f, 0.48148f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(provider->getValue(static_cast<std::uint64_t>(i)), expected[i], 1e-5f) << i;
    const int before = clipper->getDataVersion();
    // The picture shows the curve without the mix, so "Dry/Wet" must leave the version alone,
    // while a new drive raises it by one.
    clipper->setParameter(Reru::ReruEffect::dryWetParameter, 0.5f);
    EXPECT_EQ(clipper->getDataVersion(), before);
    clipper->setParameter(SoftClipperEffect::driveParameter, 1.0f);
    EXPECT_EQ(clipper->getDataVersion(), before + 1);
    // The provider was made at drive 0. Taking the new version makes it give new points: the first
    // moves from -0.85185 to -1.
    EXPECT_TRUE(provider->setVersion(clipper->getDataVersion()));
    EXPECT_EQ(provider->getValue(0), -1.0f);
    EXPECT_EQ(clipper->getWaveformProvider(0, -1, 1)->size(), 0u);
}
} // namespace
