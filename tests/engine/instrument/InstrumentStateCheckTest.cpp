// plume-sanitize: address
#include "engine/instrument/InstrumentStateCheck.h"

#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/UiThread.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/AlertRecorder.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace EngineTest;

namespace
{
/** A small instrument that sounds: one layer whose oscillator plays, one modulator. */
const char* const soundingState = R"({"path": "@ReruInstrument", "uid": "Kit", "programName": "Kit",
    "layers": [{"path": "@ReruLayer", "uid": "drums",
                 "oscs": [{"path": "@Sampler", "uid": "sampler", "pluginSettings": {"multisample": "Kit.velmm"}}]}],
    "mods": [{"path": "@Lfo", "uid": "lfo", "pluginSettings": {"rate": 2}}]})";

// Builds an instrument state with count layers that all carry the same uid. The extra text is
// pasted inside each layer object straight after the uid, so it must begin with a comma; a count
// of 0 gives an empty list.
std::string layers(int count, const std::string& uid, const std::string& extra = {})
{
    std::string text = R"({"path": "@ReruInstrument", "uid": "Big", "programName": "Big", "layers": [)";
    for (int i = 0; i < count; ++i)
        text +=
            std::string(i == 0 ? "" : ",") + R"({"path": "@ReruLayer", "uid": ")" + uid + "\"" + extra + "}";
    return text + "]}";
}

