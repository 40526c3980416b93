/*
 * Lists, loads and saves a module's panel presets, with PanelPresets building the paths from the
 * plugin key, folder and name. Loading reads from the file system the caller passes in and applies
 * the text through setProgramStateFromText; saving writes the program state as JSON to the
 * project's user content.
 */
#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/modules/ProcessingPause.h"
#include "engine/modules/PanelPresets.h"
#include "engine/modules/ReruPlugin.h"
#include "framework/state/JsonText.h"
#include "framework/state/PluginDescription.h"

#include <picojson.h>

namespace Reru
{
namespace
{
void notifyScripts(PluginEvents* events, const char* function, const std::string& uid)
{
    if (events == nullptr) return;
    std::string text = PanelPresets::notificationScript(function, uid);
    events->evaluateScript.fire(text);
}
} // namespace

std::vector<std::string> ReruPlugin::getPanelPresetsFromFilesystem(const std::string& folder,
                                                                   FileSystem* fileSystem)
{
    return PanelPresets::list(fileSystem, getPluginKey(), folder);
}

void ReruPlugin::loadPanelPreset(const std::string& name, FileSystem* fileSystem)
{
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    // Decided once before the load, so scripts get either both notifications or neither.
    const bool notify = description != nullptr && description->wantsPanelPresetNotifications();
    if (notify) notifyScripts(getEvents(), "beforePanelPresetChanged", getUid());

    const std::string subfolder = getPanelPresetsSubfolder();
    std::string text;
    if (const auto path = PanelPresets::loadPath(getPluginKey(), subfolder, name);
        path && fileSystem != nullptr)
        text = fileSystem->readWholeFile(*path, true);
    {
        // The inner block ends the pause's lifetime before whenPanelPresetChanged is fired, so the
        // script is not run inside it. panelPresetLoaded comes after the new state is set and
        // still within the pause.
        ProcessingPause pause(moduleOwner);
        setProgramStateFromText(text);
        panelPresetLoaded(subfolder);
    }

    if (notify) notifyScripts(getEvents(), "whenPanelPresetChanged", getUid());
}

bool ReruPlugin::saveUserPanelPreset(const std::string& folder)
{
    // Saving needs a project, its user content and that content's file system; if one is missing
    // the result is false and nothing is written.
    ReruExpansion* user = project != nullptr ? project->getUserContent() : nullptr;
    FileSystem* fileSystem = user != nullptr ? user->getFileSystem() : nullptr;
    if (fileSystem == nullptr) return false;
    const auto paths = PanelPresets::savePath(getPluginKey(), folder, getName());
    if (!paths) return false;
    picojson::object program;
    getProgramState(program, false);
    // The first path is the folder and the second the file, so the folder has to exist before the
    // write.
    if (!fileSystem->createFolder(paths->first)) return false;
    return fileSystem->writeTextFile(paths->second, Vuvazi::toJsonText(picojson::value(std::move(program))),
                                     true);
}
} // namespace Reru
