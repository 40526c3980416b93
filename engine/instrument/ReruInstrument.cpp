/*
 * Holds the instrument's racks and passes the calls of the host, MIDI and the UI on to them:
 * rendering and control ticks go to audioPath, MIDI goes to routeMidiMessage, and rack-wide calls
 * go to each rack in turn. makePrimary subscribes the instance to the project's events, through
 * which modules are set, linked and removed. Two means keep the audio thread off what is being
 * changed: processingBlock halts rendering while modules go or take a state, and shared pointers
 * such as soloLayer and preRenderModules are swapped first, with a wait for their readers before
 * the old target is freed.
 */
#include "engine/instrument/ReruInstrument.h"

#include "engine/instrument/InstrumentMidiRouting.h"

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ContentAlertScope.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/threads/UiThread.h"
#include "platform/os/MessageBox.h"

#include <picojson.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace Reru
{
namespace
{
constexpr std::int32_t noProjectControlPeriod = 128;
constexpr std::int64_t panelWarningIntervalMs = 2000;
constexpr std::int64_t noWarningYet = std::numeric_limits<std::int64_t>::min();

// Shared by all instruments of the process, so two instances asking for a panel update close
// together show one warning.
std::atomic<std::int64_t> lastPanelWarningTicks{noWarningYet};

// The function-local static is created on first use and returned by reference, which is how
// setWarningClock replaces the clock for every instrument at once.
ReruInstrument::Clock& warningClock()
{
    static ReruInstrument::Clock clock = [] { return std::chrono::steady_clock::now(); };
    return clock;
}

/** Keeps the audio thread from rendering for the life of the guard, also on an exception. */
class ProcessingBlock
{
public:
    // Guards may nest, because blockProcessing counts: rendering stays off until the outermost
    // guard is gone.
    explicit ProcessingBlock(ReruInstrument& instrument) : instrument(instrument)
    {
        instrument.blockProcessing();
    }
    ~ProcessingBlock() { instrument.unblockProcessing(); }
    ProcessingBlock(const ProcessingBlock&) = delete;
    ProcessingBlock& operator=(const ProcessingBlock&) = delete;

private:
    ReruInstrument& instrument;
};

template <class Rack, class F> void forEachModule(Rack& rack, F&& function)
{
    rack.forEach([&](ReruPlugin* module) { function(module); });
}

// The queue's callback form of the notification. The event object is looked up at delivery, and
// nothing fires when the instrument has none.
void fireInstrumentChanged(void* userData, void*)
{
    auto* instrument = static_cast<ReruInstrument*>(userData);
    if (PluginEvents* events = instrument->getEvents()) events->instrumentChanged.fire(instrument);
}
} // namespace

PluginsRegistryHolder::PluginsRegistryHolder()
{
    pluginsRegistry.renamer = Vuvazi::appendUnderscore;
    pluginsRegistry.stemOf = Vuvazi::withoutTrailingUnderscores;
}

ReruInstrument::LayerStack::LayerStack(ReruInstrument* instrument)
    : Vuvazi::InternalPluginRack<ReruLayer>(instrument->getOwner()), instrument(instrument)
{
}

// The key is ignored because this rack holds a single type, so any key yields a layer. The layer
// gets its bend settings before updateLayer runs.
ReruLayer* ReruInstrument::LayerStack::makePlugin(const std::string&, const std::string& uid)
{
    auto* layer = new ReruLayer(instrument, uid);
    instrument->giveBendSettingsTo(*layer);
    layer->updateLayer();
    layer->setParentInstrument(instrument);
    return layer;
}

void ReruInstrument::LayerStack::suspendAll()
{
    forEach([](ReruLayer* layer) { layer->onSuspend(); });
}

void ReruInstrument::LayerStack::resumeAll()
{
    forEach([](ReruLayer* layer) { layer->onResume(); });
}

void ReruInstrument::LayerStack::startAll()
{
    forEach([](ReruLayer* layer) { layer->updateLayer(); });
}

void ReruInstrument::LayerStack::stopAll()
{
    forEach([](ReruLayer* layer) { layer->stop(); });
}

ModuleOwner* moduleOwnerOf(ReruInstrument* instrument)
{
    return instrument;
}

ReruInstrument::ReruInstrument(ReruProject* project, const std::string& typeName)
    : Vuvazi::InternalPlugin(project != nullptr ? project->getEvents() : nullptr, &pluginsRegistry, typeName),
      preRenderModules(new std::vector<ReruPlugin*>()), layers(this), effects(getOwner(), this, nullptr),
      modulators(getOwner(), this, nullptr), midiPlayers(getOwner(), this, nullptr),
      utilities(getOwner(), this, nullptr), mixBuffers(2, 0), auxBuffers(4, 0), project(project),
      events(project != nullptr ? project->getEvents() : nullptr)
{
    setModulatorsRack(modulators);
    setLayersRack(layers);
    // Without a project the default size applies. A size of 0 or less leaves the link pool as it
    // was constructed.
    const std::int64_t poolSize =
        project != nullptr ? project->getDescriptionInt("modulationLinksPoolSize", defaultLinkPoolSize)
                           : defaultLinkPoolSize;
    if (poolSize > 0) linkPool.grow(poolSize);
    // The description's value is held within 0 to 64, so 100 gives 64 and -1 gives 0; 2 is the
    // default passed for a missing entry.
    if (project != nullptr)
        numOutputChannels = std::clamp(project->getDescriptionInt("numOutputs", 2), 0, 64);
}

// The order matters. Event connections go first, so no request arrives during the teardown; the
// modules go next, while preRenderModules is still valid for unregisterPreRenderModule. Once the
// pointer is null, registering and unregistering return early, and the list is deleted after its
// last reader has left.
ReruInstrument::~ReruInstrument()
{
    disconnectAll();
    clearAllModules(false);
    std::vector<ReruPlugin*>* old = preRenderModules.exchange(nullptr);
    Vuvazi::waitForNoReaders(preRenderReaders);
    delete old;
    ownedExtension.reset();
}

Vuvazi::InternalPlugin* ReruInstrument::findModule(const std::string& uid) const
{
    return pluginsRegistry.lookup(uid);
}

void ReruInstrument::onBeforeDelete()
{
    clearAllModules(false);
    Vuvazi::InternalPlugin::onBeforeDelete();
}

void ReruInstrument::start()
{
    // The audio path reads the description's switches, starts the racks and sizes the buffers.
    audioPath.start();
}

// Stopping an instrument that is not started does nothing, so a second stop does not reach the
// racks again.
void ReruInstrument::stop()
{
    if (!isStarted()) return;
    Vuvazi::InternalPlugin::stop();
    modulators.stopAll();
    layers.stopAll();
    effects.stopAll();
    midiPlayers.stopAll();
    utilities.stopAll();
}

void ReruInstrument::onSuspend()
{
    allNotesOff(-1);
    layers.forEach([](ReruLayer* layer) { layer->allNotesOff(-1); });
    // A note-off does not end a hit whose envelope rings to the end of its sample (one-shot);
    // nothing may keep sounding into the next preparation, perhaps at another rate.
    layers.forEach([](ReruLayer* layer) { layer->stopAllVoices(false); });
    layers.suspendAll();
    effects.suspendAll();
    modulators.suspendAll();
    midiPlayers.suspendAll();
    utilities.suspendAll();
    for (std::int32_t c = 0; c < auxBuffers.numChannels; ++c)
    {
        // clearedLengths tells how much of the channel is already zero, which spares a second
        // fill. With a block size of 512 and a cleared length of 128, all 512 samples are written
        // and the length becomes 512; a channel already at 512 is passed over.
        auto& cleared = auxBuffers.clearedLengths[static_cast<std::size_t>(c)];
        if (cleared < auxBuffers.blockSize)
        {
            std::fill_n(auxBuffers.channels[static_cast<std::size_t>(c)], auxBuffers.blockSize, 0.0f);
            cleared = auxBuffers.blockSize;
        }
    }
}

bool ReruInstrument::defersSampleWork() const
{
    // Only a plug-in shell is ever resumed by a host; an instrument driven without one loads at once.
    return !resumedOnce && events != nullptr && events->getOwner() != nullptr;
}

void ReruInstrument::onResume()
{
    // Before the modules hear of it: the sample work they put off runs now.
    resumedOnce = true;
    const Vuvazi::ContentAlertScope sampleWork(loadAlerts);
    layers.resumeAll();
    effects.resumeAll();
    modulators.resumeAll();
    midiPlayers.resumeAll();
    utilities.resumeAll();
}

// A primary instance is idle when no layer was processed. Any other instance is idle only once its
// fade has ended, so it is still rendered while it falls silent.
bool ReruInstrument::isIdle()
{
    return isPrimary.load() ? noLayerProcessed : audioPath.isFadeFinished();
}

std::int32_t ReruInstrument::getControlPeriod()
{
    // The fallback of 128 samples and the 1/128 in getInverseControlPeriod must stay a matching
    // pair, since callers may use either one.
    return project != nullptr ? project->getControlPeriod() : noProjectControlPeriod;
}

float ReruInstrument::getInverseControlPeriod()
{
    return project != nullptr ? project->getInverseControlPeriod() : 1.0f / noProjectControlPeriod;
}

void ReruInstrument::processReplacingBlockSplitByEvents(Vuvazi::IMidiEventsSource* source, float** inputs,
                                                        float** outputs, std::int32_t frames)
{
    audioPath.processBlock(source, inputs, outputs, frames);
}

void ReruInstrument::processReplacing(float** inputs, float** outputs, std::int32_t offset,
                                      std::int32_t frames)
{
    audioPath.renderSubBlock(inputs, outputs, offset, frames);
}

void ReruInstrument::process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    audioPath.renderSubBlock(inputs, outputs, offset, frames);
}

