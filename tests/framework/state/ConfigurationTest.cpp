// plume-sanitize: address
#include "framework/state/Configuration.h"

#include "framework/shell/EditorScale.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/threads/Executionner.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Vuvazi;

namespace
{
struct ConfigurationFixture : ::testing::Test
{
    TestSupport::TempFolder folder;
    TestSupport::AlertRecorder alerts;

    // Runs before the fixture's members are destroyed, so a configuration the registry still has
    // to save finds its folder on disk. Pointers from getConfiguration are not to be used after
    // it.
    void TearDown() override { destroyExecutionners(nullptr); }

    // A missing file gives an empty string, since an unopened stream adds no characters, so a
    // search for a member fails in the test instead of throwing.
    std::string readConfig()
    {
        std::ifstream file(folder.path() / "config.json");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
};
} // namespace

TEST_F(ConfigurationFixture, OneObjectPerFileWithOrWithoutTrailingSlash)
{
    Configuration* plain = ConfigurationRegistry::getConfiguration(folder.path().string());
    Configuration* slashed = ConfigurationRegistry::getConfiguration(folder.path().string() + "/");
    ASSERT_NE(plain, nullptr);
    // Compares addresses, not contents: two objects for one folder would each save their own
    // members over the other's.
    EXPECT_EQ(plain, slashed);
    // The file exists as soon as the configuration is requested, with no member set and nothing
    // destroyed yet.
    EXPECT_EQ(readConfig(), "{}");
    EXPECT_EQ(ConfigurationRegistry::getConfiguration(""), nullptr);
}

TEST_F(ConfigurationFixture, MembersSurviveTheRegistry)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // registry reads it.
    std::ofstream(folder.path() / "config.json") << R"({"keep":"me","n":3})";
    Configuration* configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->getString("keep", ""), "me");
    EXPECT_EQ(configuration->getString("n", "none"), "none"); // not a string
    EXPECT_EQ(configuration->getInt("n", 0), 3);
    configuration->setString("added", "yes");
    destroyExecutionners(nullptr); // the registry saves what it owns
    const std::string text = readConfig();
    EXPECT_NE(text.find("\"added\":\"yes\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"keep\":\"me\""), std::string::npos) << text;
}

