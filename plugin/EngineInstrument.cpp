#include "plugin/EngineInstrument.h"

#include "content/Crypt.h"
#include "content/ReruProject.h"
#include "engine/KeyboardStateMidiProcessor.h"
#include "engine/ReruInstrument.h"
#include "plugin/EngineVst.h"
#include "plugin/PluginEvents.h"

namespace Reru
{
Vuvazi::InternalPlugin* buildInstrument(EngineVst& plugin, ReruProject& project)
{
    if (project.getEvents() == nullptr) project.setEvents(&plugin.getHub());
    auto* instrument = new Vuvazi::KeyboardStateMidiProcessor<ReruInstrument>(
        &project, GlobalCrypt::getItem(GlobalCrypt::instrumentTypeKeyItem));
    try
    {
        instrument->setThreadCalls(plugin.getThreadCalls());
        instrument->start();
        plugin.setEngine(instrument);
        instrument->makePrimary(true);
    }
    catch (...)
    {
        // The shell must never keep a module that is going.
        if (plugin.getEngine() == instrument) plugin.setEngine(nullptr);
        instrument->destroy();
        throw;
    }
    return instrument;
}

void destroyInstrument(EngineVst& plugin, Vuvazi::InternalPlugin& instrument)
{
    // Taken from the shell first, under the audio mutex, so no block renders a module that is going.
    if (plugin.getEngine() == &instrument) plugin.setEngine(nullptr);
    instrument.destroy();
}

void stopInstrument(Vuvazi::InternalPlugin& instrument)
{
    auto* reru = dynamic_cast<ReruInstrument*>(&instrument);
    if (reru == nullptr) return;
    reru->makePrimary(false);
    reru->stop();
}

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
