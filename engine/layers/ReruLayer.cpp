/*
 * Turns MIDI and audio blocks into the stereo sound of one layer. processLayer runs the MIDI
 * players and cuts the block at their scheduled events; renderVoices then takes each piece through
 * mono modulators, voices, the tail of stolen voices, pre-gain effects, the level and pan gain,
 * and post-gain effects. Between renders, controlTick advances ramps, modules and modulation,
 * unless isControlTickQuiet finds nothing to do. Effects and modulators stand both in a user-order
 * list and in a processing rack, and the two must stay in step. Voices hold voices of the modules,
 * so they have to go before the racks change or vanish.
 */
#include "engine/layers/ReruLayer.h"

#include "engine/PluginEvents.h"
#include "engine/layers/LayerGlobalOscParameters.h"
#include "engine/layers/LayerVoice.h"
#include "engine/layers/LayerVoiceManager.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/RackState.h"
#include "framework/dsp/VectorOps.h"
#include "framework/midi/MidiEvents.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/threads/ThreadCalls.h"

#include <fmt/format.h>
#include <picojson.h>
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace Reru
{
namespace
{
const ReruPluginInfo layerInfo{"@Layer", "Layer", "", 0, 0, 0.1f};

// Positions in the layer's parameter list. parameterChanged takes 6 and 7 as polyphony and legato
// just when useParametersForPolyAndTrueLegato is set, and the name table shows them as "Unused".
constexpr std::int32_t fadeinParameter = 2;
constexpr std::int32_t levelParameter = 3;
constexpr std::int32_t panParameter = 4;
constexpr std::int32_t polyphonyParameter = 6;
constexpr std::int32_t legatoParameter = 7;
constexpr std::int32_t zoneParameter = 15;

// Hands every module over as a plain ReruPlugin*, so that one lambda can serve racks of
// oscillators, effects, modulators and players alike.
template <class Rack, class F> void forModules(Rack& rack, F&& function)
{
    rack.forEach([&](ReruPlugin* module) { function(module); });
}

// Coefficient of a one-pole glide that covers all but about 0.19% of its distance (e to the power
// of minus 2 pi) in the given time. 10 ms at 48000 Hz is 480 samples and gives exp(-6.283 / 480),
// about 0.987. A time or rate of 0 gives 0, with which the glide reaches its target in one sample.
float settleCoefficient(float milliseconds, float rate)
{
    const float samples = rate * milliseconds * 0.001f;
    return milliseconds != 0.0f && samples > 0.0f ? std::exp(-6.28318530718f / samples) : 0.0f;
}

/** Left and right gains of a pan value (0 left, 0.5 centre, 1 right): unity at the centre, each
    side falling linearly to 0 at the far end. */
void computePanGains(float pan, float& left, float& right)
{
    // Outside 0 to 1 a gain would turn negative and invert the side: a pan of 1.2 would give the
    // left -0.4. Within the range, 0.25 gives left min(1, 1.5) = 1 and right 0.5.
    pan = std::clamp(pan, 0.0f, 1.0f);
    left = std::min(1.0f, 2.0f * (1.0f - pan));
    right = std::min(1.0f, 2.0f * pan);
}

// Null when the key is missing. The pointer looks into the object itself, so it holds just as long
// as that entry does, and callers still have to check the type of the value.
const picojson::value* memberOf(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() ? &found->second : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Modulation processor

ReruLayer::ReruLayerModulationProcessor::ReruLayerModulationProcessor(ReruLayer* layer)
    : Vuvazi::ModulationTarget(numLayerParameters), layer(layer)
{
}

// Entry point of every parameter value, modulated or plain: start and parameterChanged use it too.
// The value is kept in the base, where updateGainTargets reads level and pan, and passed on to the
// layer.
void ReruLayer::ReruLayerModulationProcessor::setModulation(std::int32_t index, float value)
{
    Vuvazi::ModulationTarget::setModulation(index, value);
    layer->setModulatedParameterValue(index, value);
    if (index == 0)
    {
        // The parameter called "Bypass" works the other way round: above 0.5 the layer runs, so
        // its default of 1.0 means not bypassed, while exactly 0.5 bypasses it. setBypassed is
        // called on a change of state alone, not for each modulated value.
        const bool bypass = value <= 0.5f;
        if (bypass != layer->isBypassed()) layer->setBypassed(bypass);
    }
}

// The layer can hold fewer values than numLayerParameters, so the index is checked against the
// real count and a missing value reads as 0.
float ReruLayer::ReruLayerModulationProcessor::getUnmodulatedValue(std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < layer->getNumParameterValues()
               ? layer->getParameter(index)
               : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Construction

LayerPlayState* playStateOf(ReruLayer* layer)
{
    // An implicit conversion to the base class, which needs the full definition of ReruLayer; null
    // stays null.
    return layer;
}

// The racks are built first because they need nothing but the owner, the instrument and the
// layer's address. The body then links settings, owner and modulation before it makes the global
// oscillator parameters, which call back into the layer.
ReruLayer::ReruLayer(ReruInstrument* instrument, const std::string& uid)
    : ReruPlugin(instrument, uid), oscillators(getOwner(), instrument, this),
      effects(getOwner(), instrument, this), modulators(getOwner(), instrument, this),
      preGainEffects(getOwner(), instrument, this), postGainEffects(getOwner(), instrument, this),
      voiceEffects(getOwner(), instrument, this), polyModulators(getOwner(), instrument, this),
      monoModulators(getOwner(), instrument, this), midiPlayers(getOwner(), instrument, this),
      voiceMix(4 * static_cast<std::size_t>(voiceMixLength), 0.0f)
{
    setLayerParts(layerSettings, modulators);
    setLayerOwner(getModuleOwner());
    // These two list the layer's modules in user order; the other racks process and own them.
    effects.skipControlTick = true;
    modulators.skipControlTick = true;
    // One block is cut into four channels: channel 2 starts at 2 * voiceMixLength. The pointers go
    // into voiceMix, so resizing that vector later would leave them dangling.
    for (int c = 0; c < 4; ++c)
        childBuffers.channels[c] = voiceMix.data() + c * voiceMixLength;
    childBuffers.capacity = voiceMixLength;
    setProcessingLevel(0);
    settings = &layerSettings;
    modulationProcessor = new ReruLayerModulationProcessor(this);
    createGlobalOscParameters(nullptr);
    setInstanceName("Layer");
    // Comes last so that the sum includes the global oscillator parameters made above.
    updateCost();
}

// The owner is asked for again after the base has taken the new instrument, since the one set in
// the constructor was found through the earlier instrument.
void ReruLayer::setParentInstrument(ReruInstrument* instrument)
{
    ReruPlugin::setParentInstrument(instrument);
    setLayerOwner(getModuleOwner());
}

ReruLayer::~ReruLayer()
{
    // The voices refer to the racks and settings: they go first.
    setVoiceManager(nullptr);
    // False means that no removal events are sent while the layer is being destroyed.
    clearRacks(false);
    // It points to layerSettings, a member that is destroyed as soon as this body ends, before the
    // base classes are.
    settings = nullptr;
    delete modulationProcessor;
    modulationProcessor = nullptr;
}

const ReruPluginInfo& ReruLayer::getPluginInfo()
{
    return layerInfo;
}

std::string ReruLayer::getParameterName(std::int32_t index)
{
    static const char* const names[numLayerParameters] = {
        "Bypass", "Tempo sync", "Fadein", "Level",  "Pan",    "Solo",   "Unused", "Unused",
        "Unused", "Unused",     "Unused", "Unused", "Unused", "Unused", "Unused", "Exclusive Zone"};
    return index >= 0 && index < numLayerParameters ? names[index] : std::string();
}

// Bypass at 1 means running, level is full and pan is centred. The polyphony default of 0.5 goes
// through the rounding in parameterChanged: with a maximum of 16 it means trunc(15 * 0.5 + 0.5) +
// 1 = 9 voices.
float ReruLayer::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case 0:
    case 3:
        return 1.0f;
    case 4:
    case 6:
        return 0.5f;
    default:
        return 0.0f;
    }
}

std::string ReruLayer::getParameterDisplay(std::int32_t index, float value)
{
    // The cube spreads short times over most of the range: 0.5 shows 0.0125 and 1 shows 0.1.
    if (index == fadeinParameter) return Vuvazi::formatTime(value * value * value * 0.1f);
    if (index == panParameter) return Vuvazi::formatBalance(value);
    if (index == zoneParameter)
    {
        // The same rounding as in parameterChanged, so the text shows the zone that is really set.
        // With maxExclusiveZones at 17, a value of 0.25 gives trunc(16 * 0.25 + 0.5) = 4; zone 0
        // stands for no zone.
        const double n = std::trunc(static_cast<double>(layerSettings.maxExclusiveZones - 1) * value + 0.5);
        return n == 0.0 ? std::string("None") : fmt::format("{}", static_cast<std::int64_t>(n));
    }
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

std::optional<float> ReruLayer::readParameterText(std::int32_t index, const std::string& text)
{
    if (index == panParameter) return Vuvazi::readBalance(text);
    return Vuvazi::InternalPlugin::readParameterText(index, text);
}

// ---------------------------------------------------------------------------------------------
// Child modules

void ReruLayer::createGlobalOscParameters(const picojson::value* state)
{
    // The previous object is not released here, so callers must have cleared it first: the
    // constructor has none yet, and readProgramState calls clearRacks before.
    auto* global = new LayerGlobalOscParameters(getOwnerInstrument(), this);
    if (isStarted()) global->start();
    if (state != nullptr && state->is<picojson::object>())
    {
        // setProgramState takes a value it may change, so it works on a copy and the caller's
        // state stays as it was.
        picojson::value copy = *state;
        global->setProgramState(copy, true);
    }
    global->setParentLayer(this);
    global->rebuildVoices(false, false);
    // Stored last, so that the layer's loops, which test this pointer, find the object with its
    // state, parent and voices in place.
    globalOscParameters = global;
}

// Oscillators live in a single rack that both lists and processes them, and they run at level 0,
// once per voice. Null means that the rack could not make a module for the key; nothing has
// changed then.
ReruPlugin* ReruLayer::addOscillator(const std::string& key, const std::string& uid)
{
    ReruOsc* module = oscillators.addPlugin(key, uid);
    if (module == nullptr) return nullptr;
    module->setParentLayer(this);
    module->setProcessingLevel(0);
    module->rebuildVoices(false, false);
    updateCost();
    return module;
}

// The effect enters two racks: the user-order list, and one of three processing racks.
// redistributeEffects and removeChildModule keep the same pairing, so code that moves an effect
// has to treat both.
ReruPlugin* ReruLayer::addEffect(const std::string& key, const std::string& uid)
{
    ReruEffect* effect = effects.makePlugin(key, uid);
    if (effect == nullptr) return nullptr;
    effect->setInstanceName(effect->getPluginName());
    effects.addPlugin(effect);
    const std::uint8_t level = effect->getCurrentProcessingLevel();
    effect->setParentLayer(this);
    effect->setProcessingLevel(effect->getDefaultProcessingLevel());
    // Level 0 runs inside each voice, level 1 on the layer's sum before its gain, and higher
    // levels after the gain.
    EffectsStack& rack = level == 0 ? voiceEffects : (level == 1 ? preGainEffects : postGainEffects);
    rack.addPlugin(effect);
    effect->rebuildVoices(true, true);
    updateCost();
    return effect;
}

// Makes the modulator, lists it in user order, then puts it into the rack that processes it: poly
// for level 0, mono for any other level. The making is done by the mono rack in both cases, which
// does not decide where the module ends up.
ReruPlugin* ReruLayer::addModulator(const std::string& key, const std::string& uid)
{
    ReruModulator* modulator = monoModulators.makePlugin(key, uid);
    if (modulator == nullptr) return nullptr;
    modulator->setInstanceName(modulator->getPluginName());
    modulators.addPlugin(modulator);
    modulator->setParentLayer(this);
    modulator->setProcessingLevel(modulator->getDefaultProcessingLevel());
    // Read after the default level has been set, so the rack matches the level the module really
    // runs at.
    if (modulator->getCurrentProcessingLevel() != 0)
        monoModulators.addPlugin(modulator);
    else
        polyModulators.addPlugin(modulator);
    modulator->rebuildVoices(true, true);
    // The first modulator able to shape the level becomes the main envelope; later ones leave the
    // choice alone.
    if (modulator->canBeMainEnvelope() && getMainEnvelope() == nullptr) setMainEnvelope(modulator);
    updateCost();
    return modulator;
}

ReruPlugin* ReruLayer::addMidiPlayer(const std::string& key, const std::string& uid)
{
    ReruMidiPlayer* player = midiPlayers.addPlugin(key, uid);
    if (player == nullptr) return nullptr;
    player->setParentLayer(this);
    player->setProcessingLevel(player->getDefaultProcessingLevel());
    player->rebuildVoices(true, true);
    updateCost();
    return player;
}

// Builds a fresh module of the same kind and key through the add methods, which do all the rack
// work, and then gives it the source's state. A module that is none of the four kinds, or that
// cannot be made, gives null.
ReruPlugin* ReruLayer::duplicateModule(ReruPlugin* source)
{
    if (source == nullptr) return nullptr;
    ReruPlugin* copy = nullptr;
    const std::string key = source->getPluginKey();
    if (dynamic_cast<ReruOsc*>(source) != nullptr)
        copy = addOscillator(key, "");
    else if (dynamic_cast<ReruEffect*>(source) != nullptr)
        copy = addEffect(key, "");
    else if (dynamic_cast<ReruModulator*>(source) != nullptr)
        copy = addModulator(key, "");
    else if (dynamic_cast<ReruMidiPlayer*>(source) != nullptr)
        copy = addMidiPlayer(key, "");
    if (copy == nullptr) return nullptr;
    picojson::value state{picojson::object()};
    source->getProgramState(state.get<picojson::object>(), false);
    // The uids in the state are replaced before the copy reads it. Two modules with one uid could
    // not be told apart by lookups such as that of removeChildModule.
    copy->updateUids(state, "");
    copy->setProgramState(state, false);
    copy->setCollapsed(false);
    updateCost();
    return copy;
}

// Takes the module out of both its list and its processing rack and returns whether it was found.
// It is not destroyed here, so the caller still has it to deal with.
bool ReruLayer::removeChildModule(ReruPlugin* module)
{
    if (module == nullptr) return false;
    if (module == getMainEnvelope())
    {
        // The voices let go of the envelope before it leaves the racks, as they may be taking
        // their level from it.
        forEachLayerVoice([](LayerVoice* voice) { voice->forgetLevelSource(); });
        mainEnvelope.store(nullptr);
    }
    const std::string uid = module->getUid();
    // The pointer is compared as well as the uid, so another module that carries the same uid is
    // not removed by mistake.
    const auto take = [&](auto& rack)
    { return rack.findPlugin(uid) == module && rack.detachPlugin(uid) != nullptr; };
    bool found = false;
    if (take(effects))
    {
        // The chain stops at the first rack that gives the effect up. The closing true keeps the
        // result right when no processing rack held it, since it has already left the list.
        found = take(preGainEffects) || take(postGainEffects) || take(voiceEffects) || true;
    }
    else if (take(modulators))
    {
        found = take(polyModulators) || take(monoModulators) || true;
    }
    else
    {
        found = take(midiPlayers) || take(oscillators);
    }
    if (found) updateCost();
    return found;
}

// The pointer is stored before the event, so listeners that ask the layer see the new envelope.
// Loading a state stores it directly and sends no event.
void ReruLayer::setMainEnvelope(ReruModulator* modulator)
{
    mainEnvelope.store(modulator);
    if (PluginEvents* events = getEvents()) events->layerEnvelopeChanged.fire(this, modulator);
}

// Exchanges the whole list in one modification and tells the rack once afterwards. Nothing is
// destroyed: a module dropped from the list must still be held elsewhere, or it is lost.
template <class Rack, class List> void ReruLayer::replaceRack(Rack& rack, const List& modules)
{
    rack.modifyPlugins([&modules](auto* list) { list->assign(modules.begin(), modules.end()); });
    rack.onPluginsChanged();
}

// Rebuilds the three processing racks from the user-order list, keeping that order inside each.
// Effects a, b, c, d at levels 1, 0, 2, 1 give voice effects b, pre-gain a then d, and post-gain
// c. To be called when levels or order have changed.
void ReruLayer::redistributeEffects()
{
    std::vector<ReruEffect*> byLevel[3];
    {
        // The inner scope ends the reading of the list before any rack is rewritten.
        EffectsStack::Reader listed(effects);
        for (ReruEffect* effect : listed)
        {
            effect->setParentLayer(this);
            // Levels above 2 are not supported: they run after the layer's gain like level 2.
            const std::uint8_t level = std::min<std::uint8_t>(effect->getCurrentProcessingLevel(), 2);
            byLevel[level].push_back(effect);
        }
    }
    replaceRack(voiceEffects, byLevel[0]);
    replaceRack(preGainEffects, byLevel[1]);
    replaceRack(postGainEffects, byLevel[2]);
    updateCost();
}

// The same for modulators, with two racks: level 0 goes to poly, any other level to mono.
void ReruLayer::redistributeModulators()
{
    std::vector<ReruModulator*> poly;
    std::vector<ReruModulator*> mono;
    {
        ModulatorsStack::Reader listed(modulators);
        for (ReruModulator* modulator : listed)
        {
            modulator->setParentLayer(this);
            (modulator->getCurrentProcessingLevel() == 0 ? poly : mono).push_back(modulator);
        }
    }
    replaceRack(polyModulators, poly);
    replaceRack(monoModulators, mono);
    updateCost();
}

// Empties the layer in a fixed order: uids are noted, voices ended, list entries dropped, modules
// destroyed, and listeners told last. With notify false the uid list stays empty and no event is
// sent.
void ReruLayer::clearRacks(bool notify)
{
    std::vector<std::string> removed;
    const auto collect = [&](auto& rack)
    { rack.forEach([&](ReruPlugin* module) { removed.push_back(module->getUid()); }); };
    if (notify)
    {
        // The uids are copied now because the modules are gone by the time the events are fired.
        removed.reserve(256);
        collect(oscillators);
        collect(preGainEffects);
        collect(postGainEffects);
        collect(voiceEffects);
        collect(polyModulators);
        collect(monoModulators);
        collect(midiPlayers);
    }
    // Cleared first, so nothing finds the envelope through the layer while its module is being
    // destroyed.
    mainEnvelope.store(nullptr);
    // The layer's voices hold voices of these modules: they give them back first.
    {
        // The manager stays in place; just its voices end. The scope gives the use back before the
        // modules go.
        VoiceManagerUse use(*this);
        if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager)) manager->killVoices();
    }
    // The list-only racks go first, so that each module is destroyed exactly once, by its owner.
    effects.takeAllPlugins();
    modulators.takeAllPlugins();
    oscillators.removeAllPlugins();
    preGainEffects.removeAllPlugins();
    postGainEffects.removeAllPlugins();
    voiceEffects.removeAllPlugins();
    polyModulators.removeAllPlugins();
    monoModulators.removeAllPlugins();
    midiPlayers.removeAllPlugins();
    if (globalOscParameters != nullptr)
    {
        if (notify) removed.push_back(globalOscParameters->getUid());
        LayerGlobalOscParameters* global = globalOscParameters;
        // The pointer is cleared before the object is destroyed, so a call that comes back into
        // the layer meanwhile meets null and passes it by.
        globalOscParameters = nullptr;
        global->destroy();
    }
    // Listeners are called when the racks are already empty, so they cannot reach a module that is
    // half removed.
    if (PluginEvents* events = getEvents())
        for (const std::string& uid : removed)
            events->moduleRemovalRequested.fire(uid);
}

// Keeps two sums so that the total can follow the polyphony without another walk: a fixed part,
// and a part that is counted once per voice. It has to run after any change to the racks.
void ReruLayer::updateCost()
{
    float fixed = globalOscParameters != nullptr ? globalOscParameters->getPolyCost() : 0.0f;
    float perVoice = 0.0f;
    const auto addFixed = [&](auto& rack)
    { forModules(rack, [&](ReruPlugin* m) { fixed += m->getPolyCost(); }); };
    // The qualified name calls the base version of getInstanceCost even where a module overrides
    // it.
    const auto addVoice = [&](auto& rack)
    { forModules(rack, [&](ReruPlugin* m) { perVoice += m->ReruPlugin::getInstanceCost(); }); };
    addFixed(midiPlayers);
    addFixed(oscillators);
    addFixed(voiceEffects);
    addFixed(polyModulators);
    addFixed(preGainEffects);
    addFixed(postGainEffects);
    addFixed(monoModulators);
    // Pre-gain and post-gain effects and mono modulators are left out of this sum: they run once
    // for the layer, however many voices sound.
    addVoice(midiPlayers);
    addVoice(oscillators);
    addVoice(voiceEffects);
    addVoice(polyModulators);
    fixedCost = fixed;
    voiceCost = perVoice;
}

float ReruLayer::getTotalCost()
{
    // With a polyphony of 8, a voice cost of 0.5 and a fixed cost of 2 the total is 6. The
    // polyphony is read at each call, so a change of it needs no updateCost.
    return static_cast<float>(layerSettings.polyphony) * voiceCost + fixedCost;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

Vuvazi::IVoiceManager* ReruLayer::createVoiceManager()
{
    // The new manager passes to the caller. The pool size bounds every later polyphony, as
    // setPolyphony takes the smaller of the two.
    return new LayerVoiceManager(this, 2, getVoicePoolSize());
}

// The manager is kept in use for the whole walk. The count is taken once, so the function must not
// add or remove active voices. Voices of another type are skipped, and without a manager nothing
// is called.
template <class F> void ReruLayer::forEachLayerVoice(F&& function)
{
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    const std::int32_t count = use.manager->getNumActiveVoices();
    for (std::int32_t i = 0; i < count; ++i)
        if (auto* voice = dynamic_cast<LayerVoice*>(use.manager->getActiveVoice(i))) function(voice);
}

// Takes the layer apart while the object is still whole. The destructor makes the same two calls
// again and then finds no voices and empty racks.
void ReruLayer::onBeforeDelete()
{
    setVoiceManager(nullptr);
    clearRacks(false);
    ReruPlugin::onBeforeDelete();
}

// Brings up settings, modules and voices in that order: the layer's voices come after the modules'
// voices, and the gain is set when the modulated level is known.
void ReruLayer::start()
{
    heldNotes = noteOnCount = 0;
    stealFade = StealFade();
    ReruPlugin::start();
    vuMeterProvider.setDecibelRange(layerSettings.dbMin, layerSettings.dbMax);
    vuMeterProvider.setLogarithmic(layerSettings.dbMode);
    // Sends every parameter through the processor, so that modulated values, and with them the
    // bypass state, start from the stored parameters and not from what an earlier run left.
    if (modulationProcessor != nullptr)
        for (std::int32_t i = 0; i < numLayerParameters; ++i)
            modulationProcessor->setModulation(
                i, static_cast<std::size_t>(i) < getNumParameterValues() ? getParameter(i) : 0.0f);
    const auto startModule = [](ReruPlugin* module)
    {
        if (!module->isStarted()) module->start();
        // A module that already has a voice manager keeps it; rebuilding would end voices for
        // nothing.
        if (module->voiceManager.load() == nullptr) module->rebuildVoices(false, true);
    };
    if (globalOscParameters != nullptr) startModule(globalOscParameters);
    forModules(oscillators, startModule);
    forModules(voiceEffects, startModule);
    forModules(preGainEffects, startModule);
    forModules(postGainEffects, startModule);
    forModules(polyModulators, startModule);
    forModules(monoModulators, startModule);
    forModules(midiPlayers, startModule);
    if (voiceManager.load() == nullptr) rebuildVoices(false, false);
    // Needs the level and pan set in the loop above. The gain starts at its target, so the first
    // block does not fade in from an old value.
    resetGain();
}

void ReruLayer::stop()
{
    const auto stopModule = [](ReruPlugin* module) { module->stop(); };
    // The layer's voices give their children back before the children's managers go.
    setVoiceManager(nullptr);
    // The user-order lists are walked here, and they reach each modulator and effect once whatever
    // rack processes it.
    forModules(modulators, stopModule);
    if (globalOscParameters != nullptr) globalOscParameters->stop();
    forModules(oscillators, stopModule);
    forModules(effects, stopModule);
    forModules(midiPlayers, stopModule);
    ReruPlugin::stop();
}

void ReruLayer::onSuspend()
{
    ReruPlugin::onSuspend();
    const auto suspend = [](ReruPlugin* module) { module->onSuspend(); };
    forModules(oscillators, suspend);
    forModules(voiceEffects, suspend);
    forModules(preGainEffects, suspend);
    forModules(postGainEffects, suspend);
    forModules(polyModulators, suspend);
    forModules(monoModulators, suspend);
    forModules(midiPlayers, suspend);
}

void ReruLayer::onResume()
{
    ReruPlugin::onResume();
    const auto resume = [](ReruPlugin* module) { module->onResume(); };
    forModules(oscillators, resume);
    forModules(voiceEffects, resume);
    forModules(preGainEffects, resume);
    forModules(postGainEffects, resume);
    forModules(polyModulators, resume);
    forModules(monoModulators, resume);
    forModules(midiPlayers, resume);
    // The instrument stops every voice of its layers when it is suspended, the voice an effect
    // processes the layer's sound with (its send to a bus, say) among them; nothing else would
    // start that voice again, and the effect would stay silent until the next load.
    const auto restart = [](ReruPlugin* module) { module->startProcessingVoice(); };
    // These racks run once for the layer and need a voice of their own all the time. Modules that
    // run per voice are left out, as their voices come with the notes.
    forModules(preGainEffects, restart);
    forModules(postGainEffects, restart);
    forModules(monoModulators, restart);
}

void ReruLayer::setSampleRate(float rate)
{
    // The tail's step is counted per sample, so a tail begun at one rate would last a different
    // time at another: it is dropped together with the note counts.
    heldNotes = noteOnCount = 0;
    stealFade = StealFade();
    resetGain();
    ReruPlugin::setSampleRate(rate);
}

void ReruLayer::notify(std::uint32_t code)
{
    oscillators.notifyAll(code);
}

void ReruLayer::stopAllVoices(bool soft)
{
    const auto stopVoices = [soft](ReruPlugin* module) { module->stopAllVoices(soft); };
    forModules(polyModulators, stopVoices);
    forModules(monoModulators, stopVoices);
    if (globalOscParameters != nullptr) globalOscParameters->stopAllVoices(soft);
    forModules(oscillators, stopVoices);
    forModules(voiceEffects, stopVoices);
    forModules(preGainEffects, stopVoices);
    forModules(postGainEffects, stopVoices);
    forModules(midiPlayers, stopVoices);
    ReruPlugin::stopAllVoices(soft);
}

void ReruLayer::setProcessingLevel(std::uint8_t level)
{
    ReruPlugin::setProcessingLevel(level);
}

void ReruLayer::rebuildVoices(bool notifyAfter, bool restartVoice)
{
    ReruPlugin::rebuildVoices(notifyAfter, restartVoice);
    if (globalOscParameters != nullptr) globalOscParameters->rebuildVoices(notifyAfter, restartVoice);
}

void ReruLayer::setCollapsed(bool sealed)
{
    ReruPlugin::setCollapsed(sealed);
    const auto seal = [sealed](ReruPlugin* module) { module->setCollapsed(sealed); };
    forModules(midiPlayers, seal);
    forModules(oscillators, seal);
    forModules(preGainEffects, seal);
    forModules(postGainEffects, seal);
    forModules(voiceEffects, seal);
    // Poly modulators are told false in either case, while all the other racks follow the flag.
    forModules(polyModulators, [](ReruPlugin* module) { module->setCollapsed(false); });
    forModules(monoModulators, seal);
}

void ReruLayer::refreshParameterCache(bool keepBypass)
{
    ReruPlugin::refreshParameterCache(keepBypass);
    const auto refresh = [keepBypass](ReruPlugin* module) { module->refreshParameterCache(keepBypass); };
    forModules(midiPlayers, refresh);
    forModules(oscillators, refresh);
    forModules(voiceEffects, refresh);
    forModules(polyModulators, refresh);
    forModules(preGainEffects, refresh);
    forModules(postGainEffects, refresh);
    forModules(monoModulators, refresh);
    if (globalOscParameters != nullptr) globalOscParameters->refreshParameterCache(keepBypass);
}

// One processor serves every index from 0 up. While it is taken away, as readProgramState does
// when clearing the racks, the base answers instead.
Vuvazi::ModulationTarget* ReruLayer::getParameterModulationTarget(std::int32_t index)
{
    if (index >= 0 && modulationProcessor != nullptr) return modulationProcessor;
    return ReruPlugin::getParameterModulationTarget(index);
}

void ReruLayer::updateLayer()
{
    if (!isStarted()) start();
    updateCost();
}

// ---------------------------------------------------------------------------------------------
// Parameters and settings

void ReruLayer::setParameter(std::int32_t index, float value)
{
    // The module owner hears of a solo change before the value is stored, so isSolo still gives
    // the old answer during that call. A layer whose list is too short to hold the solo value
    // counts as not solo: switching on is then a change, switching off is not.
    if (index == soloParameter)
    {
        const bool solo = value > 0.5f;
        const bool hasSoloValue = getNumParameterValues() > static_cast<std::size_t>(soloParameter);
        const bool wasSolo = hasSoloValue && getParameter(soloParameter) > 0.5f;
        if ((hasSoloValue && solo != wasSolo) || (!hasSoloValue && solo))
            if (moduleOwner != nullptr) moduleOwner->setLayerParameter(this, solo, value);
    }
    ReruPlugin::setParameter(index, value);
    // Without the mark, isControlTickQuiet could pass over the next tick and the change would
    // wait.
    markParameterSet();
}

void ReruLayer::setSolo(bool solo)
{
    setParameter(soloParameter, solo ? 1.0f : 0.0f);
}

bool ReruLayer::isSolo()
{
    return getNumParameterValues() > static_cast<std::size_t>(soloParameter) &&
           getParameter(soloParameter) > 0.5f;
}

// Derives settings from the parameters that stand for them, then hands the value to the modulation
// processor. applySettings goes the opposite way, from settings to parameters.
void ReruLayer::parameterChanged(std::int32_t index, float value)
{
    ReruPlugin::parameterChanged(index, value);
    if (index == zoneParameter && layerSettings.useParameterForExclusiveZone)
        layerSettings.exclusiveZone = static_cast<std::int64_t>(
            std::trunc(static_cast<double>(layerSettings.maxExclusiveZones - 1) * value + 0.5));
    if (index == legatoParameter && layerSettings.useParametersForPolyAndTrueLegato)
    {
        layerSettings.trueLegato = value > 0.5f;
        // The request is stored in the manager and applied at its next call on the audio thread,
        // so this may run on another thread. Both options travel together, as the manager takes
        // them as a pair.
        VoiceManagerUse use(*this);
        if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager))
            manager->requestMonoOptions(layerSettings.monoBehavior, layerSettings.trueLegato);
    }
    if (index == polyphonyParameter && layerSettings.useParametersForPolyAndTrueLegato)
    {
        // Maps 0 to 1 onto 1 to the maximum, rounding to the nearest: with a maximum of 16, 0
        // gives 1 voice, 0.5 gives 9 and 1 gives 16. The 1 added at the end rules out a polyphony
        // of 0.
        layerSettings.polyphony =
            static_cast<std::int64_t>(std::trunc(static_cast<double>(getMaxPolyphony() - 1) * value + 0.5)) +
            1;
        layerSettings.polyphonyLinux = static_cast<std::int64_t>(std::trunc(
                                           static_cast<double>(getMaxLinuxPolyphony() - 1) * value + 0.5)) +
                                       1;
        // applyPolyphony fires an event to listeners, so it is run on the UI thread. The callback
        // reads the setting when it runs, not the value of this call, so several quick changes end
        // at the newest.
        Vuvazi::runOnUiThread(
            linkHost,
            [](void* self, void*)
            {
                auto* layer = static_cast<ReruLayer*>(self);
                layer->applyPolyphony(layer->layerSettings.polyphony);
            },
            this, nullptr);
    }
    // A modulated slot is left to updateModulations: writing the plain value here would drop the
    // modulation until the next update.
    if (index >= 0 && index < numLayerParameters && modulationProcessor != nullptr &&
        !modulationProcessor->isSlotModulated(index))
        modulationProcessor->setModulation(index, value);
}

