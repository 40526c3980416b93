// plume-sanitize: address
#include "content/VelmorPluginDescription.h"

#include "framework/state/JsonText.h"

#include "tests/content/ProjectTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <functional>
#include <sys/stat.h>

using Vuvazi::JsonPluginDescription;
namespace fs = std::filesystem;

namespace
{
using Getter = std::function<std::string(const JsonPluginDescription&)>;

// std::to_string writes six decimals, so -96 becomes "-96.000000". Expected float values in the
// tables go through this same function instead of being typed out, which keeps both sides in one
// format.
std::string text(float value)
{
    return std::to_string(value);
}
std::string text(int value)
{
    return std::to_string(value);
}
// Without this overload a bool would be promoted to int and compare as "1" or "0" instead of
// "true" or "false".
std::string text(bool value)
{
    return value ? "true" : "false";
}
std::string text(std::string value)
{
    return value;
}
// Each element is closed by a semicolon, so {"a", "b"} becomes "a;b;". An empty list gives an
// empty string, while a list holding one empty string would give ";".
std::string text(const std::vector<std::string>& values)
{
    std::string joined;
    for (const auto& value : values)
        joined += value + ";";
    return joined;
}

// Turns getters of different return types into one Getter type, so that they fit in a single
// table. R is deduced from the member pointer and selects the matching text overload. Only const
// getters without arguments fit; those that take an index are wrapped in a lambda in the table.
template <class R> Getter get(R (JsonPluginDescription::*getter)() const)
{
    // The member pointer is captured by value, because the parameter is gone by the time the
    // returned function is called.
    return [getter](const JsonPluginDescription& d) { return text((d.*getter)()); };
}
} // namespace

TEST(PluginDescription, EveryGetterAnswersItsDefaultOnAnEmptyDescription)
{
    struct Case
    {
        const char* name;
        Getter getter;
        std::string expected;
    };
    // Expected values are the fallbacks used when a member is absent. Generated channel names
    // count from one while the index counts from zero: output 0 is "Out1" and input 1 is "In2".
    const Case cases[] = {
        {"canDo", get(&JsonPluginDescription::getCanDo),
         "receiveVstEvents;receiveVstMidiEvent;sendVstEvents;sendVstMidiEvent;receiveVstTimeInfo;"
         "conformsToWindowRules;"},
        {"vstid", get(&JsonPluginDescription::getVstId), ""},
        {"isSynth", get(&JsonPluginDescription::isSynth), "true"},
        {"name", get(&JsonPluginDescription::getName), ""},
        {"vendorVersion", get(&JsonPluginDescription::getVendorVersion), "1"},
        {"patchFormatVersion", get(&JsonPluginDescription::getPatchFormatVersion), "1"},
        {"numInputs", get(&JsonPluginDescription::getNumInputs), "0"},
        {"numOutputs", get(&JsonPluginDescription::getNumOutputs), "2"},
        {"numPrograms", get(&JsonPluginDescription::getNumPrograms), "1"},
        {"hasMidiOut", get(&JsonPluginDescription::hasMidiOut), "true"},
        {"pluginCategory", get(&JsonPluginDescription::getPluginCategory), "2"},
        {"tailSize", get(&JsonPluginDescription::getTailSize), "0"},
        {"hasInputVu", get(&JsonPluginDescription::hasInputVu), "false"},
        {"vuMeterRefreshMs", get(&JsonPluginDescription::getVuMeterRefreshMs), "50"},
        {"vuMeterPeakHoldMs", get(&JsonPluginDescription::getVuMeterPeakHoldMs), "1000"},
        {"vuMeterDbMin", get(&JsonPluginDescription::getVuMeterDbMin), text(-96.0f)},
        {"vuMeterDbMax", get(&JsonPluginDescription::getVuMeterDbMax), text(0.0f)},
        {"controlRate", get(&JsonPluginDescription::getControlRate), "128"},
        {"editorWidth", get(&JsonPluginDescription::getEditorWidth), "100"},
        {"editorMinHeight", get(&JsonPluginDescription::getEditorMinHeight), "100"},
        {"hasJavascriptSupport", get(&JsonPluginDescription::hasJavascriptSupport), "false"},
        {"pitchBendRangeUp", get(&JsonPluginDescription::getPitchBendRangeUp), "12"},
        {"maxCrossInstancesNotesCount", get(&JsonPluginDescription::getMaxCrossInstancesNotesCount), "128"},
        {"outputLevelScaling", get(&JsonPluginDescription::getOutputLevelScaling), text(1.0f)},
        {"outputName 0", [](const JsonPluginDescription& d) { return d.getOutputName(0); }, "Out1"},
        {"inputName 1", [](const JsonPluginDescription& d) { return d.getInputName(1); }, "In2"},
    };
    const JsonPluginDescription empty;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.getter(empty), c.expected);
    }
    // A missing member is answered with a JSON null and not with an exception, so callers can test
    // the kind of what they get.
    EXPECT_TRUE(empty.getValue("absent").is<picojson::null>());
    EXPECT_TRUE(empty.getVuMeters().empty());
}

