#include "engine/modules/ReruPlugin.h"

#include "content/ReruProject.h"
#include "content/TempoSyncDivisionsManager.h"
#include "engine/PluginEvents.h"
#include "engine/modules/LayerPlayState.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruPluginScript.h"
#include "engine/modules/ReruPluginVoiceWalk.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/QuietTickEpochs.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/OutputGuard.h"
#include "framework/shell/ShellServices.h"

#include <cstring>
#include <typeinfo>

namespace Reru
{
namespace
{
// Used for both the period and its inverse, so the two getters agree without a project: 128 and
// 1/128 = 0.0078125.
constexpr std::int32_t noProjectControlPeriod = 128;

// Takes the owner as an argument because it runs while the base class is being constructed, before
// this module's own members hold anything. A null owner gives a null hub.
Vuvazi::LocalEvents* hubOf(ModuleOwner* instrument)
{
    return instrument != nullptr ? instrument->getEventsHub() : nullptr;
}

Vuvazi::InternalPlugin::NameRegistry* registryOf(ModuleOwner* instrument)
{
    return instrument != nullptr ? instrument->getModuleRegistry() : nullptr;
}
} // namespace

// Walks the pool by capacity rather than by active count, so idle voices are reached too. Empty
// slots and voices of another kind come back null from asModuleVoice and are skipped.
template <class F> void ReruPlugin::forEachVoice(F&& function)
{
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    for (std::int64_t i = 0; i < use.manager->getCapacity(); ++i)
        if (ReruVoice* voice = asModuleVoice(use.manager->getPoolVoice(i))) function(voice);
}

template <class F> void ReruPlugin::forEachActiveVoice(F&& function)
{
    VoiceManagerUse use(*this);
    forEachActiveVoiceOf(use.manager, function);
}

ReruPlugin::ReruVoice* ReruPlugin::asModuleVoice(Vuvazi::IVoice* voice) const
{
    if (voice == nullptr) return nullptr;
    return voicesAreModuleVoices.load(std::memory_order_relaxed) ? static_cast<ReruVoice*>(voice)
                                                                 : dynamic_cast<ReruVoice*>(voice);
}

ReruPlugin::ReruBypassModulationProcessor::ReruBypassModulationProcessor(ReruPlugin* module)
    : Vuvazi::ModulationTarget(1), module(module)
{
}

// A link drives the bypass flag directly and leaves the stored parameter alone, so
// getUnmodulatedValue can still report the user's setting. A value of exactly 0.5 bypasses.
// Comparing with the current flag first means a steady link does not notify the voices each time
// it is evaluated.
void ReruPlugin::ReruBypassModulationProcessor::setModulation(std::int32_t index, float value)
{
    if (index != 0) return;
    Vuvazi::ModulationTarget::setModulation(index, value);
    const bool bypass = value <= 0.5f;
    if (bypass != module->bypassed.load()) module->setBypassed(bypass);
}

float ReruPlugin::ReruBypassModulationProcessor::getUnmodulatedValue(std::int32_t index)
{
    return module->getParameter(index);
}

// The base class is initialised before moduleOwner exists, so its arguments call moduleOwnerOf
// again. The project is read through moduleOwner, which works because moduleOwner is declared
// before project in the class; keep that order when moving members.
ReruPlugin::ReruPlugin(ReruInstrument* owner, const std::string& uid)
    : Vuvazi::InternalSynth(hubOf(moduleOwnerOf(owner)), registryOf(moduleOwnerOf(owner)), uid),
      ownerInstrument(owner), linkHost(moduleOwnerOf(owner)), moduleOwner(moduleOwnerOf(owner)),
      project(moduleOwner != nullptr ? moduleOwner->getProject() : nullptr)
{
    if (moduleOwner != nullptr) shareVoiceManagerGate(moduleOwner->getVoiceManagerGate());
    bypassModulation = new ReruBypassModulationProcessor(this);
}

ReruPlugin::~ReruPlugin()
{
    // Links into the bypass target are removed while the target still exists, before it is deleted
    // below.
    bypassModulation->removeAllLinks();
    // The voices refer to this module: they go before its members do.
    setVoiceManager(nullptr);
    delete bypassModulation;
    bypassModulation = nullptr;
    delete timeDivManager;
    timeDivManager = nullptr;
    disconnectAll();
}

PluginEvents* ReruPlugin::getEvents() const
{
    return moduleOwner != nullptr ? moduleOwner->getEvents() : nullptr;
}

void ReruPlugin::onBeforeDelete()
{
    forgetScriptObject(*this);
    if (moduleOwner != nullptr) moduleOwner->unregisterPreRenderModule(this);
    if (customFeedbackPlugin != nullptr)
    {
        // The uid is copied first because the event is fired after destroy(), when the child can
        // no longer be asked for it.
        const std::string feedbackUid = customFeedbackPlugin->getUid();
        ReruPlugin* feedback = customFeedbackPlugin;
        // Cleared before destroy(), so that customFeedbackPluginGone finds no match if it is
        // called for this child and does not announce the change a second time.
        customFeedbackPlugin = nullptr;
        feedback->destroy();
        if (PluginEvents* events = getEvents()) events->removeModule.fire(feedbackUid);
    }
    Vuvazi::InternalSynth::onBeforeDelete();
}

void ReruPlugin::start()
{
    Vuvazi::InternalSynth::start();
    // getPluginInfo is pure virtual and cannot be called from this class's constructor, so the
    // flags it yields are cached here instead.
    const ReruPluginInfo& info = getPluginInfo();
    receivesMidi = info.hasFlag(ReruPluginInfo::receivesMidi);
    refreshesVoices = info.hasFlag(ReruPluginInfo::refreshesVoices);
    if (info.hasFlag(ReruPluginInfo::wantsIdle) && owner != nullptr)
        owner->idle.connectScoped(*this, [this] { onIdle(); });
}

void ReruPlugin::stop()
{
    forgetScriptObject(*this);
    disconnectAll();
    setVoiceManager(nullptr);
    Vuvazi::InternalSynth::stop();
}

void ReruPlugin::onSuspend()
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->refreshActiveVoices();
}