void ReruLayer::applyPolyphony(std::int64_t n)
{
    {
        VoiceManagerUse use(*this);
        // The manager changes on the audio thread, at its next call; going mono fades the voices there.
        if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager)) manager->requestPolyphony(n);
    }
    // Fired outside the scope above, so listeners run without this call still holding the manager
    // in use.
    if (PluginEvents* events = getEvents()) events->layerPolyphonyChanged.fire(this);
}

// Carries changed settings to everything derived from them: meter, parameters, voice manager, gain
// and global oscillator ranges. readProgramState calls it last, when the new voices exist to
// receive the requests.
void ReruLayer::applySettings()
{
    vuMeterProvider.setDecibelRange(layerSettings.dbMin, layerSettings.dbMax);
    vuMeterProvider.setLogarithmic(layerSettings.dbMode);
    // More values than index 7 means that both 6 and 7 exist.
    if (layerSettings.useParametersForPolyAndTrueLegato && getNumParameterValues() > legatoParameter)
    {
        float legato = layerSettings.trueLegato ? 1.0f : 0.0f;
        const std::int64_t maximum = getMaxPolyphony();
        // The inverse of the rounding in parameterChanged: 9 voices of 16 give 8 / 15 = 0.533,
        // which maps back to 9. A maximum of 1 would divide by zero, so it gives 0.
        float poly = maximum > 1
                         ? static_cast<float>(layerSettings.polyphony - 1) / static_cast<float>(maximum - 1)
                         : 0.0f;
        adjustParameterValue(polyphonyParameter, poly);
        adjustParameterValue(legatoParameter, legato);
        // Written straight to the values and not through setParameter, because the settings
        // already hold the result these parameters stand for.
        parameterValues.set(polyphonyParameter, poly);
        parameterValues.set(legatoParameter, legato);
        scheduleRefresh();
    }
    applyPolyphony(layerSettings.polyphony);
    {
        VoiceManagerUse use(*this);
        if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager))
            manager->requestMonoOptions(layerSettings.monoBehavior, layerSettings.trueLegato);
    }
    // The glide time may have changed, so the coefficient is computed anew; the gain jumps to its
    // target as it does so.
    resetGain();
    if (globalOscParameters != nullptr) globalOscParameters->applyRanges();
}