TEST(PluginDescription, GettersReadOnlyTheirOwnJsonKind)
{
    struct Case
    {
        const char* json;
        Getter getter;
        std::string expected;
    };
    // A number's spelling decides its kind: 32 is an integer and 32.0 a double, and a getter
    // ignores the kind it does not expect. The rate getters try modulatorsRate first, then
    // controlRate: 32 and 64 give 32, but 32.0 and 64 give 64. vuMeterDbMin works the other way
    // round, so -60.0 is taken and -60 falls back to -96. pitchBendRange serves a direction that
    // has no member of its own. In canDo, elements that are not strings are dropped, while a value
    // that is not an array brings back the whole default list.
    const Case cases[] = {
        {R"({"modulatorsRate": 32, "controlRate": 64})", get(&JsonPluginDescription::getControlRate), "32"},
        {R"({"controlRate": 64})", get(&JsonPluginDescription::getModulatorsRate), "64"},
        {R"({"modulatorsRate": 32.0, "controlRate": 64})", get(&JsonPluginDescription::getModulatorsRate),
         "64"},
        {R"({"editorWidth": 640})", get(&JsonPluginDescription::getEditorMinWidth), "640"},
        {R"({"pitchBendRange": 2})", get(&JsonPluginDescription::getPitchBendRangeDown), "2"},
        {R"({"pitchBendRange": 2, "pitchBendRangeUp": 7})", get(&JsonPluginDescription::getPitchBendRangeUp),
         "7"},
        {R"({"pitchBendRange": 2, "pitchBendRangeUp": 7})",
         get(&JsonPluginDescription::getPitchBendRangeDown), "2"},
        {R"({"pitchBendRange": 2.0})", get(&JsonPluginDescription::getPitchBendRangeUp), "12"},
        {R"({"midiNoteDisplayOffset": -1})", get(&JsonPluginDescription::getMidiNoteDisplayOffset), "-1"},
        {R"({"midiNoteDisplayOffset": -1.0})", get(&JsonPluginDescription::getMidiNoteDisplayOffset), "0"},
        {R"({"vuMeterDbMin": -60.0})", get(&JsonPluginDescription::getVuMeterDbMin), text(-60.0f)},
        {R"({"vuMeterDbMin": -60})", get(&JsonPluginDescription::getVuMeterDbMin), text(-96.0f)},
        {R"({"numInputs": 2.0})", get(&JsonPluginDescription::getNumInputs), "0"},
        {R"({"numInputs": "2"})", get(&JsonPluginDescription::getNumInputs), "0"},
        {R"({"numOutputs": 4294967298})", get(&JsonPluginDescription::getNumOutputs), "2"},
        {R"({"isSynth": 0})", get(&JsonPluginDescription::isSynth), "true"},
        {R"({"name": 5})", get(&JsonPluginDescription::getName), ""},
        {R"({"canDo": ["a", 1, "b"]})", get(&JsonPluginDescription::getCanDo), "a;b;"},
        {R"({"canDo": "a"})", get(&JsonPluginDescription::getCanDo),
         "receiveVstEvents;receiveVstMidiEvent;sendVstEvents;sendVstMidiEvent;receiveVstTimeInfo;"
         "conformsToWindowRules;"},
        {R"({"inputLevelScaling": 0.5})", get(&JsonPluginDescription::getInputLevelScaling), text(0.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        const JsonPluginDescription description(c.json);
        EXPECT_EQ(c.getter(description), c.expected);
    }
}

TEST(PluginDescription, UniqueIdIsMadeOfTheFirstFourCharacters)
{
    // The first character lands in the highest byte: 'A' is 0x41, so "ABCD" gives 0x41424344.
    // Characters after the fourth are ignored, and a text with fewer than four gives 0.
    EXPECT_EQ(Vuvazi::PluginDescription::makeUniqueId("ABCD"), 0x41424344);
    EXPECT_EQ(Vuvazi::PluginDescription::makeUniqueId("ABCDE"), 0x41424344);
    EXPECT_EQ(Vuvazi::PluginDescription::makeUniqueId("AB"), 0);
    // A first byte of 0x80 or more sets the sign bit, so the id is negative here: 0xff010203 read
    // as a signed 32-bit number is -16711165. Code that compares or prints ids has to allow for
    // that.
    EXPECT_EQ(Vuvazi::PluginDescription::makeUniqueId("\xff\x01\x02\x03"),
              static_cast<std::int32_t>(0xff010203u));
}

TEST(PluginDescription, VuMetersKeepOrderAndSkipIncompleteEntries)
{
    // The second entry has no name and the third is not an object, so both are skipped without
    // leaving a gap, and "Bus" moves up to index 1. A channel of the wrong kind does not drop its
    // entry: 2.0 is a double, so the channel becomes 0.
    const JsonPluginDescription description(R"({"vuMeters": [
        {"target": "out", "name": "Main", "channel": 1}, {"target": "in"}, 3,
        {"target": "bus", "name": "Bus", "channel": 2.0}]})");
    const auto meters = description.getVuMeters();
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[0].target, "out");
    EXPECT_EQ(meters[0].name, "Main");
    EXPECT_EQ(meters[0].channel, 1);
    EXPECT_EQ(meters[1].name, "Bus");
    EXPECT_EQ(meters[1].channel, 0);
}

