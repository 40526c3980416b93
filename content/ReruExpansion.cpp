/*
 * Opens one content package, reads its description and keeps the lists of its files for list views
 * and scripts. Construction scans the presets, then reads the description files through the file
 * system that scan opened. Samples and multisamples wait until their getters are first called.
 * Each scan replaces the file system as well as the requested lists, and new sample counts are
 * announced through the host's event queue, or at once when there is none.
 */
#include "content/ReruExpansion.h"

#include "content/FileSystem.h"
#include "content/PathConfinement.h"
#include "content/ProjectHost.h"
#include "content/ReruProject.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "framework/state/PluginDescription.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "platform/os/MessageBox.h"

#include <picojson.h>

#include <cstdio>
#include <stdexcept>

namespace Reru
{
namespace
{
std::string textMember(const picojson::object& members, const char* key, const std::string& defaultValue)
{
    const auto found = members.find(key);
    return found != members.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                     : defaultValue;
}

/** Reads a description file; a text that is not JSON is reported (the package then takes its
    defaults, which usually drops it from the project) instead of vanishing without a word. */
bool readDescriptionText(ReruExpansion::ContentDescription& description, const std::string& text,
                         const std::string& where)
{
    // Clears the previous error, so the alert below cannot quote one from an earlier parse.
    Vuvazi::setLastJsonError({});
    if (description.setState(text)) return true;
    Vuvazi::showContentAlert("content description", Platform::MessageBoxTitle::engine,
                             where + ": invalid JSON (" + Vuvazi::getLastJsonError() + ")", 0);
    return false;
}

// The pointer belongs to the list element, so it is good only until that list is rebuilt. An index
// outside the list gives null.
const char* itemOrNull(const std::vector<std::string>& list, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<std::size_t>(index)].c_str();
}
} // namespace

bool ReruExpansion::ContentDescription::readFromJson(picojson::value& root)
{
    static const picojson::object noMembers;
    // A root that is not an object counts as one without members, so the fields below take their
    // defaults.
    const auto& members = root.is<picojson::object>() ? root.get<picojson::object>() : noMembers;

    const auto panelVersions = members.find("panelVersions");
    // An object with this member only decides panelsSupported. Returning here keeps the name,
    // vendor and ids from the description file when the constructor reads the panel versions into
    // the same object afterwards.
    if (panelVersions != members.end() && panelVersions->second.is<picojson::object>())
    {
        if (panelVersionChecker)
            panelsSupported = panelVersionChecker(panelVersions->second);
        else
            panelsSupported = panelVersions->second.get<picojson::object>().empty();
        return true;
    }

    name = textMember(members, "name", "Factory");
    vendor = textMember(members, "vendor", "");
    vstid = textMember(members, "vstid", "");
    // Falls back to the vstid read just above, so the order of these two lines matters.
    expansionID = textMember(members, "expansionID", vstid);
    const auto key = members.find("masterKey");
    // Read as 64 bits and cut to the low 32, so 4294967295 is kept whole while 4294967296 becomes
    // 0. A value of another kind gives 0.
    masterKey = key != members.end() && key->second.is<std::int64_t>()
                    ? static_cast<std::uint32_t>(key->second.get<std::int64_t>())
                    : 0;
    const auto hiddenMember = members.find("hidden");
    hidden =
        hiddenMember != members.end() && hiddenMember->second.is<bool>() && hiddenMember->second.get<bool>();
    return true;
}

void ReruExpansion::ContentDescription::writeToJson(picojson::value& root)
{
    // panelsSupported is left out: it is a verdict reached from the panel versions, not a member
    // of the description.
    picojson::object members;
    members["name"] = picojson::value(name);
    members["vendor"] = picojson::value(vendor);
    members["vstid"] = picojson::value(vstid);
    members["expansionID"] = picojson::value(expansionID);
    members["hidden"] = picojson::value(hidden);
    members["masterKey"] = picojson::value(static_cast<std::int64_t>(masterKey));
    root = picojson::value(std::move(members));
}

std::size_t ReruExpansion::IProjectDataSource::size() const
{
    // count() is not const because it may first have to scan the package, so asking a const source
    // for its size can fill the list.
    return static_cast<std::size_t>(const_cast<IProjectDataSource*>(this)->count());
}

