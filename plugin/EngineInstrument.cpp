#include "plugin/EngineInstrument.h"

#include "plugin/PluginEvents.h"

namespace Reru
{
Vuvazi::InternalPlugin* buildInstrument(EngineVst&, ReruProject&)
{
    return nullptr;
}

void destroyInstrument(EngineVst&, Vuvazi::InternalPlugin&) {}

void stopInstrument(Vuvazi::InternalPlugin&) {}

void loadInitialPresetOf(Vuvazi::InternalPlugin&) {}

void loadInstrumentPreset(Vuvazi::InternalPlugin&, const std::string&, ReruExpansion*, bool) {}

bool hasInstrumentAppliedState(Vuvazi::InternalPlugin&)
{
    return false;
}

void withInstrumentAccess(Vuvazi::InternalPlugin&, const std::function<void()>& call)
{
    call();
}

Vuvazi::InternalPlugin* findInstrumentModule(EngineVst&, const std::string&)
{
    return nullptr;
}

Vuvazi::ModulationLinksModel* findInstrumentModulationLinks(Vuvazi::InternalPlugin&)
{
    return nullptr;
}

std::vector<std::string> instrumentModuleUids(EngineVst&)
{
    return {};
}

bool checkModulePanelVersions(const picojson::object& versions)
{
    // Without the module-type registry only the empty request is satisfied.
    return versions.empty();
}

void registerInstrumentScriptClasses(duk_context*) {}

void clearUndoHistory(PluginEvents&)
{
    // The undo manager offers no way to empty its history yet.
}
} // namespace Reru
