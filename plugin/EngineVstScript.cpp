/*
 * Binds the plug-in to the Duktape scripting engine and implements the functions that scripts call
 * on it. registerScriptApi fixes the memory limit, lets the base class set up the context,
 * registers the classes and publishes this instance as the global "plugin"; destroyContext undoes
 * that link before the context goes. Reads are answered directly from the instrument, project or
 * configuration, with an empty, zero or null result where that object is absent. Preset loads,
 * randomizing, module removal and MIDI are instead fired as events on the shared hub, for its
 * listeners to carry out. File systems that scripts create are owned by this instance until a
 * script destroys them.
 */
#include "content/FileSystem.h"
#include "content/ParametersDefinition.h"
#include "content/PathConfinement.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/instrument/ReruInstrumentScript.h"
#include "engine/layers/ReruLayerScript.h"
#include "engine/modules/ReruModulatorScript.h"
#include "engine/modules/ReruPluginScript.h"
#include "framework/shell/VstInstancesTracker.h"
#include "framework/state/Configuration.h"
#include "framework/state/PluginDescription.h"
#include "framework/threads/Executionner.h"
#include "platform/script/Dukglue.h"
#include "platform/script/GuardedHeap.h"
#include "plugin/EngineInstrument.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineVst.h"
#include "plugin/ModuleTypes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Reru
{
namespace
{
// The scriptProject helpers serve two callers: the script class "Project" and the EngineVst
// methods further down. They use the project pointer unchecked, so the EngineVst methods test it
// for null before calling.
std::int32_t scriptProjectNumExpansions(ReruProject* project)
{
    return static_cast<std::int32_t>(project->getExpansions().size());
}

// An index outside the list gives null instead of an out-of-range access: with 3 packages, -1 and
// 3 both return null. The result is a borrowed pointer; the project's list keeps ownership.
ReruExpansion* scriptProjectGetExpansion(ReruProject* project, std::int32_t index)
{
    const auto& packages = project->getExpansions();
    if (index < 0 || static_cast<std::size_t>(index) >= packages.size()) return nullptr;
    return packages[static_cast<std::size_t>(index)].get();
}

ReruExpansion* scriptProjectGetExpansionById(ReruProject* project, std::string id)
{
    return project->getExpansionById(id);
}

// A project may have no user content package, which counts as zero instruments, so a script can
// loop up to this number without a separate test.
std::int32_t scriptProjectNumUserInstruments(ReruProject* project)
{
    ReruExpansion* user = project->getUserContent();
    return user != nullptr ? static_cast<std::int32_t>(user->getPresets().size()) : 0;
}

// Returns the preset entry at the index, or an empty string when there is no user package or the
// index is out of range. The null test has to stay first, because the range test reads the
// package's preset list.
std::string scriptProjectGetUserInstrument(ReruProject* project, std::int32_t index)
{
    ReruExpansion* user = project->getUserContent();
    if (user == nullptr || index < 0 || static_cast<std::size_t>(index) >= user->getPresets().size())
        return {};
    return user->getPresets()[static_cast<std::size_t>(index)];
}

void scriptProjectReloadUserInstruments(ReruProject* project)
{
    project->reloadUserInstruments();
}

FileSystem* scriptProjectUserFilesystem(ReruProject* project)
{
    ReruExpansion* user = project->getUserContent();
    return user != nullptr ? user->getFileSystem() : nullptr;
}

ReruExpansion* scriptProjectUserExpansion(ReruProject* project)
{
    return project->getUserContent();
}

std::vector<std::string> scriptFileSystemEnumerate(FileSystem* fileSystem, std::string extension)
{
    return fileSystem->scriptEnumerate(extension);
}

std::string scriptFileSystemLoad(FileSystem* fileSystem, std::string path)
{
    return fileSystem->load(path);
}

// Script integers arrive as 32 bits and only the low 8 bits of the flags are passed on, so 257
// acts as 1 and 256 as 0.
bool scriptFileSystemCopyFrom(FileSystem* fileSystem, FileSystem* source, std::string sourcePath,
                              std::string targetPath, std::int32_t flags)
{
    return fileSystem->copyFrom(source, sourcePath, targetPath, static_cast<std::uint8_t>(flags));
}

void scriptFileSystemSave(FileSystem* fileSystem, std::string path, std::string text)
{
    fileSystem->save(path, text);
}

// Registers the expansion class along with Project because the getters here hand expansion objects
// to scripts. A null setter makes a property read-only, so counts and content objects can be read
// but not assigned.
void registerProjectScriptClass(duk_context* ctx)
{
    ReruExpansion::registerScriptClass(ctx);
    dukglue::registerClass<ReruProject>(ctx, "Project");
    dukglue::registerProperty(ctx, &scriptProjectNumExpansions, nullptr, "numExpansions");
    dukglue::registerMethod(ctx, &scriptProjectGetExpansion, "getExpansion");
    dukglue::registerMethod(ctx, &scriptProjectGetExpansionById, "getExpansionById");
    dukglue::registerProperty(ctx, &scriptProjectNumUserInstruments, nullptr, "numUserInstruments");
    dukglue::registerMethod(ctx, &scriptProjectReloadUserInstruments, "reloadUserInstruments");
    dukglue::registerMethod(ctx, &scriptProjectGetUserInstrument, "getUserInstrument");
    dukglue::registerProperty(ctx, &scriptProjectUserFilesystem, nullptr, "userFilesystem");
    dukglue::registerProperty(ctx, &scriptProjectUserExpansion, nullptr, "userExpansion");
}

void registerFileSystemScriptClass(duk_context* ctx)
{
    dukglue::registerClass<FileSystem>(ctx, "FileSystem");
    dukglue::registerMethod(ctx, &scriptFileSystemEnumerate, "enumerate");
    dukglue::registerMethod(ctx, &scriptFileSystemLoad, "load");
    dukglue::registerMethod(ctx, &scriptFileSystemCopyFrom, "copyFrom");
    dukglue::registerMethod(ctx, &scriptFileSystemSave, "save");
}

// The floor for a configured limit, in megabytes; registerScriptApi raises smaller values to it.
constexpr std::size_t minimumScriptMemoryMB = 8;

// Names the settings scripts may read but not write. scriptSetConfigurationProperty consults it
// before every change, so another user-only limit has to be added here to be protected the same
// way.
bool isUserLimitSetting(const std::string& key)
{
    return key == "scriptMemoryLimitMB";
}
} // namespace

// The order matters: the memory limit comes first so that the base class's registration already
// runs under it, and everything after that needs the context that getContext returns. The instance
// is published as a global only once its class has its methods.
void EngineVst::registerScriptApi()
{
    // The install's "config.json" may give scripts more (or less) memory than the default.
    std::string megabytes;
    std::size_t limit = dukglue::GuardedHeap::defaultMemoryLimit;
    if (getConfigurationText("scriptMemoryLimitMB", megabytes))
    {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(megabytes.c_str(), &end, 10);
        // The whole text must be a number: "64" is accepted, while "64MB" stops at the M and an
        // empty text parses nothing, so both keep the default. The upper bound of 1048576 MB also
        // rejects "-1" and overflowing numbers, which strtoull turns into huge values. Shifting
        // left by 20 converts megabytes to bytes: "4" is first raised to 8 and gives 8388608.
        if (end != megabytes.c_str() && *end == '\0' && value > 0 && value <= (std::size_t(1) << 20))
            // The library every context registers needs room of its own: a smaller limit would
            // make the registration itself fail, outside any script.
            limit = std::max<std::size_t>(value, minimumScriptMemoryMB) << 20;
    }
    setScriptMemoryLimit(limit);
    DukglueContextOwner::registerScriptApi();
    duk_context* ctx = getContext();
    // Without a context there is nothing to register on, and the hub is not given one either.
    if (ctx == nullptr) return;
    hub->setScriptContext(ctx);

    // Makes script objects of the plug-in class inherit what is registered for the context owner,
    // so those functions need no second registration here.
    dukglue::setBaseClass<DukglueContextOwner, EngineVst>(ctx);
    registerProjectScriptClass(ctx);
    registerInstrumentScriptInterface(ctx);
    registerModuleScriptInterface(ctx);
    registerFileSystemScriptClass(ctx);
    registerModulatorScriptInterface(ctx);
    registerLayerScriptInterface(ctx);

    dukglue::registerClass<EngineVst>(ctx, "Plugin");
    dukglue::registerMethod<&EngineVst::scriptGetParameterName>(ctx, "getParameterName");
    dukglue::registerMethod<&EngineVst::scriptGetParameterDisplay>(ctx, "getParameterDisplay");
    dukglue::registerMethod<&EngineVst::scriptGetParameterNumSteps>(ctx, "getParameterNumSteps");
    dukglue::registerMethod<&EngineVst::scriptGetParameter>(ctx, "getParameter");
    dukglue::registerMethod<&EngineVst::scriptSetParameter>(ctx, "setParameter");
    dukglue::registerMethod<&EngineVst::scriptSetParameterAutomated>(ctx, "setParameterAutomated");
    dukglue::registerMethod<&EngineVst::scriptEnableParameterAutomation>(ctx, "enableParameterAutomation");
    dukglue::registerMethod<&EngineVst::scriptIsParameterAutomationEnabled>(ctx,
                                                                            "isParameterAutomationEnabled");
    dukglue::registerProperty<&EngineVst::scriptGetWantParametersNotifications,
                              &EngineVst::scriptSetWantParametersNotifications>(
        ctx, "wantParametersNotifications");
    dukglue::registerMethod<&EngineVst::scriptLoadUserPreset>(ctx, "loadUserPreset");
    dukglue::registerMethod<&EngineVst::scriptSaveUserPreset>(ctx, "saveUserPreset");
    dukglue::registerMethod<&EngineVst::scriptLoadQuickSlotPreset>(ctx, "loadQuickSlotPreset");
    dukglue::registerMethod<&EngineVst::scriptSaveQuickSlotPreset>(ctx, "saveQuickSlotPreset");
    dukglue::registerMethod<&EngineVst::scriptGetQuickSlotPresetName>(ctx, "getQuickSlotPresetName");
    dukglue::registerMethod<&EngineVst::scriptRandomizePreset>(ctx, "randomizePreset");
    dukglue::registerProperty<&EngineVst::scriptGetProgramName, &EngineVst::scriptSetProgramName>(
        ctx, "programName");
    dukglue::registerProperty<&EngineVst::scriptGetTags, &EngineVst::scriptSetTags>(ctx, "tags");
    dukglue::registerProperty<&EngineVst::scriptGetStash, &EngineVst::scriptSetStash>(ctx, "stash");
    dukglue::registerMethod<&EngineVst::scriptGetConfigurationProperty>(ctx, "getConfigurationProperty");
    dukglue::registerMethod<&EngineVst::scriptSetConfigurationProperty>(ctx, "setConfigurationProperty");
    dukglue::registerMethod<&EngineVst::scriptWriteConfiguration>(ctx, "writeConfiguration");
    dukglue::registerMethod<&EngineVst::scriptGetPluginDescriptionProperty>(ctx,
                                                                            "getPluginDescriptionProperty");
    dukglue::registerProperty<&EngineVst::scriptInstallDirectory>(ctx, "installDirectory");
    dukglue::registerProperty<&EngineVst::scriptGetVersion>(ctx, "version");
    // The version is registered both as a property and as a method, so scripts may write either
    // plugin.version or plugin.getVersion().
    dukglue::registerMethod<&EngineVst::scriptGetVersion>(ctx, "getVersion");
    dukglue::registerProperty<&EngineVst::scriptUpdateServer>(ctx, "updateServer");
    dukglue::registerMethod<&EngineVst::scriptGetRemoteFile>(ctx, "getRemoteFile");
    dukglue::registerProperty<&EngineVst::scriptIsLattix>(ctx, "isLattix");
    dukglue::registerProperty<&EngineVst::scriptInstrument>(ctx, "instrument");
    dukglue::registerProperty<&EngineVst::scriptProject>(ctx, "project");
    dukglue::registerMethod<&EngineVst::scriptGetModule>(ctx, "getModule");
    dukglue::registerMethod<&EngineVst::scriptGetModulator>(ctx, "getModulator");
    dukglue::registerMethod<&EngineVst::scriptGetOscillator>(ctx, "getOscillator");
    dukglue::registerMethod<&EngineVst::scriptGetEffect>(ctx, "getEffect");
    dukglue::registerMethod<&EngineVst::scriptGetMidiPlayer>(ctx, "getMidiPlayer");
    dukglue::registerMethod<&EngineVst::scriptGetLayer>(ctx, "getLayer");
    dukglue::registerMethod<&EngineVst::scriptFindModules>(ctx, "findModules");
    dukglue::registerMethod<&EngineVst::scriptRemoveModule>(ctx, "removeModule");
    dukglue::registerProperty<&EngineVst::scriptGetBendRangeUp, &EngineVst::scriptSetBendRangeUp>(
        ctx, "bendRangeUp");
    dukglue::registerProperty<&EngineVst::scriptGetBendRangeDown, &EngineVst::scriptSetBendRangeDown>(
        ctx, "bendRangeDown");
    // These repeat the Project class's members directly on the plug-in. Unlike those, they also
    // work when no project is loaded, giving zero, null or an empty string.
    dukglue::registerProperty<&EngineVst::scriptNumExpansions>(ctx, "numExpansions");
    dukglue::registerMethod<&EngineVst::scriptGetExpansion>(ctx, "getExpansion");
    dukglue::registerMethod<&EngineVst::scriptGetExpansionById>(ctx, "getExpansionById");
    dukglue::registerProperty<&EngineVst::scriptNumUserInstruments>(ctx, "numUserInstruments");
    dukglue::registerMethod<&EngineVst::scriptGetUserInstrument>(ctx, "getUserInstrument");
    dukglue::registerMethod<&EngineVst::scriptReloadUserInstruments>(ctx, "reloadUserInstruments");
    dukglue::registerMethod<&EngineVst::scriptCreateFilesystem>(ctx, "createFilesystem");
    dukglue::registerMethod<&EngineVst::scriptDestroyFilesystem>(ctx, "destroyFilesystem");
    dukglue::registerMethod<&EngineVst::scriptSendNoteOn>(ctx, "sendNoteOn");
    dukglue::registerMethod<&EngineVst::scriptSendMidiCC>(ctx, "sendMidiCC");
    dukglue::registerMethod<&EngineVst::scriptRunOnAllInstances>(ctx, "runOnAllInstances");
    dukglue::registerProperty<&EngineVst::scriptGetOversampling, &EngineVst::scriptSetOversampling>(
        ctx, "oversampling");
    // Binds the global to this very object, not to a copy. The binding has to be invalidated
    // before the instance or its context goes away, which destroyContext does.
    dukglue::registerGlobal(ctx, this, "plugin");

    registerModuleKindClasses(ctx);
    registerModuleScriptClasses(ctx);
    // The editor's classes are optional: the hook is an empty function when no editor supplied
    // one, and scripts then run without them.
    if (const auto registerEditorClasses = getEditorHooks().registerScriptClasses)
        registerEditorClasses(ctx, *this);

    // Each name the definition reports becomes a global integer holding its index, so scripts can
    // write a name where a parameter index is expected. The push leaves the number on the Duktape
    // stack and the put pops it again, keeping the stack balanced for any number of names.
    if (definition)
        definition->defineScriptGlobals(
            [ctx](const std::string& name, int index)
            {
                duk_push_int(ctx, index);
                duk_put_global_lstring(ctx, name.data(), name.size());
            });

    // A new context starts with notifications off; a script that wants them has to set the
    // property again after each reload.
    wantParametersNotifications = false;
}

// Tears down in the reverse direction of registerScriptApi. The hub loses the context first so
// that it no longer holds a pointer to it, then script references to this object are invalidated
// while the context still exists, and only then does the base class destroy it.
void EngineVst::destroyContext()
{
    hub->setScriptContext(nullptr);
    if (duk_context* ctx = getContext()) dukglue::invalidate(ctx, this);
    DukglueContextOwner::destroyContext();
}

// ---- host parameters

std::string EngineVst::scriptGetParameterName(std::int32_t index)
{
    if (index < 0 || !definition) return {};
    return definition->getDisplayName(resolver(), index);
}

// Formats the value passed in, which need not be the parameter's current one, so a script can show
// the text for a setting before applying it. Scripts use doubles and the parameters floats, hence
// the narrowing.
std::string EngineVst::scriptGetParameterDisplay(std::int32_t index, double value)
{
    return getParameterDisplayText(index, static_cast<float>(value));
}

std::int32_t EngineVst::scriptGetParameterNumSteps(std::int32_t index)
{
    return getParameterNumSteps(index);
}

double EngineVst::scriptGetParameter(std::int32_t index)
{
    return getParameter(index);
}

void EngineVst::scriptSetParameter(std::int32_t index, double value)
{
    setParameter(index, static_cast<float>(value));
}

// Differs from scriptSetParameter in the call it ends in: by VST 2 convention
// setParameterAutomated also reports the change to the host, so it can be recorded as automation.
void EngineVst::scriptSetParameterAutomated(std::int32_t index, double value)
{
    setParameterAutomated(index, static_cast<float>(value));
}

// Changes the definition itself, so without a definition the call has no effect.
void EngineVst::scriptEnableParameterAutomation(std::int32_t index, bool enabled)
{
    if (definition) definition->setAutomatable(index, enabled);
}

bool EngineVst::scriptIsParameterAutomationEnabled(std::int32_t index)
{
    return canParameterBeAutomated(index);
}

// ---- presets and state

void EngineVst::scriptLoadUserPreset(std::string name)
{
    hub->presetLoadRequested.fire(project != nullptr ? project->getUserContent() : nullptr, name);
}

void EngineVst::scriptLoadQuickSlotPreset(std::string slot)
{
    hub->quickSlotLoadRequested.fire(slot);
}

void EngineVst::scriptSaveQuickSlotPreset(std::string slot)
{
    hub->quickSlotSaveRequested.fire(slot);
}

// The slot name is itself the configuration key under which the preset's name is stored. A slot
// that was never filled gives an empty string.
std::string EngineVst::scriptGetQuickSlotPresetName(std::string slot)
{
    std::string text;
    return getConfigurationText(slot, text) ? text : std::string();
}

void EngineVst::scriptRandomizePreset(std::string name, double amount)
{
    hub->randomizeRequested.fire(name, static_cast<float>(amount));
}

// The program name, tags and stash all live in the current instrument. With none loaded, their
// getters return empty values and their setters do nothing, so scripts need no test of their own.
std::string EngineVst::scriptGetProgramName()
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->getName() : std::string();
}