void ReruPlugin::onResume()
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->notifyActiveVoices();
}

// The two refresh hooks return false in this class, so a transport start or stop touches no voice
// unless a derived module asks for it.
void ReruPlugin::onTransportStarted()
{
    if (needsVoiceRefresh1()) reprepareAllVoices();
}

void ReruPlugin::onTransportStopped()
{
    if (needsVoiceRefresh2()) reprepareAllVoices();
}

void ReruPlugin::setSampleRate(float rate)
{
    // Idle voices are included because a pooled voice may be started later without another rate
    // change to bring it up to date.
    forEachVoice([](ReruVoice* voice) { voice->reloadParameters(); });
}

void ReruPlugin::setBlockSize(std::int32_t samples)
{
    forEachVoice([samples](ReruVoice* voice) { voice->setVoiceBlockSize(samples); });
}

std::int32_t ReruPlugin::getControlPeriod()
{
    return project != nullptr ? project->getControlPeriod() : noProjectControlPeriod;
}

float ReruPlugin::getInverseControlPeriod()
{
    return project != nullptr ? project->getInverseControlPeriod() : 1.0f / noProjectControlPeriod;
}

std::string ReruPlugin::getPluginKey()
{
    return getPluginInfo().key;
}

std::string ReruPlugin::getPluginName()
{
    return getPluginInfo().displayName;
}

// The pool is larger than the polyphony by the project's scaling factor: a scaling of 2 with a
// maximum polyphony of 64 gives 128 voices.
std::int64_t ReruPlugin::getVoicePoolSize()
{
    if (project == nullptr) return defaultVoicePoolSize;
    return project->getVoiceManagerPolyphonyScaling() * project->getMaxPolyphony();
}

// Keeps the modulated copies as long as the parameter array, up to their fixed capacity of 128,
// and refills them from the stored values. A negative count becomes 0; cast directly to an
// unsigned size it would turn huge and be clamped to 128 instead.
void ReruPlugin::resizeParameterValues(std::int32_t count)
{
    Vuvazi::InternalSynth::resizeParameterValues(count);
    modulatedParameterValues.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    for (std::size_t i = 0; i < modulatedParameterValues.size(); ++i)
        modulatedParameterValues.set(i, getParameter(static_cast<std::int32_t>(i)));
    // Voices are rebuilt just when a manager exists already, so sizing the parameters during setup
    // does not build a pool early.
    if (voiceManager.load() != nullptr) recreateVoiceManager();
}

