// plume-sanitize: address
#include "plugin/PanelPresets.h"
#include "content/FileSystem.h"
#include "plugin/DukglueContextOwner.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace Reru;

// C.txt is left out for its extension, and a file in a subfolder is listed by its relative path,
// as "deep/x". The files are written in another order than expected back, so the listing has to
// sort them.
TEST(PanelPresets, ListingKeepsJsonFilesInByteOrder)
{
    TestSupport::TempFolder folder;
    const auto presets = folder.path() / "panelPresets" / "@Gain" / "Mine";
    for (const char* name : {"b.json", "C.txt", "A.json", "deep/x.json"})
        EngineTests::writeFile(presets / name, "{}");
    auto fileSystem = FileSystem::create(folder.path().string(), true);
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(PanelPresets::list(fileSystem.get(), "@Gain", "Mine"),
              (std::vector<std::string>{"A", "b", "deep/x"}));
    // A missing folder, a null file system and a folder that climbs out all give an empty list,
    // not an error.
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
        std::optional<std::string> file;
    };
    // Characters that file names cannot hold are dropped from the module name, and the rest is
    // kept: "../../evil" loses two slashes and becomes "....evil". A name that ends up empty, as
    // "/:*" does, or is just ".." gives no path. The folder is not cleaned but refused.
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
        ASSERT_EQ(path.has_value(), c.file.has_value());
        if (path)
        {
            EXPECT_EQ(path->second, *c.file);
            EXPECT_EQ(path->first, "panelPresets/@Gain/" + c.folder);
        }
    }
    // Loading replaces the extension with .json. Unlike a name to save, a name to load may contain
    // a subfolder, so its slash stays.
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "", "Warm.txt"), "panelPresets/@Gain/Warm.json");
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "Sub", "Mine/Warm"), "panelPresets/@Gain/Sub/Mine/Warm.json");
    EXPECT_EQ(PanelPresets::loadPath("@Gain", "", "../../parameters"), std::nullopt);
    EXPECT_EQ(PanelPresets::paramsStateName("A/B: \"Kit\"?"), "AB Kit-params");
}

TEST(PanelPresets, AnInjectedUidReachesTheScriptAsOneString)
{
    TestSupport::AlertRecorder alerts;
    DukglueContextOwner owner;
    owner.registerScriptApi();
    owner.evaluate(
        "var plugin = { seen: [], beforePanelPresetChanged: function(u) { this.seen.push(u); } };");
    // Each of these would end or break a plain quoted string: a double quote, a backslash before
    // one, a line break, U+2028, which older JavaScript treats as a line end, and a single quote.
    const std::vector<std::string> uids = {"Amp1", "x\");pwned=1;(\"", "a\\\");pwned=2;//",
                                           "line\nbreak\u2028sep", "quote'single"};
    for (const std::string& uid : uids)
    {
        SCOPED_TRACE(uid);
        owner.evaluate(PanelPresets::notificationScript("beforePanelPresetChanged", uid));
        EXPECT_EQ(owner.evaluate("plugin.seen[plugin.seen.length - 1] === " +
                                 PanelPresets::scriptStringLiteral(uid)),
                  "true");
    }
    // One entry per uid, so a notification that failed to parse or ran twice would show.
    EXPECT_EQ(owner.evaluate("plugin.seen.length"), std::to_string(uids.size()));
    // typeof gives "undefined" for a name never declared, where reading it would throw. Had any
    // text in a uid run as code, the name would exist.
    EXPECT_EQ(owner.evaluate("typeof pwned"), "undefined");
    EXPECT_EQ(alerts.count(), 0u);
}