void ReruLayer::chokeVoices()
{
    VoiceManagerUse use(*this);
    if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager)) manager->fadeOutActiveVoices();
}

void ReruLayer::killVoices()
{
    VoiceManagerUse use(*this);
    if (auto* manager = dynamic_cast<LayerVoiceManager*>(use.manager)) manager->killVoices();
}

// ---------------------------------------------------------------------------------------------
// Rendering

void ReruLayer::processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    processLayer(inputs, outputs, offset, frames);
}

// Renders the layer and may leave its gain undone, to spare a pass over the buffer. True means
// that the mix is at unit gain and the caller must multiply by gains as it adds; false means that
// the gain is applied where it was needed, and gains is not written.
bool ReruLayer::processIntoMix(float** inputs, float** mix, std::int32_t frames, float (&gains)[2])
{
    // gainMayBeLeft is the offer and gainLeftToCaller the answer given by renderVoices. The offer
    // is withdrawn after the call, so a render through processReplacing always applies the gain
    // itself.
    gainMayBeLeft = true;
    gainLeftToCaller = false;
    processLayer(inputs, mix, 0, frames);
    gainMayBeLeft = false;
    if (!gainLeftToCaller) return false;
    gainLeftToCaller = false;
    gains[0] = gainLeft.target;
    gains[1] = gainRight.target;
    return true;
}