std::string ReruPlugin::getParameterName(std::int32_t index)
{
    switch (index)
    {
    case 0:
        return "Bypass";
    case 1:
        return "Tempo sync";
    case 2:
        return "Contextual";
    default:
        return {};
    }
}

// Bypass is stored inverted, so its default of 1 means the module runs; the other parameters
// default to 0.
float ReruPlugin::getParameterDefault(std::int32_t index)
{
    return index == 0 ? 1.0f : 0.0f;
}

std::int32_t ReruPlugin::getParameterKind(std::int32_t index)
{
    return index == 0 || index == 1 ? 1 : 0;
}

// Derived from the virtual kind, so a module that overrides getParameterKind gets matching
// automation kinds. For the base parameters, indices 0 and 1 have kind 1 and give 2, while index 2
// has kind 0 and gives 0.
std::int32_t ReruPlugin::getParameterAutomationKind(std::int32_t index)
{
    switch (getParameterKind(index))
    {
    case 0:
        return 0;
    case 1:
        return 2;
    default:
        return 1;
    }
}

std::string ReruPlugin::getParameterDisplay(std::int32_t index, float value)
{
    // The comparison is reversed for Bypass: a stored 0 means bypassed and reads "ON", a stored 1
    // means running and reads "OFF".
    if (index == 0) return value < 0.5f ? "ON" : "OFF";
    if (index == 1) return value > 0.5f ? "ON" : "OFF";
    return Vuvazi::InternalSynth::getParameterDisplay(index, value);
}

std::optional<float> ReruPlugin::readParameterText(std::int32_t index, const std::string& text)
{
    if (index == 0 || index == 1)
    {
        // "Bypass" shows "ON" while the module runs, below 0.5.
        const auto on = Vuvazi::readOnOff(text);
        if (!on) return std::nullopt;
        // Mirrors getParameterDisplay so that text and value round-trip: "ON" becomes 0 for
        // Bypass, which bypasses the module, and 1 for Tempo sync.
        return index == 0 ? 1.0f - *on : *on;
    }
    return Vuvazi::InternalSynth::readParameterText(index, text);
}

void ReruPlugin::setParameter(std::int32_t index, float value)
{
    Vuvazi::InternalSynth::setParameter(index, value);
    if (index >= 0) modulatedParameterValues.set(static_cast<std::size_t>(index), value);
    if (layerState != nullptr) layerState->markParameterSet();
}

// Snaps Bypass in place to one of its two values, so 0.5 is stored as 0 and 0.51 as 1. The flag is
// switched here as well, and setBypassed runs just when the state really flips.
void ReruPlugin::adjustParameterValue(std::int32_t index, float& value)
{
    if (index != 0) return;
    const bool bypass = value <= 0.5f;
    value = bypass ? 0.0f : 1.0f;
    if (bypass != bypassed.load()) setBypassed(bypass);
}

// Carries a new value to the sounding voices. The use taken at the top is held for the whole
// method, so the manager whose voices are counted is still there when the nested calls walk them.
void ReruPlugin::parameterChanged(std::int32_t index, float value)
{
    VoiceManagerUse use(*this);
    if (index == 1)
    {
        const bool on = value > 0.5f;
        if (on != tempoSyncOn)
        {
            tempoSyncOn = on;
            forEachActiveVoice([on](ReruVoice* voice) { voice->tempoSyncChanged(on); });
            tempoSyncChanged();
        }
    }
    if (use.manager == nullptr) return;
    const auto slot = static_cast<std::size_t>(index);
    // With no voice sounding there is no newest voice to take the value from, so the parameter's
    // own value is recorded as the modulated one.
    if (use.manager->getNumActiveVoices() == 0)
    {
        modulatedParameterValues.set(slot, value);
        return;
    }
    forEachActiveVoice(
        [&](ReruVoice* voice)
        {
            // A link owns this slot for this voice, and writing the plain parameter value would
            // override the modulation. Other voices without such a link still receive it.
            if (voice->isSlotModulated(index)) return;
            if (slot < voice->modulations.size() && voice->modulations[slot] == value) return;
            // The qualified call skips a voice's own override of setModulation; the voice hears of
            // the value through setParameter on the next line, once.
            voice->Vuvazi::ModulationTarget::setModulation(index, value);
            voice->setParameter(index, value);
            ReruPlugin* module = voice->getModule();
            VoiceManagerUse moduleUse(*module);
            if (moduleUse.manager == nullptr) return;
            // The module keeps one modulated value per parameter although voices can differ, so
            // the newest voice decides. An older voice that takes the change leaves the recorded
            // value as it is.
            Vuvazi::IVoice* newest = moduleUse.manager->getLastActiveVoice();
            if (newest == nullptr || newest == voice) module->modulatedParameterValues.set(slot, value);
        });
}