// Puts depth empty lists inside one another under "stash"; nested(2), for example, holds [[]]. The
// text stays well-formed JSON at any depth, so a refusal comes from the nesting and not from the
// syntax.
std::string nested(int depth)
{
    return R"({"path": "@ReruInstrument", "uid": "Deep", "stash": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

/** Modulators refuse an entry whose settings carry "refuse". */
bool refuseMarkedModulator(const picojson::value& entry, std::string& reason)
{
    // The entry must already be an object here, because picojson's get does not convert a value of
    // another type.
    const auto& object = entry.get<picojson::object>();
    const auto settings = object.find("pluginSettings");
    // Missing settings, or settings that are not an object, pass this check; the reason is written
    // only on the path that returns false.
    if (settings == object.end() || !settings->second.is<picojson::object>()) return true;
    if (settings->second.get<picojson::object>().count("refuse") == 0) return true;
    reason = "the modulator refuses it";
    return false;
}

class InstrumentStateCheckTest : public ::testing::Test
{
protected:
    // The entry check is registered before the first load, and the sounding state passes it
    // because its modulator has only a "rate" setting. The text saved here is what the tests
    // compare with after a refusal, and clearing the alerts lets each test count from zero.
    void SetUp() override
    {
        Vuvazi::setUiThread();
        Reru::registerModuleEntryCheck("@Lfo", &refuseMarkedModulator);
        ASSERT_TRUE(engine.instrument->setState(soundingState));
        before = engine.instrument->getState(false);
        alerts.clear();
    }
    // The check is registered through a free function and not held by the fixture, so destroying
    // the fixture would not withdraw it.
    void TearDown() override { Reru::registerModuleEntryCheck("@Lfo", nullptr); }

    // Declared before the engine, so it is constructed first and destroyed after it; the recorder
    // exists for the engine's whole lifetime.
    TestSupport::AlertRecorder alerts;
    EngineSetup engine;
    std::string before;
};

// All cases run against one engine in turn. Each refusal must return false, raise exactly one
// alert and leave the saved text equal to the one taken in SetUp, which also gives the next case
// the same starting point.
TEST_F(InstrumentStateCheckTest, AStateItCannotReadIsRefusedOnceWithItsReasonAndTheKitStays)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* reason;
    };
    // Clones count on top of the entry they belong to. Five layers with 256 clones each make 5 *
    // 257 = 1285 layers. In the modules case 300 layers stay under the layer limit, but each holds
    // 256 + 1 sound sources, 77100 in all, which is over 65536. The oversized text is only spaces,
    // so its expected reason also shows that the size is judged before the JSON is parsed.
    const Case cases[] = {
        {"not JSON", R"({"path": "@ReruInstrument", "layers": [)", "is not valid JSON"},
        {"nested a thousand deep", nested(1000), "nested too deeply"},
        {"a list", "[1,2,3]", "is not a JSON object"},
        {"null", "null", "is not a JSON object"},
        {"a string", R"("@ReruInstrument")", "is not a JSON object"},
        {"another type", R"({"path": "@ReruLayer", "uid": "x"})", "is not an instrument state"},
        {"layers not a list", R"({"path": "@ReruInstrument", "uid": "x", "layers": 5})",
         "\"layers\" is not a list"},
        {"effects neither object nor list", R"({"path": "@ReruInstrument", "uid": "x", "fxs": "none"})",
         "\"fxs\" is not an effect rack"},
        {"effect list not a list", R"({"path": "@ReruInstrument", "uid": "x", "fxs": {"a": {}}})",
         "\"fxs\" is not an effect rack"},
        {"settings not an object",
         R"({"path": "@ReruInstrument", "uid": "x", "layers": [{"path": "@ReruLayer", "uid": "l",
             "oscs": [{"path": "@Sampler", "uid": "s", "pluginSettings": 3}]}]})",
         "\"layers\" entry 1: \"oscs\" entry 1: \"pluginSettings\" is not an object"},
        {"a layer's rack not a list",
         R"({"path": "@ReruInstrument", "uid": "x", "layers": [{"path": "@ReruLayer", "uid": "l", "mods": {}}]})",
         "\"mods\" is not a list"},
        {"refused by its module type",
         R"({"path": "@ReruInstrument", "uid": "x", "mods": [{"path": "@Lfo", "uid": "m", "pluginSettings": {"refuse": 1}}]})",
         "the modulator refuses it"},
        {"too many layers", layers(1025, "L"), "1025 layers"},
        {"too many layers by clones", layers(5, "L", R"(, "numClones": 256)"), "1285 layers"},
        {"five thousand layers sharing a uid", layers(5000, "L"), "5000 layers"},
        {"too many modules",
         layers(300, "L",
                R"(, "oscs": [)" + std::string(R"({"path": "@Sampler", "numClones": 255},)") +
                    R"({"path": "@Sampler"}])"),
         "more than 65536 modules"},
        {"text over the size limit", std::string(Reru::InstrumentStateLimits::maxTextBytes + 1, ' '),
         "over 64 MB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        alerts.clear();
        EXPECT_FALSE(engine.instrument->setState(c.text));
        // This has to be an ASSERT, since the next line takes the front of the list, which is
        // undefined when the list is empty.
        ASSERT_EQ(alerts.count(), 1u);
        const std::string said = alerts.alerts().front().text;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(said.rfind("The saved state was not loaded: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(engine.instrument->getState(false), before);
    }
}

TEST_F(InstrumentStateCheckTest, ManyLayersSharingAUidLoadWithTheirUidsMadeUnique)
{
    ASSERT_TRUE(engine.instrument->setState(layers(500, "L")));
    EXPECT_EQ(alerts.count(), 0u);
    ASSERT_EQ(engine.instrument->layers.size(), 500u);
    std::string uid = "L";
    // The name grows by one underscore per step, so layer 0 is expected as "L", layer 1 as "L_"
    // and layer 499 as "L" with 499 underscores. The loop leaves uid with 500 underscores, one
    // more than any layer should have, and the lookup after it must find nothing.
    for (std::size_t i = 0; i < 500; ++i, uid += "_")
        ASSERT_NE(engine.instrument->findModule(uid), nullptr) << i;
    EXPECT_EQ(engine.instrument->findModule(uid), nullptr);
}

// The limit is 1024 layers inclusive. The refused load of 1025 must leave the 1024 layers in
// place, so the comparison is with the text saved after the first load, not with the fixture's.
// The time bound covers both loads and both saves.
TEST_F(InstrumentStateCheckTest, ALayerCountAtTheLimitLoadsAndOneMoreIsRefused)
{
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine.instrument->setState(layers(1024, "L")));
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_EQ(engine.instrument->layers.size(), 1024u);
    const std::string full = engine.instrument->getState(false);
    EXPECT_FALSE(engine.instrument->setState(layers(1025, "L")));
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_NE(alerts.alerts().front().text.find("1025 layers"), std::string::npos);
    EXPECT_EQ(engine.instrument->getState(false), full);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

/** A one-line state of megabytes that is not JSON is refused with a message that quotes a few
    hundred bytes of it, not the line. */
TEST_F(InstrumentStateCheckTest, ARefusalQuotesAFewHundredBytesOfAHugeLine)
{
    // The string holds 8388608 letters, well under the 64 MB limit, so the text reaches the
    // parser. The bare word after the closing quote, where a comma or brace is due, makes it
    // invalid only at the far end of the line.
    const std::string line =
        R"({"path": "@ReruInstrument", "stash": ")" + std::string(8u << 20, 'q') + "\" junk";
    EXPECT_FALSE(engine.instrument->setState(line));
    ASSERT_EQ(alerts.count(), 1u);
    const std::string said = alerts.alerts().front().text;
    EXPECT_LT(said.size(), 1000u) << said.substr(0, 200);
    EXPECT_NE(said.find("The saved state was not loaded"), std::string::npos);
    EXPECT_EQ(engine.instrument->getState(false), before);
}

/** Values a state holds outside what they may be are held to their ranges: the state loads,
    says so once naming the first member, renders finite audio, and saves what it holds whole, in
    a form that loads again without a word. */
