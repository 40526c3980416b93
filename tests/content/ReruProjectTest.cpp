// plume-sanitize: address
// plume-libs: plume_sampler
#include "content/ReruProject.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/VuMetersUpdater.h"
#include "framework/threads/Executionner.h"
#include "platform/os/Paths.h"
#include "sampler/SampleLoaderThread.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SamplerModules.h"
#include "tests/content/ProjectTestSupport.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <picojson.h>

using Reru::ReruExpansion;
using Reru::ReruProject;
namespace fs = std::filesystem;

namespace
{
// Some of these values are there to be turned down: the integer pan compensation, the number 3
// among the folder names, and the name that climbs out with "..". Several tests count on the exact
// values, so a change here shifts what they prove.
const char* const pluginDescription = R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD",
    "maxPolyphony": 24, "controlRate": 64, "flipTempoSyncTimes": true, "instrumentOutputGain": 0.5,
    "panCenterGainCompensation": 2, "silentDelayMsAfterPresetChanges": 150,
    "extraExpansionFolders": ["x", 3, "../escape"],
    "overrideSettings": {"Sampler": {"gain": 1.0}}})";

// The arguments are pasted in without JSON escaping, so a quote or backslash in one would break
// the text.
std::string description(const std::string& vstid, const std::string& id, const std::string& name)
{
    return R"({"vstid": ")" + vstid + R"(", "expansionID": ")" + id + R"(", "name": ")" + name + R"("})";
}
} // namespace

/** An install folder under a test data folder, with the main container and expansions beside it. */
class ReruProjectTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so temp exists before home takes its path, and
    // install is asked for only once home is in place.
    ReruProjectTest() : home(temp.path()), install(Platform::installFolder())
    {
        fs::create_directories(install);
        host.resourceFolder = install.string();
    }

    // A failed assertion here returns from pack() alone; the test that called it is marked as
    // failed but runs on.
    void pack(const std::string& name, const std::map<std::string, std::string>& files)
    {
        ASSERT_TRUE(ProjectTests::packContainer(temp.path() / "sources" / name, files, install / name));
    }

    /** Packs the main container with the given description, reads the description from it the
        way the engine wrapper does, and loads a project. */
    std::unique_ptr<ReruProject> load(const std::string& descriptionText = pluginDescription,
                                      std::map<std::string, std::string> mainFiles = {})
    {
        // emplace keeps an entry that is already there, so a test can pass its own description
        // file in mainFiles and it wins over the default.
        mainFiles.emplace("pluginDescription.json", descriptionText);
        mainFiles.emplace("contentDescription.json", description("ABCD", "MAIN", "Main"));
        [&] { pack("data.zodod", mainFiles); }();
        // The host's description is filled first, because the project takes its vstid and settings
        // from the host while it loads.
        host.description.loadFromPath((install / "data.zodod").string());
        auto project = std::make_unique<ReruProject>(&host);
        project->loadProject((install / "data.zodod").string());
        return project;
    }

    std::vector<std::string> names(const ReruProject& project)
    {
        std::vector<std::string> result;
        for (const auto& expansion : project.getExpansions())
            result.push_back(expansion->getDescription().name);
        return result;
    }

    TestSupport::TempFolder temp;
    ProjectTests::ScopedDataHome home;
    fs::path install;
    TestSupport::AlertRecorder alerts;
    ProjectTests::TestHost host;
};

