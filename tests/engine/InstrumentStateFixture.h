#pragma once

// An instrument on a project loaded from real content: a packed main container (and optional
// expansions) in a test install folder that is also the user content, a plug-in host with a
// configuration store and host parameters, and the engine's event hub.

#include "EngineFixture.h"

#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "framework/state/Configuration.h"
#include "framework/state/JsonText.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/ThreadCalls.h"
#include "framework/threads/UiThread.h"
#include "platform/os/Paths.h"
#include "tests/content/ProjectTestSupport.h"
#include "tests/support/TempFolder.h"

#include <picojson.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StateTest
{
namespace fs = std::filesystem;

/** The engine plug-in as the project and the instrument state see it: its description, an
    optional configuration store and a bank of host parameters with their defaults. */
class StateHost : public ProjectTests::TestHost
{
public:
    Vuvazi::Configuration* getConfigurationStore() const override { return store.get(); }
    int getNumHostParameters() const override { return static_cast<int>(values.size()); }
    float getHostParameter(int index) override { return values.at(static_cast<std::size_t>(index)); }
    void setHostParameter(int index, float value) override
    {
        values.at(static_cast<std::size_t>(index)) = value;
        calls.push_back("set" + std::to_string(index));
    }
    float getHostParameterDefault(int index) override { return defaults.at(static_cast<std::size_t>(index)); }
    void dropHostParameterTargets() override { calls.push_back("drop"); }
    void bindHostParameterTargets() override { calls.push_back("bind"); }
    void dropHostParameterNotifications() override { calls.push_back("quiet"); }

    std::unique_ptr<Vuvazi::Configuration> store;
    std::vector<float> values;
    std::vector<float> defaults;
    std::vector<std::string> calls;
};

/** The description every content engine starts from; tests add members. */
inline std::string describe(const std::string& extraMembers = {})
{
    std::string text = R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "ABCD")";
    if (!extraMembers.empty()) text += ", " + extraMembers;
    return text + "}";
}

inline std::string contentDescription(const std::string& id, const std::string& name)
{
    return R"({"vstid": "ABCD", "expansionID": ")" + id + R"(", "name": ")" + name + R"("})";
}

/** An install folder with the main container, expansions beside it and the user content, a
    project loaded from them and an instrument built on it as the engine plug-in builds it. */
class ContentEngine
{
public:
    ContentEngine() : home(temp.path()), install(Platform::installFolder())
    {
        fs::create_directories(install);
        host.resourceFolder = install.string();
        EngineTest::registerTestModules();
        Vuvazi::setUiThread();
    }

    ~ContentEngine()
    {
        instrument.reset();
        project.reset();
    }

    /** Packs an expansion container beside the main one (before load). */
    bool packExpansion(const std::string& id, std::map<std::string, std::string> files)
    {
        files.emplace("contentDescription.json", contentDescription(id, id));
        return ProjectTests::packContainer(temp.path() / "sources" / id, files, install / (id + ".zodod"));
    }

    /** Writes a file of the user content (the install folder). */
    void writeUserFile(const std::string& name, const std::string& text)
    {
        ProjectTests::writeFile(install / name, text);
    }

    /** Packs the main container with the description and files, loads the project and builds
        the instrument (started, primary). */
    bool load(const std::string& description = describe(), std::map<std::string, std::string> mainFiles = {})
    {
        mainFiles.emplace("pluginDescription.json", description);
        mainFiles.emplace("contentDescription.json", contentDescription("MAIN", "Main"));
        if (!ProjectTests::packContainer(temp.path() / "sources" / "main", mainFiles, install / "data.zodod"))
            return false;
        host.description.loadFromPath((install / "data.zodod").string());
        project = std::make_unique<Reru::ReruProject>(&host);
        project->setEvents(&hub);
        project->loadProject((install / "data.zodod").string());
        instrument = std::make_unique<EngineTest::Instrument>(project.get(), "instrument");
        instrument->setThreadCalls(Vuvazi::ThreadCalls{nullptr, nullptr, nullptr, &globalEvents});
        instrument->start();
        instrument->makePrimary(true);
        return true;
    }

    /** Answers the hub's preset-load request as the engine plug-in does. */
    void loadPresetsOnRequest()
    {
        hub.loadPresetEvent.connect([this](Reru::ReruExpansion* content, const std::string& name)
                                    { instrument->loadPresetByName(name, content, false); });
    }

    /** Gives the host a configuration store in the test folder. */
    Vuvazi::Configuration& makeStore(const std::string& text = "{}")
    {
        const fs::path path = temp.path() / "config.json";
        ProjectTests::writeFile(path, text);
        host.store = std::make_unique<Vuvazi::Configuration>(path.string());
        return *host.store;
    }

    Reru::ReruExpansion* main() const { return project->getFirstContent(); }

    TestSupport::TempFolder temp;
    ProjectTests::ScopedDataHome home;
    fs::path install;
    StateHost host;
    EngineTest::TestHub hub;
    Vuvazi::GlobalEventsQueue globalEvents{nullptr};
    std::unique_ptr<Reru::ReruProject> project;
    std::unique_ptr<EngineTest::Instrument> instrument;
};

/** The member key of a state text's top object, or null. */
inline const picojson::value* memberOfText(const picojson::value& document, const std::string& key)
{
    if (!document.is<picojson::object>()) return nullptr;
    const auto& object = document.get<picojson::object>();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

inline picojson::value parse(const std::string& text)
{
    picojson::value value;
    std::string error;
    Vuvazi::parseJson(text, value, error);
    return value;
}
} // namespace StateTest