void ReruInstrument::controlTick()
{
    audioPath.controlTick();
}

void ReruInstrument::quietControlTick()
{
    audioPath.quietControlTick();
}

bool ReruInstrument::canRenderThroughControlTicks(std::int32_t frames)
{
    return audioPath.canRenderThroughControlTicks(frames);
}

void ReruInstrument::onTransportStarted()
{
    // Modules whose refreshesVoices is false are left out, here and in onTransportStopped.
    auto forward = [](ReruPlugin* module)
    {
        if (module->refreshesVoices) module->onTransportStarted();
    };
    layers.forEach(forward);
    forEachModule(effects, forward);
    forEachModule(modulators, forward);
    forEachModule(midiPlayers, forward);
    forEachModule(utilities, forward);
}

void ReruInstrument::onTransportStopped()
{
    auto forward = [](ReruPlugin* module)
    {
        if (module->refreshesVoices) module->onTransportStopped();
    };
    layers.forEach(forward);
    forEachModule(effects, forward);
    forEachModule(modulators, forward);
    forEachModule(midiPlayers, forward);
    forEachModule(utilities, forward);
}

void ReruInstrument::setSampleRate(float rate)
{
    // An unchanged rate is not broadcast again. NaN compares unequal even to itself, so it would
    // go out on every call.
    if (rate == broadcastFloat && !std::isnan(rate)) return;
    broadcastFloat = rate;
    for (auto& [uid, module] : pluginsRegistry.names)
        if (module != nullptr && module != this) module->setSampleRate(rate);
}