// The voices alone, without players, effects or gain; processLayer is the full path.
void ReruLayer::process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->renderVoices(inputs, outputs, offset, frames);
}

// Renders one block, cutting it wherever a MIDI player has an event due so that the event takes
// effect at its own sample. Returns whether the layer is still running, and keeps the same answer
// in active.
bool ReruLayer::processLayer(float** inputs, float** buffers, std::int32_t offset, std::int32_t count)
{
    if (count < 0) count = 0;
    // A note number of 0 or more makes the layer play by itself: whenever no voice is active at
    // the start of a block, the note is started at velocity 127. Channel 3 gives the status byte
    // 0x93.
    if (layerSettings.autoTriggerNoteNum >= 0)
    {
        bool idle = false;
        {
            // The use ends before deliverMidi, which takes the manager again on its own.
            VoiceManagerUse use(*this);
            idle = use.manager != nullptr && use.manager->getNumActiveVoices() == 0;
        }
        if (idle)
        {
            const std::uint8_t bytes[3] = {
                static_cast<std::uint8_t>(0x90 + (layerSettings.autoTriggerNoteNumChannel & 0x0f)),
                static_cast<std::uint8_t>(layerSettings.autoTriggerNoteNum & 0x7f), 127};
            deliverMidi(bytes, !layerSettings.autoTriggerNoteNumSkipMidiPlayers);
        }
    }

    bool running = layerSettings.alwaysPlaying;
    // Read for the whole block, so the players whose clocks are advanced at the end are the ones
    // that were processed at the start.
    ReruMidiPlayersStack::Reader players(midiPlayers);
    const bool hasPlayers = players.size() != 0;
    // A render in pieces between the players' events applies the gain to each piece itself.
    if (hasPlayers) gainMayBeLeft = false;
    if (hasPlayers)
    {
        for (ReruMidiPlayer* player : players)
        {
            if (player->isBypassed()) continue;
            player->process(buffers, buffers, offset, count);
            // A waiting event keeps the layer running through silence; otherwise a delayed note
            // could be lost when the layer goes idle.
            if (player->getScheduler().hasPendingEvents()) running = true;
        }
    }

    std::int32_t position = offset;
    std::int32_t rendered = 0;
    std::int32_t remaining = count;
    // With 64 frames and events at 10 and 40, the pieces are 10, 30 and 24 frames, and each event
    // is delivered between two of them. Without players the first turn renders the whole block.
    while (true)
    {
        VstMidiEvent event{};
        std::int32_t index = -1;
        if (!hasPlayers || !midiPlayers.nextScheduledEvent(event, index, count))
        {
            // renderVoices stands first in the expression, as it would be skipped if running were
            // already true.
            running = renderVoices(inputs, buffers, position, remaining) || running;
            break;
        }
        // An event timed before what is already rendered is delivered at once with a piece of 0
        // frames, and one past the block is held to its end. Time thus never runs backwards and no
        // piece exceeds the block.
        const std::int32_t time = std::clamp<std::int32_t>(event.deltaFrames, rendered, count);
        const std::int32_t n = time - rendered;
        running = renderVoices(inputs, buffers, position, n) || running;
        rendered = time;
        // False, because the event comes from the players: sent through them again, it could
        // produce itself without end.
        deliverMidi(reinterpret_cast<const std::uint8_t*>(event.midiData), false);
        position += n;
        if (n == remaining) break;
        remaining -= n;
    }
    // Bypassed players advance too, so the times of their waiting events stay in line with the
    // block.
    if (hasPlayers)
        for (ReruMidiPlayer* player : players)
            player->getScheduler().advanceTime(count);

    const float* channels[2] = {buffers[0], buffers[1]};
    if (gainLeftToCaller && vuMeterProvider.isEnabled())
    {
        // A display began listening since: the meter measures the output at the layer's gain.
        Vuvazi::Dsp::scale(buffers[0] + offset, gainLeft.target, count);
        Vuvazi::Dsp::scale(buffers[1] + offset, gainRight.target, count);
        gainLeftToCaller = false;
    }
    vuMeterProvider.process(channels, offset, count);
    active.store(running, std::memory_order_relaxed);
    if (running) return true;
    if (!layerSettings.alwaysPlaying) vuMeterProvider.reset(true);
    return false;
}

