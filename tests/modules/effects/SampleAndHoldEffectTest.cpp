// The sample-and-hold effect's period (sub-octaves, note following, bend, transposition), its
// fractional counter, the oversampled path and the displays.
#include "tests/modules/effects/EffectRig.h"

#include "engine/layers/ReruLayer.h"
#include "modules/effects/SampleAndHoldEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::SampleAndHoldEffect;

// Checks which input frame each output frame repeats, and how long the voice's period is, under
// different parameters, settings and bends. A test makes an effect in the rig, changes it, runs a
// block that is processed in place, then reads the audio or the voice. The period is read after a
// block, because the block brings it up to date; the tests that write period and counter by hand
// run one block first for the same reason. GoogleTest builds a fresh fixture for each test, so the
// rig and its effects do not carry over.
class SampleAndHoldTest : public ::testing::Test
{
protected:
    SampleAndHoldEffect* make(const std::string& settingsText = "")
    {
        auto* effect = rig.add<SampleAndHoldEffect>("@SampleAndHoldFX");
        if (!settingsText.empty()) applySettings(effect, settingsText);
        return effect;
    }
    static SampleAndHoldEffect::Voice* voice(SampleAndHoldEffect* effect)
    {
        return EffectTest::activeVoice<SampleAndHoldEffect::Voice>(effect);
    }
    /** The period after a block has refreshed it. */
    static float periodOf(SampleAndHoldEffect* effect)
    {
        EffectTest::Stereo audio(4);
        EffectTest::process(effect, audio);
        return voice(effect)->period;
    }
    static EffectTest::Stereo ramp(int frames)
    {
        EffectTest::Stereo audio(frames);
        // Frame i holds i + 1, so an output value names the input frame it was captured from, and
        // 0 is left free to mean that nothing was captured.
        for (int i = 0; i < frames; ++i)
            audio.left[static_cast<std::size_t>(i)] = audio.right[static_cast<std::size_t>(i)] =
                static_cast<float>(i + 1);
        return audio;
    }
    EffectTest::EffectRig rig;
};

TEST_F(SampleAndHoldTest, TableAndDisplays)
{
    SampleAndHoldEffect* effect = make();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getNumParameters(), 10);
    EXPECT_EQ(effect->getPluginInfo().flags, 126u);
    EXPECT_EQ(effect->getParameterName(9), "Shift");
    EXPECT_TRUE(effect->isBipolarParameter(7));
    EXPECT_FALSE(effect->isBipolarParameter(6));
    EXPECT_EQ(effect->getParameterDisplay(5, 0.2f), "-1");
    EXPECT_EQ(effect->getParameterDisplay(5, 1.0f), "-3");
    EXPECT_EQ(effect->getParameterDisplay(8, 0.75f), "25");
    EXPECT_EQ(effect->getParameterDisplay(9, 1.0f), "24.000000");
}

TEST_F(SampleAndHoldTest, CoarseSoundAndDisplayAgree)
{
    SampleAndHoldEffect* effect = make();
    for (float v : {0.0f, 0.26f, 0.5f, 0.75f, 1.0f})
    {
        SCOPED_TRACE(v);
        setAndApply(effect, SampleAndHoldEffect::coarseParameter, v);
        // The cast drops any fraction, so the loop compares whole semitones; the check after the
        // loop compares the float itself at the bottom of the range.
        const int semitones = static_cast<int>(voice(effect)->coarse);
        EXPECT_EQ(effect->getParameterDisplay(SampleAndHoldEffect::coarseParameter, v),
                  std::to_string(semitones));
    }
    setAndApply(effect, SampleAndHoldEffect::coarseParameter, 0.0f);
    EXPECT_EQ(voice(effect)->coarse, -24.0f);
}