TEST(PluginDescription, SetJsonTakesOnlyAnObject)
{
    JsonPluginDescription description(R"({"name": "X"})");
    // A refused value must leave the earlier description as it was, which is why the name is read
    // again after each failure. setState is held to the same rule with text that is valid JSON but
    // holds an array.
    EXPECT_FALSE(description.setJson(picojson::value(3.0)));
    EXPECT_EQ(description.getName(), "X");
    EXPECT_FALSE(description.setState("[1, 2]"));
    EXPECT_EQ(description.getName(), "X");
    picojson::value object;
    std::string error;
    ASSERT_TRUE(Vuvazi::parseJson(R"({"name": "Y"})", object, error));
    EXPECT_TRUE(description.setJson(object));
    picojson::value copy;
    description.getJson(copy);
    EXPECT_EQ(copy.get("name").get<std::string>(), "Y");
}

TEST(PluginDescription, ContentFolderIsTheSetFolderElseTheDataFolderWithVendorAndName)
{
    TestSupport::TempFolder temp;
    // Has to stay alive while getContentFolder is called, since the default folder is looked up
    // through the environment. Being declared after temp, it restores the variable before the test
    // folder object is destroyed.
    ProjectTests::ScopedDataHome home(temp.path());
    JsonPluginDescription description(R"({"vendorName": "Fenwright", "name": "Plume Darur"})");
    EXPECT_EQ(description.getContentFolder(), temp.path().string() + "/Fenwright/Plume Darur");
    description.setContentFolder("/somewhere/else");
    EXPECT_EQ(description.getContentFolder(), "/somewhere/else");
}

class PluginDescriptionLoading : public ::testing::Test
{
protected:
    fs::path root() const { return temp.path(); }

    TestSupport::TempFolder temp;
    TestSupport::AlertRecorder alerts;
};

