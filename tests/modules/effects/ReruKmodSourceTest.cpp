// The analysis outputs and the three small measuring modules (envelope follower, RMS estimation,
// zero-crossing extractor): what they publish, within 0..1, and audio that leaves them untouched.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/CompressorEffect.h"
#include "modules/effects/EnvelopeFollowerEffect.h"
#include "modules/effects/ReruKmodSource.h"
#include "modules/effects/RmsEstimationEffect.h"
#include "modules/effects/VuMeterEffect.h"
#include "modules/effects/ZeroCrossingExtractorEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using EffectTest::applySettings;
using EffectTest::setAndApply;
using Reru::EnvelopeFollowerEffect;
using Reru::RmsEstimationEffect;
using Reru::ZeroCrossingExtractorEffect;

constexpr float pi = 3.14159265f;

// Gives null when the module publishes no outputs, because the cast is checked at run time; a
// caller that can't be sure of the module has to test the result first.
Reru::ReruKmodSource* sourceOf(Reru::ReruPlugin* module)
{
    return dynamic_cast<Reru::ReruKmodSource*>(module);
}

/** A full-scale 100 Hz sine in the left channel and, when asked, the right. */
void sine(EffectTest::Stereo& audio, bool right, float level = 1.0f)
{
    for (std::size_t i = 0; i < audio.left.size(); ++i)
    {
        // A period is 441 samples, so a buffer of 4410 frames holds ten whole periods and can be
        // processed again and again without a jump where the blocks join.
        const float x = level * std::sin(2.0f * pi * 100.0f * static_cast<float>(i) / 44100.0f);
        audio.left[i] = x;
        audio.right[i] = right ? x : 0.0f;
    }
}

