/*
 * Exposes layers to scripts through free functions that take the object as their first argument
 * and are bound as properties and methods. Getters read the layer's fields directly, while setters
 * store under a ProcessingPause that lasts for their scope. Lookup by name walks the layer's racks
 * one after another and stops at the first match, so duplicate names hide later modules.
 */
#include "engine/layers/ReruLayerScript.h"

#include "content/ReruProject.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/ProcessingPause.h"
#include "platform/script/Dukglue.h"

#include <algorithm>
#include <cstdint>

namespace Reru
{
namespace
{
template <class Rack> ReruPlugin* findByInstanceName(const Rack& rack, const std::string& name)
{
    // Keeps the list alive during the walk only; the returned module is not held by it.
    typename Rack::Reader reader(rack);
    for (auto* module : reader)
        if (module->getInstanceName() == name) return module;
    return nullptr;
}

std::int32_t scriptGetPolyphony(ReruLayer* layer)
{
    return static_cast<std::int32_t>(layer->layerSettings.polyphony);
}

void scriptSetPolyphony(ReruLayer* layer, std::int32_t polyphony)
{
    // The floor of 1 keeps the clamp's bounds in order even if the maximum is 0: a request of 0 or
    // -3 gives 1, and 40 with a maximum of 16 gives 16.
    const std::int64_t most = std::max<std::int64_t>(1, layer->getMaxPolyphony());
    const std::int64_t voices = std::clamp<std::int64_t>(polyphony, 1, most);
    {
        // The inner scope ends the pause before applyPolyphony runs.
        ProcessingPause pause(layer->getModuleOwner());
        layer->layerSettings.polyphony = voices;
    }
    layer->applyPolyphony(voices);
}

double scriptGetExclusiveZone(ReruLayer* layer)
{
    return static_cast<double>(layer->layerSettings.exclusiveZone);
}

void scriptSetExclusiveZone(ReruLayer* layer, std::uint32_t zone)
{
    ProcessingPause pause(layer->getModuleOwner());
    layer->layerSettings.exclusiveZone = zone;
}

ReruModulator* scriptGetLayerEnvelope(ReruLayer* layer)
{
    return layer->getMainEnvelope();
}

ReruPlugin* scriptGetModuleByName(ReruLayer* layer, std::string name)
{
    return findLayerModuleByName(*layer, name);
}

bool scriptGetEnabled(ReruLayer* layer)
{
    // Reads the off flag, which is separate from the one behind isEnabled().
    return !layer->off;
}

void scriptSetEnabled(ReruLayer* layer, bool enabled)
{
    ProcessingPause pause(layer->getModuleOwner());
    layer->off = !enabled;
}

ReruLayer* scriptGetLayer(ReruPlugin* module)
{
    return module->getParentLayer();
}
} // namespace

void registerLayerScriptInterface(duk_context* context)
{
    dukglue::registerClass<ReruLayer>(context, "Layer");
    dukglue::setBaseClass<ReruPlugin, ReruLayer>(context);
    dukglue::registerProperty<&scriptGetPolyphony, &scriptSetPolyphony>(context, "polyphony");
    dukglue::registerProperty<&scriptGetExclusiveZone, &scriptSetExclusiveZone>(context, "exclusiveZone");
    // No setter is given, so scripts can only read it.
    dukglue::registerProperty<&scriptGetLayerEnvelope>(context, "layerEnvelope");
    dukglue::registerMethod<&scriptGetModuleByName>(context, "getModuleByName");
    dukglue::registerProperty<&scriptGetEnabled, &scriptSetEnabled>(context, "enabled");
    // The module class's way to its layer: the layer stands above the modules, so it adds it.
    dukglue::registerMethod<&scriptGetLayer>(context, "getLayer");
}

ReruPlugin* findLayerModuleByName(ReruLayer& layer, const std::string& name)
{
    if (ReruPlugin* found = findByInstanceName(layer.oscillators, name)) return found;
    // Searches the racks that redistributeEffects fills, not the full effects list.
    for (const EffectsStack* rack : {&layer.preGainEffects, &layer.postGainEffects, &layer.voiceEffects})
        if (ReruPlugin* found = findByInstanceName(*rack, name)) return found;
    for (const ModulatorsStack* rack : {&layer.polyModulators, &layer.monoModulators})
        if (ReruPlugin* found = findByInstanceName(*rack, name)) return found;
    return findByInstanceName(layer.midiPlayers, name);
}
} // namespace Reru