// Four candidates beside the main container are left out or ignored, each for a different reason;
// only A, with the right extension and vstid, joins the list.
TEST_F(ReruProjectTest, TheMainContainerComesFirstThenTheExpansionsBesideIt)
{
    pack("A.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "A")}});
    // The vstid matches here, so the upper-case extension is the one thing that keeps B out.
    pack("B.ZODOD", {{"contentDescription.json", description("ABCD", "BBBB", "B")}});
    pack("C.zodod", {{"contentDescription.json", description("WXYZ", "CCCC", "C")}});
    ProjectTests::writeFile(install / "notes.txt", "not content");
    // A loose description in the install folder does not describe the user content: its id stays
    // HOME, and its vendor and vstid come from the plug-in description, as checked below.
    ProjectTests::writeFile(install / "contentDescription.json", description("WXYZ", "USER", "Not me"));
    const auto project = load();

    EXPECT_EQ(names(*project), (std::vector<std::string>{"Main", "A"}));
    EXPECT_EQ(project->getExpansions()[0]->getPath(), (install / "data.zodod").string());
    EXPECT_EQ(project->getExpansionById("AAAA")->getPath(), (install / "A.zodod").string());
    EXPECT_EQ(project->getExpansionById("CCCC"), nullptr);
    EXPECT_EQ(project->getExpansionById("BBBB"), nullptr);
    EXPECT_EQ(alerts.count(), 0u);

    ReruExpansion* user = project->getUserContent();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(project->getUserContentFolder(), install.string());
    EXPECT_EQ(user->getDescription().expansionID, "HOME");
    EXPECT_EQ(user->getDescription().name, "User Content");
    EXPECT_EQ(user->getDescription().vendor, "Fenwright");
    EXPECT_EQ(user->getDescription().vstid, "ABCD");
    EXPECT_EQ(project->getExpansionById("HOME"), user);
    // The two lookups differ here: getExpansionById also answers with the user content,
    // findExpansion does not.
    EXPECT_EQ(project->findExpansion("HOME"), nullptr);
}

TEST_F(ReruProjectTest, OfTwoPackagesWithOneIdTheEarlierWins)
{
    pack("A.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "A")}});
    pack("D.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "D")}});
    const auto project = load();
    // The duplicate is not dropped: Main, A and D make three entries. Lookup by id settles on the
    // first match, index 1, so D can be reached through the list but not by its id.
    ASSERT_EQ(project->getExpansions().size(), 3u);
    EXPECT_EQ(project->getExpansionById("AAAA"), project->getExpansions()[1].get());
    EXPECT_EQ(project->findExpansion("AAAA"), project->getExpansions()[1].get());
}

TEST_F(ReruProjectTest, PrefixedPathsFindTheirPackage)
{
    pack("A.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "A")}});
    const auto project = load();
    ReruExpansion* main = project->getExpansions()[0].get();
    ReruExpansion* a = project->getExpansionById("AAAA");
    ReruExpansion* user = project->getUserContent();
    ASSERT_NE(a, nullptr);

    struct Case
    {
        std::string path;
        ReruExpansion* loose;
        ReruExpansion* strict;
        std::string rest;
    };
    // An unknown id such as <QQQQ> falls back to the main package in the loose lookup and gives
    // null in the strict one, yet both strip the path down to presets/x. A prefix that never
    // closes, <AB, uses up the whole path. A bare path belongs to the main package in both.
    const Case cases[] = {
        {"<AAAA>:presets/x", a, a, "presets/x"},
        {"<QQQQ>:presets/x", main, nullptr, "presets/x"},
        {"<HOME>:presets/x", user, nullptr, "presets/x"},
        {"presets/x", main, main, "presets/x"},
        {"<AB", main, nullptr, ""},
        {"", nullptr, nullptr, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Both functions cut the prefix off the string they are given, so each works on its own
        // copy.
        std::string loose = c.path;
        std::string strict = c.path;
        EXPECT_EQ(project->resolveExpansion(loose), c.loose);
        EXPECT_EQ(project->resolveExpansionStrict(strict), c.strict);
        EXPECT_EQ(loose, c.rest);
        EXPECT_EQ(strict, c.rest);
    }
    EXPECT_EQ(project->getExpansionPrefix(main), "");
    EXPECT_EQ(project->getExpansionPrefix(a), "<AAAA>:");
    std::string prefixed = project->getExpansionPrefix(a) + "presets/x";
    EXPECT_EQ(project->resolveExpansion(prefixed), a);
}

TEST_F(ReruProjectTest, SettingsComeFromTheDescription)
{
    const auto project = load();
    EXPECT_EQ(project->getMaxPolyphony(), 24);
    EXPECT_EQ(project->getMaxLinuxPolyphony(), 16);
    EXPECT_EQ(project->getVoiceManagerPolyphonyScaling(), 4);
    EXPECT_EQ(project->getControlPeriod(), 64);
    // Derived from the controlRate of 64 and not a setting of its own: 1 / 64 = 0.015625.
    EXPECT_FLOAT_EQ(project->getInverseControlPeriod(), 1.0f / 64.0f);
    EXPECT_TRUE(project->getFlipTempoSyncTimes());
    EXPECT_FALSE(project->getFlipTempoSyncDelays());
    EXPECT_FLOAT_EQ(project->getInstrumentOutputGain(), 0.5f);
    EXPECT_FLOAT_EQ(project->getPanCenterGainCompensation(), 1.0f); // an integer is not a real
    EXPECT_EQ(project->getSilentDelayMsAfterPresetChanges(), 150);
    EXPECT_FALSE(project->getLoadSamplesInBackground());
    EXPECT_EQ(project->getOverrideSetting("Sampler").get("gain").get<double>(), 1.0);
    EXPECT_TRUE(project->getOverrideSetting("Filter").is<picojson::null>());
    // The flipped direction reaches the tempo-sync tables.
    EXPECT_EQ(project->getTempoSyncDivisions().getDefaultDivisions().labelAt(0.0f), "8");
}

// Neither the plug-in description nor A names a vstid, and two empty ones must not count as a
// match, so A stays out. The settings are passed over as well: maxPolyphony 8 is ignored for the
// default 64, and the control period stays 128, whose inverse is 0.0078125.
TEST_F(ReruProjectTest, AnEmptyVstidReadsNoExpansionsAndKeepsTheDefaultSettings)
{
    pack("A.zodod", {{"contentDescription.json", description("", "AAAA", "A")}});
    const auto project = load(R"({"name": "Plume Darur", "vendorName": "Fenwright", "maxPolyphony": 8})");
    EXPECT_EQ(names(*project), std::vector<std::string>{"Main"});
    EXPECT_EQ(project->getMaxPolyphony(), 64);
    EXPECT_EQ(project->getVoiceManagerPolyphonyScaling(), 4);
    EXPECT_EQ(project->getControlPeriod(), 128);
    EXPECT_FLOAT_EQ(project->getInverseControlPeriod(), 0.0078125f);
    EXPECT_EQ(project->getUserContent()->getDescription().expansionID, "HOME");
}

TEST_F(ReruProjectTest, ExtraFoldersAreJoinedToTheProjectPath)
{
    // The project path names the main container file, so a folder joined to it never exists.
    fs::create_directories(install / "x");
    ProjectTests::writeFile(install / "x" / "contentDescription.json", description("ABCD", "XXXX", "X"));
    const auto project = load();
    EXPECT_EQ(names(*project), std::vector<std::string>{"Main"});

    // A project opened from a folder does find its extra folders; a name leaving it is refused.
    const auto folder = temp.path() / "content";
    ProjectTests::writeFile(folder / "x" / "contentDescription.json", description("ABCD", "XXXX", "X"));
    ProjectTests::writeFile(folder / "contentDescription.json", description("ABCD", "MAIN", "Main"));
    // Seen from the content folder, ../escape points exactly here, and the vstid matches, so E
    // would be listed if such names were followed.
    ProjectTests::writeFile(temp.path() / "escape" / "contentDescription.json",
                            description("ABCD", "EEEE", "E"));
    // The host still holds the description that load() read, so this project gets its list of
    // extra folders without a pluginDescription.json of its own.
    ReruProject fromFolder(&host);
    fromFolder.loadProject(folder.string());
    EXPECT_EQ(names(fromFolder), (std::vector<std::string>{"Main", "X"}));
    EXPECT_EQ(fromFolder.getExpansions()[1]->getPath(), (folder / "x").string());
}

// Each project lives in its own block, so the first is gone before data.zodod is packed again. Two
// default entries are used as they are; an empty array falls back to the 26 built-in ones.
TEST_F(ReruProjectTest, TheMainContainerMayCarryItsOwnTempoDivisions)
{
    {
        const auto project =
            load(pluginDescription, {{"tempoDivisions.json", R"([[1.0, true, "1"], [4.0, true, "1/4"]])"}});
        EXPECT_EQ(project->getTempoSyncDivisions().getDefaultDivisions().size(), 2u);
    }
    {
        const auto project = load(pluginDescription, {{"tempoDivisions.json", "[]"}});
        EXPECT_EQ(project->getTempoSyncDivisions().getDefaultDivisions().size(), 26u);
    }
}

// N lacks its description and M has one cut off after a comma. Each gives one alert and is left
// out, while A still loads.
TEST_F(ReruProjectTest, BadContentIsReportedAndLoadingGoesOn)
{
    pack("A.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "A")}});
    pack("N.zodod", {{"presets/x.velmp", "{}"}});
    pack("M.zodod", {{"contentDescription.json", R"({"vstid": "ABCD",)"}});
    const auto project = load();
    EXPECT_EQ(names(*project), (std::vector<std::string>{"Main", "A"}));

    std::vector<std::string> texts;
    for (const auto& alert : alerts.alerts())
    {
        EXPECT_EQ(alert.title, "Velmor Engine");
        texts.push_back(alert.text);
    }
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 2u);
    // rfind with start 0 can match at the beginning only, so this checks a prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(texts[0].rfind((install / "M.zodod").string() + "/contentDescription.json: invalid JSON (", 0),
              0u);
    EXPECT_EQ(texts[1], (install / "N.zodod").string() + ": contentDescription.json is missing");
}

TEST_F(ReruProjectTest, AContainerWithoutPluginDescriptionLoadsNothingButTheUserContent)
{
    // Packed by hand, since load() would add the pluginDescription.json this test must do without.
    pack("data.zodod", {{"contentDescription.json", description("ABCD", "MAIN", "Main")}});
    pack("A.zodod", {{"contentDescription.json", description("ABCD", "AAAA", "A")}});
    host.description.loadFromPath((install / "data.zodod").string());
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_NE(alerts.alerts()[0].text.find((install / "data.zodod").string() +
                                           " is not a content container this plug-in can use: "
                                           "pluginDescription.json is missing from it."),
              std::string::npos)
        << alerts.alerts()[0].text;
    // With neither vendor nor name the content folder is the data folder itself.
    ReruProject project(&host);
    project.loadProject((install / "data.zodod").string());
    // Main is listed even so, but A is not: with no description read there is no vstid for it to
    // match.
    EXPECT_EQ(names(project), std::vector<std::string>{"Main"});
    EXPECT_EQ(project.getControlPeriod(), 128);
}

// The first load() only prepares the install folder and the host. The second project lists Main,
// but its polyphony is 64 and not the 24 of the description, so loading stops after the main
// container and before the settings.
TEST_F(ReruProjectTest, AMissingUserContentFolderStopsLoadingWithAnError)
{
    auto project = load();
    host.description.setContentFolder((temp.path() / "nowhere").string());
    alerts.clear();
    ReruProject second(&host);
    second.loadProject((install / "data.zodod").string());
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].title, "Error");
    EXPECT_EQ(alerts.alerts()[0].text, (temp.path() / "nowhere").string() + " is missing");
    EXPECT_EQ(names(second), std::vector<std::string>{"Main"});
    EXPECT_EQ(second.getMaxPolyphony(), 64);
}

TEST_F(ReruProjectTest, UserPresetsAreListedAndReloaded)
{
    ProjectTests::writeFile(install / "presets" / "Mine.velmp", "{}");
    const auto project = load();
    int changes = 0;
    project->contentChanged.connect([&] { ++changes; });
    EXPECT_EQ(project->getUserContent()->getPresets(), std::vector<std::string>{"Mine.velmp"});
    // Written last but listed first, because the names come back sorted. The list is checked again
    // only after the reload has picked the file up.
    ProjectTests::writeFile(install / "presets" / "Another.velmp", "{}");
    project->reloadUserInstruments();
    EXPECT_EQ(project->getUserContent()->getPresets(),
              (std::vector<std::string>{"Another.velmp", "Mine.velmp"}));
    EXPECT_EQ(changes, 1);
    // A disabled signal swallows the notification, so the count stays at 1.
    project->contentChanged.enabled = false;
    project->notifyContentChanged();
    EXPECT_EQ(changes, 1);
}

TEST_F(ReruProjectTest, TheUpdateServerComesFromTheConfigurationWhenItHasOne)
{
    ReruProject project(&host);
    EXPECT_FALSE(project.getUpdateServer().empty());
    // Set after the first call on the same project: the address is looked up again and not kept,
    // and the built-in one is just the fallback.
    host.configuration["updateServer"] = "https://example.test/";
    EXPECT_EQ(project.getUpdateServer(), "https://example.test/");
    ReruProject orphan(nullptr);
    EXPECT_EQ(orphan.getPluginDescription(), nullptr);
    EXPECT_TRUE(orphan.getOverrideSetting("x").is<picojson::null>());
}

// Each load() asks for the shared services again. The queue keeps the 64 of the first request
// although the second asks for 128. The meter period is in whole milliseconds per frame: 30 gives
// 1000 / 30 = 33, 0 leaves it at 33, and 50 gives 1000 / 50 = 20.
TEST_F(ReruProjectTest, ProcessWideServicesStartOnceAndKeepTheirPeriod)
{
    // The background loader is the sampler's, registered as the composition root does.
    Reru::registerSamplerModules();
    auto project = load(R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD",
        "loadSamplesInBackground": true, "backgroundSampleLoaderQueueSize": 64, "vuMetersFps": 30})");
    auto* loader = Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists();
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->isStarted());
    EXPECT_EQ(loader->getQueueCapacity(), 64u);
    EXPECT_NE(Vuvazi::Executionner<Reru::SampleMetaDataRegistry>::getInstanceIfExists(), nullptr);
    EXPECT_NE(Vuvazi::Executionner<Reru::InMemorySampleDataRegistry>::getInstanceIfExists(), nullptr);
    auto* updater = Vuvazi::Executionner<Vuvazi::VuMetersUpdater>::getInstanceIfExists();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->getPeriod(), 33u);

    auto second = load(R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD",
        "loadSamplesInBackground": true, "backgroundSampleLoaderQueueSize": 128, "vuMetersFps": 0})");
    EXPECT_EQ(loader->getQueueCapacity(), 64u);
    EXPECT_EQ(updater->getPeriod(), 33u);
    auto third =
        load(R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD", "vuMetersFps": 50})");
    EXPECT_EQ(updater->getPeriod(), 20u);
    // The services belong to the process and outlive a project, so they are torn down here; the
    // next test expects that no loader exists.
    Vuvazi::destroyExecutionners(nullptr);
}

