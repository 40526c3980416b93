// plume-sanitize: address
#include "tests/engine/EngineFixture.h"

#include "content/TempoSyncDivisionsManager.h"
#include "engine/modules/OscSettings.h"
#include "engine/modules/ReruOsc.h"
#include "framework/state/JsonText.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/MainTimer.h"
#include "framework/threads/ThreadCalls.h"
#include "framework/threads/UiThread.h"
#include "tests/support/ParsedJson.h"

#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineTest;

namespace
{
using TestSupport::parsedJson;
std::vector<float> parametersOf(Reru::ReruPlugin& module)
{
    std::vector<float> values;
    for (std::int32_t i = 0; i < module.getNumParameters(); ++i)
        values.push_back(module.getParameter(i));
    return values;
}

/** A module with two preset-parameter sets: a good one and one whose text does not parse. */
class PresetModule : public TestEffect
{
public:
    using TestEffect::TestEffect;
    std::int32_t getNumPresetParameters() override { return 2; }
    std::string getPresetParametersName(std::int32_t index) override
    {
        return index == 0 ? "Bright" : "Broken";
    }
    std::string getPresetParameters(std::int32_t index) override
    {
        // The good set has five values, one fewer than the six-parameter module that the test
        // builds. The other text ends inside its array, so it does not parse.
        return index == 0 ? R"({"parameters":[1,0,0,0.25,0.75]})" : "{\"parameters\":[";
    }
    // Counts the calls, because the hook runs after a failed set too.
    void presetParametersApplied() override { ++hooks; }
    int hooks = 0;
};

/** The queues and timer of a shell, so that modules can post to the message thread. */
struct TestShellQueues
{
    // Declaration order matters: the timer is built from the clock and the event queue from the
    // timer, and destruction runs the other way round.
    TestSupport::ManualClock clock;
    Vuvazi::UiCallsQueue uiCalls;
    Vuvazi::AudioCallsQueue audioCalls;
    Vuvazi::MainTimer timer{100, clock.source()};
    Vuvazi::GlobalEventsQueue globalEvents{&timer, 64};

    // Hands out pointers into this struct, so whoever receives them must let go of them before it
    // is destroyed.
    Vuvazi::ThreadCalls calls() { return {&uiCalls, &audioCalls, &timer, &globalEvents}; }
};

// Builds modules against an engine whose project settings override gainBoost and pitchMax for
// "@Sampler". Oscillators come from the factory as raw pointers and are collected in owned.
class ReruPluginStateTest : public ::testing::Test
{
protected:
    ReruPluginStateTest() : engine(R"({"overrideSettings":{"@Sampler":{"gainBoost":6.0,"pitchMax":24}}})") {}

    EngineSetup engine;

    BaseModulePtr module(const std::string& uid = "m")
    {
        return makeBaseModule(engine.instrument.get(), uid, 1);
    }
    // Returns a started oscillator that the fixture destroys, so a test can ask for several and
    // must not destroy them itself.
    TestOsc* oscillator()
    {
        auto* osc =
            static_cast<TestOsc*>(::getOscFactory().createPlugin("@Sampler", engine.instrument.get(), ""));
        osc->start();
        owned.push_back(osc);
        return osc;
    }
    // The body runs before the members are destroyed, so the modules go while engine.instrument
    // still exists.
    ~ReruPluginStateTest() override
    {
        for (Reru::ReruPlugin* m : owned)
            m->destroy();
    }

    std::vector<Reru::ReruPlugin*> owned;
};
} // namespace