TEST_F(PluginDescriptionLoading, ReadsAFolderAndAContainerAlike)
{
    const std::map<std::string, std::string> files{
        {"pluginDescription.json",
         R"({"name": "X", "vstid": "AB", "editorWidth": 600, "editorHeight": 400})"}};
    // Packing first writes the files below "src", so that folder doubles as the unpacked form of
    // the same content, and the loop can hold both forms to the same results.
    ASSERT_TRUE(ProjectTests::packContainer(root() / "src", files, root() / "data.zodod"));
    for (const auto& path : {root() / "src", root() / "data.zodod"})
    {
        SCOPED_TRACE(path.string());
        const Reru::VelmorPluginDescription description(path.string());
        EXPECT_EQ(description.getName(), "X");
        // "AB" is too short to make an id and gives 0, yet the description loads and no alert is
        // raised.
        EXPECT_EQ(Vuvazi::PluginDescription::makeUniqueId(description.getVstId()), 0);
        EXPECT_EQ(description.getEditorWidth(), 600);
        EXPECT_EQ(description.getNumOutputs(), 2);
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(PluginDescriptionLoading, TheOverlayReplacesWholeMembersAndABrokenOneChangesNothing)
{
    const std::string main = R"({"editorWidth": 600, "editorHeight": 400, "canDo": ["a", "b"]})";
    struct Case
    {
        const char* overlay;
        int width;
        int height;
        std::size_t canDo;
        const char* alert; // the start of the alert's text; none when empty
    };
    // The overlay is merged by whole members: a canDo of ["c"] leaves one entry, not three, and
    // members it does not name keep their main values. An empty overlay counts as none. One that
    // does not parse, or is not an object, is dropped entirely, so the width stays 600, and it
    // raises one alert.
    const Case cases[] = {
        {R"({"editorWidth": 800})", 800, 400, 2, ""},
        {R"({"canDo": ["c"], "vstid": "ABCD"})", 600, 400, 1, ""},
        {"", 600, 400, 2, ""},
        {R"({"editorWidth": 800,)", 600, 400, 2, "pluginDescription.json.mac: invalid JSON ("},
        {"[1, 2]", 600, 400, 2, "pluginDescription.json.mac: invalid JSON (not an object)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.overlay);
        alerts.clear();
        // c refers to an element of the array, so the subtraction gives its index. Each case gets
        // a folder of its own, numbered 0 to 4, and cannot pick up the overlay of another case.
        const auto folder = root() / std::to_string(&c - cases);
        ProjectTests::writeFile(folder / "pluginDescription.json", main);
        ProjectTests::writeFile(folder / "pluginDescription.json.mac", c.overlay);
        Reru::VelmorPluginDescription description;
        // The result is true even for a broken overlay, because the main description was loaded.
        // The alert is the only sign of the problem.
        EXPECT_TRUE(description.loadFromPath(folder.string()));
        EXPECT_EQ(description.getEditorWidth(), c.width);
        EXPECT_EQ(description.getEditorHeight(), c.height);
        EXPECT_EQ(description.getCanDo().size(), c.canDo);
        if (*c.alert == '\0')
            EXPECT_EQ(alerts.count(), 0u);
        else
        {
            ASSERT_EQ(alerts.count(), 1u);
            EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The parser's own wording after the bracket is left open.
            EXPECT_EQ(alerts.alerts()[0].text.rfind(c.alert, 0), 0u) << alerts.alerts()[0].text;
        }
    }
}

TEST_F(PluginDescriptionLoading, FailuresShowTheirAlertAndLeaveTheEmptyDescription)
{
    ProjectTests::writeFile(root() / "broken" / "pluginDescription.json", R"({"name": "X",)");
    ASSERT_TRUE(ProjectTests::packContainer(root() / "src", {{"other.json", "{}"}}, root() / "empty.zodod"));
    // Opening a pipe for reading normally waits until something opens it for writing. Nothing does
    // here, so a loader that simply opened the path would hang instead of raising its alert.
    ASSERT_EQ(mkfifo((root() / "pipe").c_str(), 0600), 0);
    ProjectTests::writeFile(root() / "ok" / "pluginDescription.json", R"({"name": "X"})");

    struct Case
    {
        fs::path path;
        bool result;
        std::string alert; // the start of the alert's text
    };
    // Broken JSON returns true although nothing usable was read: the result tells whether the
    // description file could be reached, not whether it parsed. The three false cases fail
    // earlier, at the container or at finding the file inside it.
    const Case cases[] = {
        {root() / "missing.zodod", false,
         "The content file " + (root() / "missing.zodod").string() +
             " is missing. Install the content there and load the plug-in again; until then it plays "
             "silence."},
        {root() / "empty.zodod", false,
         "The content file " + (root() / "empty.zodod").string() +
             " is not a content container this plug-in can use: pluginDescription.json is missing from "
             "it. Install the content again and load the plug-in again; until then it plays silence."},
        {root() / "pipe", false,
         "The content file " + (root() / "pipe").string() +
             " cannot be opened: it is not a content container, or it is damaged. Install the content "
             "again and load the plug-in again; until then it plays silence."},
        {root() / "broken", true, "pluginDescription.json: invalid JSON ("},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        alerts.clear();
        // Starts from a loaded description, so an empty name afterwards proves that a failed load
        // clears the old contents and does not merely leave an unused object empty.
        Reru::VelmorPluginDescription description((root() / "ok").string());
        ASSERT_EQ(description.getName(), "X");
        EXPECT_EQ(description.loadFromPath(c.path.string()), c.result);
        EXPECT_EQ(description.getName(), "");
        picojson::value all;
        description.getJson(all);
        // The cleared state is an empty object and not null, so code that reads members from it
        // keeps working.
        EXPECT_TRUE(all.is<picojson::object>() && all.get<picojson::object>().empty());
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
        if (c.result) // a parse failure: the text goes on with the parser's reason
            EXPECT_EQ(alerts.alerts()[0].text.rfind(c.alert, 0), 0u) << alerts.alerts()[0].text;
        else
            EXPECT_EQ(alerts.alerts()[0].text, c.alert);
        EXPECT_EQ(alerts.alerts()[0].level, 0);
        EXPECT_FALSE(alerts.alerts()[0].withCancel);
    }
}

TEST_F(PluginDescriptionLoading, ARelativeMissingPathIsReportedAbsolute)
{
    // The constructor loads at once and reports failure through the alert. The path is completed
    // from the working directory, so the text names the full place where the file was expected.
    Reru::VelmorPluginDescription description("no-such-content.zodod");
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].text.rfind(
                  "The content file " + fs::absolute("no-such-content.zodod").string() + " is missing.", 0),
              0u);
}
