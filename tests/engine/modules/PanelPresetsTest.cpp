// plume-sanitize: address
// plume-libs: plume_plugin
#include "engine/modules/PanelPresets.h"

#include "content/FileSystem.h"
#include "plugin/DukglueContextOwner.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace Reru;

namespace
{
// Creates the missing parent folders, so a name such as deep/x.json works. The temporary stream
// closes at the end of its statement, which puts the bytes in the file before the next step reads
// it.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
} // namespace

TEST(PanelPresets, ListingKeepsJsonFilesInByteOrder)
{
    TestSupport::TempFolder folder;
    const auto presets = folder.path() / "panelPresets" / "@Gain" / "Mine";
    for (const char* name : {"b.json", "C.txt", "A.json", "deep/x.json"})
        writeFile(presets / name, "{}");
    auto fileSystem = FileSystem::create(folder.path().string(), true);
    ASSERT_TRUE(fileSystem);
    // C.txt is left out, .json is cut off, and files in subfolders are listed with their relative
    // path. Upper case sorts before lower case in byte order.
    EXPECT_EQ(PanelPresets::list(fileSystem.get(), "@Gain", "Mine"),
              (std::vector<std::string>{"A", "b", "deep/x"}));
    // A missing folder, a null file system and a folder that climbs out of the type's own all give
    // an empty list rather than an error.
    EXPECT_TRUE(PanelPresets::list(fileSystem.get(), "@Gain", "Missing").empty());
    EXPECT_TRUE(PanelPresets::list(nullptr, "@Gain", "Mine").empty());
    EXPECT_TRUE(PanelPresets::list(fileSystem.get(), "@Gain", "../../..").empty());
}

TEST(PanelPresets, SaveAndLoadPathsStayInTheModuleTypeFolder)
{
    struct Case
    {
        std::string folder;
        std::string moduleName;
        // Empty when savePath has to refuse the name or the folder.
        std::optional<std::string> file;
    };
    // Characters that file names cannot hold are dropped from the module name, so "../../evil"
    // shrinks to the plain name "....evil". A name is refused if it is still ".." or if nothing
    // remains, as with "/:*". The folder is not cleaned up in this way: one that climbs is
    // refused.
    const Case cases[] = {
        {"Mine", "Warm", "panelPresets/@Gain/Mine/Warm.json"},
        {"Mine", "../../evil", "panelPresets/@Gain/Mine/....evil.json"},
        {"Mine", "a/b:c*d?e\"f<g>h\\i", "panelPresets/@Gain/Mine/abcdefghi.json"},
        {"Mine", "..", std::nullopt},
        {"Mine", "/:*", std::nullopt},
        {"../..", "Warm", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.moduleName);
        const auto path = PanelPresets::savePath("@Gain", c.folder, c.moduleName);
        // Has to be fatal, since the block below dereferences c.file whenever path is set.
        ASSERT_EQ(path.has_value(), c.file.has_value());
        if (path)
        {
            EXPECT_EQ(path->second, *c.file);
            EXPECT_EQ(path->first, "panelPresets/@Gain/" + c.folder);
        }
    }
    // Unlike a name to save, a name to load may contain folders, as the names from list do. Its
    // extension is replaced by .json, and a path that climbs gives no result.
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "", "Warm.txt"), "panelPresets/@Gain/Warm.json");
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "Sub", "Mine/Warm"), "panelPresets/@Gain/Sub/Mine/Warm.json");
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "", "../../parameters"), std::nullopt);
    // The same kind of characters go, but the space stays: A/B: "Kit"? becomes AB Kit before the
    // suffix is added.
    EXPECT_EQ(PanelPresets::paramsStateName("A/B: \"Kit\"?"), "AB Kit-params");
}

TEST(PanelPresets, AnInjectedUidReachesTheScriptAsOneString)
{
    TestSupport::AlertRecorder alerts;
    DukglueContextOwner owner;
    owner.registerScriptApi();
    owner.evaluate(
        "var plugin = { seen: [], beforePanelPresetChanged: function(u) { this.seen.push(u); } };");
    // Each uid would break a string literal that is merely wrapped in quotes: a closing quote
    // followed by code, a backslash that would cancel the escape of the quote after it, line
    // breaks including U+2028, and a single quote.
    const std::vector<std::string> uids = {"Amp1", "x\");pwned=1;(\"", "a\\\");pwned=2;//",
                                           "line\nbreak\u2028sep", "quote'single"};
    for (const std::string& uid : uids)
    {
        SCOPED_TRACE(uid);
        owner.evaluate(PanelPresets::notificationScript("beforePanelPresetChanged", uid));
        // The script compares what it received with the uid's own literal, using strict equality,
        // so a changed character or another type gives "false".
        EXPECT_EQ(owner.evaluate("plugin.seen[plugin.seen.length - 1] === " +
                                 PanelPresets::scriptStringLiteral(uid)),
                  "true");
    }
    EXPECT_EQ(owner.evaluate("plugin.seen.length"), std::to_string(uids.size()));
    // typeof does not throw for an undeclared name, so "undefined" shows that neither assignment
    // to pwned ran.
    EXPECT_EQ(owner.evaluate("typeof pwned"), "undefined");
    EXPECT_EQ(alerts.count(), 0u);
}