TEST_F(ReruPluginStateTest, OlderParameterArraysAreFixedUpOnlyForKnownBaseCounts)
{
    // Six parameters: the three base ones and three of the module. Every value starts at 0.9 so
    // that a reset to the default (0) shows.
    struct Case
    {
        const char* name;
        const char* state;
        std::vector<float> expected;
    };
    // ncpp says how many base parameters the array was written with. With 2 of today's 3, one slot
    // is inserted at index 2, so 0.5 and 0.7 move to indices 3 and 4; with 0, three slots go in
    // front. A count that is negative, larger than 3 or not an integer shifts nothing. Missing
    // entries and "-" take the default, while "x" and null keep the 0.9 written before.
    const Case cases[] = {
        {"two base parameters", R"({"ncpp":2,"parameters":[1,0,0.5,0.7]})", {1, 0, 0, 0.5f, 0.7f, 0}},
        {"no base parameters", R"({"ncpp":0,"parameters":[0.5,0.7]})", {1, 0, 0, 0.5f, 0.7f, 0}},
        {"today's count", R"({"ncpp":3,"parameters":[1,0,0.5,0.7]})", {1, 0, 0.5f, 0.7f, 0, 0}},
        {"negative count", R"({"ncpp":-1,"parameters":[1,0,0.5,0.7]})", {1, 0, 0.5f, 0.7f, 0, 0}},
        {"huge negative count",
         R"({"ncpp":-9000000000,"parameters":[1,0,0.5,0.7]})",
         {1, 0, 0.5f, 0.7f, 0, 0}},
        {"more than today", R"({"ncpp":5,"parameters":[1,0,0.5,0.7]})", {1, 0, 0.5f, 0.7f, 0, 0}},
        {"count as a float", R"({"ncpp":2.0,"parameters":[1,0,0.5,0.7]})", {1, 0, 0.5f, 0.7f, 0, 0}},
        {"count as a text", R"({"ncpp":"2","parameters":[1,0,0.5,0.7]})", {1, 0, 0.5f, 0.7f, 0, 0}},
        {"short array", R"({"parameters":[1,1]})", {1, 1, 0, 0, 0, 0}},
        {"empty array", R"({"parameters":[]})", {1, 0, 0, 0, 0, 0}},
        {"kept and reset entries", R"({"parameters":[1,"x",null,"-",0.3]})", {1, 0.9f, 0.9f, 0, 0.3f, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new module per row keeps values from carrying over; the previous one is gone by then
        // and has freed the uid "m".
        BaseModulePtr m = module();
        // Starts at 1 because parameter 0 is the bypass, which snaps to 0 or 1 and cannot hold
        // 0.9.
        for (std::int32_t i = 1; i < 6; ++i)
            m->setParameter(i, 0.9f);
        picojson::value state = parsedJson(c.state);
        ASSERT_TRUE(m->setProgramState(state, true));
        EXPECT_EQ(parametersOf(*m), c.expected);
    }
}

TEST_F(ReruPluginStateTest, OscillatorStatesFixBothTheBaseAndTheOscillatorCounts)
{
    TestOsc* osc = oscillator(); // 4 parameters in the test type: the fix-up works on the array
    picojson::value state = parsedJson(R"({"ncpp":2,"ncop":6,"parameters":[1,0,1,2,3,4,5,6,7,8]})");
    ASSERT_TRUE(osc->needsParameterArrayFix(state));
    // A copy: the fix-up edits values, and state still carries the counts it reads.
    picojson::array values = state.get("parameters").get<picojson::array>();
    // Today's eight oscillator parameters follow the three base ones. The stored six, 1 to 6, move
    // up by one to start at index 3, two slots are added behind them, and 7 and 8, the module's
    // own, end up at indices 11 and 12.
    osc->fixParameterArray(values, state);
    // "-" for the missing base parameter at 2, then two more after the six stored oscillator ones.
    const std::string expected = R"([1,0,"-",1,2,3,4,5,6,"-","-",7,8])";
    EXPECT_EQ(Vuvazi::toJsonText(picojson::value(values)), expected);

    struct Case
    {
        const char* state;
        bool needsFix;
    };
    // One outdated count is enough to need the fix, and an absent count is taken as current.
    const Case cases[] = {{R"({"ncop":8})", false},         {R"({"ncop":6})", true},
                          {R"({"ncpp":2})", true},          {R"({"ncpp":3,"ncop":8})", false},
                          {R"({"ncpp":2,"ncop":8})", true}, {R"({})", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(osc->needsParameterArrayFix(parsedJson(c.state)), c.needsFix);
    }
}

TEST_F(ReruPluginStateTest, AProgramReadKeepsTheBypassAndAFullReadTakesTheStoredOne)
{
    BaseModulePtr m = module();
    m->setParameter(0, 0.0f);
    ASSERT_TRUE(m->isBypassed());

    picojson::value program = parsedJson(R"({"parameters":[1,0,0,0.5]})");
    // With false the stored 1 for parameter 0 is passed over and the module stays bypassed, though
    // parameter 3 from the same array is taken.
    ASSERT_TRUE(m->setProgramState(program, false));
    EXPECT_TRUE(m->isBypassed());
    EXPECT_EQ(m->getParameter(0), 0.0f);
    EXPECT_EQ(m->getParameter(3), 0.5f);

    picojson::value state = parsedJson(R"({"uid":"m","parameters":[1,0,0,0.25]})");
    ASSERT_TRUE(m->readState(state));
    EXPECT_FALSE(m->isBypassed());
    EXPECT_EQ(m->getParameter(3), 0.25f);
}

TEST_F(ReruPluginStateTest, OscillatorSettingsAreStoredAndTheProjectOverridesWinMemberByMember)
{
    struct Case
    {
        const char* name;
        const char* program;
        std::int64_t transposeMin;
        std::int64_t pitchMax;
        float gainBoost;
        float maxPortaTime;
    };
    // The members merge one at a time. In the first row the overrides replace the stored pitchMax
    // 48 with 24 and gainBoost 0 with 6, while transposeMin -24 and maxPortaTime 100 have no
    // override and stay. The other two rows store no usable settings, so these two members fall
    // back to -12 and 400.
    const Case cases[] = {
        {"stored and overridden",
         R"({"pluginSettings":{"transposeMin":-24,"pitchMax":48,"gainBoost":0,"maxPortaTime":100}})", -24, 24,
         6.0f, 100.0f},
        {"overrides alone", R"({})", -12, 24, 6.0f, 400.0f},
        {"settings of the wrong kind", R"({"pluginSettings":[1,2]})", -12, 24, 6.0f, 400.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestOsc* osc = oscillator();
        picojson::value program = parsedJson(c.program);
        ASSERT_TRUE(osc->setProgramState(program, true));
        const Reru::ReruOsc::OscSettings& s = osc->getOscSettings();
        EXPECT_EQ(s.transposeMin, c.transposeMin);
        EXPECT_EQ(s.pitchMax, c.pitchMax);
        EXPECT_EQ(s.gainBoost, c.gainBoost);
        EXPECT_EQ(s.maxPortaTime, c.maxPortaTime);
    }
}

TEST_F(ReruPluginStateTest, WithoutOverridesTheStoredSettingsComeBackAndAbsentOnesReset)
{
    // A second engine without overrides; the fixture's own would put its values over the stored
    // ones. Modules made for it are not in owned and have to be destroyed here, before plain goes
    // out of scope.
    EngineSetup plain;
    auto* osc =
        static_cast<TestOsc*>(::getOscFactory().createPlugin("@Sampler", plain.instrument.get(), "o"));
    osc->start();
    osc->getOscSettings().transposeMax = 36;
    osc->getOscSettings().quantizePitch = true;

    picojson::value state{picojson::object()};
    osc->writeState(state);
    const picojson::value& written = state.get("pluginSettings");
    ASSERT_TRUE(written.is<picojson::object>());
    EXPECT_EQ(written.get("transposeMax").get<std::int64_t>(), 36);

    auto* copy =
        static_cast<TestOsc*>(::getOscFactory().createPlugin("@Sampler", plain.instrument.get(), "c"));
    copy->start();
    ASSERT_TRUE(copy->readState(state));
    EXPECT_EQ(copy->getOscSettings().transposeMax, 36);
    EXPECT_TRUE(copy->getOscSettings().quantizePitch);

    // With no pluginSettings in the program, the settings go back to their defaults, 12 and false,
    // and do not keep the 36 and true read just before.
    picojson::value bare = parsedJson(R"({"parameters":[]})");
    ASSERT_TRUE(copy->setProgramState(bare, true));
    EXPECT_EQ(copy->getOscSettings().transposeMax, 12);
    EXPECT_FALSE(copy->getOscSettings().quantizePitch);
    osc->destroy();
    copy->destroy();
}

TEST_F(ReruPluginStateTest, AFullStateWrittenAndReadBackIsTheSameText)
{
    BaseModulePtr m = module("source");
    m->setParameter(3, 0.125f);
    m->stash = "kept for scripts";
    m->setCollapsed(true);
    m->setName("Program");
    m->setInstanceName("Instance");
    m->getTempoSyncDivisions(true, {});

    picojson::value state{picojson::object()};
    m->writeState(state);
    const std::string text = Vuvazi::toJsonText(state);
    for (const char* key : {"uid", "isSealed", "processingLevel", "timeDivManager", "stash", "parameters"})
        EXPECT_TRUE(state.contains(key)) << key;
    // self belongs to the program form of the state. The others stay out because there is nothing
    // to store: the panel version is 0, no preset set is selected and the base module has no
    // oscillator settings.
    for (const char* key : {"self", "panelVersion", "currentPresetParameters", "pluginSettings"})
        EXPECT_FALSE(state.contains(key)) << key;

    m.reset(); // frees the uid
    BaseModulePtr copy = module("other");
    picojson::value read = parsedJson(text);
    ASSERT_TRUE(copy->readState(read));
    EXPECT_EQ(copy->getUid(), "source");
    picojson::value again{picojson::object()};
    // Reading took over the uid "source", so a second write can match the first letter for letter.
    // Comparing the text also covers members that have no check of their own here.
    copy->writeState(again);
    EXPECT_EQ(Vuvazi::toJsonText(again), text);
}

// A state without a text uid is refused, yet its processing level and sealed flag are applied; the
// parameters are not. Level 258 is 0x102, and its low byte gives 2. A member of the wrong kind
// counts as absent: the text "0" leaves the default level 1, and the number 1 does not seal the
// module.
TEST_F(ReruPluginStateTest, MalformedStatesFallBackWithoutHarm)
{
    struct Case
    {
        const char* name;
        const char* state;
        bool accepted;
        std::uint8_t level;
        bool sealed;
    };
    // The default processing level of the test type is 1.
    const Case cases[] = {
        {"no uid", R"({"parameters":[1,0,0,1],"processingLevel":0,"isSealed":true})", false, 0, true},
        {"uid of the wrong kind", R"({"uid":7,"processingLevel":2})", false, 2, false},
        {"level of the wrong kind", R"({"uid":"m","processingLevel":"0","isSealed":1})", true, 1, false},
        {"level kept to its low byte", R"({"uid":"m","processingLevel":258})", true, 2, false},
        {"everything of the wrong kind",
         R"({"uid":"m","parameters":"1","stash":3,"currentPresetParameters":1.5,"pluginSettings":7,
             "customFeedbackPlugin":"x","timeDivManager":{},"panelVersion":"9","js":[1]})",
         true, 1, false},
        {"a feedback module of no registered type", R"({"uid":"m","customFeedbackPlugin":{"path":"@None"}})",
         true, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BaseModulePtr m = module();
        m->setParameter(3, 0.9f);
        picojson::value state = parsedJson(c.state);
        EXPECT_EQ(m->readState(state), c.accepted);
        EXPECT_EQ(m->getCurrentProcessingLevel(), c.level);
        EXPECT_EQ(m->isCollapsed(), c.sealed);
        EXPECT_EQ(m->getCustomFeedbackPlugin(), nullptr);
        EXPECT_FALSE(m->loadingState);
        if (!c.accepted)
        {
            EXPECT_EQ(m->getParameter(3), 0.9f);
        }
    }

    // Not an object at all.
    BaseModulePtr m = module();
    picojson::value array = parsedJson("[1,2,3]");
    EXPECT_FALSE(m->setProgramState(array, true));
    EXPECT_FALSE(m->readState(array));
}

TEST_F(ReruPluginStateTest, AHugeParameterArrayFillsOnlyTheModulesParameters)
{
    std::string text = R"({"uid":"m","parameters":[)";
    for (int i = 0; i < 100000; ++i)
        text += i == 0 ? "1" : ",0.5";
    text += "]}";
    BaseModulePtr m = module();
    picojson::value state = parsedJson(text);
    ASSERT_TRUE(m->readState(state));
    EXPECT_EQ(m->getParameter(5), 0.5f);
    // The extra entries may not grow the value storage past the plugin limit, however long the
    // array is.
    EXPECT_LE(m->getNumParameterValues(), static_cast<std::size_t>(Vuvazi::InternalPlugin::maxParameters));
}

TEST_F(ReruPluginStateTest, AFeedbackModuleIsRecreatedFromItsStoredState)
{
    auto* owner = static_cast<TestEffect*>(engine.instrument->addEffect("@Child", "owner"));
    ASSERT_NE(owner->createChildModule("@Gain", ""), nullptr);
    Reru::ReruPlugin* feedback = owner->getCustomFeedbackPlugin();
    feedback->setParameter(3, 0.375f);
    const std::string feedbackUid = feedback->getUid();

    picojson::value state{picojson::object()};
    owner->writeState(state);
    ASSERT_TRUE(state.get("customFeedbackPlugin").is<picojson::object>());
    EXPECT_EQ(state.get("customFeedbackPlugin").get("uid").get<std::string>(), feedbackUid);

    owner->setCustomFeedbackPlugin(nullptr); // frees the feedback module's uid
    ASSERT_TRUE(owner->readState(state));
    Reru::ReruPlugin* restored = owner->getCustomFeedbackPlugin();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getUid(), feedbackUid);
    EXPECT_EQ(restored->getParameter(3), 0.375f);
    EXPECT_EQ(restored->getMasterPlugin(), owner);

    // No customFeedbackPlugin member means none: a full read removes the module that is there
    // instead of keeping it.
    picojson::value without = parsedJson(R"({"uid":"owner"})");
    ASSERT_TRUE(owner->readState(without));
    EXPECT_EQ(owner->getCustomFeedbackPlugin(), nullptr);
}

TEST_F(ReruPluginStateTest, FeedbackModulesNestedWithoutEndAreReadOnlyToABoundedDepth)
{
    std::string inner = R"({"path":"@Child","uid":"leaf"})";
    // Wraps from the inside out: f0 encloses the leaf and f199 ends up outermost, which makes 201
    // modules below the owner.
    for (int i = 0; i < 200; ++i)
        inner =
            R"({"path":"@Child","uid":"f)" + std::to_string(i) + R"(","customFeedbackPlugin":)" + inner + "}";
    picojson::value state = parsedJson(R"({"uid":"owner","customFeedbackPlugin":)" + inner + "}");
    auto* owner = static_cast<TestEffect*>(engine.instrument->addEffect("@Child", "owner"));
    ASSERT_TRUE(owner->readState(state));
    int depth = 0;
    for (Reru::ReruPlugin* m = owner->getCustomFeedbackPlugin(); m != nullptr;
         m = m->getCustomFeedbackPlugin())
        ++depth;
    // The read still succeeds and drops the deeper levels. The bounds leave the exact limit open:
    // some nesting must survive, but not all of it.
    EXPECT_GE(depth, 1);
    EXPECT_LT(depth, 200);
}

TEST_F(ReruPluginStateTest, ANewerPanelVersionWarnsOncePerReadAndVersionZeroIsNotWritten)
{
    std::vector<std::string> warnings;
    engine.hub.panelUpdateRequired.connect([&](const std::string& name) { warnings.push_back(name); });
    BaseModulePtr m = module();
    picojson::object program;
    m->getProgramState(program, false);
    EXPECT_EQ(program.count("panelVersion"), 0u);
    EXPECT_EQ(program.at("self").get<std::string>(), "m");

    // The two reads with version 2 warn once each, even though the name was already reported, and
    // version 0 in between does not. The handler gets the plugin name "Base", not the uid.
    for (const char* text : {R"({"panelVersion":2})", R"({"panelVersion":0})", R"({"panelVersion":2})"})
    {
        picojson::value state = parsedJson(text);
        m->setProgramState(state, false);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"Base", "Base"}));
}

