#pragma once

#include <picojson.h>

#include <functional>
#include <string>
#include <vector>

namespace Vuvazi
{
class InternalPlugin;
class ModulationLinksModel;
} // namespace Vuvazi

namespace Reru
{
class EngineVst;
class PluginEvents;
class ReruExpansion;
class ReruProject;

// What the engine plug-in does with its instrument, in one place. A module that is not an
// instrument answers as a plug-in without an instrument: nothing is read or loaded.

/** Builds the instrument on the project (giving the project the plug-in's hub when it has none),
    starts it, makes it the plug-in's engine module and the primary instrument. */
Vuvazi::InternalPlugin* buildInstrument(EngineVst& plugin, ReruProject& project);
/** Takes the instrument from the plug-in's engine module, then destroys it. */
void destroyInstrument(EngineVst& plugin, Vuvazi::InternalPlugin& instrument);
/** Makes the instrument non-primary and stops it. */
void stopInstrument(Vuvazi::InternalPlugin& instrument);
/** Reads the pitch-bend and tuning settings from the configuration store. */
void readInstrumentSettings(Vuvazi::InternalPlugin& instrument);
/** Asks for the description's initial preset, else the first preset of the main content. */
void loadInitialPresetOf(Vuvazi::InternalPlugin& instrument);
/** Loads a preset: from the configuration store for a quick slot, else from the package (the
    main content when none). */
void loadInstrumentPreset(Vuvazi::InternalPlugin& instrument, const std::string& name, ReruExpansion* package,
                          bool quickSlot);
bool hasInstrumentAppliedState(Vuvazi::InternalPlugin& instrument);
/** Runs call with the instrument's processing blocked. */
void withInstrumentAccess(Vuvazi::InternalPlugin& instrument, const std::function<void()>& call);
Vuvazi::InternalPlugin* findInstrumentModule(EngineVst& plugin, const std::string& uid);
Vuvazi::ModulationLinksModel* findInstrumentModulationLinks(Vuvazi::InternalPlugin& module);
/** Uids of the instrument's registered modules (the instrument itself left out), ascending. */
std::vector<std::string> instrumentModuleUids(EngineVst& plugin);
bool checkModulePanelVersions(const picojson::object& versions);
void clearUndoHistory(PluginEvents& hub);
} // namespace Reru