namespace
{
/** The @Gain module g1 of an instrument whose description asks for panel-preset notifications,
    with scripts that record them, and a content folder holding the preset Warm of @Gain. */
class ModulePanelPresetsTest : public ::testing::Test
{
protected:
    // The preset is written before the file system is created, and the hub is connected before any
    // load, because notifications reach the script only through that connection. Only parameter 4
    // has a nonzero value in the preset, so it shows whether a load took effect.
    void SetUp() override
    {
        writeFile(folder.path() / "panelPresets" / "@Gain" / "Warm.json",
                  R"({"programName":"Warm","parameters":[1,0,0,0,0.5]})");
        fileSystem = FileSystem::create(folder.path().string(), true);
        ASSERT_TRUE(fileSystem);
        gain = script.instrument().addEffect("@Gain", "g1");
        ASSERT_NE(gain, nullptr);
        script.engine.hub.evaluateScript.connect([this](std::string& text)
                                                 { script.owner.answerScriptEvaluation(text); });
        // Each handler reads parameter 4 at the moment it is called, which reveals whether the
        // state had already changed.
        script.run("var seen = []; var plugin = {"
                   "  beforePanelPresetChanged: function(uid) {"
                   "    seen.push('before ' + uid + ' ' + instrument.getModule('g1').getParameter(4)); },"
                   "  whenPanelPresetChanged: function(uid) {"
                   "    seen.push('after ' + uid + ' ' + instrument.getModule('g1').getParameter(4)); } };");
    }

    // Declared before fileSystem, so it is destroyed after it and the folder outlives its reader.
    TestSupport::TempFolder folder;
    std::unique_ptr<FileSystem> fileSystem;
    EngineTest::ScriptSetup script{R"({"wantsPanelPresetNotifications":true})"};
    ReruPlugin* gain = nullptr;
};
} // namespace

TEST_F(ModulePanelPresetsTest, ScriptsHearOfEveryLoadBeforeAndAfterTheStateChanges)
{
    struct Case
    {
        const char* name;
        const char* seen;
        float parameter;
    };
    // The cases build on each other: only the first starts from 0, and the rest start from the 0.5
    // it loaded. "Warm.txt" loads Warm again, while a missing or climbing name changes nothing but
    // still sends both notifications.
    const Case cases[] = {
        {"Warm", "before g1 0,after g1 0.5", 0.5f},
        {"Warm.txt", "before g1 0.5,after g1 0.5", 0.5f},
        {"Missing", "before g1 0.5,after g1 0.5", 0.5f},
        {"../../Warm", "before g1 0.5,after g1 0.5", 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        script.run("seen = []");
        gain->loadPanelPreset(c.name, fileSystem.get());
        EXPECT_EQ(script.run("seen.join()"), c.seen);
        EXPECT_EQ(gain->getParameter(4), c.parameter);
    }
    EXPECT_EQ(gain->getName(), "Warm");
    // Loading must leave no processing block behind, not even after the names that could not be
    // loaded.
    EXPECT_EQ(script.instrument().getProcessingBlockCount(), 0);
    EXPECT_EQ(script.alerts.count(), 0u);
}

TEST_F(ModulePanelPresetsTest, AnInjectedUidIsInertInTheNotification)
{
    const std::string uid = "g1\");pwned=1;(\"";
    gain->changeUid(uid);
    // The handlers from SetUp look the module up as g1, a uid it no longer has, so both are
    // replaced by one that only records its argument.
    script.run("plugin.beforePanelPresetChanged = function(u) { seen.push(u); };"
               "plugin.whenPanelPresetChanged = plugin.beforePanelPresetChanged; seen = [];");
    gain->loadPanelPreset("Warm", fileSystem.get());
    EXPECT_EQ(script.run("seen.length + ' ' + (seen[0] === seen[1])"), "2 true");
    EXPECT_EQ(script.run("seen[0] === " + PanelPresets::scriptStringLiteral(uid)), "true");
    EXPECT_EQ(script.run("typeof pwned"), "undefined");
    EXPECT_EQ(script.alerts.count(), 0u);
}

TEST_F(ModulePanelPresetsTest, WithoutNotificationsOrUserContentNothingIsSaidOrWritten)
{
    // Its description does not ask for notifications, unlike the fixture's own instrument.
    EngineTest::ScriptSetup quiet;
    ReruPlugin* other = quiet.instrument().addEffect("@Gain", "q1");
    ASSERT_NE(other, nullptr);
    int evaluated = 0;
    quiet.engine.hub.evaluateScript.connect([&](std::string&) { ++evaluated; });
    other->loadPanelPreset("Warm", fileSystem.get());
    EXPECT_EQ(evaluated, 0);
    // The load itself does not depend on the notifications: the preset's 0.5 still arrives.
    EXPECT_EQ(other->getParameter(4), 0.5f);
    EXPECT_EQ(other->getPanelPresetsFromFilesystem("", fileSystem.get()), std::vector<std::string>{"Warm"});
    EXPECT_FALSE(other->saveUserPanelPreset("Mine")) << "a project without user content keeps nothing";
}