int ReruExpansion::SamplesDataSource::count()
{
    return static_cast<int>(expansion->getSamples().size());
}

std::string ReruExpansion::SamplesDataSource::item(int index)
{
    // A negative index turns into a huge unsigned one, so at() throws for it as it does for an
    // index past the end.
    return expansion->getSamples().at(static_cast<std::size_t>(index));
}

int ReruExpansion::MultiSamplesDataSource::count()
{
    return static_cast<int>(expansion->getMultisamples().size());
}

std::string ReruExpansion::MultiSamplesDataSource::item(int index)
{
    return expansion->getMultisamples().at(static_cast<std::size_t>(index));
}

std::string ReruExpansion::describeDamage() const
{
    const std::string damage = fileSystem ? fileSystem->describeDamage() : std::string();
    // A whole container must give an empty text without the path in front, since the constructor
    // shows its alert for anything non-empty.
    return damage.empty() ? damage : path + " is damaged: " + damage;
}

ReruExpansion::ReruExpansion(ReruProject* owner, const std::string& location)
    : path(location), project(owner), samplesDataSource(std::make_unique<SamplesDataSource>(this)),
      multiSamplesDataSource(std::make_unique<MultiSamplesDataSource>(this))
{
    // The checker must be in place before the description files are read below. It keeps the host
    // pointer, so the host has to outlive its use.
    if (project != nullptr && project->getHost() != nullptr)
    {
        ProjectHost* host = project->getHost();
        description.panelVersionChecker = [host](const picojson::value& versions)
        { return host->checkPanelVersions(versions.get<picojson::object>()); };
    }

    scanContent(true, false, false);
    // A damaged container still gives what can be read, but never without a word: once, here.
    if (const std::string damage = describeDamage(); !damage.empty())
        Vuvazi::showContentAlert("damaged content", Platform::MessageBoxTitle::engine, damage, 1);

    // The user's own folder is described by the plug-in instead of by files. Returning early
    // leaves isDescribed() false and skips both description files.
    if (project != nullptr && path == project->getUserContentFolder())
    {
        const auto* plugin = project->getPluginDescription();
        description.vendor = plugin != nullptr ? plugin->getVendorName() : std::string();
        description.name = "User Content";
        description.vstid = plugin != nullptr ? plugin->getVstId() : std::string();
        description.expansionID = "HOME";
        return;
    }

    std::string text = fileSystem ? fileSystem->readWholeFile(descriptionFileName, true) : std::string();
    // Taken before the empty text becomes "{}", so only real file content counts. A file with
    // invalid JSON still counts as described.
    described = !text.empty();
    if (text.empty()) text = "{}";
    // Text that is not JSON describes nothing: the package takes every default.
    if (!readDescriptionText(description, text, path + "/" + descriptionFileName)) description.setState("{}");

    if (fileSystem)
    {
        const std::string panels = fileSystem->readWholeFile("panelVersions.json", true);
        if (!panels.empty()) readDescriptionText(description, panels, path + "/panelVersions.json");
    }
}

ReruExpansion::~ReruExpansion() = default;

void ReruExpansion::scanContent(bool scanPresets, bool scanMultisamples, bool scanSamples)
{
    // Requested lists are emptied before the package is opened, so a package that fails to open
    // shows no stale entries.
    if (scanPresets) presets.clear();
    if (scanMultisamples)
    {
        multisamples.clear();
        // Set before the outcome is known: a package that cannot be opened is not scanned again by
        // each getter call, and a listener that asks for the list during the announcement below
        // does not start another scan.
        multisamplesScanned = true;
    }
    if (scanSamples)
    {
        samples.clear();
        samplesScanned = true;
    }

    fileSystem = FileSystem::create(path, true);
    // A second try with a closing slash, made only when the path has none yet. If this fails too,
    // fileSystem stays null, which is why its users test it.
    if (!fileSystem && (path.empty() || path.back() != '/'))
        fileSystem = FileSystem::create(path + "/", true);
    if (!fileSystem) return;

    if (scanMultisamples) multisamples = fileSystem->collectFilesOfType("velmm", "multisamples", -1);
    if (scanPresets) presets = fileSystem->collectFilesOfType("velmp", "presets", -1);
    if (scanSamples) samples = fileSystem->collectFilesOfType("vuduv", "samples", -1);

    // fireCountChanged uses the project and its host without testing them, so this check has to
    // come before it.
    if (project == nullptr || project->getHost() == nullptr) return;
    if (scanSamples) fireCountChanged(*samplesDataSource, static_cast<int>(samples.size()));
    if (scanMultisamples) fireCountChanged(*multiSamplesDataSource, static_cast<int>(multisamples.size()));
}

