// plume-sanitize: address
#include "content/ReruExpansion.h"

#include "content/FileSystem.h"
#include "content/ReruProject.h"
#include "platform/script/Dukglue.h"
#include "tests/content/ProjectTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using ProjectTests::writeFile;
using Reru::ReruExpansion;
namespace fs = std::filesystem;

namespace
{
// A missing file reads as an empty string, just like an empty one, so callers compare against text
// that is not empty.
std::string readDisk(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

class ReruExpansionTest : public ::testing::Test
{
protected:
    // The project keeps to the host through this pointer. host is declared before project, so it
    // is built first and destroyed last.
    ReruExpansionTest() : project(&host) {}

    /** A folder package holding the given files. */
    std::unique_ptr<ReruExpansion> package(const std::string& name,
                                           const std::map<std::string, std::string>& files)
    {
        const auto folder = temp.path() / name;
        // Made even when files is empty, so that such a package is an existing folder without a
        // description and not a missing package.
        fs::create_directories(folder);
        for (const auto& [file, bytes] : files)
            writeFile(folder / file, bytes);
        // Files are written before the package object exists, so whatever it reads while being
        // constructed is already there. The caller must let the result go before the fixture's
        // project ends, which a local variable in the test body does.
        return std::make_unique<ReruExpansion>(&project, folder.string());
    }

    TestSupport::TempFolder temp;
    TestSupport::AlertRecorder alerts;
    ProjectTests::TestHost host;
    Reru::ReruProject project;
};

TEST_F(ReruExpansionTest, DescriptionsTakeTheirDefaultsMemberByMember)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> files;
        std::string expectedName, vendor, vstid, id;
        std::uint32_t masterKey;
        bool hidden;
    };
    // Each member falls back separately, and a missing expansionID takes the vstid. A masterKey of
    // 4294967297 is 2^32 + 1, which leaves 1 in 32 bits, while 1.5 is not an integer and leaves 0.
    // A panel file without a panelVersions member is stricter: it resets the whole description, so
    // even the valid name "Kit" becomes "Factory".
    const Case cases[] = {
        {"none", {}, "Factory", "", "", "", 0, false},
        {"id from vstid",
         {{"contentDescription.json", R"({"vstid": "ABCD"})"}},
         "Factory",
         "",
         "ABCD",
         "ABCD",
         0,
         false},
        {"all",
         {{"contentDescription.json",
           R"({"name": "Kit", "vendor": "V", "vstid": "ABCD", "expansionID": "EFGH",
              "masterKey": 4294967297, "hidden": true})"}},
         "Kit",
         "V",
         "ABCD",
         "EFGH",
         1,
         true},
        {"wrong kinds",
         {{"contentDescription.json",
           R"({"name": 3, "masterKey": 1.5, "hidden": "true", "expansionID": 4})"}},
         "Factory",
         "",
         "",
         "",
         0,
         false},
        {"not json", {{"contentDescription.json", R"({"name": "Kit",)"}}, "Factory", "", "", "", 0, false},
        {"panel file without panels",
         {{"contentDescription.json", R"({"name": "Kit", "vstid": "ABCD"})"}, {"panelVersions.json", "{}"}},
         "Factory",
         "",
         "",
         "",
         0,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto expansion = package(c.name, c.files);
        const auto& d = expansion->getDescription();
        EXPECT_EQ(d.name, c.expectedName);
        EXPECT_EQ(d.vendor, c.vendor);
        EXPECT_EQ(d.vstid, c.vstid);
        EXPECT_EQ(d.expansionID, c.id);
        EXPECT_EQ(d.masterKey, c.masterKey);
        EXPECT_EQ(d.hidden, c.hidden);
        EXPECT_TRUE(d.panelsSupported);
    }
    // Only the text that is not JSON is reported.
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
    EXPECT_EQ(alerts.alerts()[0].text.rfind(
                  (temp.path() / "not json" / "contentDescription.json").string() + ": invalid JSON (", 0),
              0u);
}

TEST_F(ReruExpansionTest, PanelVersionsDecideWhetherAPackageIsPlayable)
{
    struct Case
    {
        const char* panels;
        bool playable;
    };
    // The host knows Sampler at 3 and Filter at 1, and a package may ask for at most those
    // versions. A package that fails is only marked: its name is still read, so it can be shown.
    const Case cases[] = {
        {R"({"panelVersions": {}})", true},
        {R"({"panelVersions": {"Sampler": 3, "Filter": 1}})", true},
        {R"({"panelVersions": {"Sampler": 4}})", false},
        {R"({"panelVersions": {"Unknown": 1}})", false},
        {R"({"panelVersions": {"Sampler": 2.0}})", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.panels);
        const auto expansion =
            package(std::to_string(&c - cases),
                    {{"contentDescription.json", R"({"name": "Kit"})"}, {"panelVersions.json", c.panels}});
        EXPECT_EQ(expansion->getDescription().panelsSupported, c.playable);
        EXPECT_EQ(expansion->getDescription().name, "Kit");
    }
}

TEST_F(ReruExpansionTest, DescriptionsWriteEveryStoredMember)
{
    ReruExpansion::ContentDescription d;
    std::string text = R"({"name": "Kit", "vendor": "V", "vstid": "ABCD", "masterKey": 7, "hidden": true})";
    ASSERT_TRUE(d.setState(text));
    ReruExpansion::ContentDescription copy;
    // The copy is filled from written text alone, so a member that getState left out would show up
    // as a default. The expansionID is "ABCD" because the vstid stands in for it.
    ASSERT_TRUE(copy.setState(d.getState(false)));
    EXPECT_EQ(copy.name, "Kit");
    EXPECT_EQ(copy.expansionID, "ABCD");
    EXPECT_EQ(copy.masterKey, 7u);
    EXPECT_TRUE(copy.hidden);
    // Panel support depends on the host that opens the package, so it is worked out each time and
    // not stored.
    EXPECT_EQ(d.getState(false).find("panelsSupported"), std::string::npos);
}

TEST_F(ReruExpansionTest, ListsAreSortedAndMadeWhenFirstAsked)
{
    const auto expansion = package("lists", {{"presets/b.velmp", "{}"},
                                             {"presets/A/a.velmp", "{}"},
                                             {"presets/note.txt", ""},
                                             {"multisamples/k.velmm", "{}"},
                                             {"multisamples/h.velmm", "{}"},
                                             {"samples/x.vuduv", ""}});
    // Paths are relative to "presets" and include subfolders. note.txt is left out for its
    // extension.
    EXPECT_EQ(expansion->getPresets(), (std::vector<std::string>{"A/a.velmp", "b.velmp"}));
    // Asking for the number from the script side does not build the list, so it is 0 although two
    // files exist. The call to count below builds it.
    EXPECT_EQ(expansion->scriptNumMultisamples(), 0);
    int announced = -1;
    // Connected before the first count, because that call makes the list and announces its size.
    // The start value of -1 cannot be mistaken for a real count.
    expansion->getMultiSamplesDataSource().rowCountChanged.connect([&](int count) { announced = count; });
    EXPECT_EQ(expansion->getMultiSamplesDataSource().count(), 2);
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(expansion->scriptNumMultisamples(), 2);
    EXPECT_EQ(expansion->getMultiSamplesDataSource().item(0), "h.velmm");
    EXPECT_THROW(expansion->getMultiSamplesDataSource().item(2), std::out_of_range);
    EXPECT_EQ(expansion->getSamplesDataSource().size(), 1u);
}

TEST_F(ReruExpansionTest, WritingAPresetListsItInItsSortedPlace)
{
    const auto expansion = package("write", {{"presets/A.velmp", "{}"}, {"presets/Z.velmp", "{}"}});
    int changes = 0;
    project.contentChanged.connect([&] { ++changes; });
    // The name comes without folder or extension; both are added, giving "presets/Kit 1.velmp".
    EXPECT_TRUE(expansion->writeFile("Kit 1", "{\"kit\": 1}", false));
    EXPECT_EQ(readDisk(temp.path() / "write/presets/Kit 1.velmp"), "{\"kit\": 1}");
    // The new name is placed between the two old ones, so script indexes of later presets shift by
    // one: "Z.velmp" moves from 1 to 2.
    EXPECT_EQ(expansion->getPresets(), (std::vector<std::string>{"A.velmp", "Kit 1.velmp", "Z.velmp"}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(ReruExpansionTest, OverwritingAsksFirstWhenTold)
{
    const auto expansion = package("ask", {{"presets/Kit.velmp", "old"}});
    // Sets the reply to the next question. Here alternate declines, so writeFile returns false and
    // the old bytes stay.
    alerts.answerNext(Platform::MessageBoxButton::alternate);
    EXPECT_FALSE(expansion->writeFile("Kit", "new", true));
    EXPECT_EQ(readDisk(temp.path() / "ask/presets/Kit.velmp"), "old");
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].title, "Warning");
    EXPECT_EQ(alerts.alerts()[0].text, "presets/Kit.velmp already exists. Overwrite it ?");
    EXPECT_EQ(alerts.alerts()[0].level, 1);
    EXPECT_TRUE(alerts.alerts()[0].withCancel);
    // No reply is set for this second question, and the recorder's own answer lets the write go
    // ahead.
    EXPECT_TRUE(expansion->writeFile("Kit", "new", true));
    EXPECT_EQ(readDisk(temp.path() / "ask/presets/Kit.velmp"), "new");
}

TEST_F(ReruExpansionTest, NamesThatAreNotOnePlainFileAreRefusedWithTheFailureAlert)
{
    const auto expansion = package("refuse", {{"presets/A.velmp", "{}"}});
    // Covers climbing out with "..", the empty name and both kinds of slash. The one alert per
    // name also shows that no overwrite question is asked before the refusal.
    for (const std::string name : {"../../escaped", "..", "", "sub/name", "back\\slash"})
    {
        SCOPED_TRACE(name);
        alerts.clear();
        EXPECT_FALSE(expansion->writeFile(name, "{}", true));
        ASSERT_EQ(alerts.count(), 1u);
        EXPECT_EQ(alerts.alerts()[0].title, "Velmor Engine");
        EXPECT_EQ(alerts.alerts()[0].text,
                  "Unable to write presets/" + std::string(name.c_str()) + ".velmp!\n");
    }
    // From "refuse/presets", two steps up lead to the test folder itself, so this is where
    // "../../escaped" would have landed. The next two checks show that no subfolder is left behind
    // and that refused names do not enter the list.
    EXPECT_FALSE(fs::exists(temp.path() / "escaped.velmp"));
    EXPECT_FALSE(fs::exists(temp.path() / "refuse/presets/sub"));
    EXPECT_EQ(expansion->getPresets(), std::vector<std::string>{"A.velmp"});
}

TEST_F(ReruExpansionTest, APackageWithoutFileSystemStillAnswers)
{
    // A package that cannot be opened still constructs and raises no alert. It answers with
    // defaults and empty lists, and only the attempt to write reports a failure.
    ReruExpansion missing(&project, (temp.path() / "gone.zodod").string());
    EXPECT_EQ(missing.getFileSystem(), nullptr);
    EXPECT_EQ(missing.getDescription().name, "Factory");
    EXPECT_TRUE(missing.getPresets().empty());
    EXPECT_TRUE(missing.getSamples().empty());
    // A sample found nowhere still resolves to its place below "samples", so the caller gets a
    // path that it can name.
    EXPECT_EQ(missing.resolvePath("kick.wav"), "samples/kick.wav");
    EXPECT_EQ(missing.scriptReadFile("anything"), "");
    EXPECT_FALSE(missing.writeFile("Kit", "{}", false));
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].text, "Unable to write presets/Kit.velmp!\n");
}