// Renders one piece and returns whether it may be heard. silent starts from the voices' answer and
// is lifted by a running steal tail or an active effect; while it holds, the gain stage is passed
// by.
bool ReruLayer::renderVoices(float** inputs, float** buffers, std::int32_t offset, std::int32_t count)
{
    // A count of 0 is normal: two events at the same sample leave nothing to render between them.
    if (count <= 0) return false;
    // An empty rack is passed by without taking a reader of it, a locked instruction each way.
    if (!monoModulators.isEmpty())
        monoModulators.forEach(
            [&](ReruModulator* modulator)
            {
                if (!modulator->isBypassed()) modulator->process(buffers, buffers, offset, count);
            });

    bool sounding = false;
    {
        VoiceManagerUse use(*this);
        // The voices overwrite the buffers. Without a manager they are cleared instead, since the
        // tail and the effects below work on what they hold.
        if (use.manager != nullptr)
            sounding = use.manager->processReplacing(inputs, buffers, offset, count);
        else
            for (int c = 0; c < 2; ++c)
                std::memset(buffers[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(count));
    }
    bool silent = !sounding;

    // Fades out the last levels of stolen voices on top of the new sound, so that a cut does not
    // click. The factor is the cube of the level, which runs from 1 to 0: at 0.5 an eighth
    // remains.
    if (layerSettings.fastVoiceStealing && stealFade.level != 0.0f)
    {
        float* left = buffers[0] + offset;
        float* right = buffers[1] + offset;
        for (std::int32_t i = 0; i < count; ++i)
        {
            const float cube = stealFade.level * stealFade.level * stealFade.level;
            left[i] += stealFade.left * cube;
            right[i] += stealFade.right * cube;
            stealFade.level += stealFade.step;
            if (stealFade.level <= 0.0f)
            {
                stealFade = StealFade();
                break;
            }
        }
        if (stealFade.level != 0.0f) silent = false;
    }

    // In line: both racks are walked at every piece, most often to find one of them empty.
    const auto runEffects = [&](EffectsStack & rack) __attribute__((always_inline))
    {
        if (rack.isEmpty()) return;
        rack.forEach(
            [&](ReruEffect* effect)
            {
                if (effect->isBypassed())
                {
                    // Some effects still need the sound while bypassed, but that does not make the
                    // piece audible.
                    if (effect->processesWhenBypassed()) effect->processBypassed(buffers, offset, count);
                    return;
                }
                effect->processInRack(buffers, offset, count);
                // An active effect may ring on with no voice sounding, so the piece is no longer
                // taken as silent; the energy test at the end decides.
                silent = false;
            });
    };
    runEffects(preGainEffects);
    if (!silent)
    {
        // Comes before the settled test, as it may move the targets. The gain is left to the
        // caller in the plain case alone: post-gain effects, an enabled meter or a gliding gain
        // need it applied here.
        updateGainTargets();
        // Settled, the gain is one multiply per sample, which the caller does as it adds.
        gainLeftToCaller = gainMayBeLeft && sounding && postGainEffects.isEmpty() &&
                           !vuMeterProvider.isEnabled() && gainLeft.current == gainLeft.target &&
                           gainRight.current == gainRight.target;
        if (!gainLeftToCaller) applyGainToTargets(buffers, offset, count);
    }
    runEffects(postGainEffects);

    if (silent) return false;
    // Sounding voices need no measuring, and a piece of fewer than 9 samples is too short to
    // judge, so it counts as heard.
    if (sounding || count < 9) return true;
    const float* left = buffers[0] + offset;
    const float* right = buffers[1] + offset;
    float energy = 0.0f;
    // A cheap probe of eight samples: left 0, 2, 4, 6 and right 1, 3, 5, 7. The limit of 1e-6 is
    // reached when they are about 0.00035 each, so a fading effect tail ends the layer's run below
    // that.
    for (int i = 0; i < 8; i += 2)
        energy += left[i] * left[i] + right[i + 1] * right[i + 1];
    return energy >= 1e-6f;
}

// One tail stands for all stolen voices: the new values are added to the old ones weighted by the
// old level, and the fade starts over at 1 with the newest step. A step of 0.01 lasts about 100
// samples.
void ReruLayer::addStealTail(float left, float right, float step)
{
    stealFade.left = stealFade.left * stealFade.level + left;
    stealFade.right = stealFade.right * stealFade.level + right;
    stealFade.level = 1.0f;
    // Stored negative, because renderVoices adds the step to the level after each sample.
    stealFade.step = -step;
    // A step of 0 would hold the tail for ever: it ends at once instead.
    if (step <= 0.0f) stealFade = StealFade();
}

// Turns the modulated level and pan into two gain targets: level 0.8 and pan 0.75 give 0.4 on the
// left and 0.8 on the right. Without a modulation processor the level is 0 and the layer is
// silent.
void ReruLayer::updateGainTargets()
{
    float level = 0.0f;
    float pan = 0.5f;
    if (modulationProcessor != nullptr)
    {
        const auto& values = modulationProcessor->modulations;
        level = values.size() > levelParameter ? values[levelParameter] : 0.0f;
        pan = values.size() > panParameter ? values[panParameter] : 0.0f;
    }
    float left = 1.0f;
    float right = 1.0f;
    computePanGains(pan, left, right);
    const float targets[2] = {left * level, right * level};
    GainSmoother* smoothers[2] = {&gainLeft, &gainRight};
    for (int c = 0; c < 2; ++c)
    {
        GainSmoother& g = *smoothers[c];
        // The threshold belongs to a jump: measured again every block, it would shrink with the
        // remaining distance and a glide stuck a few float steps short would never settle.
        if (targets[c] == g.target && g.threshold != 0.0f) continue;
        g.target = targets[c];
        // The glide counts as finished within 0.2% of its jump: from 0 to 0.8 that is 0.0016. The
        // floor of 1e-6 keeps the threshold above 0, which marks a smoother that has not been
        // measured yet.
        g.threshold = std::max(std::fabs(g.target - g.current) * 0.002f, 1e-6f);
        g.settled = g.current == g.target;
    }
}

// Recomputes the glide speed from the dezipper time and puts both gains at their targets at once,
// without a glide.
void ReruLayer::resetGain()
{
    const float c = settleCoefficient(layerSettings.levelDezipperTimeMs, getSampleRate());
    gainLeft.coefficient = gainRight.coefficient = c;
    updateGainTargets();
    for (GainSmoother* g : {&gainLeft, &gainRight})
    {
        g->current = g->target;
        g->settled = true;
    }
}

void ReruLayer::applyLayerGain(float** buffers, std::int32_t offset, std::int32_t count)
{
    updateGainTargets();
    applyGainToTargets(buffers, offset, count);
}

// Multiplies the piece by the gain, gliding while current differs from target. The glide alone may
// never land on the target exactly; controlTick closes the last distance, and from then on the
// plain scale is used.
void ReruLayer::applyGainToTargets(float** buffers, std::int32_t offset, std::int32_t count)
{
    GainSmoother* smoothers[2] = {&gainLeft, &gainRight};
    for (int c = 0; c < 2; ++c)
    {
        GainSmoother& g = *smoothers[c];
        float* samples = buffers[c] + offset;
        if (g.current != g.target)
        {
            float current = g.current;
            for (std::int32_t i = 0; i < count; ++i)
            {
                // With a coefficient of 0.987 a glide from 0 to 1 starts at 0.013 and covers 1.3%
                // of the remaining way per sample.
                current = g.target + (current - g.target) * g.coefficient;
                samples[i] *= current;
            }
            // Kept for the next piece, which goes on from here without a step in the sound.
            g.current = current;
        }
        else
        {
            Vuvazi::Dsp::scale(samples, g.target, count);
        }
    }
}

// One bit per MIDI channel: a mask of 0x5 reaches the voices on channels 0 and 2. An empty mask
// returns before the manager is touched.
void ReruLayer::pushPitchBendToVoices(std::uint32_t channelMask)
{
    if (channelMask == 0) return;
    forEachLayerVoice(
        [&](LayerVoice* voice)
        {
            // The mask keeps the index inside the sixteen ramps, whatever the voice's channel
            // holds.
            const std::uint8_t channel = voice->channel & 0x0f;
            if ((channelMask >> channel) & 1u) voice->setPitchBend(pitchBends[channel].current);
        });
}

// One step of everything that moves slower than samples: global oscillator parameters, gain, bend
// ramps, the modules of each rack, the layer's own voices, and finally the modulation of the
// layer's parameters.
void ReruLayer::controlTick()
{
    // A target's rest found in an earlier tick says nothing of this one (its voices' updates
    // after the modules' ticks count on the clock only within a tick).
    Vuvazi::ModulationLinkPool* linkClock =
        linkHost != nullptr ? &linkHost->getLinkPool() : nullptr;
    if (linkClock != nullptr) linkClock->noteChange();
    // An oscillator module (the global parameters are one) whose tick would change nothing is
    // passed over: it has no change waiting, no tempo, feedback or bypass modulation, no voice
    // with links, a linked voice or a glide, and was not stopped for a value that is not finite.
    // Its tick, which is the module's plain one, would visit every voice to do nothing.
    const auto tickOscillator = [](ReruPlugin* module)
    {
        if (!module->isStoppedForNonFinite() && module->isControlTickQuiet()) return;
        module->controlTick();
    };
    if (globalOscParameters != nullptr) tickOscillator(globalOscParameters);
    for (GainSmoother* g : {&gainLeft, &gainRight})
    {
        if (g->settled) continue;
        // Close enough to the target: the gain is put on it, so the next render takes the plain
        // scale and may leave the gain to its caller.
        if (g->threshold > std::fabs(g->target - g->current))
        {
            g->settled = true;
            g->current = g->target;
        }
        else
        {
            // Adding and taking away 1e-24 rounds a far smaller value to 0 and leaves ordinary
            // gains unchanged, so a glide towards 0 does not linger in denormal numbers, which are
            // slow to compute.
            g->current += 1e-24f;
            g->current -= 1e-24f;
        }
    }
    // Mostly no channel's bend is moving: one look at the sixteen counts, without a branch each.
    std::int32_t anyMoving = 0;
#pragma GCC unroll 16
    for (const PitchBendRamp& bend : pitchBends)
        anyMoving |= bend.remaining;
    if (anyMoving != 0)
    {
        std::uint32_t advanced = 0;
        for (std::uint32_t c = 0; c < 16; ++c)
        {
            PitchBendRamp& bend = pitchBends[c];
            if (bend.remaining == 0) continue;
            --bend.remaining;
            // Counted back from the target and not summed up from the start, so the last step
            // lands on it without rounding error. From 0 to 2 in 4 steps of 0.5 the values are
            // 0.5, 1, 1.5 and 2.
            bend.current = bend.target - static_cast<float>(bend.remaining) * bend.step;
            advanced |= 1u << c;
        }
        pushPitchBendToVoices(advanced);
    }

    // Most of a layer's racks are empty, and a walk's reader count costs two locked operations:
    // an empty rack is passed over as a walk of its list would pass it.
    const auto tick = [](auto& rack)
    {
        if (!rack.isEmpty()) forModules(rack, [](ReruPlugin* module) { module->controlTick(); });
    };
    tick(monoModulators);
    tick(preGainEffects);
    tick(postGainEffects);
    tick(midiPlayers);
    tick(polyModulators);
    if (!oscillators.isEmpty()) forModules(oscillators, tickOscillator);
    tick(voiceEffects);
    ReruPlugin::controlTick();
    if (linkClock != nullptr) linkClock->noteChange();
    // A store is a locked exchange; the flag is mostly clear already, and a set that lands
    // between the look and the store is kept, as it would be had it landed after the store.
    if (parameterSetSinceControl.load(std::memory_order_relaxed)) parameterSetSinceControl.store(false);
    // After all ticks, so the layer's parameters take the values the modulators have just reached.
    if (modulationProcessor != nullptr) modulationProcessor->updateModulations();
}

// Voices of the layer's own manager are updated through their known type; any other manager takes
// the general path. Null is tested first, as typeid of a null object throws.
void ReruLayer::updateVoicesAtTick(Vuvazi::IVoiceManager* manager)
{
    if (manager != nullptr && typeid(*manager) == typeid(LayerVoiceManager))
        LayerVoice::controlUpdateActiveVoices(*manager);
    else
        ReruPlugin::updateVoicesAtTick(manager);
}

// Whether controlTick would change nothing, so that it can be passed over. False is always an
// allowed answer and costs just a tick, so anything unknown gives false. The tests that need no
// walk over voices come first.
bool ReruLayer::isControlTickQuiet()
{
    if (wasParameterSet() || hasParameterChangesPending()) return false;
    if (!gainLeft.settled || !gainRight.settled || stealFade.level != 0.0f) return false;
    if (layerSettings.autoTriggerNoteNum >= 0) return false;
    // One look at the sixteen counts, without a branch each.
    std::int32_t bending = 0;
#pragma GCC unroll 16
    for (const PitchBendRamp& bend : pitchBends)
        bending |= bend.remaining;
    if (bending != 0) return false;
    if (isTempoSyncOn() || getCustomFeedbackPlugin() != nullptr || mainEnvelope.load() != nullptr)
        return false;
    if (modulationProcessor != nullptr && modulationProcessor->links != nullptr) return false;
    if (ReruBypassModulationProcessor* bypass = getBypassModulation())
        if (bypass->links != nullptr) return false;
    if (!monoModulators.isEmpty() || !polyModulators.isEmpty() || !preGainEffects.isEmpty() ||
        !postGainEffects.isEmpty() || !voiceEffects.isEmpty() || !midiPlayers.isEmpty())
        return false;
    if (globalOscParameters != nullptr && !globalOscParameters->isControlTickQuiet()) return false;
    bool quiet = true;
    oscillators.forEach([&](ReruPlugin* module) { quiet = quiet && module->isControlTickQuiet(); });
    if (!quiet) return false;
    // The sum is taken before the look: a change counted after it makes the next question look.
    const std::uint64_t sum = Vuvazi::QuietTickEpochs::now();
    // An earlier "quiet" answer still holds when both the manager and the epoch sum are the same
    // as then. This spares the walk over the voices.
    if (quietVoices.holds(voiceManager.load(std::memory_order_relaxed), sum)) return true;
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return true;
    // Only the layer's own voices are known to do nothing else at a tick. The manager the layer
    // builds is told by its exact type, without a search of the class hierarchy every block.
    Vuvazi::IVoiceManager* found = use.manager;
    auto* manager = typeid(*found) == typeid(LayerVoiceManager) ? static_cast<LayerVoiceManager*>(found)
                                                                : dynamic_cast<LayerVoiceManager*>(found);
    if (manager == nullptr) return false;
    // The smaller of the two counts, so the walk stays within both.
    const std::int64_t count =
        std::min<std::int64_t>(manager->getNumActiveVoices(), manager->activeVoiceCount());
    Vuvazi::IVoice* const* voices = manager->getActiveVoices();
    // Four voices a turn, their pointers or-ed together: one test a turn.
    std::uintptr_t moving = 0;
    const auto look = [&](std::int64_t i) __attribute__((always_inline))
    {
        // The cast needs no check: this manager's storage holds nothing but LayerVoice objects.
        const auto* voice = static_cast<const LayerVoice*>(voices[i]);
        moving |= reinterpret_cast<std::uintptr_t>(voice->links) |
                  reinterpret_cast<std::uintptr_t>(voice->linkedVoice);
    };
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        look(i);
        look(i + 1);
        look(i + 2);
        look(i + 3);
        if (moving != 0) return false;
    }
    for (; i < count; ++i)
        look(i);
    if (moving != 0) return false;
    // Just a positive answer is kept; a voice with links or a linked voice is looked at again each
    // time.
    quietVoices.keep(found, sum);
    return true;
}