void ReruExpansion::fireCountChanged(IProjectDataSource& source, int count)
{
    if (auto* queue = project->getHost()->getGlobalEventsQueue())
        queue->getQueue().postEvent(&source.rowCountChanged, count, false);
    else
        source.rowCountChanged.fire(count);
}

const std::vector<std::string>& ReruExpansion::getMultisamples()
{
    // The flag decides, not the size, so a package without multisamples is scanned once here. This
    // scan also replaces the file system, which makes handles opened earlier invalid.
    if (!multisamplesScanned) scanContent(false, true, false);
    return multisamples;
}

const std::vector<std::string>& ReruExpansion::getSamples()
{
    if (!samplesScanned) scanContent(false, false, true);
    return samples;
}

bool ReruExpansion::writeFile(const std::string& name, const std::string& text, bool askOverwrite)
{
    const std::string target = "presets/" + name + ".velmp";

    // A name that is not one plain file name is never looked up or asked about; it goes on to the
    // refusal below.
    if (askOverwrite && fileSystem && PathConfinement::isPlainFileName(name) && fileSystem->isFile(target))
    {
        // Only the default button overwrites: a box closed without an answer keeps the file.
        if (Vuvazi::showAlertForStrings(Platform::MessageBoxTitle::warning,
                                        target + " already exists. Overwrite it ?", 1, true))
            return false;
    }

    // The name may come from a script or a host chunk's program name: it must stay one file
    // inside "presets/".
    const bool written =
        PathConfinement::isPlainFileName(name) && fileSystem && fileSystem->writeTextFile(target, text, true);
    if (written)
    {
        // The preset list is renewed before the project is told, so whoever reacts to the notice
        // already finds the new file.
        scanContent(true, false, false);
        if (project != nullptr) project->notifyContentChanged();
        return true;
    }

    // A long name is cut to fit: snprintf writes at most 255 characters and the closing zero.
    char message[256];
    std::snprintf(message, sizeof message, "Unable to write %s!\n", target.c_str());
    Vuvazi::showAlertForStrings(Platform::MessageBoxTitle::engine, message, 0, false);
    return false;
}

std::string ReruExpansion::resolvePath(const std::string& filePath)
{
    if (fileSystem && fileSystem->isFile(filePath)) return filePath;
    // The fallback is not checked for existence. "kick" becomes "samples/kick" when the package
    // has no file "kick" at its root.
    return "samples/" + filePath;
}

const char* ReruExpansion::scriptGetMultisample(int index)
{
    // Reads the list as it stands and starts no scan, unlike scriptGetSample, whose count() fills
    // the sample list first.
    return itemOrNull(multisamples, index);
}

const char* ReruExpansion::scriptGetSample(int index)
{
    if (index < 0 || index >= samplesDataSource->count()) return nullptr;
    // item() returns a temporary string, so the member keeps the text alive. The next call
    // overwrites it, ending the use of the earlier pointer.
    scriptText = samplesDataSource->item(index);
    return scriptText.c_str();
}

const char* ReruExpansion::scriptGetPreset(int index)
{
    return itemOrNull(presets, index);
}

void ReruExpansion::scriptLoadPreset(int index)
{
    const char* preset = itemOrNull(presets, index);
    if (preset == nullptr || project == nullptr || project->getHost() == nullptr) return;
    const std::string presetPath = preset; // the handler may rescan the list
    project->getHost()->requestPresetLoad(this, presetPath);
}

std::string ReruExpansion::scriptReadFile(std::string filePath)
{
    return fileSystem ? fileSystem->readWholeFile(filePath, true) : std::string();
}

void ReruExpansion::scriptImportFile(std::string filePath)
{
    std::string text = scriptReadFile(std::move(filePath));
    // An empty text covers an absent file system as well as an empty file; no evaluation is
    // requested then.
    if (text.empty() || project == nullptr || project->getHost() == nullptr) return;
    project->getHost()->requestScriptEvaluation(text);
}
} // namespace Reru
