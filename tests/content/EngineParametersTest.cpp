// plume-sanitize: address
#include "content/EngineParameters.h"

#include "content/PhysicalFileSystem.h"
#include "content/ProductParameterLabels.h"
#include "content/VirtualFileSystem.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonParametersDescription.h"
#include "framework/state/JsonText.h"
#include "tests/content/ContentFixture.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using ContentTests::writeDiskFile;

namespace
{
/** A content folder holding one "parameters.json". */
struct ContentFolder
{
    TestSupport::TempFolder temp;
    // Members are initialised in the order they are declared, so temp must stay above path, which
    // is taken from it.
    std::string path = temp.path().string();

    // An empty text writes no "parameters.json" at all; a test that needs a file of zero bytes
    // must write it itself. Without the description file the folder does not count as a content,
    // which decides whether a missing list raises an alert.
    explicit ContentFolder(const std::string& parameters, bool withDescription = true)
    {
        if (!parameters.empty()) writeDiskFile(path + "/parameters.json", parameters);
        if (withDescription) writeDiskFile(path + "/pluginDescription.json", R"({"name":"X"})");
    }
};

TEST(EngineParameters, BareArrayAndObjectForm)
{
    const std::string entries = R"([{"n":"A","sn":"a"},{"n":"B","cba":false},{"n":"C","cba":true}])";
    // The same list is given bare and under "p", and everything below must hold for both forms.
    const std::string texts[] = {entries, R"({"p":)" + entries + "}"};
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        // The constructor reads the content and may raise alerts at once, so the recorder has to
        // exist before it runs.
        TestSupport::AlertRecorder alerts;
        ContentFolder folder(text);
        Reru::EngineParameters parameters(folder.path);
        EXPECT_EQ(alerts.count(), 0u);
        ASSERT_EQ(parameters.count(), 3);
        EXPECT_EQ(parameters.name(0), "A");
        EXPECT_EQ(parameters.entry(0)->shortName, "a");
        EXPECT_EQ(parameters.name(2), "C");
        // Indexes just below and just past the list give an empty name and "not automatable".
        // Within the list an entry is automatable unless "cba" is false: "A" has no such field and
        // still is.
        EXPECT_EQ(parameters.name(-1), "");
        EXPECT_EQ(parameters.name(3), "");
        EXPECT_TRUE(parameters.isAutomatable(0));
        EXPECT_FALSE(parameters.isAutomatable(1));
        EXPECT_TRUE(parameters.isAutomatable(2));
        EXPECT_FALSE(parameters.isAutomatable(-1));
        EXPECT_FALSE(parameters.isAutomatable(3));
    }
}

TEST(EngineParameters, HostPropertiesByFlag)
{
    // Each entry tries one combination of the "fl" bits with its fields. The last element is no
    // object, yet it is counted, so the position of an element in the file stays its index.
    ContentFolder folder(R"([
        {"fl":2},
        {"fl":2,"mi1":-5,"mi2":5},
        {"fl":17,"di":70000},
        {"fl":16,"di":65535},
        {"fl":4,"sf1":0.5,"sf3":2},
        {"fl":8,"si1":3,"si2":9},
        {"fl":0,"mi1":7},
        "text"])");
    Reru::EngineParameters parameters(folder.path);
    ASSERT_EQ(parameters.count(), 8);
    struct Case
    {
        int index;
        std::vector<int> kinds;
    };
    // Bits 2, 4, 8 and 16 of "fl" give kinds 0, 1, 2 and 3, and bit 1 gives kind 4. Entry 2 has
    // 17, which is 16 + 1, so kinds 3 and 4; entry 3 has 16 alone and gets only kind 3, although
    // it too carries a "di".
    const Case cases[] = {{0, {0}}, {1, {0}}, {2, {3, 4}}, {3, {3}}, {4, {1}}, {5, {2}}, {6, {}}, {7, {}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Every kind is asked for, not only the expected ones, so a kind set by mistake fails as
        // well.
        for (int kind = 0; kind <= 5; ++kind)
        {
            const bool expected = std::find(c.kinds.begin(), c.kinds.end(), kind) != c.kinds.end();
            EXPECT_EQ(parameters.hasKind(c.index, kind), expected) << "kind " << kind;
        }
    }
    // With the integer bit but no limits given, the range is 0 to 100.
    EXPECT_EQ(parameters.entry(0)->minInteger, 0);
    EXPECT_EQ(parameters.entry(0)->maxInteger, 100);
    EXPECT_EQ(parameters.entry(1)->minInteger, -5);
    EXPECT_EQ(parameters.entry(1)->maxInteger, 5);
    // The display index is kept in 16 signed bits: 70000 wraps to 4464, and 65535 becomes -1. The
    // separate flag says that an index is present, since -1 can be a stored value.
    EXPECT_EQ(parameters.entry(2)->displayIndex, 70000 - 65536);
    EXPECT_TRUE(parameters.entry(2)->hasDisplayIndex);
    EXPECT_EQ(parameters.entry(3)->displayIndex, -1);
    EXPECT_FLOAT_EQ(parameters.entry(4)->stepFloat, 0.5f);
    // A step that is not given keeps its default: 0.001 for the small one here and 0.1 for the
    // large one below.
    EXPECT_FLOAT_EQ(parameters.entry(4)->smallStepFloat, 0.001f);
    EXPECT_FLOAT_EQ(parameters.entry(4)->largeStepFloat, 0.1f); // an integer is not a real step
    EXPECT_EQ(parameters.entry(5)->stepInteger, 3);
    EXPECT_EQ(parameters.entry(5)->largeStepInteger, 9);
    // Limits count only together with their bit: "fl" is 0 here, so the 7 in "mi1" is ignored and
    // the minimum stays 0.
    EXPECT_EQ(parameters.entry(6)->minInteger, 0);
    // Eight entries end at index 7, so index 8 must answer false instead of reading past the list.
    EXPECT_FALSE(parameters.hasKind(8, 0));
}