// Looks at the layer, the global parameters and the oscillators alone, because a layer is found
// quiet only when its other racks are empty.
bool ReruLayer::hasChangeForQuietTick()
{
    bool changed = wasParameterSet() || hasParameterChangesPending() ||
                   (globalOscParameters != nullptr && globalOscParameters->hasParameterChangesPending());
    if (!changed)
        oscillators.forEach([&](ReruPlugin* module)
                            { changed = changed || module->hasParameterChangesPending(); });
    return changed;
}

// The tick of a layer already found quiet: it does a full tick if a parameter change has come in
// since, and otherwise nothing.
void ReruLayer::quietControlTick()
{
    if (hasChangeForQuietTick()) controlTick();
}

// A short tick without gain settling, bend ramps or racks: only the global oscillator parameters
// and the layer's own modulation move on.
void ReruLayer::controlUpdateReduced()
{
    if (globalOscParameters != nullptr) globalOscParameters->controlTick();
    if (modulationProcessor != nullptr) modulationProcessor->updateModulations();
}

// Ticks the first modulator in user order alone. The walk cannot be ended early, so the flag turns
// the remaining calls into empty ones.
void ReruLayer::idleUpdate()
{
    bool first = true;
    modulators.forEach(
        [&first](ReruPlugin* module)
        {
            if (first) module->controlTick();
            first = false;
        });
    if (modulationProcessor != nullptr) modulationProcessor->updateModulations();
}

