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

typedef struct duk_hthread duk_context;

namespace Reru
{
class EngineVst;
class PluginEvents;
class ReruExpansion;
class ReruProject;

// What the engine plug-in does with its instrument, in one place. The instrument of the engine
// core is built on a project that is not yet the content's project, so until the two meet these
// answer as for a plug-in without an instrument: nothing is built, found or loaded.

/** Builds the instrument on the project, initialises it, makes it the plug-in's engine module and
    the primary instrument, and reads its tuning; null when none can be built. */
Vuvazi::InternalPlugin* buildInstrument(EngineVst& plugin, ReruProject& project);
void destroyInstrument(EngineVst& plugin, Vuvazi::InternalPlugin& instrument);
/** Makes the instrument non-primary and stops it. */
void stopInstrument(Vuvazi::InternalPlugin& instrument);
void loadInitialPresetOf(Vuvazi::InternalPlugin& instrument);
void loadInstrumentPreset(Vuvazi::InternalPlugin& instrument, const std::string& name, ReruExpansion* package,
                          bool quickSlot);
bool hasInstrumentAppliedState(Vuvazi::InternalPlugin& instrument);
/** Runs call inside the instrument's access guard. */
void withInstrumentAccess(Vuvazi::InternalPlugin& instrument, const std::function<void()>& call);
Vuvazi::InternalPlugin* findInstrumentModule(EngineVst& plugin, const std::string& uid);
Vuvazi::ModulationLinksModel* findInstrumentModulationLinks(Vuvazi::InternalPlugin& module);
/** Uids of the instrument's registry, ascending. */
std::vector<std::string> instrumentModuleUids(EngineVst& plugin);
bool checkModulePanelVersions(const picojson::object& versions);
/** Registers the instrument, module, layer and module-type script classes. */
void registerInstrumentScriptClasses(duk_context* context);
void clearUndoHistory(PluginEvents& hub);
} // namespace Reru