TEST_F(SampleAndHoldTest, SubOctavesLengthenThePeriod)
{
    SampleAndHoldEffect* effect = make();
    const float base = periodOf(effect);
    // This period is the divisor for every ratio below and stands for k = 0, so the test stops
    // here if it is not a usable length.
    ASSERT_GT(base, 1.0f);
    // k = int(3v + 0.5) steps at v = 1/6, 1/2 and 5/6: each side of each boundary, the period
    // ratio 2^k and the display "-k" agree.
    struct Case
    {
        float v;
        float ratio;
        const char* text;
    };
    // A margin of 0.001 puts 3v + 0.5 at 0.997 just below the first boundary, which truncates to
    // 0, and at 1.003 just above it, which truncates to 1. At v = 0.5 the sum is exactly 2, so the
    // boundary value itself can be tested.
    const float below = 1e-3f;
    const Case cases[] = {
        {0.0f, 1.0f, "0"},
        {1.0f / 6.0f - below, 1.0f, "0"},
        {1.0f / 6.0f + below, 2.0f, "-1"},
        {0.2f, 2.0f, "-1"},
        {0.5f - below, 2.0f, "-1"},
        {0.5f, 4.0f, "-2"},
        {5.0f / 6.0f - below, 4.0f, "-2"},
        {5.0f / 6.0f + below, 8.0f, "-3"},
        {1.0f, 8.0f, "-3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.v);
        setAndApply(effect, SampleAndHoldEffect::subParameter, c.v);
        EXPECT_NEAR(periodOf(effect) / base, c.ratio, 1e-4f);
        EXPECT_EQ(effect->getParameterDisplay(SampleAndHoldEffect::subParameter, c.v), c.text);
    }
}

TEST_F(SampleAndHoldTest, FollowingTheNoteIgnoresBaseAndNote255PassesTheInput)
{
    SampleAndHoldEffect* effect = make(R"({"followNotesPitch": true})");
    // The note reaches the period when the voice starts: restart the single voice.
    effect->rebuildVoices(false, true);
    // In the usual tuning note 255 lies 186 semitones, or 15.5 octaves, above the 440 Hz of note
    // 69. That is near 20 MHz, so the period is a tiny fraction of a frame.
    const float period = periodOf(effect);
    EXPECT_LT(period, 1.0f); // the single voice plays note 255
    setAndApply(effect, SampleAndHoldEffect::baseParameter, 0.1f);
    EXPECT_EQ(periodOf(effect), period);
    EffectTest::Stereo audio = ramp(16);
    EffectTest::process(effect, audio);
    // With a period below one frame a capture falls due on each frame, so holding changes nothing
    // and the ramp must come back exactly.
    EXPECT_EQ(audio.left, ramp(16).left);
}

TEST_F(SampleAndHoldTest, PitchBendShortensThePeriodOnlyWhenFollowed)
{
    rig.setup.instrument->setBendUp(2);
    for (bool follow : {false, true})
    {
        SCOPED_TRACE(follow);
        SampleAndHoldEffect* effect = make(follow ? R"({"followPitchBend": true})" : "{}");
        const float before = periodOf(effect);
        effect->pitchBend(0, 1.0f);
        // A full upward bend over a range of 2 semitones multiplies the pitch by 2^(2/12), about
        // 1.1225, and divides the period by the same factor.
        const float expected = follow ? before / std::exp2(2.0f / 12.0f) : before;
        EXPECT_NEAR(periodOf(effect), expected, expected * 1e-5f);
    }
}

TEST_F(SampleAndHoldTest, InsideALayerTheLayersSmoothedBendWins)
{
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    auto* effect = dynamic_cast<SampleAndHoldEffect*>(layer->addEffect("@SampleAndHoldFX", ""));
    ASSERT_NE(effect, nullptr);
    applySettings(effect, R"({"followPitchBend": true})");
    const float before = periodOf(effect);
    layer->pitchBends[0].current = -12.0f; // an octave down doubles the period
    // The tick follows the write so that the effect works from the new layer value: -12 semitones
    // give a ratio of 2^(-12/12) = 0.5.
    effect->controlTick();
    EXPECT_NEAR(periodOf(effect), before * 2.0f, before * 1e-5f);
    EXPECT_FLOAT_EQ(effect->getBendRatio(0), 0.5f);
}

TEST_F(SampleAndHoldTest, FractionalPeriodCapturesTwoAndThreeApart)
{
    SampleAndHoldEffect* effect = make();
    SampleAndHoldEffect::Voice* v = voice(effect);
    periodOf(effect);
    // Written after periodOf, whose block lets a pending refresh happen first; a refresh during
    // the measured block would replace the 2.5.
    v->period = 2.5f;
    v->counter = 0.0f;
    EffectTest::Stereo audio = ramp(12);
    EffectTest::process(effect, audio);
    // Capture number k falls on frame floor(2.5k), that is 0, 2, 5, 7 and 10, which hold 1, 3, 6,
    // 8 and 11. The gaps alternate between 2 and 3 frames and average the fractional period.
    const float expected[] = {1, 1, 3, 3, 3, 6, 6, 8, 8, 8, 11, 11};
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(audio.left[i], expected[i]) << i;
}

TEST_F(SampleAndHoldTest, ShortPeriodLeavesNoBacklogOfCaptures)
{
    SampleAndHoldEffect* effect = make();
    SampleAndHoldEffect::Voice* v = voice(effect);
    periodOf(effect);
    v->period = 0.001f;
    v->counter = 0.0f;
    EffectTest::Stereo audio = ramp(4096);
    EffectTest::process(effect, audio);
    EXPECT_EQ(audio.left, ramp(4096).left);
    // A counter that lost 1 a frame and regained only 0.001 would stand near -4092 by now. It
    // would go on capturing each frame long after the period grew to 4, and the ramp would pass
    // through instead of being held in fours.
    v->period = 4.0f;
    audio = ramp(8);
    EffectTest::process(effect, audio);
    const float expected[] = {1, 1, 1, 1, 5, 5, 5, 5};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(audio.left[i], expected[i]) << i;
}

TEST_F(SampleAndHoldTest, OversampledConstantSettlesToItself)
{
    SampleAndHoldEffect* effect = make(R"({"oversample": true})");
    EffectTest::Stereo audio(256, -0.375f);
    EffectTest::process(effect, audio);
    // Comparing the last frame alone leaves the 255 before it for the oversampled path to settle.
    EXPECT_NEAR(audio.left[255], -0.375f, 1e-6f);
    EXPECT_NEAR(audio.right[255], -0.375f, 1e-6f);
}

TEST_F(SampleAndHoldTest, DryWetZeroPassesTheInput)
{
    SampleAndHoldEffect* effect = make();
    setAndApply(effect, Reru::ReruEffect::dryWetParameter, 0.0f);
    EffectTest::Stereo audio = ramp(64);
    EffectTest::process(effect, audio);
    // The default period is longer than a frame, so any wet signal in the mix would show up as
    // held steps in the ramp.
    EXPECT_EQ(audio.left, ramp(64).left);
}
} // namespace