void ReruInstrument::setBlockSize(std::int32_t samples)
{
    audioPath.hostBlockSize = std::max(samples, 0);
    mixBuffers.setBlockSize(samples);
    auxBuffers.setBlockSize(samples);
    // The registry is walked here, not the racks, and it may list the instrument itself. Without
    // the test against this, setBlockSize would call itself without end, as it has no early return
    // for an unchanged size.
    for (auto& [uid, module] : pluginsRegistry.names)
        if (module != nullptr && module != this) module->setBlockSize(samples);
}

void ReruInstrument::noteOn(std::int8_t, std::uint8_t, std::uint8_t)
{
    // The layers decode the message themselves; the instrument only counts.
    countNoteOn(*this);
}

void ReruInstrument::noteOff(std::int8_t, std::uint8_t, std::uint8_t)
{
    countNoteOff(*this);
}

void ReruInstrument::allNotesOff(std::int8_t)
{
    countAllNotesOff(*this);
}

void ReruInstrument::processMidiMessage(const std::uint8_t* message)
{
    routeMidiMessage(*this, message);
}

// Shared by the four add methods. The rack runs the callback on the new module, which thereby
// belongs to the instrument itself and to no layer. A null result means that the rack made
// nothing, and then no change is announced. Effects and modulators pass true for notifyRebuilt,
// MIDI players and utilities false.
template <class Rack>
static ReruPlugin* addToRack(ReruInstrument& instrument, Rack& rack, const std::string& key,
                             const std::string& uid, bool notifyRebuilt)
{
    // The module gets its place and its voices before the audio thread can render it.
    ReruPlugin* module = rack.addPlugin(key, uid,
                                        [&](ReruPlugin* made)
                                        {
                                            made->setProcessingLevel(1);
                                            made->setParentLayer(nullptr);
                                            made->setParentInstrument(&instrument);
                                            made->rebuildVoices(notifyRebuilt, true);
                                        });
    if (module == nullptr) return nullptr;
    instrument.notifyInstrumentChanged(0);
    return module;
}