void EngineVst::scriptSetProgramName(std::string name)
{
    if (ReruInstrument* instrument = getInstrument()) instrument->setName(name);
}

std::vector<std::string> EngineVst::scriptGetTags()
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->getTags() : std::vector<std::string>();
}

void EngineVst::scriptSetTags(std::vector<std::string> tags)
{
    if (ReruInstrument* instrument = getInstrument()) instrument->setTags(std::move(tags));
}

std::string EngineVst::scriptGetStash()
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->getStash() : std::string();
}

void EngineVst::scriptSetStash(std::string text)
{
    if (ReruInstrument* instrument = getInstrument()) instrument->setStash(text);
}

// A non-empty name renames the instrument for good, not just for this save, and has to be set
// before saving so that the save sees it. An empty name saves under the current one.
void EngineVst::scriptSaveUserPreset(std::string name)
{
    ReruInstrument* instrument = getInstrument();
    if (instrument == nullptr) return;
    if (!name.empty()) instrument->setName(name);
    instrument->saveUserPreset();
}

// ---- configuration, description and product

std::string EngineVst::scriptGetConfigurationProperty(std::string key, std::string defaultValue)
{
    std::string text;
    return getConfigurationText(key, text) ? text : defaultValue;
}

// Throws for a user-only limit before anything is changed. Other keys are set in the configuration
// object, and saving is a separate call, so a script can change several settings and then call
// scriptWriteConfiguration once.
void EngineVst::scriptSetConfigurationProperty(std::string key, std::string value)
{
    // The limits content runs under are the user's to set: a script that could raise its own
    // would have them for every later load.
    if (isUserLimitSetting(key))
        throw std::invalid_argument(key + " is a limit only the user sets in config.json; scripts cannot change it");
    if (Vuvazi::Configuration* configuration = getConfiguration()) configuration->setString(key, value);
}

