// The transfer law of the MIDI modulators (window, shape, output range), its drawn curve, and the
// two modulators over it: poly pressure (per note, or channel pressure in mono mode, through a
// layer that passes raw MIDI) and the value shaper (with its fold).
#include "tests/modules/modulators/ModulatorRig.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"

#include "modules/modulators/ReruPolyPressure.h"
#include "modules/modulators/ReruValueShaper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace
{
using Reru::ReruPolyPressure;
using Reru::ReruValueShaper;

struct Law : ::testing::Test
{
    ModulatorTest::ModulatorRig rig;
    ReruValueShaper* shaper = rig.add<ReruValueShaper>("nShap");
};

TEST_F(Law, ShapeWindowAndRange)
{
    ASSERT_NE(shaper, nullptr);
    struct ShapeCase
    {
        float shape, input, output;
    };
    const ShapeCase shapes[] = {{1.0f, 0.5f, 0.998046875f},   {0.0f, 0.5f, 0.001953125f},
                                {0.75f, 0.5f, 0.71875f},      {0.25f, 0.25f, 0.126953125f},
                                {0.75f, 0.75f, 0.873046875f}, {0.5f, 0.3f, 0.3f}};
    for (const ShapeCase& c : shapes)
    {
        SCOPED_TRACE(::testing::Message() << "Shape " << c.shape << " input " << c.input);
        shaper->setParameter(9, c.shape);
        EXPECT_FLOAT_EQ(shaper->mapValue(c.input), c.output);
    }
    shaper->setParameter(9, 0.5f);

    struct WindowCase
    {
        const char* settings;
        float input, output;
    };
    const WindowCase windows[] = {
        {R"({"min": 32, "max": 96})", 64.0f / 127.0f, 0.5f},
        {R"({"min": 32, "max": 96})", 48.0f / 127.0f, 0.25f},
        {R"({"min": 32, "max": 96})", 32.0f / 127.0f, 0.0f},
        {R"({"min": 32, "max": 96})", 0.1f, 0.0f},
        {R"({"min": 32, "max": 96})", 96.0f / 127.0f, 1.0f},
        {R"({"min": 64, "max": 64})", 64.0f / 127.0f, 0.0f},
        {R"({"min": 64, "max": 64})", 65.0f / 127.0f, 1.0f},
        {R"({"min": 96, "max": 32})", 0.5f, 0.0f},
        {R"({"min": 96, "max": 32})", 0.8f, 1.0f},
        {R"({"min": "32", "max": 96.5})", 0.3f, 0.3f}, // mistyped keys count as absent
        {R"({})", 0.7f, 0.7f},
        {R"({"min": 0})", std::nanf(""), 0.0f}, // NaN never leaves
    };
    for (const WindowCase& c : windows)
    {
        SCOPED_TRACE(::testing::Message() << c.settings << " input " << c.input);
        ModulatorTest::applySettings(shaper, c.settings);
        EXPECT_FLOAT_EQ(shaper->mapValue(c.input), c.output);
    }

    // Min above Max inverts; Min equal to Max is constant.
    shaper->setParameter(7, 1.0f);
    shaper->setParameter(8, 0.0f);
    EXPECT_FLOAT_EQ(shaper->mapValue(0.25f), 0.75f);
    shaper->setParameter(8, 1.0f);
    EXPECT_FLOAT_EQ(shaper->mapValue(0.25f), 1.0f);
}

TEST_F(Law, TheDrawnCurveAndItsVersion)
{
    auto provider = shaper->getWaveformProvider(0, 100, 1);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->size(), 100u);
    EXPECT_EQ(provider->getValueRange(), 0);
    EXPECT_FLOAT_EQ(provider->getValue(0), 0.0f);
    EXPECT_FLOAT_EQ(provider->getValue(37), 0.37f);
    EXPECT_FLOAT_EQ(provider->getValue(99), 0.99f);
    EXPECT_EQ(shaper->getWaveformName(0), "Scaler");

    const int version = shaper->getDataVersion();
    shaper->setParameter(9, 1.0f);
    EXPECT_EQ(shaper->getDataVersion(), version + 1);
    shaper->setParameter(3, 0.5f);
    EXPECT_EQ(shaper->getDataVersion(), version + 1);
    ModulatorTest::applySettings(shaper, R"({"min": 64})");
    EXPECT_EQ(shaper->getDataVersion(), version + 1);
    // The display redraws at the new version with the new shape.
    EXPECT_TRUE(provider->setVersion(shaper->getDataVersion()));
    EXPECT_NEAR(provider->getValue(0), 0.0f, 1e-6f);
    EXPECT_GT(provider->getValue(99), 0.99f);
}