void ReruLayer::setActive(bool flag)
{
    active.store(flag, std::memory_order_relaxed);
    if (!flag && !layerSettings.alwaysPlaying) vuMeterProvider.reset(true);
}

// ---------------------------------------------------------------------------------------------
// MIDI

void ReruLayer::processMidiEvent(const std::uint8_t* bytes)
{
    deliverMidi(bytes, true);
}

// Takes a three-byte message through the players if asked, keeps count of held notes, wakes the
// layer, and passes the message to the modules that want it raw and then to the layer's own
// handling.
void ReruLayer::deliverMidi(const std::uint8_t* bytes, bool throughPlayers)
{
    if (bytes == nullptr) return;
    if (throughPlayers)
    {
        VstMidiEvent event{};
        Vuvazi::initVstMidiEvent(event, bytes[0], bytes[1], bytes[2], 0, 0);
        bool pending = false;
        // False means that the players kept the message. If they have events waiting, the layer is
        // woken so that it is rendered and they come out; they then arrive here with
        // throughPlayers false.
        if (!midiPlayers.dispatchMidiEvent(&event, 0, &pending))
        {
            if (pending) active.store(true, std::memory_order_relaxed);
            if (!active.load(std::memory_order_relaxed) && !layerSettings.alwaysPlaying)
                vuMeterProvider.reset(true);
            return;
        }
    }
    const std::uint8_t status = bytes[0] & 0xf0;
    const std::uint8_t channel = bytes[0] & 0x0f;
    // A note-on outside the layer's keys goes no further: it starts no voice, counts as no held
    // note and does not wake the layer. Its note-off passes and finds nothing to end.
    if (status == 0x90 && bytes[2] > 0 && !layerSettings.acceptsKey(bytes[1])) return;
    // Controllers 123 (all notes off) and 120 (all sound off) leave no note held, so the count
    // starts over.
    if (status == 0xb0 && (bytes[1] == 123 || bytes[1] == 120))
    {
        heldNotes = 0;
    }
    else if (status == 0x90 && bytes[2] > 0)
    {
        // The first note after silence starts at the final bend. Without this, a wheel moved
        // between notes would be heard as a slide at the start of the new note.
        if (heldNotes == 0)
        {
            PitchBendRamp& bend = pitchBends[channel];
            bend.current = bend.target;
            bend.remaining = 0;
            bend.step = 0.0f;
        }
        ++heldNotes;
        ++noteOnCount;
    }
    else if (status == 0x80 || status == 0x90)
    {
        // A note-on with velocity 0 is a note-off in MIDI and lands here too. The test keeps
        // unmatched note-offs from taking the count below 0, where the first-note case above would
        // no longer be met.
        if (heldNotes > 0) --heldNotes;
    }
    active.store(true, std::memory_order_relaxed);
    const auto passRaw = [bytes](ReruPlugin* module)
    {
        if (!module->isBypassed() && module->receivesMidi) module->processMidiMessage(bytes);
    };
    if (layerSettings.passMidiToGlobalEffects)
    {
        forModules(preGainEffects, passRaw);
        forModules(postGainEffects, passRaw);
    }
    if (layerSettings.passMidiToGlobalModulators) forModules(monoModulators, passRaw);
    processMidiMessage(bytes);
}

// With stealRepeatedVoices, voices already playing this note fade out before the new one starts.
// Channels are not compared: note 60 on channel 1 also fades note 60 held on channel 2.
void ReruLayer::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    if (layerSettings.stealRepeatedVoices)
    {
        const std::int32_t count = use.manager->getNumActiveVoices();
        for (std::int32_t i = 0; i < count; ++i)
        {
            auto* voice = dynamic_cast<Vuvazi::IVoiceWithFadeout*>(use.manager->getActiveVoice(i));
            // A voice already fading keeps its fade; starting another could stretch its end.
            if (voice != nullptr && !voice->isFadingOut() && voice->note == note)
                voice->startFadeOut(voice->defaultFadeStep);
        }
    }
    use.manager->noteOn(note, velocity, channel, nullptr);
}

void ReruLayer::allNotesOff(std::int8_t channel)
{
    // Up just while the base handles the message, so code called from there can tell this case
    // from single releases.
    allNotesOffInProgress = true;
    ReruPlugin::allNotesOff(channel);
    allNotesOffInProgress = false;
}

// Sets the new target and a ramp towards it, which controlTick then walks; the change is passed on
// to modulators and effects in any case, even for a channel outside 0 to 15.
void ReruLayer::pitchBend(std::int8_t channel, float value)
{
    if (channel >= 0 && channel < 16)
    {
        const float range = static_cast<float>(value > 0.5f ? pitchBendRangeUp : pitchBendRangeDown);
        PitchBendRamp& bend = pitchBends[channel];
        bend.length = std::max(pitchBendSmoothSteps, 0);
        bend.inverseLength = bend.length != 0 ? 1.0f / static_cast<float>(bend.length) : 0.0f;
        bend.remaining = bend.length;
        // 0.5 is the centre, and each side has its own range: 0.75 with an upward range of 2 gives
        // 1, and 0.25 with a downward range of 12 gives -6.
        bend.target = range * (2.0f * value - 1.0f);
        if (bend.length != 0)
        {
            // Measured from the current bend, so a message in the middle of a ramp bends on from
            // there without a jump.
            bend.step = bend.inverseLength * (bend.target - bend.current);
        }
        else
        {
            // With no smoothing steps no tick would ever move this bend, so the voices are told
            // now.
            bend.current = bend.target;
            bend.step = 0.0f;
            pushPitchBendToVoices(1u << channel);
        }
    }
    const auto forward = [channel, value](ReruPlugin* module)
    {
        if (module->receivesMidi) module->pitchBend(channel, value);
    };
    forModules(polyModulators, forward);
    forModules(monoModulators, forward);
    // The user-order list holds the effects of all three processing racks, so one walk reaches
    // them.
    forModules(effects, forward);
}

void ReruLayer::controlChange(std::int8_t channel, std::uint8_t controller, std::uint8_t value)
{
    ReruPlugin::controlChange(channel, controller, value);
    const auto forward = [&](ReruPlugin* module)
    {
        if (module->receivesMidi) module->controlChange(channel, controller, value);
    };
    forModules(polyModulators, forward);
    forModules(monoModulators, forward);
    forModules(effects, forward);
}

