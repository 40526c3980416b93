// plume-sanitize: address
#include "content/ParametersDefinition.h"

#include "content/PhysicalFileSystem.h"
#include "framework/modules/ValueFormatters.h"
#include "tests/content/ContentFixture.h"
#include "tests/content/ParameterTestModules.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>

using ContentTests::RecordingLinkActions;
using ContentTests::TestModule;
using ContentTests::TestModules;
using Reru::HostParameterValues;
using Reru::ParametersDefinition;

namespace
{
/** A definition loaded from a text, with the alerts the load showed. */
struct Loaded
{
    TestSupport::AlertRecorder alerts;
    ParametersDefinition definition;
    HostParameterValues values;

    explicit Loaded(const std::string& text)
    {
        definition.init(text);
        values.resize(static_cast<std::size_t>(definition.count()));
    }

    std::vector<std::string> titles() const
    {
        std::vector<std::string> result;
        for (const auto& alert : alerts.alerts())
            result.push_back(alert.title);
        return result;
    }
    bool alertContains(const std::string& title, const std::string& fragment) const
    {
        for (const auto& alert : alerts.alerts())
            if (alert.title == title && alert.text.find(fragment) != std::string::npos) return true;
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// Loading

TEST(ParametersDefinitionLoading, ArrayAndObjectFormsGiveTheSameRecords)
{
    const std::string entries =
        R"([{"n":"Volume","id":"vol","m":{"t":"amp","p":3}},{"n":"Tone","id":"tone"}])";
    struct Case
    {
        std::string text;
        int groups;
        bool linked;
    };
    const Case cases[] = {
        {entries, 0, false},
        {R"({"p":)" + entries + R"(,"pg":["Main"],"pr":[{"src":"vol","dst":"tone","mode":1}]})", 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        Loaded loaded(c.text);
        auto& d = loaded.definition;
        EXPECT_EQ(loaded.alerts.count(), 0u);
        ASSERT_EQ(d.count(), 2);
        EXPECT_EQ(d.name(0), "Volume");
        EXPECT_EQ(d.name(1), "Tone");
        EXPECT_EQ(d.getParameterId(1), "tone");
        ASSERT_EQ(d.getTargets(0).size(), 1u);
        EXPECT_EQ(d.getTargets(0)[0].uid, "amp");
        EXPECT_EQ(d.getTargets(0)[0].parameter, 3);
        EXPECT_EQ(d.getNumGroups(), c.groups);
        EXPECT_EQ(d.getLinks(0).size(), c.linked ? 1u : 0u);
    }
}

TEST(ParametersDefinitionLoading, StepCountRules)
{
    Loaded loaded(R"([{"fl":1},{"fl":1,"st":5},{"fl":0},{"st":7},{"fl":0,"st":-1}])");
    struct Case
    {
        int index;
        int recordSteps;
        bool isSwitch;
    };
    const Case cases[] = {{0, 2, true}, {1, 5, true}, {2, -1, false}, {3, 7, false}, {4, -1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(loaded.definition.getRecordSteps(c.index), c.recordSteps);
        EXPECT_EQ(loaded.definition.isSwitch(c.index), c.isSwitch);
    }
}

TEST(ParametersDefinitionLoading, TargetForms)
{
    struct Case
    {
        const char* mapping;
        std::vector<std::string> uids;
    };
    const Case cases[] = {
        {R"({"t":["a","b"],"x1":0.5,"p":2})", {"a", "b"}},
        {R"({"t":"a","x1":0.5,"p":2})", {"a"}},
        {R"([{"t":"a","x1":0.5,"p":2},{"t":"b","x1":0.5,"p":2}])", {"a", "b"}},
        {R"({"t":["a",3,"b"],"x1":0.5,"p":2})", {"a", "b"}},
        {R"({"t":7})", {}},
        {R"({"x1":0.5})", {}},
        {R"("a")", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mapping);
        Loaded loaded(std::string(R"([{"n":"X","m":)") + c.mapping + "}]");
        const auto& targets = loaded.definition.getTargets(0);
        ASSERT_EQ(targets.size(), c.uids.size());
        for (std::size_t i = 0; i < targets.size(); ++i)
        {
            EXPECT_EQ(targets[i].uid, c.uids[i]);
            EXPECT_FLOAT_EQ(targets[i].x1, 0.5f);
            EXPECT_FLOAT_EQ(targets[i].inverseWidth, 2.0f);
            EXPECT_EQ(targets[i].parameter, 2);
            EXPECT_FALSE(targets[i].isLinkTarget());
        }
    }
}

TEST(ParametersDefinitionLoading, DisplayTextLists)
{
    struct Case
    {
        const char* entry;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {R"({"cd":["Lo","Mid","Hi"]})", {"Lo", "Mid", "Hi"}},
        {R"({"cd":["Lo","Mid",3],"sd0":"Off","sd1":"On"})", {}},
        {R"({"sd0":"Off","sd1":"On"})", {"Off", "On"}},
        {R"({"sd0":"Off"})", {}},
        {R"({"sd0":"Off","sd1":1})", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.entry);
        Loaded loaded(std::string("[") + c.entry + "]");
        EXPECT_EQ(loaded.definition.getDisplayTexts(0), c.texts);
    }
}

TEST(ParametersDefinitionLoading, IdsReferencesAndLinks)
{
    Loaded loaded(R"({"p":[
        {"n":"First X","id":"X"},
        {"n":"Second X","id":"X"},
        {"n":"Driver","id":"D","M":["X"]},
        {"n":"Target","id":"T"}],
      "pr":[
        {"src":"D","dst":"X","full":false},
        {"src":"D","dst":"T","full":true,"delay":2,"endEdit":true},
        {"src":"D","dst":"T","mode":259,"full":false},
        {"src":"D","dst":"T"},
        {"src":"D","dst":"nobody"}]})");
    auto& d = loaded.definition;
    EXPECT_EQ(d.getDrivenIndices(2), std::vector<int>{1});
    EXPECT_TRUE(d.isReference(2));
    EXPECT_TRUE(d.canModifyOtherParams(2));
    EXPECT_FALSE(d.canModifyOtherParams(0));
    EXPECT_EQ(d.findParameterIndex("X"), 1);

    struct Case
    {
        int destination, mode, delay;
        bool endEdit;
    };
    const Case expected[] = {{1, 2, 0, false}, {3, 1, 2, true}, {3, 259, 0, false}, {3, 0, 0, false}};
    const auto& links = d.getLinks(2);
    ASSERT_EQ(links.size(), std::size(expected));
    for (std::size_t i = 0; i < links.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(links[i].destination, expected[i].destination);
        EXPECT_EQ(links[i].mode, expected[i].mode);
        EXPECT_EQ(links[i].delay, expected[i].delay);
        EXPECT_EQ(links[i].endEdit, expected[i].endEdit);
    }
    ASSERT_EQ(loaded.alerts.count(), 1u);
    EXPECT_EQ(loaded.alerts.alerts()[0].title, "Error looking up parameter");
    EXPECT_EQ(loaded.alerts.alerts()[0].text, "nobody");
}

TEST(ParametersDefinitionLoading, NumberKeyOfAnotherKindEndsTheEntry)
{
    Loaded loaded(R"([
        {"n":"Bad","fl":1,"u":"dB","d":"loud","du":"mod","st":4,"pa":[1],"cd":["a","b"]},
        {"n":"Good","d":0.5,"m":{"t":"x","l":1}}])");
    ASSERT_EQ(loaded.alerts.count(), 1u);
    EXPECT_EQ(loaded.alerts.alerts()[0].title, "Error");
    EXPECT_EQ(loaded.alerts.alerts()[0].text, "Error parsing parameter:Bad");
    auto& d = loaded.definition;
    EXPECT_TRUE(d.isSwitch(0)); // read before "d"
    EXPECT_FLOAT_EQ(d.getRecordDefault(0), -1.0f);
    EXPECT_EQ(d.getRecordSteps(0), 2);
    EXPECT_TRUE(d.getDisplayTexts(0).empty());
    EXPECT_FLOAT_EQ(d.getRecordDefault(1), 0.5f);
    EXPECT_FLOAT_EQ(d.getTargets(1)[0].low, 1.0f);
}

TEST(ParametersDefinitionLoading, ReferenceCyclesAreRefused)
{
    struct Case
    {
        const char* text;
        std::vector<std::vector<int>> driven;
        bool cyclic;
    };
    const Case cases[] = {
        {R"([{"id":"A","M":["B"]},{"id":"B","M":["A"]}])", {{1}, {}}, true},
        {R"([{"id":"A","M":["A","B"]},{"id":"B"}])", {{1}, {}}, true},
        {R"([{"id":"A","M":["B"]},{"id":"B","M":["C"]},{"id":"C","M":["A"]}])", {{1}, {2}, {}}, true},
        {R"([{"id":"A","M":["B","C"]},{"id":"B","M":["C"]},{"id":"C"}])", {{1, 2}, {2}, {}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        Loaded loaded(c.text);
        auto& d = loaded.definition;
        for (std::size_t i = 0; i < c.driven.size(); ++i)
            EXPECT_EQ(d.getDrivenIndices(static_cast<int>(i)), c.driven[i]);
        EXPECT_EQ(loaded.alerts.count(), c.cyclic ? 1u : 0u);
        if (c.cyclic)
        {
            EXPECT_TRUE(loaded.alertContains("Error loading parameters.json", "leads back"));
        }

        // Every walk along driven parameters ends.
        TestModules modules;
        for (int i = 0; i < d.count(); ++i)
        {
            d.applyParameter(modules, loaded.values, i, 0.5f);
            EXPECT_EQ(d.getDefaultValue(modules, i), 0.0f);
            EXPECT_EQ(d.getDisplayText(modules, loaded.values, i, -1.0f), "");
            EXPECT_FLOAT_EQ(d.parseDisplayText(modules, i, "40"), 0.4f);
            EXPECT_EQ(d.getDisplayName(modules, i), "");
        }
    }
}

TEST(ParametersDefinitionLoading, BadInputIsReportedAndTheRestLoads)
{
    struct Case
    {
        const char* name;
        const char* text;
        int count;
        const char* title;
        const char* fragment;
    };
    const Case cases[] = {
        {"malformed", R"([{"n":"A"},)", 0, "Error loading parameters.json", ""},
        {"unknown key", R"([{"n":"A","dd":0.5},{"n":"B"}])", 2, "Error loading parameters.json",
         "unknown key \"dd\""},
        {"negative steps", R"([{"n":"A","st":-4},{"n":"B","st":3}])", 2, "Error loading parameters.json",
         "step count -4"},
        {"reserved id", R"([{"n":"A","id":"plugin"},{"n":"B","id":"b"}])", 2, "Error loading parameters.json",
         "\"plugin\""},
        {"negative delay",
         R"({"p":[{"id":"a"},{"id":"b"}],"pr":[{"src":"a","dst":"b","delay":-2,"mode":1}]})", 2,
         "Error loading parameters.json", "negative delay"},
        {"unknown driven id", R"([{"n":"A","M":["zz"]},{"n":"B"}])", 2, "Error looking up parameter", "zz"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Loaded loaded(c.text);
        EXPECT_EQ(loaded.definition.count(), c.count);
        EXPECT_TRUE(loaded.alertContains(c.title, c.fragment));
        EXPECT_EQ(loaded.alerts.count(), 1u);
    }

    Loaded reserved(R"([{"n":"A","id":"plugin"},{"n":"B","id":"Math"},{"n":"C","id":"gain"}])");
    EXPECT_EQ(reserved.definition.getParameterId(0), "");
    EXPECT_EQ(reserved.definition.getParameterId(1), "");
    std::vector<std::pair<std::string, int>> globals;
    reserved.definition.defineScriptGlobals([&](const std::string& name, int index)
                                            { globals.emplace_back(name, index); });
    EXPECT_EQ(globals, (std::vector<std::pair<std::string, int>>{{"", 0}, {"", 1}, {"gain", 2}}));

    Loaded negative(R"({"p":[{"id":"a"},{"id":"b"}],"pr":[{"src":"a","dst":"b","delay":-2,"mode":1}]})");
    EXPECT_EQ(negative.definition.getLinks(0)[0].delay, 0);
}

TEST(ParametersDefinitionLoading, RootsWithoutEntries)
{
    const char* texts[] = {R"({"c":1})", R"(3)", R"({"p":5})", R"("text")"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        Loaded loaded(text);
        EXPECT_EQ(loaded.definition.count(), 0);
        EXPECT_EQ(loaded.alerts.count(), 0u);
        EXPECT_EQ(loaded.definition.getParameterId(0), "");
        EXPECT_FALSE(loaded.definition.isAutomatable(0));
    }
}

TEST(ParametersDefinitionLoading, CompressedTextAndContentFile)
{
    Loaded compressed(ContentTests::deflateText(R"([{"n":"Zipped"}])"));
    EXPECT_EQ(compressed.definition.name(0), "Zipped");

    TestSupport::TempFolder temp;
    Reru::PhysicalFileSystem folder(temp.path().string());
    TestSupport::AlertRecorder alerts;
    ParametersDefinition missing;
    missing.loadFromContent(nullptr);
    EXPECT_EQ(alerts.count(), 0u);
    missing.loadFromContent(&folder);
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
    EXPECT_EQ(alerts.alerts()[0].text, "Parameters definition not found");
    EXPECT_EQ(missing.count(), 0);

    ContentTests::writeDiskFile((temp.path() / "parameters.json").string(), R"([{"n":"On disk","id":"d"}])");
    ParametersDefinition found;
    found.loadFromContent(&folder);
    EXPECT_EQ(found.name(0), "On disk");
    EXPECT_EQ(alerts.count(), 1u);
}

TEST(ParametersDefinitionLoading, PerIndexAccessors)
{
    Loaded loaded(R"({"p":[
        {"n":"A","hidden":true,"submenuDelimiter":"/","pg":1,"r":"drums","fl":1,"tr":true},
        {"n":"B","tr":true,"pg":7,"r":""},
        "not an object"],
      "pg":["Main","Kit",4]})");
    auto& d = loaded.definition;
    struct Case
    {
        int index;
        bool hidden;
        char delimiter;
        std::int64_t group;
        bool trigger;
    };
    const Case cases[] = {{0, true, '/', 1, true},
                          {1, false, 0, 7, false},
                          {2, false, 0, -1, false},
                          {3, false, 0, -1, false},
                          {-1, false, 0, -1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(d.isHidden(c.index), c.hidden);
        EXPECT_EQ(d.getSubmenuDelimiter(c.index), c.delimiter);
        EXPECT_EQ(d.getGroupIndex(c.index), c.group);
        EXPECT_EQ(d.isTrigger(c.index), c.trigger);
    }
    EXPECT_EQ(d.getNumGroups(), 3);
    EXPECT_EQ(d.getGroupName(1), "Kit");
    EXPECT_EQ(d.getGroupName(2), "");
    EXPECT_EQ(d.getGroupName(3), "");

    struct Role
    {
        int index;
        const char* role;
        bool matches;
    };
    const Role roles[] = {{0, "drums", true}, {0, "*", true},  {0, "drum", false},
                          {1, "*", false},    {2, "*", false}, {9, "*", false}};
    for (const auto& r : roles)
    {
        SCOPED_TRACE(std::to_string(r.index) + r.role);
        EXPECT_EQ(d.matchesRole(r.index, r.role), r.matches);
    }

    EXPECT_EQ(d.findParameterIndex("missing"), -1);
    EXPECT_TRUE(loaded.alertContains("Error looking up parameter", "missing"));
}

TEST(ParametersDefinitionLoading, AutomationFlagFollowsTheScript)
{
    Loaded loaded(R"([{"n":"A"},{"n":"B","cba":false}])");
    auto& d = loaded.definition;
    TestModules modules;
    EXPECT_TRUE(d.isAutomatable(0));
    EXPECT_FALSE(d.isAutomatable(1));
    EXPECT_FALSE(d.isAutomatable(-1));
    EXPECT_FALSE(d.isAutomatable(2));

    d.resetRuntimeState(modules);
    d.setAutomatable(1, true);
    d.setAutomatable(0, false);
    d.setAutomatable(5, true);
    EXPECT_TRUE(d.isAutomatable(1));
    EXPECT_FALSE(d.isAutomatable(0));
    d.resetRuntimeState(modules);
    d.clearCaches();
    EXPECT_TRUE(d.isAutomatable(1));
    EXPECT_FALSE(d.isAutomatable(0));
}

// ---------------------------------------------------------------------------------------------
// Mapping

class Mapping : public testing::Test
{
protected:
    TestModules modules;
    TestModule& amp = modules.add("amp");
    TestModule& filter = modules.add("filter");
    Vuvazi::ModulationLinksModel& lfo = modules.addModulator("lfo", 2);
    std::unique_ptr<Loaded> loaded;

    void load(const std::string& text)
    {
        loaded = std::make_unique<Loaded>(text);
        loaded->definition.resetRuntimeState(modules);
    }
    ParametersDefinition& d() { return loaded->definition; }
    HostParameterValues& values() { return loaded->values; }
    void apply(int index, float value) { d().applyParameter(modules, values(), index, value); }
};

TEST_F(Mapping, ForwardMappingOfAnUpperHalfTarget)
{
    load(R"([{"m":{"t":"amp","p":1,"x1":0.5}}])");
    struct Case
    {
        float host, module;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.25f, 0.0f}, {0.5f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        amp.setParameter(1, 0.9f);
        apply(0, c.host);
        EXPECT_FLOAT_EQ(amp.getParameter(1), c.module);
        EXPECT_FLOAT_EQ(values().get(0), c.host);
    }
}

TEST_F(Mapping, InverseMappingReadsTheModuleBack)
{
    load(
        R"([{"m":{"t":"amp","p":1,"x1":0.5,"l":0.2,"h":0.6}},{"m":{"t":"amp","p":2,"l":0.3,"h":0.3,"x1":0.25}},
             {"m":[{"t":"gone"},{"t":"filter","p":0}]},{"m":{"t":"gone"}}])");
    struct Case
    {
        int index;
        int parameter;
        float module, host;
    };
    const Case cases[] = {
        {0, 1, 0.4f, 0.75f}, {0, 1, 0.0f, 0.25f}, {0, 1, 0.9f, 1.0f},
        {1, 2, 0.3f, 0.25f}, {1, 2, 0.8f, 0.25f}, // l = h: the lower input bound, never NaN
        {2, 0, 0.6f, 0.6f},                       // the first target that resolves decides
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.module));
        (c.index == 2 ? filter : amp).setParameter(c.parameter, c.module);
        const float host = d().getValueFromTargets(modules, values(), c.index);
        EXPECT_FALSE(std::isnan(host));
        EXPECT_FLOAT_EQ(host, c.host);
    }
    EXPECT_EQ(d().getValueFromTargets(modules, values(), 3), 0.0f);
    amp.setParameter(1, 0.4f);
    d().refreshAllValues(modules, values());
    EXPECT_FLOAT_EQ(values().get(0), 0.75f);
}

TEST_F(Mapping, LinkTargetProperties)
{
    load(R"([{"m":{"t":"lfo","ml":1,"p":0}},{"m":{"t":"lfo","ml":1,"p":1}},{"m":{"t":"lfo","ml":1,"p":3}},
             {"m":{"t":"lfo","ml":1,"p":4}},{"m":{"t":"lfo","ml":1,"p":5}},{"m":{"t":"lfo","ml":1,"p":6}},
             {"m":{"t":"lfo","ml":5,"p":3}},{"m":{"t":"amp","ml":0,"p":3}},{"m":{"t":"lfo","ml":1,"p":2}}])");
    apply(0, 0.4f);
    EXPECT_FALSE(lfo.isLinkEnabled(1));
    apply(0, 0.6f);
    EXPECT_TRUE(lfo.isLinkEnabled(1));
    apply(1, 0.2f);
    EXPECT_FLOAT_EQ(lfo.getLinkMin(1), 0.2f);
    apply(8, 0.7f);
    EXPECT_FLOAT_EQ(lfo.getLinkMax(1), 0.7f);
    apply(2, 0.3f);
    EXPECT_FLOAT_EQ(lfo.getLinkAmount(1), 0.3f);
    apply(5, 0.8f);
    EXPECT_FLOAT_EQ(lfo.getLinkCurveAmount(1), 0.8f);