TEST_F(ReruPluginStateTest, ScriptTextRunsOnlyForStatesFromInstalledContent)
{
    Vuvazi::setUiThread();
    TestShellQueues shell;
    engine.instrument->setThreadCalls(shell.calls());
    std::vector<std::string> evaluated;
    engine.hub.evaluateScript.connect([&](std::string& text) { evaluated.push_back(text); });

    struct Case
    {
        const char* name;
        Reru::StateOrigin origin;
        const char* state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"host chunk", Reru::StateOrigin::outside, R"({"uid":"m","js":"evil();"})", {}},
        {"installed content",
         Reru::StateOrigin::installedContent,
         R"({"uid":"m","js":"setUp();"})",
         {"setUp();"}},
        {"empty script", Reru::StateOrigin::installedContent, R"({"uid":"m","js":""})", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        evaluated.clear();
        BaseModulePtr m = module();
        {
            // The origin in force during the read decides. The block ends it before dispatch(), so
            // the decision must already have been taken by then.
            Reru::ScopedStateOrigin origin(c.origin);
            picojson::value state = parsedJson(c.state);
            ASSERT_TRUE(m->readState(state));
        }
        EXPECT_TRUE(evaluated.empty()) << "never evaluated inside the read";
        // The read posts the script and the dispatch evaluates it, so script code does not run in
        // the middle of a read.
        shell.globalEvents.getQueue().dispatch();
        EXPECT_EQ(evaluated, c.expected);
    }
    EXPECT_EQ(Reru::currentStateOrigin(), Reru::StateOrigin::outside);
    // shell is destroyed at the end of this test while the instrument lives on in the fixture, so
    // its pointers are taken back here.
    engine.instrument->setThreadCalls({});
}