TEST_F(ReruExpansionTest, TheFailureTextIsCutTo255Characters)
{
    ReruExpansion missing(&project, (temp.path() / "gone").string());
    // The full text would have 432 characters: 24 before the name, 400 for the name and 8 after
    // it. Cut to 255, it keeps 231 of the name and loses the extension and the line end.
    missing.writeFile(std::string(400, 'k'), "{}", false);
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].text.size(), 255u);
}

TEST_F(ReruExpansionTest, SamplePathsResolveAtTheRootFirst)
{
    const auto expansion = package("resolve", {{"kick.wav", "x"}, {"samples/snare.wav", "y"}});
    // A file at the package root is returned unchanged; "samples/" is put in front only when the
    // root has no such file.
    EXPECT_EQ(expansion->resolvePath("kick.wav"), "kick.wav");
    EXPECT_EQ(expansion->resolvePath("snare.wav"), "samples/snare.wav");
}

TEST_F(ReruExpansionTest, ScriptsSeeThePackage)
{
    const auto expansion =
        package("script", {{"contentDescription.json", R"({"name": "Kit", "vstid": "ABCD"})"},
                           {"presets/a.velmp", "{}"},
                           {"multisamples/m.velmm", "{}"},
                           {"samples/s.vuduv", ""},
                           {"lib.js", "var x = 1;"},
                           {"empty.js", ""}});
    duk_context* ctx = duk_create_heap_default();
    ReruExpansion::registerScriptClass(ctx);
    // The script global refers to the package object, which the unique_ptr still owns. The heap is
    // destroyed further down, before that pointer goes out of scope.
    dukglue::registerGlobal(ctx, expansion.get(), "pkg");
    auto run = [ctx](const std::string& code)
    {
        // A protected call leaves one value on the stack, either the result or the error, so a
        // single pop keeps the stack level. The text is copied before the pop, because Duktape's
        // string is only guaranteed while its value is on the stack.
        const bool failed = duk_peval_string(ctx, code.c_str()) != 0;
        std::string text = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return failed ? "error: " + text : text;
    };
    struct Case
    {
        const char* code;
        const char* result;
    };
    // The cases share one heap and one package. Indexes out of range give null, or do nothing in
    // loadPreset. The string '0' is not converted to a number but raises a TypeError. The
    // multisample list has not been built yet, so it looks empty to the script.
    const Case cases[] = {
        {"pkg.name + '/' + pkg.id", "Kit/ABCD"},
        {"pkg.numMultisamples", "0"},
        {"pkg.numSamples", "1"},
        {"pkg.getSample(0) + ',' + pkg.getSample(1)", "s.vuduv,null"},
        {"pkg.getMultisample(0)", "null"},
        {"pkg.numPresets + pkg.getPreset(0) + pkg.getPreset(-1)", "1a.velmpnull"},
        {"pkg.isPlayable + ',' + pkg.isHidden", "true,false"},
        {"pkg.readFile('lib.js')", "var x = 1;"},
        {"pkg.loadPreset(0); pkg.loadPreset(5); pkg.importFile('lib.js'); pkg.importFile('empty.js'); 1",
         "1"},
        {"try { pkg.getPreset('0'); 'no error' } catch (e) { e.name }", "TypeError"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(run(c.code), c.result);
    }
    // Builds the list from the C++ side. The same script properties then report the file that was
    // on disk all along.
    expansion->getMultiSamplesDataSource().count();
    EXPECT_EQ(run("pkg.numMultisamples + pkg.getMultisample(0)"), "1m.velmm");
    duk_destroy_heap(ctx);
    // Out of two loadPreset calls and two importFile calls, one of each reached the host: preset 5
    // does not exist, and the empty script is not passed on for evaluation.
    ASSERT_EQ(host.presetLoads.size(), 1u);
    EXPECT_EQ(host.presetLoads[0].first, expansion.get());
    EXPECT_EQ(host.presetLoads[0].second, "a.velmp");
    EXPECT_EQ(host.evaluations, std::vector<std::string>{"var x = 1;"});
}