// Without a manager the outputs are left as they were; they are not cleared.
void ReruPlugin::processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->processReplacing(inputs, outputs, offset, frames);
}

void ReruPlugin::process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->renderPass(inputs, outputs, offset, frames);
}

// The order matters: voices stopped for bad output are prepared again first, then tempo and
// parameter changes reach them, and then they update from those settings. The relaxed look at the
// change words may miss a change made at that very moment; its bit stays set and the next tick
// finds it.
void ReruPlugin::controlTick()
{
    if (stoppedForNonFinite)
    {
        resetAfterNonFinite();
        stoppedForNonFinite = false;
    }
    if (tempoSyncOn && hasTempo())
    {
        const float tempo = getTempo();
        forEachActiveVoice([tempo](ReruVoice* voice) { voice->tempoChanged(tempo); });
    }
    // Most ticks change nothing: look before taking the change words.
    if (audioDirty[0].load(std::memory_order_relaxed) != 0 ||
        audioDirty[1].load(std::memory_order_relaxed) != 0)
        applyParameterChanges();
    if (!bypassed.load())
    {
        VoiceManagerUse use(*this);
        updateVoicesAtTick(use.manager);
    }
    // Runs even while bypassed, since otherwise a link that switched the module off could not
    // switch it on again. It comes after the voice update, so a flip made here decides about that
    // update from the next tick on.
    if (bypassModulation->links != nullptr) bypassModulation->updateModulations();
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->controlTick();
}

void ReruPlugin::updateVoicesAtTick(Vuvazi::IVoiceManager* manager)
{
    forEachActiveVoiceOf(manager, [](ReruVoice* voice) { voice->controlUpdate(); });
}

void ReruPlugin::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    voicesNoteOn(channel, note, velocity);
}

void ReruPlugin::noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    voicesNoteOff(channel, note, velocity);
}

void ReruPlugin::allNotesOff(std::int8_t channel)
{
    voicesAllNotesOff(channel);
}

void ReruPlugin::sustain(std::int8_t channel, bool down)
{
    voicesSustain(channel, down);
}

void ReruPlugin::pitchBend(std::int8_t channel, float value)
{
    voicesPitchBend(channel, value);
}

ReruPlugin* ReruPlugin::addEffect(const std::string& key, const std::string& name)
{
    return createChildModule(key, name);
}

void ReruPlugin::setBypassed(bool bypass)
{
    // Stored before the notification because bypassChanged reads the flag back instead of
    // receiving it.
    bypassed.store(bypass);
    bypassChanged();
}

void ReruPlugin::bypassChanged()
{
    const bool bypass = bypassed.load();
    forEachActiveVoice([bypass](ReruVoice* voice) { voice->bypassChanged(bypass); });
}