TEST_F(ReruPluginStateTest, PresetParameterSetsApplyOnlyWhenTheyParse)
{
    static const Reru::ReruPluginInfo info{"@Presets", "Presets", "", bothLevels, 0, 1.0f};
    auto* m = new PresetModule(engine.instrument.get(), "p", info, 6);
    m->start();
    m->setParameter(3, 0.5f);

    // The text of set 1 does not parse: the selection stays at -1 and parameter 3 keeps 0.5, yet
    // presetParametersApplied() still runs.
    m->setPresetParameters(1);
    EXPECT_EQ(m->currentPresetParameters, -1);
    EXPECT_EQ(m->getParameter(3), 0.5f);
    EXPECT_EQ(m->hooks, 1);

    // Set 0 writes 0.25 and 0.75 to parameters 3 and 4; parameter 5 is past its end and holds the
    // default. The module also takes the name of the set.
    m->setPresetParameters(0);
    EXPECT_EQ(m->currentPresetParameters, 0);
    EXPECT_EQ(m->getParameter(3), 0.25f);
    EXPECT_EQ(m->getParameter(4), 0.75f);
    EXPECT_EQ(m->getParameter(5), 0.0f);
    EXPECT_EQ(m->getName(), "Bright");
    EXPECT_EQ(m->hooks, 2);

    picojson::object program;
    m->getProgramState(program, false);
    EXPECT_EQ(program.at("currentPresetParameters").get<std::int64_t>(), 0);
    m->destroy();
}