ReruPlugin* ReruInstrument::addEffect(const std::string& key, const std::string& uid)
{
    return addToRack(*this, effects, key, uid, true);
}

ReruPlugin* ReruInstrument::addModulator(const std::string& key, const std::string& uid)
{
    return addToRack(*this, modulators, key, uid, true);
}

ReruPlugin* ReruInstrument::addMidiPlayer(const std::string& key, const std::string& uid)
{
    return addToRack(*this, midiPlayers, key, uid, false);
}

ReruPlugin* ReruInstrument::addUtility(const std::string& key, const std::string& uid)
{
    return addToRack(*this, utilities, key, uid, false);
}

void ReruInstrument::makePrimary(bool primary)
{
    if (getOwner() == nullptr || events == nullptr) return;
    // A repeated call must not leave two answers to every request.
    disconnectAll();
    if (primary)
    {
        // The subscriptions and the flag come before primaryInstrumentReady, so a listener that
        // answers it by firing getInstrument already receives this instance.
        subscribeEngineEvents();
        isPrimary.store(true);
        events->primaryInstrumentReady.fire(this);
        return;
    }
    // The fade starts before the flag falls. A fade that has not begun counts as finished, so in
    // the other order isIdle could answer true for a moment and the sound could be cut instead of
    // faded.
    audioPath.startFadeOut();
    isPrimary.store(false);
}

// Every connection is tied to this object's callback holder, so one disconnectAll, as in
// makePrimary and the destructor, ends them together. Handlers that take a uid look the module up
// at each call and ignore one that is unknown or of another class.
void ReruInstrument::subscribeEngineEvents()
{
    PluginEvents& e = *events;
    ScopedCallbacksHolder& holder = *this;
    e.getInstrument.connectScoped(holder, [this](ReruInstrument*& out) { out = this; });
    e.panelUpdateRequired.connectScoped(holder,
                                        [this](const std::string& panel) { onPanelUpdateRequired(panel); });
    e.setModuleParameter.connectScoped(holder,
                                       [this](const std::string& uid, int index, float value)
                                       {
                                           if (auto* module = dynamic_cast<ReruPlugin*>(findModule(uid)))
                                               module->setParameter(index, value);
                                       });
    e.addModulationLink.connectScoped(
        holder,
        [](ReruModulator* modulator, ReruPlugin* target, int parameter, int slot)
        {
            if (modulator != nullptr) modulator->addModulationLink(target, parameter, slot);
        });
    e.addModulationLinkFromModel.connectScoped(
        holder,
        [this](Vuvazi::ModulationLinkModel* model)
        {
            if (model == nullptr) return;
            if (auto* modulator = dynamic_cast<ReruModulator*>(findModule(model->sourceUid)))
                modulator->addModulationLinkFromModel(model);
        });
    e.removeModulationLink.connectScoped(holder,
                                         [](ReruModulator* modulator, std::size_t index)
                                         {
                                             if (modulator != nullptr) modulator->removeModulationLink(index);
                                         });
    e.modulatorLinkNotice.connectScoped(holder,
                                        [](ReruModulator* modulator, std::size_t index)
                                        {
                                            if (modulator != nullptr) modulator->modulationLinkNotice(index);
                                        });
    e.formatVersionStep.connectScoped(holder, [](int) {});
    e.deleteModule.connectScoped(holder, [this](const std::string& uid) { onDeleteModule(uid); });
    e.removeModule.connectScoped(holder, [this](const std::string& uid) { removeModuleByUid(uid); });
    // A master effect has no parent layer and needs no recount here; the same holds for global
    // modulators below.
    e.effectRoutingChanged.connectScoped(holder,
                                         [](ReruEffect* effect)
                                         {
                                             if (effect != nullptr && effect->getParentLayer() != nullptr)
                                                 effect->getParentLayer()->recountEffects();
                                         });
    e.modulatorRoutingChanged.connectScoped(holder,
                                            [](ReruModulator* modulator)
                                            {
                                                if (modulator != nullptr &&
                                                    modulator->getParentLayer() != nullptr)
                                                    modulator->getParentLayer()->recountModulators();
                                            });
    e.saveStateToConfiguration.connectScoped(holder, [this](const std::string& key)
                                             { saveStateToConfiguration(key); });
}