void ReruPlugin::recreateVoiceManager()
{
    Vuvazi::IVoiceManager* manager = createVoiceManager();
    bool allModuleVoices = true;
    // A pool mostly holds voices of one type: each type is looked at once.
    const std::type_info* checked = nullptr;
    if (manager != nullptr)
        for (std::int64_t i = 0; i < manager->getCapacity() && allModuleVoices; ++i)
            if (Vuvazi::IVoice* voice = manager->getPoolVoice(i))
            {
                const std::type_info& type = typeid(*voice);
                // In a pool of 128 voices of one type, the dynamic_cast below runs once and the
                // other 127 are settled by comparing type_info.
                if (checked != nullptr && type == *checked) continue;
                allModuleVoices = dynamic_cast<ReruVoice*>(voice) != nullptr;
                checked = &type;
            }
    // Cleared before the new manager is published, set after the old one is gone.
    voicesAreModuleVoices.store(false);
    // While the managers are being exchanged the flag is false, so readers use dynamic_cast, which
    // is right for voices of either pool. Setting it early could apply the plain cast to a voice
    // of another kind.
    setVoiceManager(manager);
    voicesAreModuleVoices.store(allModuleVoices);
}

void ReruPlugin::voicesNoteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    VoiceManagerUse use(*this);
    // The manager takes note, velocity and channel in that order, while this method takes the
    // channel first. The integer types convert silently, so swapped arguments would still compile.
    if (use.manager != nullptr) use.manager->noteOn(note, velocity, channel, nullptr);
}

void ReruPlugin::voicesNoteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->noteOff(note, velocity, channel);
}

void ReruPlugin::voicesAllNotesOff(std::int8_t channel)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->allNotesOff(channel);
}

void ReruPlugin::voicesPitchBend(std::int8_t channel, float value)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->pitchBend(channel, value);
}

void ReruPlugin::voicesSustain(std::int8_t channel, bool down)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->setSustain(channel, down);
}

void ReruPlugin::stopAllVoices(bool deferred)
{
    VoiceManagerUse use(*this);
    if (use.manager != nullptr) use.manager->stopAllVoices(deferred);
}

std::int32_t ReruPlugin::getNumActiveVoices()
{
    VoiceManagerUse use(*this);
    return use.manager != nullptr ? use.manager->getNumActiveVoices() : 0;
}

// A layer also determines the instrument, so a non-null layer goes on to setParentInstrument. A
// null layer clears the layer fields and keeps the current instrument.
void ReruPlugin::setParentLayer(ReruLayer* layer)
{
    parentLayer = layer;
    layerState = playStateOf(layer);
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->setParentLayer(layer);
    if (layerState != nullptr) setParentInstrument(layerState->getLayerModule().getOwnerInstrument());
}

void ReruPlugin::setParentInstrument(ReruInstrument* instrument)
{
    ownerInstrument = instrument;
    moduleOwner = moduleOwnerOf(instrument);
    linkHost = moduleOwner;
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->setParentInstrument(instrument);
    if (moduleOwner == nullptr) return;
    moduleOwner->registerPreRenderModule(this);
    const std::string& name = getInstanceName();
    // An instance name starting with "[$]" asks for a uid relative to its container, and at least
    // one character must follow the prefix. With a container uid of "osc1", the name "[$]_env"
    // gives "osc1_env".
    if (name.size() < 4 || name.compare(0, 3, "[$]") != 0) return;
    // The master module takes precedence over the layer, because a feedback child has both and
    // belongs to its master first.
    const ReruPlugin* base =
        masterPlugin != nullptr ? masterPlugin : layerState != nullptr ? &layerState->getLayerModule() : nullptr;
    if (base == nullptr) return;
    setUid(base->getUid() + name.substr(3));
}

// Level 0 is one voice per note, levels 1 and 2 are a single voice. Anything else is refused,
// including 255, the value a module holds before a level is set.
bool ReruPlugin::isProcessingLevelSupported(std::uint8_t level)
{
    if (level == 0) return getPluginInfo().hasFlag(ReruPluginInfo::supportsVoicePerNote);
    if (level == 1 || level == 2) return getPluginInfo().hasFlag(ReruPluginInfo::supportsSingleVoice);
    return false;
}

bool ReruPlugin::processesWhenBypassed()
{
    return getPluginInfo().hasFlag(ReruPluginInfo::processedWhenBypassed);
}

float ReruPlugin::getPolyCost()
{
    return processingLevel.load() != 0 ? getInstanceCost() : 0.0f;
}

float ReruPlugin::getInstanceCost()
{
    float cost = getPluginInfo().cost;
    if (customFeedbackPlugin != nullptr) cost += customFeedbackPlugin->getInstanceCost();
    return cost;
}