TEST_F(ReruPluginStateTest, UidsOfACopiedStateGetOneFreshPrefixPerDuplicate)
{
    BaseModulePtr copy = module("copy");
    const std::string source = R"({"self":"orig","uid":"orig","mainEnv":"orig",
        "inner":[{"uid":"X","mainEnv":"X"},{"uid":"_7_Y"},{"uid":"_odd"},{"uid":"_-3_Z"},{"uid":"_12"}]})";
    // Asking for the number uses it up, so the next call to updateUids() takes before + 1.
    const std::int64_t before = Reru::nextDuplicateNumber(engine.instrument.get());

    picojson::value first = parsedJson(source);
    // A uid equal to self becomes the module's own uid. Others get the new prefix: with before at
    // 4, "X" turns into "_5_X" and "_7_Y" into "_5_Y", the old prefix being replaced and not
    // stacked. "_odd" and "_12" start with an underscore but lack a number closed by a second one,
    // so they stay. uid and mainEnv are rewritten alike, which keeps equal values equal.
    copy->updateUids(first, "");
    const std::string p1 = "_" + std::to_string(before + 1) + "_";
    EXPECT_EQ(first.get("self").get<std::string>(), "orig"); // only "uid" and "mainEnv" are rewritten
    EXPECT_EQ(first.get("uid").get<std::string>(), "copy");
    EXPECT_EQ(first.get("mainEnv").get<std::string>(), "copy");
    const picojson::array& inner = first.get("inner").get<picojson::array>();
    EXPECT_EQ(inner[0].get("uid").get<std::string>(), p1 + "X");
    EXPECT_EQ(inner[0].get("mainEnv").get<std::string>(), p1 + "X");
    EXPECT_EQ(inner[1].get("uid").get<std::string>(), p1 + "Y");
    EXPECT_EQ(inner[2].get("uid").get<std::string>(), "_odd");
    EXPECT_EQ(inner[3].get("uid").get<std::string>(), p1 + "Z");
    EXPECT_EQ(inner[4].get("uid").get<std::string>(), "_12");

    picojson::value second = parsedJson(source);
    copy->updateUids(second, "");
    EXPECT_EQ(second.get("inner").get<picojson::array>()[0].get("uid").get<std::string>(),
              "_" + std::to_string(before + 2) + "_X");

    struct Case
    {
        const char* uid;
        const char* prefix;
        const char* expected;
    };
    // A prefix given by the caller is used as it is. An old number need not fit an integer to be
    // recognised and replaced, as the row with the long one shows.
    const Case cases[] = {{"_7_X", "_8_", "_8_X"},
                          {"X", "_8_", "_8_X"},
                          {"_99999999999999999999_X", "_8_", "_8_X"},
                          {"", "_8_", "_8_"},
                          {"_", "_8_", "_"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uid);
        picojson::value state(
            picojson::object{{"list", picojson::value(picojson::array{picojson::value(
                                          picojson::object{{"uid", picojson::value(c.uid)}})})}});
        copy->updateUids(state, c.prefix);
        EXPECT_EQ(state.get("list").get<picojson::array>()[0].get("uid").get<std::string>(), c.expected);
    }
}