void ReruInstrument::setWarningClock(Clock clock)
{
    // An empty clock restores the steady clock, so warningClock never holds a function that cannot
    // be called.
    warningClock() = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

void ReruInstrument::resetPanelWarningThrottle()
{
    lastPanelWarningTicks.store(noWarningYet);
}

void ReruInstrument::onPanelUpdateRequired(const std::string& panel)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(warningClock()().time_since_epoch()).count();
    const std::int64_t last = lastPanelWarningTicks.load();
    // The first test must come first: subtracting the smallest 64-bit value from now would
    // overflow. After a warning at 10000 ms, a request at 12000 is still dropped and one at 12001
    // is shown. A dropped request does not move the stored time, so steady requests cannot hold
    // warnings back forever. The panel's name plays no part.
    if (last != noWarningYet && now - last <= panelWarningIntervalMs) return;
    lastPanelWarningTicks.store(now);
    Vuvazi::showContentAlert("panel update", Platform::MessageBoxTitle::warning,
                             "This preset requires an update to the " + panel + " panel", 1);
}

// Takes the module out of use in steps: its own connections are cut, its layer lets go of it, and
// removeModule tells the subscribers, among them removeModuleByUid of a primary instance. What is
// still registered afterwards is destroyed here, which covers modules that sit in a layer and not
// in one of the instrument's racks.
void ReruInstrument::onDeleteModule(const std::string& uid)
{
    auto* module = dynamic_cast<ReruPlugin*>(findModule(uid));
    if (module == nullptr)
    {
        // A uid that resolves to no module of this kind is still announced, so that other
        // subscribers can drop what they keep under it.
        events->removeModule.fire(uid);
        return;
    }
    module->disconnectAll();
    if (ReruLayer* layer = module->getParentLayer()) layer->detachModule(module);
    events->removeModule.fire(uid);
    // A removeModule subscriber (this instrument) may already have destroyed it.
    if (findModule(uid) == module)
    {
        // The test above compares pointers without reading through the old one, which may already
        // be dangling.
        ProcessingBlock block(*this);
        module->destroy();
    }
}

ReruLayer* ReruInstrument::addLayer()
{
    auto* layer = new ReruLayer(this, "");
    giveBendSettingsTo(*layer);
    layer->updateLayer();
    layer->setParentInstrument(this);
    // The voices are built before the layer enters the rack, because from then on the audio thread
    // can render it. No change is announced here; that is left to the caller.
    layer->rebuildVoices(false, false);
    layers.addPlugin(layer);
    return layer;
}

// Makes a new module of the same kind at instrument level and loads the source's state into it.
// The class picks the rack, and the key picks the type within it; a layer needs no key. A module
// of none of the five kinds, or one the rack cannot make, gives null.
ReruPlugin* ReruInstrument::duplicateModule(ReruPlugin* module)
{
    if (module == nullptr) return nullptr;
    ReruPlugin* copy = nullptr;
    const std::string key = module->getPluginInfo().key;
    if (dynamic_cast<ReruLayer*>(module) != nullptr)
        copy = addLayer();
    else if (dynamic_cast<ReruEffect*>(module) != nullptr)
        copy = addEffect(key, "");
    else if (dynamic_cast<ReruModulator*>(module) != nullptr)
        copy = addModulator(key, "");
    else if (dynamic_cast<ReruMidiPlayer*>(module) != nullptr)
        copy = addMidiPlayer(key, "");
    else if (dynamic_cast<ReruUtility*>(module) != nullptr)
        copy = addUtility(key, "");
    if (copy == nullptr) return nullptr;
    picojson::value state{picojson::object()};
    module->writeState(state);
    // The copy keeps its own uid and its inner uids get a fresh duplicate prefix, so nothing
    // collides with the source.
    copy->updateUids(state, "");
    {
        // The copy is already in its rack, so rendering must be off while its state is replaced.
        ProcessingBlock block(*this);
        copy->setProgramState(state, true);
    }
    if (module->isCollapsed()) copy->setCollapsed(false);
    // A forced notification goes through the UI queue when there is one, even from the UI thread,
    // so listeners then see the finished copy after this call has returned.
    notifyInstrumentChanged(1);
    return copy;
}