TEST_F(InstrumentStateCheckTest, ValuesOutsideTheirRangesAreHeldToThemSaidOnceAndSavedWhole)
{
    struct Case
    {
        const char* what;
        // Pasted into the layer object after its uid, so it must be one or more complete members
        // without a trailing comma.
        const char* layerMembers;
        const char* first; // the member the message names first; null for none
    };
    // The numbers sit at the edges of their types: 1e308 is a finite double but far above the
    // largest float, 1e-310 is below the smallest normal double, and the long integers are the
    // largest 64-bit and the smallest 32-bit signed values. Where a case holds several such
    // values, the message is expected to name the first one written; for the upside-down range it
    // names the top.
    const Case cases[] = {
        {"a decibel top far beyond", R"("pluginSettings": {"dbMax": 1e308})", "dbMax"},
        {"an upside-down decibel range", R"("pluginSettings": {"dbMin": 6, "dbMax": -6})", "dbMax"},
        {"dezipper and fade times",
         R"("pluginSettings": {"levelDezipperTimeMs": 1e308, "noEnvFadeoutTimeMs": 9223372036854775807,
            "stealVoiceFadeOutTimeMs": -1, "restoredVoiceFadeinTimeMs": 1e-310})",
         "levelDezipperTimeMs"},
        {"counts at their extremes",
         R"("pluginSettings": {"polyphony": 9223372036854775807, "maxExclusiveZones": -2147483648,
            "autoTriggerNoteNum": 9223372036854775807, "globalPitchShiftRange": -1})",
         "polyphony"},
        {"parameter values", R"("parameters": [1e308, -1, -2147483648, 1e-310, 1000000, 0.5])",
         "parameter value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts from the same valid instrument, so nothing held from the previous case
        // remains. The alerts are cleared afterwards so that only the load under test is counted.
        ASSERT_TRUE(engine.instrument->setState(soundingState));
        alerts.clear();
        const std::string text =
            std::string(R"({"path": "@ReruInstrument", "uid": "Kit", "programName": "Kit",
            "layers": [{"path": "@ReruLayer", "uid": "drums", )") +
            c.layerMembers + "}]}";
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.instrument->setState(text));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // One alert is expected even when several members are out of range, as in the case with
        // four times.
        ASSERT_EQ(alerts.count(), 1u);
        const std::string said = alerts.alerts().front().text;
        EXPECT_EQ(said.rfind("The saved state was loaded, but ", 0), 0u) << said;
        EXPECT_NE(said.find("outside"), std::string::npos) << said;
        if (c.first != nullptr)
        {
            EXPECT_NE(said.find(std::string("\"") + c.first + "\""), std::string::npos) << said;
        }

        // It plays: every sample rendered is a number within full scale.
        std::vector<float> left(256), right(256);
        float* channels[] = {left.data(), right.data()};
        for (int block = 0; block < 4; ++block)
            engine.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, channels, 256);
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE(std::isfinite(left[i]) && std::fabs(left[i]) <= 1.0f && std::isfinite(right[i]) &&
                        std::fabs(right[i]) <= 1.0f)
                << i;

        // The save holds the layer, reads as JSON (a number that is not finite would not), and
        // loads again unchanged.
        const std::string saved = engine.instrument->getState(false);
        picojson::value document;
        // picojson's parse returns its error text, so an empty string means success.
        ASSERT_TRUE(picojson::parse(document, saved).empty()) << saved.substr(0, 200);
        EXPECT_NE(saved.find("\"drums\""), std::string::npos);
        alerts.clear();
        // Loading the saved text without an alert shows that the values were saved already within
        // their ranges, and the equal second save shows that the round trip changes nothing
        // further.
        ASSERT_TRUE(engine.instrument->setState(saved));
        EXPECT_EQ(alerts.count(), 0u) << (alerts.count() > 0 ? alerts.alerts().front().text : std::string());
        EXPECT_EQ(engine.instrument->getState(false), saved);
    }
}

// Calls the check directly on a parsed document, with no engine involved. The suite name differs
// from the fixture's because GoogleTest does not allow TEST and TEST_F to share one suite name.
TEST(InstrumentStateCheck, WhatTheReaderPassesOverIsNotRefused)
{
    // Unknown value types in these places are skipped, not refused: plain numbers and strings
    // among the layers, a path that is not a string, a clone count given as text. An "fxs" object
    // without an "a" member passes, while the refusal test has one whose "a" is not a list. The
    // last entry is the exact limit: one layer plus 1023 clones makes 1024.
    const char* accepted[] = {
        R"({"path": "@ReruInstrument", "tags": "a b", "templateVersion": 7, "stash": 3})",
        R"({"path": "@ReruInstrument", "layers": [5, "x", {"path": 5}, {"uid": "no type"}]})",
        R"({"path": "@ReruInstrument", "fxs": {"b": 1}, "layers": [{"path": "@ReruLayer", "numClones": "many"}]})",
        R"({"path": "@ReruInstrument", "layers": [{"path": "@ReruLayer", "numClones": 1023}]})",
    };
    for (const char* text : accepted)
    {
        SCOPED_TRACE(text);
        picojson::value document;
        ASSERT_TRUE(picojson::parse(document, text).empty());
        std::string reason;
        EXPECT_TRUE(Reru::checkFullInstrumentState(document, reason)) << reason;
    }
}
} // namespace