void EngineVst::scriptWriteConfiguration()
{
    if (Vuvazi::Configuration* configuration = getConfiguration()) configuration->save();
}

std::string EngineVst::scriptGetPluginDescriptionProperty(std::string key, std::string defaultValue)
{
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    if (description == nullptr) return {};
    return description->getString(key, defaultValue);
}

std::string EngineVst::scriptInstallDirectory()
{
    return Vuvazi::VstPlugin::getResourcePath("");
}

// Looks in three places in order: the project's own server if a project is loaded, then the
// "updateServer" setting, then a built-in address. With a project loaded the setting is not
// consulted here.
std::string EngineVst::scriptUpdateServer()
{
    if (project != nullptr) return project->getUpdateServer();
    std::string text;
    return getConfigurationText("updateServer", text) ? text
                                                      : std::string("https://www.fenwright.com/updates");
}

// ---- content packages and modules

std::int32_t EngineVst::scriptNumExpansions()
{
    return project != nullptr ? scriptProjectNumExpansions(project) : 0;
}

ReruExpansion* EngineVst::scriptGetExpansion(std::int32_t index)
{
    return project != nullptr ? scriptProjectGetExpansion(project, index) : nullptr;
}

ReruExpansion* EngineVst::scriptGetExpansionById(std::string id)
{
    return project != nullptr ? project->getExpansionById(id) : nullptr;
}