// At level 0 getPolyCost gives 0 and the instance cost is multiplied by the layer's polyphony: a
// cost of 2 with 8 voices totals 16. At a single-voice level the total is simply 2. The instance
// cost includes the feedback child.
float ReruPlugin::getTotalCost()
{
    float cost = getPolyCost();
    if (layerState != nullptr && processingLevel.load() == 0)
        cost += getInstanceCost() * static_cast<float>(layerState->getVoicing().polyphony);
    return cost;
}

bool ReruPlugin::canCreateChildModule()
{
    return getPluginInfo().hasFlag(ReruPluginInfo::canCreateChild);
}

// Asks the closest container first. A feedback child also has a layer and an instrument, so
// testing those earlier would place the copy beside its master instead of under it.
ReruPlugin* ReruPlugin::duplicate()
{
    if (masterPlugin != nullptr) return masterPlugin->duplicateChildModule(this);
    if (layerState != nullptr) return layerState->getLayerModule().duplicateChildModule(this);
    if (moduleOwner != nullptr) return moduleOwner->duplicateModule(this);
    return nullptr;
}

// Just records the level, here and in the child. The existing pool keeps its old size until
// rebuildVoices is called, as changeProcessingLevel does.
void ReruPlugin::setProcessingLevel(std::uint8_t level)
{
    processingLevel.store(level);
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->setProcessingLevel(level);
}

void ReruPlugin::rebuildVoices(bool notifyAfter, bool restartVoice)
{
    // A state read rebuilds every module's voices once all its modules are read, from the final
    // settings: a pool built before then would be thrown away unused. A rebuild that tells its
    // listeners is not held back.
    if (!notifyAfter && moduleOwner != nullptr && moduleOwner->defersVoiceBuilds())
    {
        voiceBuildPending = true;
        // A restart request is kept until the build happens: a deferred call with restartVoice
        // true followed by one with false still leaves the restart pending.
        voiceRestartPending = voiceRestartPending || restartVoice;
        return;
    }
    voiceBuildPending = false;
    voiceRestartPending = false;
    recreateVoiceManager();
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->rebuildVoices(notifyAfter, restartVoice);
    // A feedback child has a masterPlugin and is left out, as its voices are started as linked
    // voices of its master's. Its pool was rebuilt just above, before this module's voice starts.
    if (restartVoice && processingLevel.load() != 0 && masterPlugin == nullptr) startProcessingVoice();
    if (notifyAfter) voicesRebuilt();
}

std::uint8_t ReruPlugin::getDefaultProcessingLevel()
{
    return isProcessingLevelSupported(1) ? 1 : 0;
}

void ReruPlugin::setCollapsed(bool collapsed)
{
    isSealed = collapsed;
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->setCollapsed(collapsed);
}

// Returns null when the module takes no child or the factory does not produce one, and in both
// cases the current child stays. On success setCustomFeedbackPlugin starts the new effect and
// destroys the one it replaces.
ReruPlugin* ReruPlugin::createChildModule(const std::string& key, const std::string& name)
{
    if (!canCreateChildModule()) return nullptr;
    ReruEffect* effect = ::getEffectFactory().createPlugin(key, ownerInstrument, "");
    if (effect == nullptr) return nullptr;
    effect->setName(effect->getPluginName());
    setCustomFeedbackPlugin(effect);
    return effect;
}

// Starts the permanent voice of a single-voice module. It can be called repeatedly: at level 0, or
// with a voice already active, it does nothing.
void ReruPlugin::startProcessingVoice()
{
    if (processingLevel.load() == 0) return;
    VoiceManagerUse use(*this);
    if (use.manager == nullptr || use.manager->getNumActiveVoices() != 0) return;
    // Note 255 lies outside MIDI's range of 0 to 127, so an ordinary note-off does not name this
    // voice.
    Vuvazi::IVoice* voice = use.manager->noteOn(255, 127, 0, nullptr);
    if (auto* moduleVoice = dynamic_cast<ReruVoice*>(voice)) moduleVoice->startWithoutParent();
}