// A description may ask for background loading in a build without the sampler: nothing starts.
TEST_F(ReruProjectTest, BackgroundLoadingNeedsARegisteredLoader)
{
    // Another test in the same process may have registered the sampler's loader, and that
    // registration would outlast it.
    ReruProject::setBackgroundSampleLoading(nullptr);
    auto project = load(R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD",
        "loadSamplesInBackground": true, "backgroundSampleLoaderQueueSize": 64, "vuMetersFps": 30})");
    EXPECT_TRUE(project->getLoadSamplesInBackground());
    EXPECT_EQ(Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists(), nullptr);
    auto* updater = Vuvazi::Executionner<Vuvazi::VuMetersUpdater>::getInstanceIfExists();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->getPeriod(), 33u);
    Vuvazi::destroyExecutionners(nullptr);
}

TEST(VuMetersUpdater, EveryTickRefreshesTheClientsInOrder)
{
    // A client with an updater set takes itself off the list in the middle of a tick, while the
    // updater is walking its clients. Only b does so: the first tick logs 1 and 2, the second just
    // 1.
    struct Client : Vuvazi::VuMetersUpdater::Client
    {
        std::vector<int>* log;
        int id;
        Vuvazi::VuMetersUpdater* updater = nullptr;
        Client(std::vector<int>* l, int i) : log(l), id(i) {}
        void update() override
        {
            log->push_back(id);
            if (updater) updater->removeClient(this);
        }
    };
    std::vector<int> log;
    Vuvazi::VuMetersUpdater updater;
    Client a(&log, 1), b(&log, 2);
    b.updater = &updater;
    updater.addClient(&a);
    updater.addClient(&b);
    // A cast to a reference throws if the timer is not the manual one, so the test cannot go on
    // with ticks it does not control.
    auto& timer = dynamic_cast<Platform::ManualTimer&>(updater.getTimer());
    ASSERT_TRUE(timer.fire());
    ASSERT_TRUE(timer.fire());
    EXPECT_EQ(log, (std::vector<int>{1, 2, 1}));
    updater.setPeriod(20);
    EXPECT_TRUE(updater.getTimer().isRunning());
}