std::int32_t EngineVst::scriptNumUserInstruments()
{
    return project != nullptr ? scriptProjectNumUserInstruments(project) : 0;
}

std::string EngineVst::scriptGetUserInstrument(std::int32_t index)
{
    return project != nullptr ? scriptProjectGetUserInstrument(project, index) : std::string();
}

void EngineVst::scriptReloadUserInstruments()
{
    if (project != nullptr) project->reloadUserInstruments();
}

// Matches a whole uid, or its ending when the pattern starts with "*". For "*Gain" the tail is
// "Gain": "osc1Gain" has 8 characters, is compared from position 4 and matches, while "Gain" alone
// does not because something must precede the tail. A lone "*" therefore matches every non-empty
// uid. A "*" anywhere else is an ordinary character. Results keep the input order.
std::vector<std::string> EngineVst::matchModuleUids(const std::vector<std::string>& uids,
                                                    const std::string& pattern)
{
    std::vector<std::string> found;
    const bool suffix = !pattern.empty() && pattern.front() == '*';
    const std::string tail = suffix ? pattern.substr(1) : pattern;
    for (const std::string& uid : uids)
    {
        const bool match =
            suffix ? uid.size() > tail.size() && uid.compare(uid.size() - tail.size(), tail.size(), tail) == 0
                   : uid == pattern;
        if (match) found.push_back(uid);
    }
    return found;
}