TEST_F(Law, ValueShaper)
{
    using Voice = ReruValueShaper::Voice;
    EXPECT_EQ(shaper->getNumParameters(), 12);
    EXPECT_EQ(shaper->getParameterName(10), "Input");
    EXPECT_EQ(shaper->getParameterName(11), "x2");
    Voice* v = ModulatorTest::activeVoice<Voice>(shaper);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getOutput(0), 1.0f); // "Input" 1.0 at the start

    ModulatorTest::setAndApply(shaper, 7, 0.2f);
    ModulatorTest::setAndApply(shaper, 8, 0.6f);
    ModulatorTest::setAndApply(shaper, 10, 0.3f);
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.32f);

    ModulatorTest::setAndApply(shaper, 7, 0.0f);
    ModulatorTest::setAndApply(shaper, 8, 1.0f);
    // "x2" alone keeps the output; the next "Input" folds.
    ModulatorTest::setAndApply(shaper, 11, 1.0f);
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.3f);
    struct Case
    {
        float input, output;
    };
    for (const Case& c : {Case{0.25f, 0.5f}, Case{0.75f, 0.5f}, Case{0.5f, 1.0f}, Case{1.0f, 0.0f}})
    {
        ModulatorTest::setAndApply(shaper, 10, c.input);
        EXPECT_FLOAT_EQ(v->getOutput(0), c.output) << c.input;
    }

    EXPECT_EQ(shaper->getParameterDisplay(11, 0.5f), "OFF");
    EXPECT_EQ(shaper->getParameterDisplay(11, 0.51f), "ON");
    EXPECT_EQ(shaper->getParameterDisplay(10, 0.5f), "50 %");
    ModulatorTest::applySettings(shaper, R"({"dt": true})");
    EXPECT_EQ(shaper->getParameterDisplay(10, 0.5f), "");
    picojson::value written;
    shaper->settings->writeToJson(written);
    EXPECT_EQ(written.serialize(), R"({"dt":true,"max":127,"min":0})");
}

/** A layer that plays notes and passes raw MIDI to its modulators. */
struct Pressure : ::testing::Test
{
    Pressure()
    {
        LayerTest::registerLayerTestModules();
        layer->addOscillator("@Tone", "");
        events.events.reserve(16);
    }
    void play(std::initializer_list<std::array<std::uint8_t, 3>> messages)
    {
        events.clear();
        for (const auto& m : messages)
            events.add(0, m[0], m[1], m[2]);
        rig.setup.instrument->processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 64);
    }
    /** The output of the pressure voice on the note; -1 when none plays it. */
    float outputOf(std::uint8_t note)
    {
        for (std::int32_t i = 0; i < pressure->getNumActiveVoices(); ++i)
            if (auto* v = ModulatorTest::activeVoice<ReruPolyPressure::Voice>(pressure, i))
                if (v->note == note) return v->getOutput(0);
        return -1.0f;
    }

    ModulatorTest::ModulatorRig rig;
    Reru::ReruLayer* layer = rig.layer;
    ReruPolyPressure* pressure = rig.add<ReruPolyPressure>("nPAft");
    AudioPathTest::EventList events;
    AudioPathTest::Stereo audio{64};
};

TEST_F(Pressure, EachVoiceFollowsItsOwnNote)
{
    ASSERT_NE(pressure, nullptr);
    EXPECT_TRUE(pressure->receivesMidi);
    play({{0x90, 60, 100}, {0x90, 62, 100}});
    ASSERT_EQ(outputOf(60), 0.0f);
    ASSERT_EQ(outputOf(62), 0.0f);
    play({{0xA0, 60, 127}});
    EXPECT_EQ(outputOf(60), 1.0f);
    EXPECT_EQ(outputOf(62), 0.0f);
    play({{0xA1, 62, 127}}); // channel 1 does not reach a channel-0 voice
    EXPECT_EQ(outputOf(62), 0.0f);
    play({{0xD0, 64, 0}}); // channel pressure needs mono mode
    EXPECT_EQ(outputOf(62), 0.0f);

    ModulatorTest::applySettings(pressure, R"({"min": 0, "max": 127, "mMono": true})");
    EXPECT_TRUE(pressure->pressureSettings.mono);
    play({{0xD3, 64, 0}});
    EXPECT_FLOAT_EQ(outputOf(60), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(outputOf(62), 64.0f / 127.0f);

    // A new note starts from pressure 0.
    play({{0xA0, 60, 100}, {0x80, 60, 0}});
    play({{0x90, 65, 100}});
    EXPECT_EQ(outputOf(65), 0.0f);

    // "min" 64: pressures up to 64 give "Min".
    ModulatorTest::applySettings(pressure, R"({"min": 64})");
    EXPECT_FALSE(pressure->pressureSettings.mono);
    play({{0xA0, 65, 64}});
    EXPECT_EQ(outputOf(65), 0.0f);
    play({{0xA0, 65, 127}});
    EXPECT_EQ(outputOf(65), 1.0f);
    // A new "Max" reaching the voice recomputes from the held pressure.
    ModulatorTest::setAndApply(pressure, 8, 0.5f);
    EXPECT_EQ(outputOf(65), 0.5f);
}
} // namespace