void ReruInstrument::removeModuleByUid(const std::string& uid)
{
    // Other modules may still read the module from the audio thread (a named input reading its
    // source's voices): nothing renders while it stops and goes.
    ProcessingBlock block(*this);
    if (ReruLayer* layer = layers.detachPlugin(uid))
    {
        // The count is corrected while the layer can still be asked. If a removed solo layer
        // stayed counted, dispatchMidiMessage would treat every remaining layer as muted by a
        // solo.
        if (layer->isSolo() && soloCount.load() > 0) soloCount.fetch_sub(1);
        if (soloLayer.load() == layer)
        {
            // Clearing the pointer keeps new readers away, and the wait lets those already inside
            // finish, so the destroy below cannot pull the layer from under a MIDI message.
            soloLayer.store(nullptr);
            Vuvazi::waitForNoReaders(soloLayerReaders);
        }
        layer->clear(true);
        layer->stopAllVoices(false);
        layer->destroy();
    }
    else
    {
        // A rack without this uid answers null and the next one is tried. If none has it, the
        // method returns without announcing a change.
        ReruPlugin* module = effects.detachPlugin(uid);
        if (module == nullptr) module = modulators.detachPlugin(uid);
        if (module == nullptr) module = midiPlayers.detachPlugin(uid);
        if (module == nullptr) module = utilities.detachPlugin(uid);
        if (module == nullptr) return;
        module->stopAllVoices(false);
        module->destroy();
    }
    notifyInstrumentChanged(0);
}

void ReruInstrument::clearAllModules(bool notify)
{
    {
        // The inner scope ends the block before the notification, so this guard does not hold
        // rendering off while listeners run. All voices are stopped before the first rack is
        // emptied, because a voice may read a module that sits in another rack.
        ProcessingBlock block(*this);
        auto stopVoices = [](ReruPlugin* module) { module->stopAllVoices(false); };
        forEachModule(modulators, stopVoices);
        layers.forEach(stopVoices);
        forEachModule(effects, stopVoices);
        forEachModule(midiPlayers, stopVoices);
        forEachModule(utilities, stopVoices);
        utilities.removeAllPlugins();
        modulators.removeAllPlugins();
        layers.removeAllPlugins();
        effects.removeAllPlugins();
        midiPlayers.removeAllPlugins();
        soloLayer.store(nullptr);
        Vuvazi::waitForNoReaders(soloLayerReaders);
        soloCount.store(0);
    }
    if (notify) notifyInstrumentChanged(0);
}

void ReruInstrument::registerPreRenderModule(ReruPlugin* module)
{
    if (module == nullptr || !module->getPluginInfo().hasFlag(ReruPluginInfo::preRender)) return;
    std::vector<ReruPlugin*>* current = preRenderModules.load();
    if (current == nullptr) return;
    // A module placed again must not be pre-rendered twice per piece.
    if (std::find(current->begin(), current->end(), module) != current->end()) return;
    // In this mode the live list is edited directly, with no wait for readers. Whoever sets the
    // flag must make sure that nobody walks the list meanwhile, as push_back may move its storage.
    if (inPlaceListEdits)
    {
        current->push_back(module);
        return;
    }
    // The published list is never changed in this branch: a copy is extended and swapped in. A
    // reader that fetched the old pointer keeps a valid list until it lowers the count, and only
    // then is the old one deleted.
    auto* next = new std::vector<ReruPlugin*>(*current);
    next->push_back(module);
    std::vector<ReruPlugin*>* old = preRenderModules.exchange(next);
    Vuvazi::waitForNoReaders(preRenderReaders);
    delete old;
}

void ReruInstrument::unregisterPreRenderModule(ReruPlugin* module)
{
    // The project forgets the module even when it was never pre-rendered, so this stands before
    // the early return.
    if (project != nullptr) project->forgetModule(module);
    std::vector<ReruPlugin*>* current = preRenderModules.load();
    if (current == nullptr || std::find(current->begin(), current->end(), module) == current->end()) return;
    if (inPlaceListEdits)
    {
        current->erase(std::remove(current->begin(), current->end(), module), current->end());
        return;
    }
    auto* next = new std::vector<ReruPlugin*>(*current);
    next->erase(std::remove(next->begin(), next->end(), module), next->end());
    std::vector<ReruPlugin*>* old = preRenderModules.exchange(next);
    Vuvazi::waitForNoReaders(preRenderReaders);
    delete old;
}