// This and the five getters below share one lookup and differ only in the module type they ask it
// for, which also decides the class the script object gets. Without an instrument each returns
// null.
ReruPlugin* EngineVst::scriptGetModule(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruPlugin>(*instrument, uid) : nullptr;
}

ReruModulator* EngineVst::scriptGetModulator(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruModulator>(*instrument, uid) : nullptr;
}

ReruOsc* EngineVst::scriptGetOscillator(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruOsc>(*instrument, uid) : nullptr;
}

ReruEffect* EngineVst::scriptGetEffect(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruEffect>(*instrument, uid) : nullptr;
}

ReruMidiPlayer* EngineVst::scriptGetMidiPlayer(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruMidiPlayer>(*instrument, uid) : nullptr;
}

ReruLayer* EngineVst::scriptGetLayer(std::string uid)
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? lookUpInstrumentModule<ReruLayer>(*instrument, uid) : nullptr;
}

// Returns uids rather than module objects, so a script passes each one to a getter such as
// getModule to reach the module itself.
std::vector<std::string> EngineVst::scriptFindModules(std::string pattern)
{
    return matchModuleUids(instrumentModuleUids(*this), pattern);
}

// The removal is requested through the hub, and only while an engine exists; the module is not
// taken out here.
void EngineVst::scriptRemoveModule(std::string uid)
{
    if (getEngine() != nullptr) hub->moduleRemovalRequested.fire(uid);
}