TEST(ReruKmodSource, OutputsAreDeclaredInOrder)
{
    Reru::ReruKmodSource source;
    EXPECT_EQ(source.addOutput("A", 0.0f), 0);
    EXPECT_EQ(source.addOutput("B", 0.25f), 1);
    EXPECT_EQ(source.getOutput(1), 0.25f);
    // Two outputs exist, so 5 is out of range: the call must neither write past the list nor add
    // an output, which the count on the next line confirms.
    source.publish(5, 1.0f); // an index the source lacks is skipped
    EXPECT_EQ(source.getNumOutputs(), 2u);

    EffectTest::EffectRig rig;
    struct Case
    {
        const char* key;
        std::vector<std::string> names;
    };
    const Case cases[] = {{"@Compressor", {"RMS", "Gain Reduction"}},
                          {"@ENVFL", {"Env"}},
                          {"@RMSEST", {"RMS"}},
                          {"@ZCEXT", {"ZeroCrossings"}},
                          {"@FXVU", {"Peak L", "Peak R", "Peak Mono"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        Reru::ReruKmodSource* outputs = sourceOf(rig.add(c.key));
        // Stops the test for a module that is no source, since the lines below dereference the
        // pointer.
        ASSERT_NE(outputs, nullptr);
        EXPECT_EQ(outputs->names, c.names);
        // No block has been processed yet, so a reader that asks early gets 0 and not a leftover
        // or undefined value.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(outputs->getOutput(i), 0.0f);
    }
}

TEST(ReruKmodSource, MeasuringModulesPassAudioUntouchedAndPublishWithinRange)
{
    EffectTest::EffectRig rig;
    for (const char* key : {"@ENVFL", "@RMSEST", "@ZCEXT", "@FXVU"})
    {
        SCOPED_TRACE(key);
        auto* effect = rig.add(key);
        // The meter keeps count of its clients, so this registration is paired with the
        // removeClient() at the end of the loop body.
        if (auto* meter = dynamic_cast<Reru::VuMeterEffect*>(effect)) meter->provider.addClient();
        applySettings(effect, R"({"sourceSelection": 2})");
        // The RMS and zero-crossing modules have 6 and 5 parameters, so for them index 7 lies past
        // the end and the call has to be harmless.
        setAndApply(effect, 7, 1.0f); // the follower's full pre-gain
        EffectTest::Stereo audio(512);
        for (std::size_t i = 0; i < 512; ++i)
        {
            // Peaks near 40 are far above full scale, so a measurement that isn't limited would
            // leave 0..1. The sine is 0 at the first frame, which leaves 1e-30 there: a value that
            // small is lost by almost any arithmetic on the signal, and the exact comparison below
            // would show it.
            audio.left[i] = 40.0f * std::sin(0.1f * static_cast<float>(i)) + 1e-30f;
            audio.right[i] = 25.0f;
        }
        const EffectTest::Stereo input = audio;
        // Processing is in place and the audio comes back unchanged, so the eight blocks all carry
        // the same input.
        for (int block = 0; block < 8; ++block)
            EffectTest::process(effect, audio);
        EXPECT_EQ(audio.left, input.left);
        EXPECT_EQ(audio.right, input.right);
        Reru::ReruKmodSource* outputs = sourceOf(effect);
        for (std::size_t i = 0; i < outputs->getNumOutputs(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_GE(outputs->getOutput(i), 0.0f);
            EXPECT_LE(outputs->getOutput(i), 1.0f);
            // Both channels are driven beyond full scale, so the level outputs must sit exactly at
            // their limit. The zero-crossing output tells a sign and not a level, so it is held to
            // the range alone.
            if (std::string(key) != "@ZCEXT")
            {
                EXPECT_EQ(outputs->getOutput(i), 1.0f);
            }
        }
        if (auto* meter = dynamic_cast<Reru::VuMeterEffect*>(effect)) meter->provider.removeClient();
    }
}

TEST(EnvelopeFollower, ReachesFullScaleAndShowsItsTimesAndGain)
{
    EffectTest::EffectRig rig;
    auto* follower = rig.add<EnvelopeFollowerEffect>("@ENVFL");
    ASSERT_EQ(follower->getNumParameters(), 8);
    EffectTest::Stereo audio(512, 1.0f);
    std::fill(audio.right.begin(), audio.right.end(), 0.0f);
    EffectTest::process(follower, audio);
    EXPECT_EQ(follower->getOutput(0), 1.0f);
    EXPECT_EQ(follower->getParameterDisplay(7, 0.5f), "12.00 dB");
    EXPECT_EQ(follower->getParameterDisplay(5, 0.0f), "0.0 ms");
    // The top of the knob is 300 ms, and 155 ms typed below gives 0.5, which fits a straight line
    // from 10 to 300 ms: 10 + 0.5 * 290 = 155.
    EXPECT_EQ(follower->getParameterDisplay(6, 1.0f), "300 ms");
    // Typed values are milliseconds and decibels.
    EXPECT_NEAR(follower->parseParameterText(6, "155"), 0.5f, 1e-6f);
    // The pre-gain spans 24 dB over the knob: 0.5 shows as 12 dB, and 6 dB reads back as 6 / 24 =
    // 0.25.
    EXPECT_NEAR(follower->parseParameterText(7, "6"), 0.25f, 1e-6f);
    // A voice start sends the envelope and "Env" back to 0.
    EffectTest::activeVoice<EnvelopeFollowerEffect::Voice>(follower)->prepare();
    EXPECT_EQ(follower->getOutput(0), 0.0f);

    // Release: half-scale after full scale falls towards the new level, never below it.
    setAndApply(follower, EnvelopeFollowerEffect::releaseParameter, 0.0f);
    // The voice start above cleared the envelope, so this full-scale block has to raise it again
    // before there is anything to release.
    EffectTest::process(follower, audio);
    // Only 64 frames, so that even with the release knob at 0 the envelope is still on its way
    // down and lies strictly between 0.5 and 1.
    EffectTest::Stereo half(64, 0.5f);
    EffectTest::process(follower, half);
    EXPECT_GT(follower->getOutput(0), 0.5f);
    EXPECT_LT(follower->getOutput(0), 1.0f);
}

TEST(RmsEstimation, SettlesByItsSourceSelection)
{
    struct Case
    {
        int selection;
        bool bothChannels;
        float rms;
    };
    // A full-scale sine has an RMS of 0.7071 but publishes 1, so the result is scaled by the
    // square root of 2. Selection 0 takes the left channel and 1 the right. Selection 2 averages
    // the power of both: with the right silent that gives sqrt((1 + 0) / 2) = 0.7071, where
    // averaging the samples would give 0.5.
    const Case cases[] = {{2, true, 1.0f}, {0, false, 1.0f}, {2, false, 0.70710678f}, {1, false, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.selection);
        SCOPED_TRACE(c.bothChannels);
        EffectTest::EffectRig rig;
        auto* rms = rig.add<RmsEstimationEffect>("@RMSEST");
        applySettings(rms, "{\"sourceSelection\": " + std::to_string(c.selection) + "}");
        // The longest window is 10 ms, exactly one period of the 100 Hz sine.
        setAndApply(rms, RmsEstimationEffect::windowParameter, 1.0f);
        EffectTest::Stereo audio(4410);
        sine(audio, c.bothChannels);
        for (int block = 0; block < 4; ++block)
            EffectTest::process(rms, audio);
        EXPECT_NEAR(rms->getOutput(0), c.rms, 0.01f);
    }
    EffectTest::EffectRig rig;
    auto* rms = rig.add<RmsEstimationEffect>("@RMSEST");
    EXPECT_EQ(rms->getNumParameters(), 6);
    EXPECT_EQ(rms->getParameterDisplay(5, 0.0f), "1.0 ms");
    EXPECT_EQ(rms->getParameterDisplay(5, 1.0f), "10.0 ms");
    // "Window" is typed as a percentage of the knob.
    EXPECT_NEAR(rms->parseParameterText(5, "50"), 0.5f, 1e-6f);
}

TEST(ZeroCrossingExtractor, FollowsTheSignOfTheFirstFrame)
{
    struct Case
    {
        int selection;
        float left, right;
        float published;
    };
    // Selection 2 goes by the sum of both channels: 0.3 - 0.5 is negative and publishes 0, 0.3 -
    // 0.2 is positive and publishes 1, and a sum of exactly 0 counts as not positive. Selections 0
    // and 1 look at the left or the right channel alone.
    const Case cases[] = {{2, 0.3f, -0.5f, 0.0f}, {2, 0.3f, -0.2f, 1.0f}, {2, 0.0f, 0.0f, 0.0f},
                          {0, 0.3f, -0.5f, 1.0f}, {1, 0.3f, -0.5f, 0.0f}, {1, -0.3f, 0.5f, 1.0f}};
    EffectTest::EffectRig rig;
    auto* extractor = rig.add<ZeroCrossingExtractorEffect>("@ZCEXT");
    EXPECT_EQ(extractor->getNumParameters(), 5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.selection);
        SCOPED_TRACE(c.left);
        applySettings(extractor, "{\"sourceSelection\": " + std::to_string(c.selection) + "}");
        // The frames after the first are positive, so an extractor that looked at a later frame
        // would publish 1 in the cases that expect 0.
        EffectTest::Stereo audio(16, 0.9f);
        audio.left[0] = c.left;
        audio.right[0] = c.right;
        EffectTest::process(extractor, audio);
        EXPECT_EQ(extractor->getOutput(0), c.published);
    }
}

TEST(ReruKmodSource, AnUnknownSelectionPublishesZero)
{
    EffectTest::EffectRig rig;
    for (const char* key : {"@ENVFL", "@RMSEST", "@ZCEXT"})
    {
        SCOPED_TRACE(key);
        auto* effect = rig.add(key);
        EffectTest::Stereo audio(256, 0.8f);
        EffectTest::process(effect, audio);
        // Shows that the module was publishing before the change, so the 0 at the end comes from
        // the selection and not from an output nobody wrote.
        EXPECT_GT(sourceOf(effect)->getOutput(0), 0.0f);
        // The selections in use are 0 to 2. The value 3 is accepted, and the settings still write
        // the field as an integer.
        applySettings(effect, R"({"sourceSelection": 3})");
        picojson::value written;
        effect->settings->writeToJson(written);
        EXPECT_TRUE(written.get("sourceSelection").is<std::int64_t>());
        // A further block is processed so that the old reading is actively replaced by 0 and
        // doesn't linger.
        EffectTest::process(effect, audio);
        EXPECT_EQ(sourceOf(effect)->getOutput(0), 0.0f);
    }
}
} // namespace