Vuvazi::ModulationTarget* ReruPlugin::getParameterModulationTarget(std::int32_t index)
{
    return index == 0 ? bypassModulation : nullptr;
}

void ReruPlugin::processBypassed(float** outputs, std::int32_t offset, std::int32_t frames)
{
    forEachActiveVoice([&](ReruVoice* voice) { voice->processBypassed(outputs, offset, frames); });
}

void ReruPlugin::refreshParameterCache(bool keepBypass)
{
    if (customFeedbackPlugin != nullptr) customFeedbackPlugin->refreshParameterCache(keepBypass);
    // This rebuild does not notify, so during a state read it may be put off by rebuildVoices. The
    // modulated copies below are refreshed either way.
    if (!keepBypass) rebuildVoices(false, true);
    for (std::size_t i = 0; i < modulatedParameterValues.size(); ++i)
        modulatedParameterValues.set(i, getParameter(static_cast<std::int32_t>(i)));
}

// Drops the pointer without destroying the child. A module that is not the current child is
// ignored, including one already replaced.
void ReruPlugin::customFeedbackPluginGone(ReruPlugin* module)
{
    if (module == nullptr || module != customFeedbackPlugin) return;
    customFeedbackPlugin = nullptr;
    if (moduleOwner != nullptr) moduleOwner->notifyInstrumentChanged(0);
}

bool ReruPlugin::isInClonedLayer()
{
    return layerState != nullptr && layerState->isClone();
}

void ReruPlugin::reprepareVoiceStates()
{
    forEachVoice([](ReruVoice* voice) { voice->reprepare(); });
}

void ReruPlugin::changeProcessingLevel(std::uint8_t level)
{
    if (!isProcessingLevelSupported(level) || level == processingLevel.load()) return;
    // The level goes in before the rebuild because the pool is sized from it: many voices at level
    // 0, one voice otherwise.
    setProcessingLevel(level);
    rebuildVoices(true, true);
    if (moduleOwner != nullptr) moduleOwner->notifyInstrumentChanged(0);
}

std::int64_t ReruPlugin::getMaxPolyphony() const
{
    return project != nullptr ? project->getMaxPolyphony() : 64;
}

std::int64_t ReruPlugin::getMaxLinuxPolyphony() const
{
    return project != nullptr ? project->getMaxLinuxPolyphony() : 16;
}

// Climbs to the topmost master, since rebuilding it also rebuilds the feedback children below it.
// Exceptions are swallowed so that the unblock at the end is reached; otherwise the instrument
// would stay blocked.
void ReruPlugin::restartVoices()
{
    ReruPlugin* top = this;
    while (top->masterPlugin != nullptr)
        top = top->masterPlugin;
    if (moduleOwner != nullptr) moduleOwner->blockProcessing();
    try
    {
        top->rebuildVoices(false, false);
        top->startProcessingVoice();
    }
    catch (...)
    {
    }
    if (moduleOwner != nullptr) moduleOwner->unblockProcessing();
}

// The new child gets its parents, level and voices before customFeedbackPlugin points to it, so a
// control tick does not meet a half-prepared module. The old child is destroyed last, after
// relinking has moved the voices off it. Passing null removes the child.
void ReruPlugin::setCustomFeedbackPlugin(ReruPlugin* module)
{
    if (module == customFeedbackPlugin) return;
    if (module != nullptr)
    {
        module->setParentLayer(parentLayer);
        module->setParentInstrument(ownerInstrument);
        module->masterPlugin = this;
        module->start();
        module->setProcessingLevel(processingLevel.load());
        module->rebuildVoices(true, true);
    }
    ReruPlugin* previous = customFeedbackPlugin;
    customFeedbackPlugin = module;
    relinkFeedbackVoices();
    if (previous != nullptr)
    {
        try
        {
            previous->destroy();
        }
        catch (...)
        {
        }
    }
}