TEST(EngineParameters, MissingOrBrokenContent)
{
    TestSupport::TempFolder temp;
    const std::string missing = temp.path().string() + "/nothing.zodod";
    // This folder has a description but no parameter list, which makes it a content with something
    // missing; the next one has neither file.
    ContentFolder empty("");
    ContentFolder notContent("", false);
    struct Case
    {
        std::string name;
        std::string path;
        std::string alert; // empty: no alert
    };
    // Text that is there but cannot be used, whether broken JSON or an object without "p", gives
    // an empty list and no alert from this class.
    ContentFolder malformed(R"([{"n":"A"},)");
    ContentFolder noEntries(R"({"c":[{"n":"A"}]})");
    ContentFolder emptyFile("");
    // The helper writes nothing for an empty text, so the file of zero bytes is made here. It must
    // lead to the same alert as a file that is not there.
    writeDiskFile(emptyFile.path + "/parameters.json", "");
    const Case cases[] = {
        // The description loading from the same path says that the file is missing.
        {"missing", missing, ""},
        {"no parameters.json", empty.path,
         "The content file " + empty.path +
             " declares no host parameters: parameters.json is empty or missing from it. Install the "
             "content again and load the plug-in again."},
        {"empty parameters.json", emptyFile.path,
         "The content file " + emptyFile.path +
             " declares no host parameters: parameters.json is empty or missing from it. Install the "
             "content again and load the plug-in again."},
        // Neither file: not a content at all, which the description reports.
        {"not a content", notContent.path, ""},
        {"malformed", malformed.path, ""},
        {"object without p", noEntries.path, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::AlertRecorder alerts;
        Reru::EngineParameters parameters(c.path);
        // Whatever went wrong, the object stays usable with no entries; the cases differ only in
        // what the user is told.
        EXPECT_EQ(parameters.count(), 0);
        if (c.alert.empty())
        {
            EXPECT_EQ(alerts.count(), 0u);
            continue;
        }
        // The assertion stops the test here if nothing was recorded, before the first alert is
        // read.
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
        EXPECT_EQ(alerts.alerts()[0].text, c.alert);
        EXPECT_EQ(alerts.alerts()[0].level, 0);
        EXPECT_FALSE(alerts.alerts()[0].withCancel);
    }
}

TEST(EngineParameters, ReadsFromAContentContainerInflating)
{
    TestSupport::TempFolder temp;
    const std::string root = temp.path().string();
    const std::string path = root + "/data.zodod";
    {
        // The inner block ends both file systems before EngineParameters opens the same path, so
        // the list is read from the finished file.
        Reru::VirtualFileSystem container(path);
        ASSERT_TRUE(container.createEmpty());
        Reru::PhysicalFileSystem disk(root);
        // The stored bytes are a zlib stream, not JSON. Only a read that inflates can find the two
        // names, so this fails if the inflating is lost.
        writeDiskFile(root + "/source.bin", ContentTests::deflateText(R"([{"n":"Packed"},{"n":"Second"}])"));
        ASSERT_TRUE(container.copyFrom(&disk, "source.bin", "parameters.json", 0));
    }
    TestSupport::AlertRecorder alerts;
    Reru::EngineParameters parameters(path);
    EXPECT_EQ(alerts.count(), 0u);
    ASSERT_EQ(parameters.count(), 2);
    EXPECT_EQ(parameters.name(0), "Packed");
}

TEST(JsonParametersDescription, ReadsTheEntryArray)
{
    struct Case
    {
        const char* text;
        bool accepted;
        int count;
        bool hasComment;
    };
    // An object with "p" is accepted even when "p" is no array, and then has no entries; an object
    // without "p" and a bare number are refused. The comment under "c" is kept only where it was
    // given.
    const Case cases[] = {
        {R"([{"n":"A"},{"n":"B"}])", true, 2, false},
        {R"({"p":[{"n":"A"}],"c":{"note":1}})", true, 1, true},
        {R"({"p":4})", true, 0, false},
        {R"({"c":1})", false, 0, false},
        {R"(12)", false, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        Vuvazi::JsonParametersDescription description;
        picojson::value value;
        std::string error;
        // Each text is valid JSON, the refused ones too, so a refusal comes from readFromJson and
        // not from the parser.
        ASSERT_TRUE(Vuvazi::parseJson(c.text, value, error));
        EXPECT_EQ(description.readFromJson(value), c.accepted);
        EXPECT_EQ(description.count(), c.count);
        EXPECT_EQ(description.getComment().is<picojson::object>(), c.hasComment);
    }

    Vuvazi::JsonParametersDescription description;
    picojson::value value;
    std::string error;
    // 30 is 2 + 4 + 8 + 16, which sets kinds 0 to 3 and leaves kind 4 unset. The second entry has
    // only bit 1, so not kind 0, and the plain number 7 still takes up index 2 with default
    // properties.
    ASSERT_TRUE(Vuvazi::parseJson(R"([{"n":"A","fl":30},{"cba":false,"fl":1},7])", value, error));
    ASSERT_TRUE(description.readFromJson(value));
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_TRUE(description.hasKind(0, kind)) << kind;
    EXPECT_FALSE(description.hasKind(0, 4));
    EXPECT_FALSE(description.hasKind(1, 0));
    EXPECT_FALSE(description.hasKind(2, 0));
    EXPECT_TRUE(description.isAutomatable(2));
    EXPECT_FALSE(description.isAutomatable(1));
    description.setAutomatable(1, true);
    description.setAutomatable(2, false);
    // Index 3 is past the end: the call must do nothing, and the count below shows that no entry
    // was added.
    description.setAutomatable(3, false);
    EXPECT_TRUE(description.isAutomatable(1));
    EXPECT_FALSE(description.isAutomatable(2));
    EXPECT_EQ(description.count(), 3);
    EXPECT_EQ(description.name(0), "A");
    EXPECT_EQ(description.name(2), "");
}

TEST(ProductParameterLabels, SwitchLikeParameters)
{
    struct Case
    {
        int index;
        float value;
        const char* label; // null: the engine's own display text
    };
    // The upper label starts at 0.5 exactly: for index 20, 0.5 gives "DIRTY" and 0.49 gives
    // "CLEAN". Not-a-number falls to the lower label, as a comparison with it is false; for index
    // 27 that is "ON", because its upper label is "BYPASS". Indexes without labels of their own,
    // -1 among them, give null.
    const Case cases[] = {
        {20, 0.5f, "DIRTY"},       {20, 0.49f, "CLEAN"}, {27, 1.0f, "BYPASS"},  {27, 0.0f, "ON"},
        {4, 0.5f, "ON"},           {36, 0.2f, "OFF"},    {8, 0.9f, "CRUNCH"},   {14, 0.1f, "PUNCH"},
        {17, 0.7f, "DARK"},        {17, 0.3f, "BRIGHT"}, {23, 0.5f, "DIGITAL"}, {23, 0.0f, "ANALOG"},
        {5, 1.0f, nullptr},        {37, 1.0f, nullptr},  {-1, 1.0f, nullptr},   {4, std::nanf(""), "OFF"},
        {27, std::nanf(""), "ON"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.value));
        const char* label = Reru::getProductParameterLabel(c.index, c.value);
        if (c.label == nullptr)
            EXPECT_EQ(label, nullptr);
        else
            EXPECT_STREQ(label, c.label);
    }
}

TEST(EngineParameters, TheLayoutRecordStandsInForAContentThatCannotBeRead)
{
    ContentFolder content(R"({"p":[{"n":"Level","sn":"Lvl"},{"n":"Trigger","cba":false}]})");
    TestSupport::TempFolder records;
    const std::string record = (records.path() / "lastLayout.json").string();
    Reru::EngineParameters read(content.path);
    ASSERT_EQ(read.count(), 2);
    // Saves the channel layout, no inputs and two outputs for a synth, together with the list just
    // read, so that both can be restored without the content.
    read.saveLayoutRecord(record, {0, 2, true});

    TestSupport::TempFolder nowhere;
    // The folder exists but holds no "data.zodod", so the list stays empty, which is the state in
    // which a record may be loaded.
    Reru::EngineParameters missing((nowhere.path() / "data.zodod").string());
    ASSERT_EQ(missing.count(), 0);
    Reru::EngineParameters::Layout layout;
    // One call fills two things: the layout passed in and the object's own list, including which
    // entries are automatable.
    ASSERT_TRUE(missing.loadLayoutRecord(record, layout));
    EXPECT_EQ(layout.numInputs, 0);
    EXPECT_EQ(layout.numOutputs, 2);
    EXPECT_TRUE(layout.synth);
    ASSERT_EQ(missing.count(), 2);
    EXPECT_EQ(missing.name(0), "Level");
    EXPECT_TRUE(missing.isAutomatable(0));
    EXPECT_FALSE(missing.isAutomatable(1));
    // A list read from a content is never replaced.
    EXPECT_FALSE(read.loadLayoutRecord(record, layout));

    // Records that cannot stand in change nothing.
    const std::string bad[] = {"",
                               "not JSON",
                               R"([1,2])",
                               R"({"numInputs":0,"numOutputs":65,"p":[]})",
                               R"({"numInputs":-1,"numOutputs":2,"p":[]})",
                               R"({"p":[{"n":"A"}]})"};
    // In turn: no text, text that is not JSON, an array in place of an object, too many outputs, a
    // negative count of inputs, and a list without channel counts. Each one overwrites the same
    // record file.
    for (const auto& text : bad)
    {
        SCOPED_TRACE(text);
        writeDiskFile(record, text);
        Reru::EngineParameters none((nowhere.path() / "data.zodod").string());
        // The layout starts with values that no record holds, so a load that writes to it before
        // it fails would show in the check on numInputs.
        Reru::EngineParameters::Layout unchanged{3, 4, false};
        EXPECT_FALSE(none.loadLayoutRecord(record, unchanged));
        EXPECT_EQ(none.count(), 0);
        EXPECT_EQ(unchanged.numInputs, 3);
    }
}

/** The host is given at most as many parameters as the engine defines: a longer list is cut, and
    said once, with the count and the file. */
TEST(EngineParameters, AListPastTheEnginesLimitIsCutAndSaidOnce)
{
    // Builds a list whose entries are named after their index, "P0", "P1" and so on, so that a
    // name tells which entry of the file it came from. The comma goes in front of every entry but
    // the first.
    const auto listOf = [](std::size_t count)
    {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i)
            text += std::string(i == 0 ? "" : ",") + R"({"n":"P)" + std::to_string(i) + "\"}";
        return text + "]";
    };
    struct Case
    {
        std::size_t defined;
        int declared;
        bool said;
    };
    // 4096 is the largest list taken whole and without a word. One more entry is enough to cut it,
    // and 20000 still gives a single alert, not one for each dropped entry.
    const Case cases[] = {{4096, 4096, false}, {4097, 4096, true}, {20000, 4096, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.defined);
        ContentFolder folder(listOf(c.defined));
        TestSupport::AlertRecorder alerts;
        Reru::EngineParameters parameters(folder.path);
        ASSERT_EQ(parameters.count(), c.declared);
        // Index 4095 still has its own name, so the list is cut at the end and keeps its order;
        // 4096 is the first index outside it.
        EXPECT_EQ(parameters.name(4095), "P4095");
        EXPECT_EQ(parameters.name(4096), "");
        if (!c.said)
        {
            EXPECT_EQ(alerts.count(), 0u);
            continue;
        }
        ASSERT_EQ(alerts.count(), 1u);
        const auto alert = alerts.alerts()[0];
        EXPECT_EQ(alert.title, "Velmor Engine");
        // The alert gives the count found in the file, such as 20000, and not the 4096 that were
        // kept, so the user can see how much is left out.
        EXPECT_EQ(alert.text, "The content file " + folder.path + " defines " + std::to_string(c.defined) +
                                  " host parameters in parameters.json; the host is given the first 4096 of "
                                  "them only.");
        EXPECT_EQ(alert.look, Vuvazi::lookOfPlainAlert(0));
    }
}
} // namespace