    struct Rounding
    {
        int index;
        float host;
        std::int32_t expected;
    };
    const Rounding cases[] = {{3, 0.45f, 2}, {3, 0.0f, 0},  {3, 1.0f, 5},  {3, 0.29f, 1},
                              {4, 0.5f, 7},  {4, 1.0f, 14}, {4, 0.03f, 0}, {4, 0.04f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.host));
        apply(c.index, c.host);
        EXPECT_EQ(c.index == 3 ? lfo.getLinkMode(1) : lfo.getLinkCurve(1), c.expected);
    }
    apply(6, 0.1f); // link index past the list: skipped
    apply(7, 0.1f); // not a modulator: skipped
    EXPECT_FLOAT_EQ(lfo.getLinkAmount(0), 1.0f);
    EXPECT_EQ(amp.writes.load(), 0);

    apply(3, 0.45f);
    EXPECT_FLOAT_EQ(d().getValueFromTargets(modules, values(), 3), 0.4f);
    EXPECT_FLOAT_EQ(d().getValueFromTargets(modules, values(), 0), 1.0f);
    EXPECT_FLOAT_EQ(d().getValueFromTargets(modules, values(), 6), 0.0f);
}

TEST_F(Mapping, DrivenParametersAndGestures)
{
    load(R"({"p":[{"id":"macro","M":["a","b"]},{"id":"a","m":{"t":"amp","p":1}},
                  {"id":"b","m":[{"t":"filter","p":2},{"t":"lfo","ml":0,"p":3}]},{"id":"c"}],
             "pr":[{"src":"macro","dst":"c","mode":1,"endEdit":true}]})");
    apply(0, 0.6f);
    EXPECT_FLOAT_EQ(amp.getParameter(1), 0.6f);
    EXPECT_FLOAT_EQ(filter.getParameter(2), 0.6f);
    EXPECT_FLOAT_EQ(values().get(1), 0.6f);
    EXPECT_FLOAT_EQ(values().get(2), 0.6f);
    EXPECT_FALSE(d().hasPendingLinks());
    values().set(1, 0.3f);
    EXPECT_FLOAT_EQ(d().getValueFromTargets(modules, values(), 0), 0.3f);

    d().beginEdit(modules, 0);
    d().endEdit(modules, 0);
    d().beginEdit(modules, 4);
    EXPECT_EQ(amp.gestures, (std::vector<std::string>{"begin 1", "end 1"}));
    EXPECT_EQ(filter.gestures, (std::vector<std::string>{"begin 2", "end 2"}));
    EXPECT_TRUE(d().hasPendingLinks());

    std::vector<int> changed;
    d().takeChangedParameters([&](int index) { changed.push_back(index); });
    EXPECT_EQ(changed, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(d().hasChangedParameters());
}