// ---- files

std::string EngineVst::getScriptFileSystemRoot() const
{
    return project != nullptr ? project->getUserContentFolder() : std::string();
}

// Gives the script a borrowed pointer and keeps ownership in scriptFileSystems. Because the list
// holds unique_ptrs, its growth moves only the pointers, and file systems handed out earlier stay
// at their addresses. Null means there is no user folder, the path was refused or the file system
// could not be opened.
FileSystem* EngineVst::scriptCreateFilesystem(std::string path)
{
    // Scripts come with content: their file systems stay inside the user content folder.
    const std::string root = getScriptFileSystemRoot();
    if (root.empty()) return nullptr;
    // The join yields no value for a path it refuses, and that must be tested before anything
    // touches the disk.
    const std::optional<std::string> joined = PathConfinement::join(root, path);
    if (!joined) return nullptr;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(*joined, error);
    // An existing regular file is left alone and opened as it is; otherwise a directory is made,
    // which does nothing if it already exists. Only the last level is created, so "a/b" needs "a"
    // to exist. The error code keeps failures from throwing, and whether the path can be used is
    // decided by the create call that follows.
    if (!std::filesystem::is_regular_file(status)) std::filesystem::create_directory(*joined, error);
    std::unique_ptr<FileSystem> fileSystem = FileSystem::create(*joined, false);
    if (!fileSystem) return nullptr;
    scriptFileSystems.push_back(std::move(fileSystem));
    return scriptFileSystems.back().get();
}