std::vector<ReruPlugin*> ReruInstrument::getPreRenderModules() const
{
    // The count must rise before the pointer is loaded. The other way round, an edit could swap
    // and delete the list between the two steps.
    preRenderReaders.fetch_add(1);
    std::vector<ReruPlugin*> copy;
    if (const auto* list = preRenderModules.load()) copy = *list;
    preRenderReaders.fetch_sub(1);
    return copy;
}

bool ReruInstrument::copyModuleStates(const std::vector<std::string>& uids, ReruInstrument* source)
{
    if (source == nullptr) return true;
    ProcessingBlock block(*this);
    for (const std::string& uid : uids)
    {
        Vuvazi::InternalPlugin* target = findModule(uid);
        Vuvazi::InternalPlugin* from = source->findModule(uid);
        // States are matched by uid, and one missing on either side is skipped, so instruments
        // with different modules exchange what they share. The result is true in that case as
        // well.
        if (target == nullptr || from == nullptr) continue;
        picojson::value state{picojson::object()};
        from->writeState(state);
        target->readState(state);
    }
    return true;
}

void ReruInstrument::computeModuleFigureTotal()
{
    float total = 0.0f;
    auto add = [&total](ReruPlugin* module) { total += module->getTotalCost(); };
    forEachModule(midiPlayers, add);
    layers.forEach(add);
    forEachModule(effects, add);
    forEachModule(modulators, add);
    // A bypassed utility adds nothing to the total, while modules of the other racks are added
    // whether bypassed or not.
    forEachModule(utilities,
                  [&](ReruPlugin* module)
                  {
                      if (!module->isBypassed()) add(module);
                  });
    moduleFigureTotal = total;
}

void ReruInstrument::setLayerParameter(ReruLayer* layer, bool solo, float value)
{
    if (layer == nullptr) return;
    if (exclusiveLayerSolo)
    {
        if (solo)
        {
            if (layer != soloLayer.load())
            {
                // The new layer is published before the previous one loses its solo, so MIDI
                // dispatch finds one solo layer or the other and no gap in between. The wait ends
                // any dispatch still using the previous layer.
                ReruLayer* previous = soloLayer.exchange(layer);
                Vuvazi::waitForNoReaders(soloLayerReaders);
                if (previous != nullptr && previous != layer) previous->setSolo(false);
            }
        }
        else if (layer == soloLayer.load())
        {
            soloLayer.store(nullptr);
            Vuvazi::waitForNoReaders(soloLayerReaders);
            layer->setSolo(false);
        }
        soloCount.store(solo ? 1 : 0);
        return;
    }
    // The layer's own value is stored after this call: count it by its new state.
    std::int32_t count = solo ? 1 : 0;
    // The layer itself is skipped because its isSolo still gives the old value. With A and B
    // soloed, switching A off starts at 0 and adds 1 for B; switching C on instead starts at 1 and
    // ends at 3.
    layers.forEach(
        [&](ReruLayer* other)
        {
            if (other != layer && other->isSolo()) ++count;
        });
    soloCount.store(count);
}

// Chooses how listeners hear of a change. On the UI thread an unforced call fires at once; a
// forced one, or one from another thread, goes through the UI queue. Without a queue the UI thread
// fires directly, and a call from another thread is dropped, since listeners must not run there.
void ReruInstrument::notifyInstrumentChanged(std::int32_t forced)
{
    if (events == nullptr || events->instrumentChanged.size() == 0) return;
    const bool onUiThread = Vuvazi::isUiThread();
    if (onUiThread && forced == 0)
    {
        events->instrumentChanged.fire(this);
        return;
    }
    if (Vuvazi::UiCallsQueue* queue = threadCalls.uiCalls)
        queue->push(fireInstrumentChanged, this, nullptr);
    else if (onUiThread)
        events->instrumentChanged.fire(this); // no shell to queue through: deliver now
}

void ReruInstrument::blockProcessing()
{
    // The count rises before the wait; in the other order a new render could begin between the
    // two. The caller must not be inside a render itself, or it would wait for its own end.
    processingBlock.fetch_add(1);
    Vuvazi::waitForNoReaders(renderInProgress);
}

void ReruInstrument::unblockProcessing()
{
    Vuvazi::waitForNoReaders(renderInProgress);
    // Each release undoes one block, so two blocks and one release leave rendering off. A release
    // with no block outstanding leaves the count at 0.
    if (processingBlock.load() > 0) processingBlock.fetch_sub(1);
}
} // namespace Reru