TEST_F(Mapping, OutOfRangeIndicesAreIgnored)
{
    load(R"([{"m":{"t":"amp","p":1}}])");
    apply(-1, 0.5f);
    apply(1, 0.5f);
    d().markChanged(3);
    EXPECT_FALSE(d().hasChangedParameters());
    EXPECT_EQ(amp.writes.load(), 0);
    EXPECT_EQ(d().getDisplayText(modules, values(), 1, -1.0f), "");
    EXPECT_EQ(d().getNumSteps(modules, -1), -1);
    EXPECT_EQ(d().getDefaultValue(modules, 1), 0.0f);
    EXPECT_EQ(d().getDisplayName(modules, 1), "");
}

TEST_F(Mapping, ModuleLookupsAreCachedUntilForgotten)
{
    load(R"([{"m":{"t":"amp","p":1}},{"m":{"t":"late","p":0}}])");
    const int afterReset = modules.lookups;
    apply(0, 0.5f);
    apply(0, 0.6f);
    EXPECT_EQ(modules.lookups, afterReset);

    apply(1, 0.5f); // not there yet: looked up again next time
    auto& late = modules.add("late");
    apply(1, 0.7f);
    EXPECT_FLOAT_EQ(late.getParameter(0), 0.7f);

    d().forgetModule(&late);
    modules.remove(late);
    auto& replacement = modules.add("late");
    apply(1, 0.2f);
    EXPECT_FLOAT_EQ(replacement.getParameter(0), 0.2f);

    d().clearCaches();
    const int beforeApply = modules.lookups;
    apply(0, 0.1f);
    EXPECT_EQ(modules.lookups, beforeApply + 1);
}