void ReruPlugin::relinkFeedbackVoices()
{
    ReruPlugin* module = customFeedbackPlugin;
    VoiceManagerUse use(*this);
    if (use.manager == nullptr) return;
    const std::int32_t count = use.manager->getNumActiveVoices();
    for (std::int32_t i = 0; i < count; ++i)
    {
        auto* voice = dynamic_cast<ReruVoice*>(use.manager->getActiveVoice(i));
        if (voice == nullptr || voice->isFadingOut()) continue;
        if (voice->linkedVoice != nullptr)
        {
            Vuvazi::IVoice* linked = voice->linkedVoice;
            // The link is cleared before the voice is removed, so the parent voice does not refer
            // to a voice that is being taken down.
            voice->linkedVoice = nullptr;
            linked->remove();
        }
        if (module != nullptr)
        {
            // The linked voice copies the parent's note, velocity and channel, so a child added
            // while notes are held joins them at once.
            voice->linkedVoice = module->startLinkedVoice(voice->note, voice->velocity,
                                                          static_cast<std::int8_t>(voice->channel), voice);
            Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::linkedVoiceStarted);
        }
    }
}

bool ReruPlugin::setUid(const std::string& newUid)
{
    if (newUid == getUid()) return false;
    if (registry != nullptr && registry->lookup(newUid) != nullptr) return false;
    // Fired before the change, so listeners receive both uids while the module still answers to
    // the old one. A uid already in the registry is refused earlier, without an event.
    if (PluginEvents* events = getEvents()) events->moduleUidChanged.fire(getUid(), newUid);
    changeUid(newUid);
    return true;
}

float ReruPlugin::getModulatedParameter(std::int32_t index) const
{
    // Bypass is answered from the live flag because a link can flip it without writing the
    // modulated copy. Negative indices and those past the array give 0.
    if (index == 0) return bypassed.load() ? 0.0f : 1.0f;
    return index > 0 ? modulatedParameterValues.get(static_cast<std::size_t>(index)) : 0.0f;
}

void ReruPlugin::setModulatedParameterValue(std::int32_t index, float value)
{
    if (index >= 0) modulatedParameterValues.set(static_cast<std::size_t>(index), value);
}

void ReruPlugin::notifySettingsChanged()
{
    forEachVoice([](ReruVoice* voice) { voice->settingsChanged(); });
}

void ReruPlugin::reprepareAllVoices()
{
    forEachVoice([](ReruVoice* voice) { voice->prepare(); });
}

// One sample that is not finite in one channel costs the whole block in all channels. Two channels
// are tested in a single call; for other counts the loop ends at the first bad channel. An empty
// block counts as finite.
bool ReruPlugin::checkFiniteOutput(float* const* channels, std::int32_t numChannels, std::int32_t offset,
                                   std::int32_t frames)
{
    if (frames <= 0) return true;
    bool finite = true;
    if (numChannels == 2)
        finite = Vuvazi::OutputGuard::allFinite(channels[0] + offset, channels[1] + offset, frames);
    else
        for (std::int32_t c = 0; c < numChannels && finite; ++c)
            finite = Vuvazi::OutputGuard::allFinite(channels[c] + offset, frames);
    if (finite) return true;
    silenceAndStopForNonFinite(channels, numChannels, offset, frames);
    return false;
}

void ReruPlugin::silenceAndStopForNonFinite(float* const* channels, std::int32_t numChannels,
                                            std::int32_t offset, std::int32_t frames)
{
    // What came in may have been overwritten in place: the block is lost either way, and silence
    // is the one thing that cannot hurt the modules after this one.
    for (std::int32_t c = 0; c < numChannels; ++c)
        std::memset(channels[c] + offset, 0, sizeof(float) * static_cast<std::size_t>(frames));
    stopForNonFinite();
}

void ReruPlugin::stopForNonFinite()
{
    // Several bad blocks may arrive before the next control tick; the flag lets just the first one
    // report, and controlTick clears it after the reset.
    if (stoppedForNonFinite) return;
    stoppedForNonFinite = true;
    if (Vuvazi::IShellServices* shell = getShell())
        if (Vuvazi::NonFiniteReport* report = shell->getNonFiniteReport())
        {
            const char* key = getPluginInfo().key;
            report->noteModule(key, std::strlen(key));
        }
}

void ReruPlugin::resetAfterNonFinite()
{
    // Every state the module holds may carry the NaN: preparing the voices clears them all.
    reprepareAllVoices();
}
} // namespace Reru