// Compares addresses only, so a pointer that is not in the list is never dereferenced, and
// destroying it is a quiet no-op.
void EngineVst::scriptDestroyFilesystem(FileSystem* fileSystem)
{
    if (fileSystem == nullptr) return;
    const auto found = std::find_if(scriptFileSystems.begin(), scriptFileSystems.end(),
                                    [fileSystem](const auto& owned) { return owned.get() == fileSystem; });
    // Only what "createFilesystem" made may go: the project's own file systems stay.
    if (found == scriptFileSystems.end()) return;
    // Script variables may still refer to the object. They are invalidated first because erasing
    // the entry frees it, and a later call through such a variable would otherwise reach freed
    // memory.
    if (duk_context* ctx = getContext()) dukglue::invalidate(ctx, fileSystem);
    scriptFileSystems.erase(found);
}

// ---- MIDI, instances and audio

void EngineVst::scriptSendNoteOn(std::int32_t channel, std::int32_t note, std::int32_t velocity)
{
    hub->noteOnRequest.fire(static_cast<unsigned char>(note & 0x7F),
                            static_cast<unsigned char>(velocity & 0x7F),
                            static_cast<unsigned char>(channel & 0x7F), false);
}

// Reorders and masks its arguments like scriptSendNoteOn: the controller goes first and the
// channel last, and a value of 200 wraps to 72.
void EngineVst::scriptSendMidiCC(std::int32_t channel, std::int32_t controller, std::int32_t value)
{
    hub->controlChangeRequest.fire(static_cast<unsigned char>(controller & 0x7F),
                                   static_cast<unsigned char>(value & 0x7F),
                                   static_cast<unsigned char>(channel & 0x7F), false);
}

// Mode 1 runs the code in this instance before the others, mode 2 after them, and any other mode
// leaves this instance out. The results follow the order of running, so with mode 1 the first
// entry is this instance's own.
std::vector<std::string> EngineVst::scriptRunOnAllInstances(std::string code, std::int32_t mode)
{
    std::vector<std::string> results;
    auto runIn = [&](Vuvazi::VstPlugin* plugin)
    {
        // Every instance gets a fresh copy of the code because the same string is handed to the
        // event and then stored as the result. An instance whose local events are not PluginEvents
        // evaluates nothing, and its entry is the code unchanged.
        std::string text = code;
        if (auto* events = dynamic_cast<PluginEvents*>(plugin->getLocalEvents()))
            events->scriptEvaluationRequested.fire(text);
        results.push_back(std::move(text));
    };
    auto* tracker = Vuvazi::Executionner<Vuvazi::VstInstancesTracker>::getInstance();
    if (mode == 1) runIn(this);
    // A copy: a script may create or destroy instances while it runs.
    std::vector<Vuvazi::VstPlugin*> others;
    // This instance is skipped here because the mode alone decides whether and when it runs;
    // otherwise it could run twice.
    for (const auto& entry : tracker->names)
        if (entry.second != static_cast<Vuvazi::VstPlugin*>(this)) others.push_back(entry.second);
    for (Vuvazi::VstPlugin* other : others)
        runIn(other);
    if (mode == 2) runIn(this);
    return results;
}

std::int32_t EngineVst::scriptGetBendRangeUp()
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->getBendUp() : 0;
}

void EngineVst::scriptSetBendRangeUp(std::int32_t semitones)
{
    if (ReruInstrument* instrument = getInstrument()) instrument->setBendUp(semitones);
}

std::int32_t EngineVst::scriptGetBendRangeDown()
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->getBendDown() : 0;
}

void EngineVst::scriptSetBendRangeDown(std::int32_t semitones)
{
    if (ReruInstrument* instrument = getInstrument()) instrument->setBendDown(semitones);
}

// A negative exponent is raised to 0 rather than ignored, so -2 still changes the setting, to
// exponent 0.
void EngineVst::scriptSetOversampling(std::int32_t exponent)
{
    // Negative exponents are refused: factors below 1 do not exist.
    setOversampling(std::max(exponent, 0));
}
} // namespace Reru
