// plume-sanitize: address
// plume-libs: plume_plugin
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace
{
// Gives each test a script context with two "@Gain" effects, uids g1 and g2. The script global g
// and the native pointer gain refer to the same module, so a test can act through one side and
// check the other.
class ModuleScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gain = script.instrument().addEffect("@Gain", "g1");
        ASSERT_NE(gain, nullptr);
        // g2 is there to hold its uid, so that renaming g1 to 'g2' meets a taken one.
        ASSERT_NE(script.instrument().addEffect("@Gain", "g2"), nullptr);
        ASSERT_EQ(script.run("var g = instrument.getModule('g1'); typeof g"), "object");
    }

    ScriptSetup script;
    Reru::ReruPlugin* gain = nullptr;
};
} // namespace

// The rows share one script context and one module, so their order matters: 'fresh' must be taken
// before the last row can find g1 gone, and the native checks after the loop read what the rows
// left behind.
TEST_F(ModuleScriptTest, MembersReadAndWriteTheModule)
{
    struct Case
    {
        const char* code;
        const char* result;
    };
    // Bypass is stored inverted: bypassed = true turns parameter 0 and its modulated value to 0,
    // and false turns them back to 1. The module has no preset sets, so presetParameters reads -1
    // and an index written to it is dropped.
    const Case cases[] = {
        {"g.pluginName + ' ' + g.pluginKey", "Gain @Gain"},
        {"g.bypassed = true; [g.bypassed, g.getParameter(0), g.getModulatedParameter(0)].join()", "true,0,0"},
        {"g.bypassed = false; [g.bypassed, g.getParameter(0), g.getModulatedParameter(0)].join()",
         "false,1,1"},
        {"g.setParameter(4, 0.25); g.getParameter(4)", "0.25"},
        {"g.getParameterName(0)", "Bypass"},
        {"g.getParameterName(4)", "P4"},
        {"g.getParameterDisplay(4, 0.5)", "50 %"},
        {"g.instanceName = 'Drive'; g.instanceName", "Drive"},
        {"g.presetName = 'Warm'; g.presetName + ' ' + g.getPanelPresetName()", "Warm Warm"},
        {"g.stash = 'kept'; g.stash", "kept"},
        {"g.getNumPresetParameters() + ' ' + g.presetParameters", "0 -1"},
        {"g.presetParameters = 0; g.presetParameters", "-1"},
        {"g.settings", ""},
        {"g.settings = '{}'; g.settings", ""},
        {"g.getLayer() === null", "true"},
        {"g.getOwnerInstrument() === instrument", "true"},
        {"g.getChildModules('').length", "0"},
        // A uid that another module holds is refused; a free one moves the module.
        {"g.uid = 'g2'; g.uid", "g1"},
        {"g.uid = 'fresh'; g.uid + ' ' + (instrument.getModule('fresh') === g)", "fresh true"},
        {"instrument.getModule('g1') === null", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(script.run(c.code), c.result);
    }
    EXPECT_EQ(gain->getUid(), "fresh");
    EXPECT_EQ(gain->getInstanceName(), "Drive");
    EXPECT_EQ(script.alerts.count(), 0u);

    struct Refusal
    {
        const char* code;
        const char* message;
    };
    // These raise a script error. Argument numbers count from 0, and types are matched without
    // conversion: the text '0.5' is no float and the number 1 is no bool.
    const Refusal refusals[] = {
        {"g.pluginName = 'x'", "Property does not have getter or setter."},
        {"g.pluginKey = 'x'", "Property does not have getter or setter."},
        {"g.setParameter('1', 0.5)", "Argument 0: expected int32_t, got string"},
        {"g.setParameter(1, '0.5')", "Argument 1: expected float, got string"},
        {"g.bypassed = 1", "Argument 0: expected bool, got number"},
        {"g.getPanelPresets(instrument, '')", "Argument 0: wrong type of native object"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(script.errorOf(r.code), r.message);
    }
}

TEST_F(ModuleScriptTest, ProcessingLevelChangesOnlyToLevelsTheTypeSupports)
{
    // Supports one voice per note and nothing else, so level 2 is refused and the level stays 0.
    BaseModulePtr perNote =
        makeBaseModule(&script.instrument(), "pn", 0, 1u << Reru::ReruPluginInfo::supportsVoicePerNote, 3);
    dukglue::registerGlobal(script.owner.getContext(), static_cast<Reru::ReruPlugin*>(perNote.get()), "n");
    struct Case
    {
        const char* code;
        const char* result;
    };
    // The last row starts from the 2 that the row before it stored, and -1 leaves it in place.
    const Case cases[] = {
        {"n.processingLevel", "0"},
        {"n.processingLevel = 2; n.processingLevel", "0"},
        {"n.processingLevel = 256; n.processingLevel", "0"},
        // Effects take any level they are given.
        {"g.processingLevel = 2; g.processingLevel", "2"},
        {"g.processingLevel = -1; g.processingLevel", "2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(script.run(c.code), c.result);
    }
}

TEST_F(ModuleScriptTest, ProgramStateGoesOutAsTextAndComesBack)
{
    BaseModulePtr module = makeBaseModule(&script.instrument(), "base", 1, bothLevels, 3);
    module->setParameter(0, 1.0f);
    dukglue::registerGlobal(script.owner.getContext(), static_cast<Reru::ReruPlugin*>(module.get()), "b");
    // p stays a script global, so the run further down can edit it and write it back.
    EXPECT_EQ(
        script.run("var p = JSON.parse(b.getProgramState()); JSON.stringify(p.parameters) + ' ' + p.self"),
        "[1,0,0] base");
    EXPECT_EQ(script.run("b.getProgramState().indexOf('\\n\\t\"parameters\"') >= 0"), "true")
        << "written in the engine's text layout, one member per line";

    // Parameter 0 is 0 in this text, which would mean bypassed, while the module holds 1. The 0.75
    // at index 2 shows that the array was read all the same.
    script.run("p.parameters = [0, 0, 0.75]; b.setProgramState(JSON.stringify(p))");
    EXPECT_EQ(module->getParameter(2), 0.75f);
    EXPECT_FALSE(module->isBypassed()) << "a program read keeps the bypass the module had";
    script.run("b.setProgramState('not json')");
    EXPECT_EQ(module->getParameter(2), 0.75f) << "unparsable text changes nothing";
}

TEST_F(ModuleScriptTest, ChildModulesAreTheModulesItIsMasterOf)
{
    ASSERT_NE(script.instrument().addEffect("@Child", "c1"), nullptr);
    auto* parent = dynamic_cast<Reru::ReruPlugin*>(script.instrument().findModule("c1"));
    Reru::ReruPlugin* child = parent->createChildModule("@Gain", "");
    ASSERT_NE(child, nullptr);
    child->setInstanceName("Feedback");
    const std::string uid = child->getUid();
    struct Case
    {
        const char* argument;
        std::string result;
    };
    // Names match whole: 'Feedbac' is the start of the child's name and still finds nothing.
    const Case cases[] = {{"''", uid}, {"'Feedback'", uid}, {"'Other'", ""}, {"'Feedbac'", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(
            script.run(std::string("instrument.getModule('c1').getChildModules(") + c.argument + ").join()"),
            c.result);
    }
}

TEST_F(ModuleScriptTest, AForgottenObjectNoLongerReachesTheModule)
{
    // forget() cuts the tie between g and its module, so the next lookup builds a new script
    // object. g lives on as an object, but reading its uid raises an error; the module itself is
    // untouched.
    EXPECT_EQ(script.run("g.forget(); var again = instrument.getModule('g1'); again !== g"), "true");
    EXPECT_EQ(script.errorOf("g.uid"), "Invalid native object for 'this'");
    EXPECT_EQ(script.run("again.uid"), "g1");
}

TEST_F(ModuleScriptTest, AStoppedModuleForgetsItsScriptObject)
{
    // stop() breaks the tie as forget() does. After start() the test looks the module up again and
    // does not use g, which was bound before the stop.
    gain->stop();
    EXPECT_EQ(script.errorOf("g.pluginKey"), "Invalid native object for 'this'");
    gain->start();
    EXPECT_EQ(script.run("instrument.getModule('g1').pluginKey"), "@Gain");
}