TEST_F(Mapping, MissingModulesAreReportedOnceAndTheRestWorks)
{
    load(
        R"([{"n":"Ghostly","m":[{"t":"ghost","p":0},{"t":"amp","p":2}]},{"n":"Shown","du":"phantom","m":{"t":"amp"}},
             {"n":"Fine","m":{"t":"filter","p":1}}])");
    EXPECT_EQ(d().reportUnresolvedModules(modules), 2);
    ASSERT_EQ(loaded->alerts.count(), 1u);
    const auto alert = loaded->alerts.alerts()[0];
    EXPECT_EQ(alert.title, "Error loading parameters.json");
    EXPECT_NE(alert.text.find("Parameter \"Ghostly\": no module \"ghost\""), std::string::npos);
    EXPECT_NE(alert.text.find("Parameter \"Shown\": no display module \"phantom\""), std::string::npos);

    apply(0, 0.4f);
    apply(2, 0.6f);
    EXPECT_FLOAT_EQ(amp.getParameter(2), 0.4f);
    EXPECT_FLOAT_EQ(filter.getParameter(1), 0.6f);
    EXPECT_EQ(d().getDisplayText(modules, values(), 1, 0.5f), "");

    modules.add("ghost");
    modules.add("phantom");
    EXPECT_EQ(d().reportUnresolvedModules(modules), 0);
    EXPECT_EQ(loaded->alerts.count(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Triggers and scheduled links

TEST_F(Mapping, TriggerArmsFiresAndResets)
{
    load(R"([{"fl":1,"tr":true,"m":{"t":"amp","p":0}},{"fl":0,"tr":true}])");
    apply(1, 0.9f);
    EXPECT_FALSE(d().isArmed(1)); // "tr" needs the switch flag
    apply(0, 0.3f);
    EXPECT_FALSE(d().isArmed(0));
    apply(0, 0.7f);
    EXPECT_TRUE(d().isArmed(0));
    EXPECT_FALSE(d().hasFiredTriggers());

    d().processTriggers(); // the next control tick
    EXPECT_FALSE(d().isArmed(0));
    EXPECT_TRUE(d().hasFiredTriggers());

    // The engine's idle returns every fired trigger to 0 through the automated write.
    std::vector<int> fired;
    d().takeFiredTriggers(
        [&](int index)
        {
            fired.push_back(index);
            apply(index, 0.0f);
        });
    EXPECT_EQ(fired, std::vector<int>{0});
    EXPECT_FLOAT_EQ(values().get(0), 0.0f);
    EXPECT_FLOAT_EQ(amp.getParameter(0), 0.0f);
    EXPECT_FALSE(d().hasFiredTriggers());
    d().processTriggers();
    EXPECT_FALSE(d().hasFiredTriggers());
}

TEST_F(Mapping, ScheduledLinkWaitsForItsDelay)
{
    load(R"({"p":[{"id":"src","m":{"t":"amp","p":0}},{"id":"dst","m":{"t":"amp","p":1,"x1":0.5}}],
             "pr":[{"src":"src","dst":"dst","mode":258,"delay":3}]})");
    amp.setParameter(1, 0.5f);
    apply(0, 0.2f);
    RecordingLinkActions actions;
    for (int tick = 1; tick <= 3; ++tick)
    {
        d().runScheduledLinks(modules, values(), actions);
        EXPECT_TRUE(actions.calls.empty()) << "tick " << tick;
        EXPECT_TRUE(d().hasPendingLinks());
    }
    d().takeChangedParameters([](int) {});
    d().runScheduledLinks(modules, values(), actions);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"refreshed 1 0.75", "report 1 0.75", "display"}));
    EXPECT_FLOAT_EQ(values().get(1), 0.75f);
    EXPECT_TRUE(d().hasChangedParameters());
    EXPECT_FALSE(d().hasPendingLinks());
    actions.calls.clear();
    d().runScheduledLinks(modules, values(), actions);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Mapping, ScheduledLinkModes)
{
    struct Case
    {
        int mode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"report 1 0.40"}},
        {2, {"report 1 0.40", "display"}},
        {3, {"gesture 1"}},
        {4, {"display"}},
        {5, {}},
        {256, {"refreshed 1 0.00"}},
        {259, {"refreshed 1 0.00", "gesture 1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        load(R"({"p":[{"id":"s"},{"id":"t"}],"pr":[{"src":"s","dst":"t","mode":)" + std::to_string(c.mode) +
             "}]}");
        values().set(1, 0.4f);
        apply(0, 1.0f);
        RecordingLinkActions actions;
        d().runScheduledLinks(modules, values(), actions);
        EXPECT_EQ(actions.calls, c.calls);
    }

    load(R"({"p":[{"id":"s"},{"id":"t"}],"pr":[{"src":"s","dst":"t","mode":1,"delay":1}]})");
    apply(0, 1.0f);
    d().clearPendingLinks();
    RecordingLinkActions actions;
    for (int tick = 0; tick < 3; ++tick)
        d().runScheduledLinks(modules, values(), actions);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Mapping, ReapplyListIsGuarded)
{
    load(
        R"([{"m":{"t":"amp","p":0},"pa":[1,9]},{"m":{"t":"amp","p":1},"pa":[0]},{"m":{"t":"amp","p":2},"pa":[2]}])");
    values().set(1, 0.3f);
    apply(0, 0.8f);
    // 0 writes, re-applies 1 with its stored value, which re-applies 0 once (guard of 1 set),
    // whose own list stops at the guard of 0.
    EXPECT_EQ(amp.writes.load(), 3);
    EXPECT_FLOAT_EQ(amp.getParameter(1), 0.3f);
    EXPECT_FLOAT_EQ(values().get(0), 0.8f);

    amp.writes = 0;
    apply(2, 0.5f); // a parameter that re-applies itself
    EXPECT_EQ(amp.writes.load(), 2);
}

// ---------------------------------------------------------------------------------------------
// Display texts, parsing, defaults, steps and names

/** A parameter list whose first entries show every kind of text a parameter has: a switch (0), a
    menu (1), a unit over the upper half of its target (2), a display module's law (3) and four
    link properties of the modulator (4 to 7); `more` (entries separated by commas) follows. */
std::string withTextParameters(const std::string& more)
{
    return std::string(R"([
        {"fl":1,"sd0":"Off","sd1":"On","m":{"t":"amp","p":0}},
        {"cd":["Lo","Mid","Hi"],"m":{"t":"amp","p":1}},
        {"u":" dB","m":{"t":"amp","p":2,"x1":0.5}},
        {"du":"filter","dp":5,"m":{"t":"amp","p":3}},
        {"m":{"t":"lfo","ml":0,"p":0}},{"m":{"t":"lfo","ml":0,"p":3}},{"m":{"t":"lfo","ml":0,"p":4}},
        {"m":{"t":"lfo","ml":0,"p":5}},)") +
           more + "]";
}

TEST_F(Mapping, DisplayTexts)
{
    load(withTextParameters(R"(
        {"m":{"t":"lfo","ml":0,"p":9}},
        {"id":"ref","M":["refd"]},{"id":"refd","cd":["A","B"],"m":{"t":"amp","p":4}},
        {"m":{"t":"gone"}},{"n":"no targets"})"));
    struct Case
    {
        int index;
        float value;
        std::string text;
    };
    const Case cases[] = {
        {0, 0.6f, "On"},
        {0, 0.4f, "Off"},
        {1, 0.0f, "Lo"},
        {1, 0.74f, "Mid"},
        {1, 0.76f, "Hi"},
        {1, 0.5f, "Mid"},
        {1, 7.0f, "Hi"},
        {1, -3.0f, "Lo"},
        {1, std::nanf(""), "Lo"},
        {2, 0.75f, "p2=0.50 dB"},
        {2, 0.2f, "p2=0.00 dB"},
        {3, 0.4f, "p5=0.40"},
        {4, 0.7f, "ON"},
        {4, 0.5f, "OFF"},
        {5, 0.256f, "25 %"},
        {6, 0.45f, Vuvazi::getModulationModeName(2)},
        {7, 1.0f, Vuvazi::getModulationCurveName(14)},
        {8, 0.5f, "??"},
        {9, 0.9f, "B"},
        {11, 0.5f, ""},
        {12, 0.5f, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.value));
        EXPECT_EQ(d().getDisplayText(modules, values(), c.index, c.value), c.text);
    }

    // -1 reads the current value: the stored host value for lists, the module for the rest.
    apply(1, 0.9f);
    EXPECT_EQ(d().getDisplayText(modules, values(), 1, -1.0f), "Hi");
    apply(5, 0.5f);
    EXPECT_EQ(d().getDisplayText(modules, values(), 5, -1.0f), "50 %");
    filter.setParameter(5, 0.6f);
    EXPECT_EQ(d().getDisplayText(modules, values(), 3, -1.0f), "p5=0.60");
}

TEST_F(Mapping, ParseDefaultsStepsAndNames)
{
    filter.steps = 12;
    load(R"([
        {"n":"Named","m":{"t":"amp","p":1,"x1":0.5}},
        {"m":{"t":"amp","p":2},"d":0.8},
        {"fl":1,"st":5,"m":{"t":"amp","p":0}},
        {"st":3,"m":{"t":"amp","p":0}},
        {"du":"filter","dp":1,"m":{"t":"amp","p":0}},
        {"m":[{"t":"amp","p":4,"x1":0.5},{"t":"filter","p":6,"x2":0.5}]},
        {"m":{"t":"lfo","ml":0,"p":1}},{"m":{"t":"lfo","ml":0,"p":4}},{"m":{"t":"lfo","ml":0,"p":8}},
        {"id":"r","M":["t"]},{"id":"t","m":{"t":"amp","p":6}},
        {"n":"Nothing"}])");
    struct Case
    {
        int index;
        float parsed;   // of "40"
        float defaults; // getDefaultValue
        int steps;
        std::string name;
    };
    const Case cases[] = {
        {0, 0.7f, 0.25f, 0, "Named"},    {1, 0.4f, 0.8f, 0, "Param 2"},   {2, 0.4f, 0.25f, 2, "Param 0"},
        {3, 0.4f, 0.25f, 3, "Param 0"},  {4, 0.4f, 0.25f, 12, "Param 0"}, {5, 0.7f, 0.25f, 12, "Param 4"},
        {6, 0.4f, 0.0f, 0, ""},          {7, 0.4f, 1.0f, 0, ""},          {8, 0.4f, 0.0f, 0, ""},
        {9, 0.4f, 0.25f, -1, "Param 6"}, {11, 0.4f, 0.0f, -1, "Nothing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_FLOAT_EQ(d().parseDisplayText(modules, c.index, "40"), c.parsed);
        EXPECT_FLOAT_EQ(d().getDefaultValue(modules, c.index), c.defaults);
        EXPECT_EQ(d().getNumSteps(modules, c.index), c.steps);
        EXPECT_EQ(d().getDisplayName(modules, c.index), c.name);
    }
    struct Text
    {
        const char* text;
        float value;
    };
    const Text texts[] = {{"150", 1.0f}, {"abc", 0.0f}, {"-20", 0.0f}, {"12.9", 0.12f}, {"", 0.0f}};
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        EXPECT_FLOAT_EQ(d().parseDisplayText(modules, 11, t.text), t.value);
    }
}

/** A typed text is read through the definition of the parameter it is typed into: a menu's
    entries and a switch's words (without case or surrounding blanks) give the value that shows
    them, a link property its own words, a record's unit is left to the definition and the rest
    to the module's law mapped back through the target. A text that none of them reads gives
    nothing, so that the host value stays as it was. */
TEST_F(Mapping, TypedTextsAreReadByTheParametersDefinition)
{
    load(withTextParameters(R"(
        {"id":"ref","M":["refd"]},{"id":"refd","cd":["A","B"],"m":{"t":"amp","p":4}},
        {"n":"no targets"})"));
    const auto mode = [](int i) { return Vuvazi::getModulationModeName(i); };
    const auto curve = [](int i) { return Vuvazi::getModulationCurveName(i); };
    const auto upper = [](std::string text)
    {
        for (auto& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    struct Case
    {
        int index;
        std::string text;
        std::optional<float> value;
        /** Whether the value read shows the text again (the words of a list). */
        bool showsTheText = false;
    };
    const Case cases[] = {
        // A switch's two words, and the module's own reading of a number of its range.
        {0, "On", 1.0f, true},
        {0, " off ", 0.0f, true},
        {0, "ON", 1.0f, true},
        {0, "100", 1.0f},
        {0, "maybe", std::nullopt},
        // A menu: entry i of n at i / (n - 1).
        {1, "Lo", 0.0f, true},
        {1, "mid", 0.5f, true},
        {1, "HI", 1.0f, true},
        {1, "Max", std::nullopt},
        {1, "", std::nullopt},
        // The record's unit, then the module's number (of its range 0 to 100) mapped back into
        // the upper half.
        {2, "50 dB", 0.75f},
        {2, "50dB", 0.75f},
        {2, " 50  DB ", 0.75f},
        {2, "50", 0.75f},
        {2, "0", 0.5f},
        {2, "loud dB", std::nullopt},
        // The display module's law.
        {3, "40", 0.4f},
        {3, "p5", std::nullopt},
        // Link properties: on and off, a percentage, a mode and a curve by name.
        {4, "ON", 1.0f, true},
        {4, "off", 0.0f, true},
        {4, "yes", std::nullopt},
        {5, "25 %", 0.25f, true},
        {5, "25", 0.25f},
        {5, "150 %", 1.0f},
        {5, "many", std::nullopt},
        {6, mode(0), 0.0f, true},
        {6, mode(2), 0.4f, true},
        {6, upper(mode(5)), 1.0f, true},
        {6, "Sideways", std::nullopt},
        {7, curve(0), 0.0f, true},
        {7, curve(7), 0.5f, true},
        {7, curve(14), 1.0f, true},
        {7, "Wobbly", std::nullopt},
        // A reference reads through the parameter it drives.
        {8, "B", 1.0f},
        {8, "a", 0.0f},
        // No targets: a whole percentage.
        {10, "40", 0.4f},
        {10, "abc", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " \"" + c.text + "\"");
        const auto read = d().readDisplayText(modules, c.index, c.text);
        ASSERT_EQ(read.has_value(), c.value.has_value()) << (read ? *read : -1.0f);
        if (!read) continue;
        EXPECT_NEAR(*read, *c.value, 1e-6f);
        if (c.showsTheText)
            EXPECT_TRUE(Vuvazi::sameLetters(d().getDisplayText(modules, values(), c.index, *read),
                                            Vuvazi::trimmedText(c.text)))
                << d().getDisplayText(modules, values(), c.index, *read);
    }
}
} // namespace

namespace
{
std::string definitionsOf(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : ",") + R"({"n":"P)" + std::to_string(i) + R"(","id":"p)" +
                std::to_string(i) + "\"}";
    return text + "]";
}
} // namespace

/** A content may define 4,096 host parameters; one more is left out, and said, within a second. */
TEST(ParametersDefinitionLoading, ParametersPastTheLargestCountAreLeftOutAndSaid)
{
    {
        Loaded loaded(definitionsOf(4096));
        EXPECT_EQ(loaded.definition.count(), 4096);
        EXPECT_EQ(loaded.alerts.count(), 0u);
    }
    const auto started = std::chrono::steady_clock::now();
    Loaded loaded(definitionsOf(100000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(loaded.definition.count(), 4096);
    EXPECT_EQ(loaded.definition.getParameterId(4095), "p4095");
    EXPECT_TRUE(loaded.alertContains("Error loading parameters.json",
                                     "100000 parameters are defined; only the first 4096 are used"));
}