void ReruLayer::channelPressure(std::int8_t channel, std::uint8_t pressure)
{
    const auto forward = [&](ReruPlugin* module)
    {
        if (module->receivesMidi) module->channelPressure(channel, pressure);
    };
    forModules(polyModulators, forward);
    forModules(monoModulators, forward);
    forModules(effects, forward);
}

void ReruLayer::polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure)
{
    const auto forward = [&](ReruPlugin* module)
    {
        if (module->receivesMidi) module->polyPressure(channel, note, pressure);
    };
    forModules(polyModulators, forward);
    forModules(monoModulators, forward);
    forModules(effects, forward);
}

// ---------------------------------------------------------------------------------------------
// State

void ReruLayer::getProgramState(picojson::object& program, bool asState)
{
    // A clone stores just a reference to its source and its index. readProgramState stops at
    // "clonedFrom" accordingly.
    if (isClone())
    {
        program["clonedFrom"] = picojson::value(clonedFrom);
        program["cloneIndex"] = picojson::value(cloneIndex);
        layerSettings.numClones = 0;
        return;
    }
    if (layerSettings.numClones != 0) program["numClones"] = picojson::value(layerSettings.numClones);
    ReruPlugin::getProgramState(program, asState);

    picojson::value oscs;
    oscillators.getState(oscs);
    program["oscs"] = std::move(oscs);
    picojson::value players;
    midiPlayers.getState(players);
    program["midiPlayers"] = std::move(players);
    picojson::value fxs;
    // The user-order list is stored, not the processing racks: these are rebuilt on reading from
    // each effect's level.
    writeEffectsRackState(effects, fxs);
    program["fxs"] = std::move(fxs);
    picojson::value mods;
    modulators.getState(mods);
    program["mods"] = std::move(mods);
    ReruModulator* envelope = getMainEnvelope();
    program["mainEnv"] = picojson::value(envelope != nullptr ? envelope->getUid() : std::string());
    program["isOff"] = picojson::value(off);
    picojson::value global{picojson::object()};
    if (globalOscParameters != nullptr)
        globalOscParameters->getProgramState(global.get<picojson::object>(), asState);
    program["oscGlobalParameters"] = std::move(global);
}

// Without fromPreset the state is a foreign one to take over: sound stops at once, the uids are
// renewed in a copy, and removed modules are reported. With it, the state is read in place with
// its uids, and no removals are reported.
bool ReruLayer::setProgramState(picojson::value& program, bool fromPreset)
{
    if (!program.is<picojson::object>()) return false;
    if (!fromPreset)
    {
        stopAllVoices(false);
        picojson::value copy = program;
        updateUids(copy, "");
        const bool result = readProgramState(copy, true);
        refreshParameterCache(false);
        refreshParameterCache(true);
        updateCost();
        return result;
    }
    return readProgramState(program, false);
}

// Replaces the layer's whole content. The order matters: settings, clearing, global parameters,
// racks, main envelope, modules' voices, the layer's voices, and last the settings that need them.
bool ReruLayer::readProgramState(picojson::value& program, bool notifyRemovals)
{
    const auto& object = program.get<picojson::object>();
    // Returns true with the layer unchanged, as a clone's entry carries no content of its own.
    if (object.find("clonedFrom") != object.end()) return true;

    // The flag goes back to its earlier value on every way out, including the early return below,
    // so a load inside another load does not end the outer one's.
    const bool wasLoading = loadingState;
    loadingState = true;
    struct Restore
    {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{loadingState, wasLoading};

    // The module base reads the settings ("pluginSettings" with the project's overrides).
    if (!ReruPlugin::setProgramState(program, true)) return false;

    ReruLayerModulationProcessor* processor = modulationProcessor;
    // Hidden while the racks are cleared: parameterChanged and getParameterModulationTarget pass
    // by a null processor, so modules going away do not reach the layer's modulation. clearRacks
    // runs after the base has accepted the state, so a refused state leaves the modules in place.
    modulationProcessor = nullptr;
    clearRacks(notifyRemovals);
    modulationProcessor = processor;

    // These keys end in an underscore and are thus different from "clonedFrom", which has ended
    // the read above. An index of another type reads as 0.
    clonedFrom = textMember(object, "clonedFrom_");
    const picojson::value* index = memberOf(object, "cloneIndex_");
    cloneIndex = index != nullptr && index->is<std::int64_t>() ? index->get<std::int64_t>() : 0;

    const picojson::value* global = memberOf(object, "oscGlobalParameters");
    createGlobalOscParameters(global != nullptr && global->is<picojson::object>() ? global : nullptr);

    // Gives null for a missing key or one that is not an array, so a damaged part is left out and
    // the rest is still read. The pointer is not const, because the racks may change the state as
    // they read.
    const auto array = [&](const char* key) -> picojson::value*
    {
        const auto found = program.get<picojson::object>().find(key);
        return found != program.get<picojson::object>().end() && found->second.is<picojson::array>()
                   ? &found->second
                   : nullptr;
    };
    const auto member = [&](const char* key) -> picojson::value*
    {
        const auto found = program.get<picojson::object>().find(key);
        return found != program.get<picojson::object>().end() ? &found->second : nullptr;
    };
    const auto adopt = [this](auto& rack)
    { rack.forEach([this](ReruPlugin* module) { module->setParentLayer(this); }); };

    if (picojson::value* players = array("midiPlayers"))
    {
        readRackState(midiPlayers, *players);
        adopt(midiPlayers);
    }
    if (picojson::value* oscs = array("oscs"))
    {
        oscillators.setState(*oscs);
        adopt(oscillators);
    }

    // Two layouts are read. Without "filters", "fxs" is the user-order list, which is spread over
    // the processing racks by level. With it, "filters" are the voice effects and "fxs" the
    // pre-gain ones.
    if (member("filters") == nullptr)
    {
        if (picojson::value* fxs = member("fxs")) readEffectsRackState(effects, *fxs);
        redistributeEffects();
    }
    else
    {
        readEffectsRackState(voiceEffects, *member("filters"));
        if (picojson::value* fxs = member("fxs")) readEffectsRackState(preGainEffects, *fxs);
        std::vector<ReruEffect*> all;
        voiceEffects.forEach([&](ReruEffect* effect) { all.push_back(effect); });
        preGainEffects.forEach([&](ReruEffect* effect) { all.push_back(effect); });
        for (ReruEffect* effect : all)
            effect->setParentLayer(this);
        // Here the racks come first and the list is made from them: voice effects, then pre-gain
        // effects.
        replaceRack(effects, all);
    }

    // The same choice for modulators: "gmods" present means that mono and poly are stored apart,
    // and the list is then poly first, mono after.
    if (member("gmods") == nullptr)
    {
        if (picojson::value* mods = array("mods")) readRackState(modulators, *mods);
        redistributeModulators();
    }
    else
    {
        if (picojson::value* gmods = array("gmods")) readRackState(monoModulators, *gmods);
        if (picojson::value* mods = array("mods")) readRackState(polyModulators, *mods);
        std::vector<ReruModulator*> all;
        polyModulators.forEach([&](ReruModulator* modulator) { all.push_back(modulator); });
        monoModulators.forEach([&](ReruModulator* modulator) { all.push_back(modulator); });
        for (ReruModulator* modulator : all)
            modulator->setParentLayer(this);
        replaceRack(modulators, all);
    }

    if (const picojson::value* envelope = memberOf(object, "mainEnv");
        envelope != nullptr && envelope->is<std::string>())
    {
        const std::string& uid = envelope->get<std::string>();
        ReruModulator* found = nullptr;
        // Only poly modulators are searched, since the main envelope shapes single voices. The
        // first match counts, and an unknown uid leaves the layer without a main envelope.
        polyModulators.forEach(
            [&](ReruModulator* modulator)
            {
                if (found == nullptr && modulator->getUid() == uid) found = modulator;
            });
        mainEnvelope.store(found);
    }
    const picojson::value* isOff = memberOf(object, "isOff");
    off = isOff != nullptr && isOff->is<bool>() && isOff->get<bool>();
    // Overrides the zone that came with the settings, when the state carries one of its own.
    if (const picojson::value* zone = memberOf(object, "exclusiveZone");
        zone != nullptr && zone->is<std::int64_t>())
        layerSettings.exclusiveZone = zone->get<std::int64_t>();

    const auto prepareModule = [this](ReruPlugin* module)
    {
        // In a stopped layer the modules stay stopped, and start brings them up later; their
        // voices are built in either case.
        if (isStarted() && !module->isStarted()) module->start();
        module->rebuildVoices(false, true);
    };
    forModules(oscillators, prepareModule);
    forModules(voiceEffects, prepareModule);
    forModules(preGainEffects, prepareModule);
    forModules(postGainEffects, prepareModule);
    forModules(polyModulators, prepareModule);
    forModules(monoModulators, prepareModule);
    forModules(midiPlayers, prepareModule);
    // The layer's voices reserve their child lists for the new racks.
    if (isStarted() || voiceManager.load() != nullptr) rebuildVoices(false, false);
    // After the rebuild, so the polyphony and mono requests reach the new manager and not the one
    // just replaced.
    applySettings();
    updateCost();
    return true;
}
} // namespace Reru
