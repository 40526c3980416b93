/*
 * Loads the content packages, the user content and the description's settings, and answers lookups
 * on them. loadProject drives the loading: main container first, then user content, the expansions
 * found there and in extra folders, and last the settings. The lookups rely on that order, because
 * the front of expansions is taken as the main container. Settings reach the members through
 * readDescriptionSettings, which the constructor without a host also uses, while
 * readProjectSettings adds the effects outside the members, such as background loading and the
 * meter timer.
 */
#include "content/ReruProject.h"

#include "content/FileSystem.h"
#include "content/PathConfinement.h"
#include "content/ProjectHost.h"
#include "content/ReruExpansion.h"
#include "content/VuMetersUpdater.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/threads/Executionner.h"
#include "platform/os/MessageBox.h"

#include <picojson.h>

#include <algorithm>
#include <atomic>

namespace Reru
{
namespace
{
constexpr const char* builtInUpdateServer = "https://downloads.fenwright.com/plume-darur/";
constexpr const char* homeId = "HOME";

// Shared by every project in the process. Null means that no background loading can start,
// whatever a description asks for.
std::atomic<ReruProject::BackgroundSampleLoading> backgroundSampleLoading{nullptr};
} // namespace

ReruProject::ReruProject(ProjectHost* owner) : host(owner) {}

// The host stays null here, so getPluginDescription falls back to ownDescription.
ReruProject::ReruProject(PluginEvents* hub, const Vuvazi::PluginDescription* description)
    : host(nullptr), events(hub), ownDescription(description)
{
    // Reads the plain settings only. The background loader, the meter timer and the tempo tables
    // are left alone, since readProjectSettings handles those during loadProject.
    if (description != nullptr) readDescriptionSettings(*description);
}

ReruProject::~ReruProject()
{
    // Left to the declaration order, userContent would be destroyed before the packages. Here the
    // packages go first, and both go while the other members still exist.
    expansions.clear();
    userContent.reset();
}

void ReruProject::forgetModule(Vuvazi::InternalPlugin* module)
{
    if (host != nullptr) host->forgetHostParameterModule(module);
}

const Vuvazi::PluginDescription* ReruProject::getPluginDescription() const
{
    // A host takes precedence even when its own description is null; ownDescription counts only
    // without a host.
    return host != nullptr ? host->getPluginDescription() : ownDescription;
}

int ReruProject::getDescriptionInt(const std::string& key, int defaultValue) const
{
    const auto* description = getPluginDescription();
    return description != nullptr ? description->getInt(key, defaultValue) : defaultValue;
}

bool ReruProject::getDescriptionBool(const std::string& key, bool defaultValue) const
{
    const auto* description = getPluginDescription();
    return description != nullptr ? description->getBool(key, defaultValue) : defaultValue;
}

ReruExpansion* ReruProject::getFirstContent() const
{
    return expansions.empty() ? nullptr : expansions.front().get();
}

std::string ReruProject::getUpdateServer() const
{
    // The built-in address is used both without a host and when the host's configuration has no
    // such text.
    std::string server;
    if (host != nullptr && host->getConfigurationText("updateServer", server)) return server;
    return builtInUpdateServer;
}

// Three cases end in the same JSON null: no description, an "overrideSettings" that is not an
// object, and an unknown key. Callers therefore test the type of the result and need no pointer
// check. The result is a reference, so it must not be kept longer than the description.
const picojson::value& ReruProject::getOverrideSetting(const std::string& key) const
{
    const auto* description = getPluginDescription();
    if (description == nullptr) return Vuvazi::JsonPluginDescription::nullValue();
    const auto& overrides = description->getValue("overrideSettings");
    if (!overrides.is<picojson::object>()) return Vuvazi::JsonPluginDescription::nullValue();
    const auto& members = overrides.get<picojson::object>();
    const auto found = members.find(key);
    return found == members.end() ? Vuvazi::JsonPluginDescription::nullValue() : found->second;
}

void ReruProject::loadProject(const std::string& path)
{
    // Pointers handed out earlier by getFirstContent or findExpansion dangle from here on.
    expansions.clear();
    projectPath = path;

    // Must come first, and with an empty id: that skips the checks, so the main container is kept
    // even if it has no file system and stays at the front.
    addContentDescription(path, "");
    if (!openUserContent()) return;

    const auto* description = getPluginDescription();
    const std::string vstid = description != nullptr ? description->getVstId() : std::string();
    // Expansions are matched by this id, so without one there is nothing to compare and loading
    // ends here, before the user scan and the project settings.
    if (vstid.empty()) return;

    if (FileSystem* userFiles = userContent->getFileSystem())
    {
        // Names are collected first, so that no package is opened from inside the enumeration
        // callback.
        std::vector<std::string> names;
        userFiles->enumerate([&names](const std::string& name) { names.push_back(name); }, "", 0);
        for (const auto& name : names)
        {
            // The name is cut after its last slash for the comparison below: "Packs/Bass.zodod"
            // gives "Bass.zodod" and is added, while "Packs/data.zodod" gives "data.zodod" and is
            // skipped. A name without a slash is compared whole.
            const auto slash = name.find_last_of('/');
            const std::string fileName = slash == std::string::npos ? name : name.substr(slash + 1);
            if (FileSystem::extensionOf(name) != ".zodod" || fileName == "data.zodod") continue;
            addContentDescription(host->getResourcePath(name), vstid);
        }
        addExtraExpansionFolders(vstid);
    }

    userContent->scanContent(true, false, false);
    readProjectSettings();
}

ReruExpansion* ReruProject::addContentDescription(const std::string& path, const std::string& expectedId)
{
    // The package is built before it is checked, because the checks read its file system and
    // description. A rejected one is destroyed on return and never enters the list.
    auto expansion = std::make_unique<ReruExpansion>(this, path);
    if (!expectedId.empty())
    {
        if (expansion->getFileSystem() == nullptr) return nullptr;
        if (!expansion->isDescribed())
        {
            // An expansion the user installed must not disappear without a word.
            Vuvazi::showContentAlert("content description", Platform::MessageBoxTitle::engine,
                                     path + ": " + ReruExpansion::descriptionFileName + " is missing", 0);
            return nullptr;
        }
        // A package made for another id is dropped silently, unlike one without a description,
        // which raises an alert.
        if (expansion->getDescription().vstid != expectedId) return nullptr;
    }
    expansions.push_back(std::move(expansion));
    // The list owns the package. The pointer outlives later additions, because a growing vector
    // moves the unique_ptr and not the object.
    return expansions.back().get();
}

bool ReruProject::openUserContent()
{
    const auto* description = getPluginDescription();
    userContentFolder = description != nullptr ? description->getContentFolder() : std::string();
    // Stays set on failure too, so after a failed load userContent is an object without a file
    // system, not null.
    userContent = std::make_unique<ReruExpansion>(this, userContentFolder);
    if (userContent->getFileSystem() != nullptr) return true;

    Vuvazi::showContentAlert("content missing", Platform::MessageBoxTitle::error,
                             userContentFolder + " is missing", 0);
    return false;
}

void ReruProject::addExtraExpansionFolders(const std::string& vstid)
{
    // The description is used unchecked: loadProject comes here only with a non-empty vstid, which
    // it can only have read from a description.
    const auto& folders = getPluginDescription()->getValue("extraExpansionFolders");
    if (!folders.is<picojson::array>()) return;
    for (const auto& element : folders.get<picojson::array>())
    {
        if (!element.is<std::string>()) continue;
        // Joined to the project path, which names the main container file: such a folder can only
        // exist once the project path names a folder. A name leaving that place is refused.
        if (auto folder = PathConfinement::join(projectPath, element.get<std::string>()))
            addContentDescription(*folder, vstid);
    }
}

void ReruProject::setBackgroundSampleLoading(BackgroundSampleLoading start)
{
    // Read once per loadProject, so a new function affects later loads only. Null switches the
    // start off again.
    backgroundSampleLoading.store(start);
}

// Runs at the end of loadProject, because the tempo table is read from the main container.
void ReruProject::readProjectSettings()
{
    // Without a description the defaults stay.
    const auto* description = getPluginDescription();
    if (description == nullptr) return;
    // Has to come first: loadSamplesInBackground and both flip flags, used below, are filled by
    // this call.
    readDescriptionSettings(*description);
    if (loadSamplesInBackground)
    {
        // A missing key asks for 1024 requests; 0 or -5 is passed on as 1.
        const int queueSize = description->getInt("backgroundSampleLoaderQueueSize", 1024);
        // A queue needs room for one request at least.
        if (BackgroundSampleLoading start = backgroundSampleLoading.load())
            start(static_cast<std::size_t>(queueSize > 0 ? queueSize : 1));
    }
    // 0, also the result of a missing key, leaves the meter timer's period as it is.
    const int fps = description->getInt("vuMetersFps", 0);
    if (fps != 0)
    {
        // A rate no timer can follow (negative, or above one tick per millisecond) keeps the
        // fastest period that makes sense.
        const int period = fps > 0 ? 1000 / fps : 0;
        // Whole milliseconds: 30 fps gives 1000 / 30 = 33, while 2000 fps and -5 fps both give 0
        // and are raised to 1.
        Vuvazi::Executionner<Vuvazi::VuMetersUpdater>::getInstance()->setPeriod(
            static_cast<std::uint32_t>(period > 0 ? period : 1));
    }

    tempoSyncDivisions.setFlags(flipTempoSyncTimes, flipTempoSyncDelays);
    std::string table;
    if (!expansions.empty())
        if (FileSystem* main = expansions.front()->getFileSystem())
            table = main->readWholeFile("tempoDivisions.json", true);
    // Called even when no package gave a text; the table is then empty.
    tempoSyncDivisions.loadFromText(table);
}

// The fallback values repeat the member initializers in the header, so a description without these
// keys behaves like no description. Change both places together.
void ReruProject::readDescriptionSettings(const Vuvazi::PluginDescription& description)
{
    // A period of 0 or less would stall the control ticks and divide by zero in the reciprocal.
    controlPeriod = std::max(description.getControlRate(), 1);
    // Derived from the clamped period, so the two must be set together: 128 gives 0.0078125.
    inverseControlPeriod = 1.0f / static_cast<float>(controlPeriod);
    voiceManagerPolyphonyScaling = description.getInt("voiceManagerPolyphonyScaling", 4);
    maxPolyphony = description.getInt("maxPolyphony", 64);
    maxLinuxPolyphony = description.getInt("maxLinuxPolyphony", 16);
    flipTempoSyncTimes = description.getBool("flipTempoSyncTimes", false);
    savePresetsAsParameters = description.getBool("savePresetsAsParameters", false);
    flipTempoSyncDelays = description.getBool("flipTempoSyncDelays", false);
    reloadInitialTemplateWhenReceivingPreset =
        description.getBool("reloadInitialTemplateWhenReceivingPreset", false);
    ignoreSampleLoadsWhenLoadingTemplatePreset =
        description.getBool("ignoreSampleLoadsWhenLoadingTemplatePreset", false);
    silentDelayMsAfterPresetChanges = description.getInt("silentDelayMsAfterPresetChanges", 0);
    loadSamplesInBackground = description.getBool("loadSamplesInBackground", false);
    instrumentOutputGain = description.getFloat("instrumentOutputGain", 1.0f);
    panCenterGainCompensation = description.getFloat("panCenterGainCompensation", 1.0f);
    linearPanCenterGainCompensation = description.getFloat("linearPanCenterGainCompensation", 1.0f);
}

ReruExpansion* ReruProject::getExpansionById(const std::string& id) const
{
    // Tested before the packages, so a package whose own id is "HOME" cannot be reached here. Null
    // until user content was opened.
    if (id == homeId) return userContent.get();
    return findExpansion(id);
}

ReruExpansion* ReruProject::findExpansion(const std::string& id) const
{
    // With duplicate ids the earliest loaded package wins, and the main container comes before all
    // expansions.
    for (const auto& expansion : expansions)
        if (expansion->getDescription().expansionID == id) return expansion.get();
    return nullptr;
}

// Shared by the two public resolvers. The path is changed in place, and a prefix is removed even
// when its id is unknown. In the lenient form such a path then points into the main container; in
// the strict form the result is null. A path without a prefix gives the main container in both
// forms.
ReruExpansion* ReruProject::resolvePrefixed(std::string& path, bool allowHome, bool strict) const
{
    if (path.empty()) return nullptr;
    if (path.front() == '<')
    {
        // Ids are taken as exactly four characters: "<ABCD>:kick.wav" yields "ABCD", and erasing 1
        // + 4 + 2 = 7 characters leaves "kick.wav". Another id length would cut the path in the
        // wrong place.
        const std::string id = path.substr(1, 4);
        path.erase(0, 7);
        if (ReruExpansion* found = allowHome ? getExpansionById(id) : findExpansion(id)) return found;
        if (strict) return nullptr;
    }
    return expansions.empty() ? nullptr : expansions.front().get();
}

ReruExpansion* ReruProject::resolveExpansion(std::string& path) const
{
    return resolvePrefixed(path, true, false);
}

ReruExpansion* ReruProject::resolveExpansionStrict(std::string& path) const
{
    return resolvePrefixed(path, false, true);
}

std::string ReruProject::getExpansionPrefix(const ReruExpansion* expansion) const
{
    // A null package is treated like the main container and gets no prefix, which resolvePrefixed
    // maps back to the main container.
    if (expansion == nullptr || (!expansions.empty() && expansion == expansions.front().get())) return "";
    return "<" + expansion->getDescription().expansionID + ">:";
}

void ReruProject::reloadUserInstruments()
{
    // Scans with the same flags as loadProject. Before any load there is nothing to scan, yet the
    // event still fires.
    if (userContent) userContent->scanContent(true, false, false);
    contentChanged.fire();
}

void ReruProject::notifyContentChanged()
{
    contentChanged.fire();
}

bool ReruProject::hasDamagedContent() const
{
    // One damaged package is enough. A package without a file system is passed over and does not
    // count as damaged.
    for (const auto& expansion : expansions)
        if (const FileSystem* files = expansion != nullptr ? expansion->getFileSystem() : nullptr;
            files != nullptr && !files->describeDamage().empty())
            return true;
    return false;
}
} // namespace Reru
