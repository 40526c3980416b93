#include "plugin/EngineInstrument.h"

#include "content/Crypt.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/modules/ProcessingPause.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/instrument/ReruInstrumentScript.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruModulator.h"
#include "plugin/EngineVst.h"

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
    // Scripts that still hold the instrument must not reach it once it is gone.
    if (auto* reru = dynamic_cast<ReruInstrument*>(&instrument)) forgetScriptObject(*reru);
    instrument.destroy();
}

void stopInstrument(Vuvazi::InternalPlugin& instrument)
{
    auto* reru = dynamic_cast<ReruInstrument*>(&instrument);
    if (reru == nullptr) return;
    reru->makePrimary(false);
    reru->stop();
}

void readInstrumentSettings(Vuvazi::InternalPlugin& instrument)
{
    if (auto* reru = dynamic_cast<ReruInstrument*>(&instrument)) reru->readTuningSettings();
}

void loadInitialPresetOf(Vuvazi::InternalPlugin& instrument)
{
    if (auto* reru = dynamic_cast<ReruInstrument*>(&instrument)) reru->loadInitialPreset();
}

void loadInstrumentPreset(Vuvazi::InternalPlugin& instrument, const std::string& name, ReruExpansion* package,
                          bool quickSlot)
{
    auto* reru = dynamic_cast<ReruInstrument*>(&instrument);
    if (reru == nullptr) return;
    if (quickSlot)
    {
        reru->loadPresetByName(name, nullptr, true);
        return;
    }
    ReruProject* project = reru->getProject();
    if (project == nullptr) return;
    // A package other than the main one is addressed by its prefix, so the state records where
    // the preset came from.
    ReruExpansion* content = package != nullptr ? package : project->getFirstContent();
    if (content == nullptr) return;
    reru->loadInternalPresetFrom(content, name);
}

bool hasInstrumentAppliedState(Vuvazi::InternalPlugin& instrument)
{
    auto* reru = dynamic_cast<ReruInstrument*>(&instrument);
    return reru != nullptr && reru->isStateLoaded();
}

void withInstrumentAccess(Vuvazi::InternalPlugin& instrument, const std::function<void()>& call)
{
    ProcessingPause pause(dynamic_cast<ReruInstrument*>(&instrument));
    call();
}

Vuvazi::InternalPlugin* findInstrumentModule(EngineVst& plugin, const std::string& uid)
{
    return plugin.findPlugin(uid);
}

Vuvazi::ModulationLinksModel* findInstrumentModulationLinks(Vuvazi::InternalPlugin& module)
{
    auto* modulator = dynamic_cast<ReruModulator*>(&module);
    return modulator != nullptr ? &modulator->getLinks() : nullptr;
}

std::vector<std::string> instrumentModuleUids(EngineVst& plugin)
{
    std::vector<std::string> uids;
    ReruInstrument* instrument = plugin.getInstrument();
    if (instrument == nullptr) return uids;
    for (const auto& [uid, module] : instrument->pluginsRegistry.names)
        if (module != instrument) uids.push_back(uid);
    return uids;
}

bool checkModulePanelVersions(const picojson::object& versions)
{
    return PluginFactory::get().checkPanelVersions(picojson::value(versions));
}

void clearUndoHistory(PluginEvents&)
{
    // The undo manager offers no way to empty its history yet.
}
} // namespace Reru
