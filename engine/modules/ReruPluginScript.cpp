/*
 * Makes modules usable from Duktape scripts: small free functions that take the module as first
 * argument become the methods and properties of the script class "Module".
 * registerModuleScriptInterface sets up that base class, and registerModuleKindClasses adds the
 * five module kinds on top of it, then runs the registrations collected by
 * registerModuleScriptClasses. Those must therefore be collected before the kinds are registered
 * for a context. forgetScriptObject cuts the tie between a module and its script object, and
 * getChildModules finds a module's children through the registry.
 */
#include "engine/modules/ReruPluginScript.h"

#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/modules/ProcessingPause.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruMidiPlayer.h"
#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruOsc.h"
#include "engine/modules/ReruPlugin.h"
#include "engine/modules/ReruUtility.h"
#include "framework/state/JsonText.h"
#include "platform/script/Dukglue.h"

#include <picojson.h>

#include <algorithm>
#include <cstdint>

namespace Reru
{
namespace
{
// A null at either link, project or user content, gives null. Listing passes that null on, while
// loading a user preset checks for it and does nothing.
FileSystem* userFileSystemOf(ReruPlugin* module)
{
    ReruProject* project = module->getProject();
    ReruExpansion* user = project != nullptr ? project->getUserContent() : nullptr;
    return user != nullptr ? user->getFileSystem() : nullptr;
}

FileSystem* fileSystemOf(ReruExpansion* expansion)
{
    return expansion != nullptr ? expansion->getFileSystem() : nullptr;
}

void scriptForget(ReruPlugin* module)
{
    forgetScriptObject(*module);
}

std::string scriptGetUid(ReruPlugin* module)
{
    return module->getUid();
}

void scriptSetUid(ReruPlugin* module, std::string uid)
{
    module->setUid(uid);
}

std::int32_t scriptGetProcessingLevel(ReruPlugin* module)
{
    return module->getCurrentProcessingLevel();
}

void scriptSetProcessingLevel(ReruPlugin* module, std::int32_t level)
{
    // Levels are bytes: anything outside cannot name a level and changes nothing.
    if (level >= 0 && level <= 255) module->changeProcessingLevel(static_cast<std::uint8_t>(level));
}

std::string scriptGetInstanceName(ReruPlugin* module)
{
    return module->getInstanceName();
}

void scriptSetInstanceName(ReruPlugin* module, std::string name)
{
    module->setInstanceName(name);
}

std::string scriptGetPluginName(ReruPlugin* module)
{
    return module->getPluginName();
}

std::string scriptGetPluginKey(ReruPlugin* module)
{
    return module->getPluginKey();
}

bool scriptGetBypassed(ReruPlugin* module)
{
    return module->isBypassed();
}

void scriptSetBypassed(ReruPlugin* module, bool bypassed)
{
    // Bypass has no setter of its own: parameter 0 is the on switch, so bypassed = true writes 0.0
    // and false writes 1.0.
    module->setParameter(0, bypassed ? 0.0f : 1.0f);
}

void scriptSetParameter(ReruPlugin* module, std::int32_t index, float value)
{
    module->setParameter(index, value);
}

float scriptGetParameter(ReruPlugin* module, std::int32_t index)
{
    return module->getParameter(index);
}

std::string scriptGetParameterName(ReruPlugin* module, std::int32_t index)
{
    return module->getParameterName(index);
}

std::string scriptGetParameterDisplay(ReruPlugin* module, std::int32_t index, float value)
{
    return module->getParameterDisplay(index, value);
}

float scriptGetModulatedParameter(ReruPlugin* module, std::int32_t index)
{
    return module->getModulatedParameter(index);
}

std::int32_t scriptGetNumPresetParameters(ReruPlugin* module)
{
    return module->getNumPresetParameters();
}

std::string scriptGetPresetParametersName(ReruPlugin* module, std::int32_t index)
{
    return module->getPresetParametersName(index);
}

std::int32_t scriptGetPresetParameters(ReruPlugin* module)
{
    // Reads the current index straight from the field, while the matching setter goes through
    // setPresetParameters so that the module can act on the change.
    return module->currentPresetParameters;
}

void scriptSetPresetParameters(ReruPlugin* module, std::int32_t index)
{
    module->setPresetParameters(index);
}

std::string scriptGetSettings(ReruPlugin* module)
{
    // A module without a settings object reads as an empty string, and writing to it is ignored,
    // so scripts need not test for one first.
    return module->settings != nullptr ? module->settings->getState(false) : std::string();
}

void scriptSetSettings(ReruPlugin* module, std::string text)
{
    if (module->settings == nullptr) return;
    // The voices read the settings while they render: they change, and hear of it, between blocks.
    ProcessingPause pause(module->getModuleOwner());
    module->settings->setState(text);
    // Sent after the new state is in place and while the pause is still in scope, so that voices
    // hear of the complete settings and not of the old ones.
    module->notifySettingsChanged();
}

std::vector<std::string> scriptGetPanelPresets(ReruPlugin* module, ReruExpansion* expansion,
                                               std::string folder)
{
    // A null expansion is allowed here: it becomes a null file system, which is handed on to the
    // listing.
    return module->getPanelPresetsFromFilesystem(folder, fileSystemOf(expansion));
}

void scriptSetPanelPreset(ReruPlugin* module, ReruExpansion* expansion, std::string name)
{
    // Without a file system the load is skipped entirely, so the module keeps its state and
    // neither preset notification is fired.
    if (FileSystem* fileSystem = fileSystemOf(expansion)) module->loadPanelPreset(name, fileSystem);
}

std::vector<std::string> scriptGetUserPanelPresets(ReruPlugin* module, std::string folder)
{
    return module->getPanelPresetsFromFilesystem(folder, userFileSystemOf(module));
}

void scriptSetUserPanelPreset(ReruPlugin* module, std::string name)
{
    if (FileSystem* fileSystem = userFileSystemOf(module)) module->loadPanelPreset(name, fileSystem);
}

void scriptSaveUserPanelPreset(ReruPlugin* module, std::string folder)
{
    // The success flag is dropped here, so the script call returns nothing.
    module->saveUserPanelPreset(folder);
}

std::string scriptGetName(ReruPlugin* module)
{
    return module->getName();
}

void scriptSetName(ReruPlugin* module, std::string name)
{
    module->setName(name);
}

// Builds the text with the same calls as saveUserPanelPreset, so a script receives the same form
// of state that a saved user preset holds.
std::string scriptGetProgramState(ReruPlugin* module)
{
    picojson::object program;
    module->getProgramState(program, false);
    return Vuvazi::toJsonText(picojson::value(std::move(program)));
}

void scriptSetProgramState(ReruPlugin* module, std::string text)
{
    // The module's settings and values change, and its voices hear of it, between blocks.
    ProcessingPause pause(module->getModuleOwner());
    module->setProgramStateFromText(text);
}

std::vector<std::string> scriptGetChildModules(ReruPlugin* module, std::string name)
{
    return getChildModules(*module, name);
}

std::string scriptGetStash(ReruPlugin* module)
{
    // The stash is plain text that a script can leave on the module; these accessors hand it over
    // and back without interpreting it.
    return module->stash;
}

void scriptSetStash(ReruPlugin* module, std::string text)
{
    module->stash = text;
}
} // namespace

void registerModuleScriptInterface(duk_context* context)
{
    dukglue::registerClass<ReruPlugin>(context, "Module");
    dukglue::registerMethod<&scriptForget>(context, "forget");
    dukglue::registerProperty<&scriptGetUid, &scriptSetUid>(context, "uid");
    dukglue::registerProperty<&scriptGetProcessingLevel, &scriptSetProcessingLevel>(context,
                                                                                    "processingLevel");
    dukglue::registerProperty<&scriptGetInstanceName, &scriptSetInstanceName>(context, "instanceName");
    // pluginName and pluginKey are registered with a getter alone, which makes them read-only for
    // scripts.
    dukglue::registerProperty<&scriptGetPluginName>(context, "pluginName");
    dukglue::registerProperty<&scriptGetPluginKey>(context, "pluginKey");
    dukglue::registerProperty<&scriptGetBypassed, &scriptSetBypassed>(context, "bypassed");
    dukglue::registerMethod<&scriptSetParameter>(context, "setParameter");
    dukglue::registerMethod<&scriptGetParameter>(context, "getParameter");
    dukglue::registerMethod<&scriptGetParameterName>(context, "getParameterName");
    dukglue::registerMethod<&scriptGetParameterDisplay>(context, "getParameterDisplay");
    dukglue::registerMethod<&scriptGetModulatedParameter>(context, "getModulatedParameter");
    dukglue::registerMethod<&scriptGetNumPresetParameters>(context, "getNumPresetParameters");
    dukglue::registerMethod<&scriptGetPresetParametersName>(context, "getPresetParametersName");
    dukglue::registerProperty<&scriptGetPresetParameters, &scriptSetPresetParameters>(context,
                                                                                      "presetParameters");
    dukglue::registerProperty<&scriptGetSettings, &scriptSetSettings>(context, "settings");
    dukglue::registerMethod<&scriptGetPanelPresets>(context, "getPanelPresets");
    dukglue::registerMethod<&scriptSetPanelPreset>(context, "setPanelPreset");
    dukglue::registerMethod<&scriptGetUserPanelPresets>(context, "getUserPanelPresets");
    dukglue::registerMethod<&scriptSetUserPanelPreset>(context, "setUserPanelPreset");
    dukglue::registerMethod<&scriptSaveUserPanelPreset>(context, "saveUserPanelPreset");
    // The method getPanelPresetName and the property presetName share one getter, so both report
    // the same name; only the property can also change it.
    dukglue::registerMethod<&scriptGetName>(context, "getPanelPresetName");
    dukglue::registerProperty<&scriptGetName, &scriptSetName>(context, "presetName");
    dukglue::registerMethod<&scriptGetProgramState>(context, "getProgramState");
    dukglue::registerMethod<&scriptSetProgramState>(context, "setProgramState");
    dukglue::registerMethod<&scriptGetChildModules>(context, "getChildModules");
    dukglue::registerProperty<&scriptGetStash, &scriptSetStash>(context, "stash");
}

namespace
{
// The list is a function-local static, built on first use. A registration made while another
// source file's globals are being initialised therefore finds it ready, whatever the
// initialisation order.
std::vector<ModuleScriptClasses>& moduleScriptClasses()
{
    static std::vector<ModuleScriptClasses> list;
    return list;
}
} // namespace

void registerModuleScriptClasses(ModuleScriptClasses classes)
{
    auto& list = moduleScriptClasses();
    // Null and repeated functions are ignored, so registering the same function twice still runs
    // it once per context.
    if (classes != nullptr && std::find(list.begin(), list.end(), classes) == list.end())
        list.push_back(classes);
}

void registerModuleKindClasses(duk_context* context)
{
    dukglue::registerClass<ReruEffect>(context, "Effect");
    dukglue::registerClass<ReruModulator>(context, "Modulator");
    dukglue::registerClass<ReruOsc>(context, "Oscillator");
    dukglue::registerClass<ReruMidiPlayer>(context, "MidiPlayer");
    dukglue::registerClass<ReruUtility>(context, "Utility");
    // Linking each kind to ReruPlugin lets its script objects use the methods and properties
    // registered on "Module", so those are not registered again per kind.
    dukglue::setBaseClass<ReruPlugin, ReruEffect>(context);
    dukglue::setBaseClass<ReruPlugin, ReruModulator>(context);
    dukglue::setBaseClass<ReruPlugin, ReruOsc>(context);
    dukglue::setBaseClass<ReruPlugin, ReruMidiPlayer>(context);
    dukglue::setBaseClass<ReruPlugin, ReruUtility>(context);
    // Runs last, in order of registration, so that these functions can build on the kind classes
    // set up above.
    for (ModuleScriptClasses classes : moduleScriptClasses())
        classes(context);
}

void forgetScriptObject(ReruPlugin& module)
{
    // Both the events and their script context may be absent; then there is no script object to
    // invalidate and the call does nothing.
    PluginEvents* events = module.getEvents();
    if (duk_context* context = events != nullptr ? events->getScriptContext() : nullptr)
        dukglue::invalidate(context, &module);
}

// Walks the whole registry and returns uids, not pointers, in the registry's own order. A module
// without a registry gives an empty list.
std::vector<std::string> getChildModules(ReruPlugin& module, const std::string& name)
{
    std::vector<std::string> uids;
    const auto* registry = module.getRegistry();
    if (registry == nullptr) return uids;
    for (const auto& [uid, object] : registry->names)
    {
        // The cast gives null for a registered object that is not a module, and for a null entry,
        // so both are passed over.
        auto* child = dynamic_cast<ReruPlugin*>(object);
        // Only direct children count: a grandchild has a different master and is left out.
        if (child == nullptr || child->getMasterPlugin() != &module) continue;
        // An empty name matches every child. Otherwise the instance name must match exactly, and
        // as several children may share one, the result can hold more than one uid.
        if (!name.empty() && child->getInstanceName() != name) continue;
        uids.push_back(uid);
    }
    return uids;
}
} // namespace Reru