TEST_F(ConfigurationFixture, GoingItWritesOnlySettingsThatChanged)
{
    struct Case
    {
        const char* name;
        const char* onDisk;
        bool change;
    };
    const Case cases[] = {
        {"unchanged, the file edited meanwhile", R"({"keep":"me"})", false},
        {"a file that could not be read", R"({"keep": )", false},
        {"changed", R"({"keep":"me"})", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rounds share one folder, so each relies on the destroyExecutionners call of the
        // previous one to make the registry read the file afresh. The last round shows it: its
        // keep member cannot come from the broken text of the round before.
        std::ofstream(folder.path() / "config.json") << c.onDisk;
        Configuration* configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
        ASSERT_NE(configuration, nullptr);
        if (c.change) configuration->setString("added", "yes");
        // The user edits the file while the configuration is open: kept unless settings changed.
        const std::string edited = std::string(c.onDisk) + " ";
        // The extra space makes the file differ by one byte from what was loaded, so writing the
        // loaded text back would be noticed.
        std::ofstream(folder.path() / "config.json") << edited;
        destroyExecutionners(nullptr);
        const std::string text = readConfig();
        if (c.change)
        {
            EXPECT_NE(text.find("\"added\":\"yes\""), std::string::npos) << text;
            EXPECT_NE(text.find("\"keep\":\"me\""), std::string::npos) << text;
        }
        else
            EXPECT_EQ(text, edited);
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(ConfigurationFixture, ScaleChoice)
{
    const std::string sizes = R"("editorWidth":1000,"editorHeight":700,)";
    struct Case
    {
        const char* label;
        std::string description;
        Platform::DisplaySize display;
        double scale;
        const char* folder;
    };
    // The editor is 1000 x 700 and the largest scale that fits the display wins. At 2.0 it needs
    // 2000 x 1400, which fits 2560 x 1440 but not 1920 x 1080, where 1.5 (1500 x 1050) is taken.
    // With folders missing or lists of unequal length, 1.5 would fit too, yet the result falls
    // back to 1.0 and an empty folder.
    const Case cases[] = {
        {"2560 x 1440",
         "{" + sizes + R"("uiScales":[1.0,1.5,2.0],"uiScalesFolders":["","a","b"]})",
         {2560, 1440},
         2.0,
         "b"},
        {"1920 x 1080",
         "{" + sizes + R"("uiScales":[1.0,1.5,2.0],"uiScalesFolders":["","a","b"]})",
         {1920, 1080},
         1.5,
         "a"},
        {"1000 x 800",
         "{" + sizes + R"("uiScales":[1.0,1.5,2.0],"uiScalesFolders":["","a","b"]})",
         {1000, 800},
         1.0,
         ""},
        {"lengths differ",
         "{" + sizes + R"("uiScales":[1.0,1.5],"uiScalesFolders":["","a","b"]})",
         {2560, 1440},
         1.0,
         ""},
        {"no folders", "{" + sizes + R"("uiScales":[1.0,1.5]})", {2560, 1440}, 1.0, ""},
        {"scale that is no number",
         "{" + sizes + R"("uiScales":[1.0,"x"],"uiScalesFolders":["","a"]})",
         {2560, 1440},
         1.0,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        destroyExecutionners(nullptr); // saves the previous choice
        // Has to follow destroyExecutionners, which could write the file again. A scaling member
        // left in it would count as the stored choice and win over the display.
        std::filesystem::remove(folder.path() / "config.json");
        Configuration* configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
        ASSERT_NE(configuration, nullptr);
        JsonPluginDescription description(c.description);
        const EditorScale chosen = chooseEditorScale(*configuration, description, c.display);
        EXPECT_DOUBLE_EQ(chosen.scale, c.scale);
        EXPECT_EQ(chosen.folder, c.folder);
        // The default ? tells a missing member from a stored empty folder, which four of the rows
        // expect.
        EXPECT_EQ(configuration->getString("scalingFolder", "?"), c.folder);
        // Nothing has been destroyed since the choice, so the choice itself must have written the
        // file.
        EXPECT_NE(readConfig().find("\"scaling\":\""), std::string::npos);
    }
}

TEST_F(ConfigurationFixture, UserScaleIsKeptWhateverTheDisplay)
{
    std::ofstream(folder.path() / "config.json") << R"({"scaling":"1.25","scalingFolder":"s125"})";
    Configuration* configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
    JsonPluginDescription description(R"({"uiScales":[1.0,2.0],"uiScalesFolders":["","b"]})");
    // The stored 1.25 wins although it is not among the offered scales and 2.0 is.
    const EditorScale chosen = chooseEditorScale(*configuration, description, {4000, 3000});
    EXPECT_DOUBLE_EQ(chosen.scale, 1.25);
    EXPECT_EQ(chosen.folder, "s125");
    // The scale is stored back as text with six decimals, so 1.25 becomes 1.250000.
    EXPECT_EQ(configuration->getString("scaling", ""), "1.250000");
}

TEST_F(ConfigurationFixture, AnUnchangedScaleChoiceLeavesTheFileAlone)
{
    // Every instance chooses its scale; only a choice that differs from the stored one writes.
    Configuration* configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
    ASSERT_NE(configuration, nullptr);
    JsonPluginDescription description(
        R"({"editorWidth":1000,"editorHeight":700,"uiScales":[1.0,1.5],"uiScalesFolders":["","a"]})");
    chooseEditorScale(*configuration, description, {2560, 1440});
    EXPECT_NE(readConfig().find("\"scalingFolder\":\"a\""), std::string::npos) << readConfig();

    // Removing the file is the probe: a rewrite with identical text could not be seen, but a file
    // that reappears can. The configuration object still holds the choice in memory.
    std::filesystem::remove(folder.path() / "config.json");
    const EditorScale again = chooseEditorScale(*configuration, description, {2560, 1440});
    EXPECT_DOUBLE_EQ(again.scale, 1.5);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "config.json"));

    // A folder missing from the settings is a change even when it would be empty.
    destroyExecutionners(nullptr);
    // The scale is already in the six-decimal form that a choice stores, so it does not count as
    // changed and the missing scalingFolder is the one difference left to cause a write.
    std::ofstream(folder.path() / "config.json") << R"({"scaling":"1.000000"})";
    JsonPluginDescription plain(R"({"editorWidth":1000,"editorHeight":700})");
    configuration = ConfigurationRegistry::getConfiguration(folder.path().string());
    ASSERT_NE(configuration, nullptr);
    chooseEditorScale(*configuration, plain, {2560, 1440});
    EXPECT_NE(readConfig().find("\"scalingFolder\":\"\""), std::string::npos) << readConfig();
}
