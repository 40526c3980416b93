/*
 * Joins the host's calls to the instrument, the project and the script context. Opening loads the
 * project, swaps in its parameter definition, runs the package scripts and then builds the
 * instrument. Host values sit in one store of normalised numbers; a write goes on to the modules
 * at once or, while the parameter gate is closed, is stored and parked until the gate is open
 * again. Changes are marked per parameter and told to scripts directly on the message thread,
 * otherwise from the call queue or the idle call. Teardown takes the engine first and the project
 * last.
 */
#include "plugin/EngineVst.h"

#include "content/FileSystem.h"
#include "content/ParametersDefinition.h"
#include "content/PathConfinement.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "framework/midi/MidiEvents.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/shell/VstInstancesTracker.h"
#include "framework/state/Configuration.h"
#include "framework/state/PluginDescription.h"
#include "framework/threads/Executionner.h"
#include "framework/threads/UiThread.h"
#include "platform/os/HostCall.h"
#include "plugin/EditorHooks.h"
#include "plugin/EngineInstrument.h"
#include "plugin/ModuleTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace Reru
{
// ---- what the parameter mapping reaches of the instrument

/** Module lookups of the host parameter mapping; without an instrument nothing is found. */
class EngineVst::Targets : public ParameterTargetResolver
{
public:
    explicit Targets(EngineVst& plugin) : owner(plugin) {}
    Vuvazi::InternalPlugin* findModule(const std::string& uid) override
    {
        // The registry is the message thread's: other threads write through the targets it
        // resolved after the last load.
        return owner.mayLookUpModules() ? findInstrumentModule(owner, uid) : nullptr;
    }
    Vuvazi::ModulationLinksModel* findModulationLinks(Vuvazi::InternalPlugin& module) override
    {
        return findInstrumentModulationLinks(module);
    }

private:
    EngineVst& owner;
};

/** The host-facing side of scheduled parameter links. */
class EngineVst::LinkActions : public ScheduledLinkActions
{
public:
    explicit LinkActions(EngineVst& plugin) : owner(plugin) {}
    // Feeds the script notification path only; the host is told separately through
    // reportValueToHost.
    void parameterRefreshed(int index, float value) override { owner.notifyParameterChange(index, value); }
    void reportValueToHost(int index, float value) override
    {
        owner.notifyHostParameterChange(index, false, value);
    }
    // Only raises a flag: the next onIdle makes the updateDisplay call, so several requests
    // between two idles cost one refresh.
    void requestHostDisplayRefresh() override { owner.displayRefreshPending = true; }
    void sendHostEditGesture(int index) override
    {
        // The qualified calls skip this class's own beginEdit and endEdit, so a gesture sent for a
        // linked parameter neither evaluates the script's beginEdit nor touches the definition's
        // edit state.
        owner.Vuvazi::VstPlugin::beginEdit(index);
        owner.Vuvazi::VstPlugin::endEdit(index);
    }

private:
    EngineVst& owner;
};

namespace
{
/** Holds host writes back (they are parked) while the message thread reads or rewires the
    targets with the registry complete; lookups in it are allowed meanwhile. */
class HeldHostWrites
{
public:
    HeldHostWrites(HostParameterGate& gate, bool& resolving) : gate(gate), resolving(resolving)
    {
        // The gate is closed before the flag goes up. With the flag set, mayLookUpModules lets the
        // message thread past the closed gate, while other threads are still refused by its thread
        // test.
        gate.close();
        resolving = true;
    }
    ~HeldHostWrites()
    {
        // Undone in reverse, so the exception for lookups has ended by the time host writes flow
        // again.
        resolving = false;
        gate.open();
    }
    HeldHostWrites(const HeldHostWrites&) = delete;
    HeldHostWrites& operator=(const HeldHostWrites&) = delete;

private:
    HostParameterGate& gate;
    bool& resolving;
};
} // namespace

ParameterTargetResolver& EngineVst::resolver()
{
    return *targets;
}

// ---- construction and teardown

EngineVst::EngineVst(audioMasterCallback audioMaster, Vuvazi::PluginDescription* pluginDescription,
                     Vuvazi::ParametersDescription* parametersDescription)
    : DukglueContextOwner(),
      EngineHubHolder(new PluginEvents(this)), Vuvazi::VstPlugin(audioMaster, hub, pluginDescription,
                                                                 parametersDescription, nullptr),
      HostProgressNotifier(*hub), targets(std::make_unique<Targets>(*this)),
      linkActions(std::make_unique<LinkActions>(*this))
{
    // The editor is there whatever the content's state: a host shows the same plug-in, and
    // without its content the editor says what is missing.
    if (const auto createEditor = getEditorHooks().createEditor) setEditor(createEditor(*this));
    // A description without a name means there is no content: no hub handler is connected and no
    // parked-write call is scheduled. open() stops on the same test, so such a plug-in never gets
    // an instrument from it.
    if (Vuvazi::VstPlugin::getPluginDescription()->getName().empty()) return;
    // Every module type is known before the first instrument or script asks for one.
    registerModuleTypes();

    picoevents::ScopedCallbacksHolder& holder = static_cast<Vuvazi::VstPlugin&>(*this);
    hub->quickSlotLoadRequested.connectScoped(holder, [this](const std::string& slot)
                                              { loadPreset(slot, nullptr, true); });
    hub->padLearned.connectScoped(holder, [this](const std::string& text)
                                  { callGlobalMethod("plugin", "whenPadLearned", text); });
    // Answers through the reference with whatever project is current when the event fires, so a
    // listener asking during a project load already gets the new one.
    hub->projectRequested.connectScoped(holder, [this](ReruProject*& out) { out = project; });
    hub->presetLoadRequested.connectScoped(holder, [this](ReruExpansion* package, const std::string& name)
                                           { loadPreset(name, package, false); });
    hub->randomizeRequested.connectScoped(holder, [this](const std::string& name, float amount)
                                          { randomizeParameters(name, amount); });
    hub->scriptEvaluationRequested.connectScoped(holder,
                                                 [this](std::string& text) { answerScriptEvaluation(text); });
    hub->presetChanged.connectScoped(holder, [this] { onPresetChanged(); });
    // Without a timer, parked writes are applied only by onPresetChanged and
    // bindHostParameterTargets.
    if (Vuvazi::MainTimer* timer = getMainTimer())
        parkedParametersCall =
            timer->scheduleCall(this, &EngineVst::applyParkedParametersCall, 0, "", nullptr);
}

EngineVst::~EngineVst()
{
    // Nothing may escape a destructor: a failing teardown step is dropped and the next one runs.
    try
    {
        // The engine goes first because it was built on the project, which is deleted only at the
        // end, and because destroyInstrument also makes the scripts forget it while their context
        // still exists.
        if (Vuvazi::InternalPlugin* engine = getEngine()) destroyInstrument(*this, *engine);
    }
    catch (...)
    {
    }
    // The hub lets go of the context before the next step destroys it, so it is not left with a
    // dangling pointer.
    hub->setScriptContext(nullptr);
    try
    {
        // The qualified name runs the base version directly, without any override.
        DukglueContextOwner::destroyContext();
    }
    catch (...)
    {
    }
    scriptFileSystems.clear();
    try
    {
        delete project;
    }
    catch (...)
    {
    }
    project = nullptr;
}

std::string EngineVst::getBaseFolder()
{
    return "/Library/Application Support/Fenwright/Plume Darur/";
}

ReruInstrument* EngineVst::getInstrument() const
{
    // Null both without an engine and when the engine is some other kind of module, so callers
    // need a single test.
    return dynamic_cast<ReruInstrument*>(getEngine());
}

ReruPlugin* EngineVst::findPluginByUid(const std::string& uid) const
{
    // Answers null for an unknown uid and also for a module that exists but is not a ReruPlugin.
    return dynamic_cast<ReruPlugin*>(findPlugin(uid));
}

Vuvazi::InternalPlugin* EngineVst::findPlugin(const std::string& uid) const
{
    ReruInstrument* instrument = getInstrument();
    return instrument != nullptr ? instrument->findModule(uid) : nullptr;
}

// ---- open and close

void EngineVst::open()
{
    // A second open does nothing, whether the first one is finished, failed or still running,
    // because createInstrument raises the flag as its first step.
    if (instrumentCreated || getEngine() != nullptr) return;
    if (Vuvazi::VstPlugin::getPluginDescription()->getName().empty()) return;
    createInstrument();
}

void EngineVst::createInstrument()
{
    // Set before anything that can throw, so a build that failed halfway is not started again by a
    // later open.
    instrumentCreated = true;
    const float startingRate = Vuvazi::VstPlugin::getStartingSampleRate();
    // A starting rate of 0 or less counts as unknown, and updateSampleRate supplies the rate
    // instead.
    const float rate = startingRate > 0.0f ? startingRate : updateSampleRate();
    const VstInt32 size = updateBlockSize();
    // The stored rate, and below it the block size, is put to 0 before its setter runs, so the
    // setter meets a value that differs from any positive one it is given.
    sampleRate = 0.0f;
    setSampleRate(rate);
    blockSize = 0;
    setBlockSize(size);

    // Must come before buildInstrument, which dereferences the project that openProject creates.
    openProject(getProjectPath());
    setPlainAlertTitle(Vuvazi::VstPlugin::getPluginDescription()->getName());

    Vuvazi::InternalPlugin* instrument = buildInstrument(*this, *project);
    if (instrument == nullptr) return;
    // Settings are read before the initial preset is asked for, so the preset load finds them in
    // place.
    readInstrumentSettings(*instrument);
    if (shouldLoadInitialPreset()) loadInitialPresetOf(*instrument);
}

void EngineVst::openProject(const std::string& path)
{
    // Kept alive until the last line: the context, the pointer and the definition are all moved
    // off the old project before it is deleted.
    ReruProject* previous = project;
    // The old scripts and their timers end first, so none of them runs while the project is being
    // exchanged.
    destroyContext();

    // The member is set before loading starts, so calls the project makes back into the plug-in
    // during the load see the new project.
    project = new ReruProject(this);
    project->setEvents(hub);
    project->loadProject(path);
    // From here on beginEdit also tells the script.
    projectLoaded = true;

    const Vuvazi::PluginDescription* description = Vuvazi::VstPlugin::getPluginDescription();
    setInputGain(description->getInputLevelScaling());
    setOutputGain(description->getOutputLevelScaling());

    // The definition of the previous project stays until its replacement is complete.
    auto fresh = std::make_unique<ParametersDefinition>();
    // Only the first expansion supplies the parameter layout; with no expansions the fresh
    // definition is used as constructed.
    if (!project->getExpansions().empty())
        fresh->loadFromContent(project->getExpansions().front()->getFileSystem());
    // After the swap the old definition sits in fresh and is destroyed when this method returns.
    std::swap(definition, fresh);

    // The context is made after the swap, so scripts that ask about parameters while they load
    // meet the new definition.
    registerScriptApi();

    for (const auto& package : project->getExpansions())
        if (FileSystem* fileSystem = package->getFileSystem())
            runAllScriptsInFolder(*fileSystem, "scripts/", 0);

    // These four tables are indexed alike and must keep the same size: notifyParameterChange
    // checks an index against one and writes to another. With 128 parameters, index 127 is
    // accepted and 128 refused. A negative count is taken as 0.
    const std::size_t count = static_cast<std::size_t>(std::max(definition->count(), 0));
    hostParameterValues.resize(count);
    parameterGate.resize(count);
    notificationValues.resize(count);
    notificationPending.assign(count);

    delete previous;
}

void EngineVst::close()
{
    // Scripts end before the instrument stops, so no timer calls into a stopped engine. The
    // instrument itself stays until the destructor.
    destroyContext();
    if (Vuvazi::InternalPlugin* engine = getEngine()) stopInstrument(*engine);
}

void EngineVst::onPresetChanged()
{
    // Mid-load the modules are being rebuilt: the values are read back once the load has bound
    // the targets again. Writers wait meanwhile, so that no value read back overtakes a newer write.
    if (definition && !parameterGate.isClosed())
    {
        {
            // The inner block ends the hold before the parked writes are applied; with the gate
            // still closed applyParkedParameters would return without doing anything.
            HeldHostWrites held(parameterGate, resolvingTargets);
            definition->refreshAllValues(*targets, hostParameterValues);
        }
        // Writes that came in during the refresh are newer than the values just read back, so they
        // go on top.
        applyParkedParameters();
    }
    displayRefreshPending = true;
    Vuvazi::InternalPlugin* engine = getEngine();
    if (engine == nullptr || getContext() == nullptr) return;
    try
    {
        // The script handler runs with the instrument's processing blocked. A missing handler or a
        // script error only makes the call answer false, which is ignored here.
        withInstrumentAccess(*engine, [this] { callGlobalMethod("plugin", "whenPresetChanged"); });
    }
    catch (...)
    {
    }
}

void EngineVst::loadPreset(const std::string& name, ReruExpansion* package, bool quickSlot)
{
    clearUndoHistory(*hub);
    Vuvazi::InternalPlugin* engine = getEngine();
    if (engine == nullptr) return;
    hub->presetLoadStarting.fire();
    stopHandingBackGivenChunks();
    // The earlier setting is remembered, not assumed to be true. A load started inside another
    // finds false, restores false and fires nothing, so the outer load announces the change once.
    const bool enabled = hub->presetChanged.enabled;
    hub->presetChanged.enabled = false;
    try
    {
        loadInstrumentPreset(*engine, name, package, quickSlot);
        // The module takes the bare file name: "Bass/Deep Sub.preset" becomes "Deep Sub".
        engine->setName(std::filesystem::path(name).stem().string());
    }
    catch (...)
    {
        // Restored on the failing path too, or no later preset change would be announced.
        hub->presetChanged.enabled = enabled;
        throw;
    }
    hub->presetChanged.enabled = enabled;
    if (enabled) hub->presetChanged.fire();
    updateDisplay();
}

// ---- audio and host parameters

void EngineVst::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    // An exception must not cross into the host's audio call; it is dropped and the block ends
    // where the failure happened.
    try
    {
        Vuvazi::VstPlugin::processReplacing(inputs, outputs, frames);
    }
    catch (...)
    {
    }
}

float EngineVst::getParameter(VstInt32 index)
{
    // Reads the store and not the module, so it needs no lookup. onPresetChanged and
    // refreshHostParameter bring the store back in step with the modules.
    return hostParameterValues.get(index);
}

void EngineVst::setParameter(VstInt32 index, float value)
{
    if (!hostParameterValues.contains(index)) return;
    // Host values are normalised: NaN is refused and keeps the value before it, anything else is
    // kept inside 0..1. What is stored is what the modules get, so a host reads back a valid value.
    if (std::isnan(value)) return;
    // A host value of 1.7 is kept as 1 and -0.2 as 0.
    value = std::clamp(value, 0.0f, 1.0f);
    Vuvazi::InternalPlugin* engine = getEngine();
    // Until the instrument has applied a state, and again once the plug-in is closed, the value is
    // only remembered for the host to read back; no module is reached from here.
    if (engine == nullptr || !hasInstrumentAppliedState(*engine) || isClosed())
    {
        hostParameterValues.set(index, value);
        return;
    }
    Vuvazi::VstPlugin::setParameter(index, value);
}

void EngineVst::setEngineParameter(VstInt32 index, float value)
{
    if (!definition || !hostParameterValues.contains(index)) return;
    // The message thread tests the gate directly, while other threads must enter and leave it
    // around their use of the targets. In both branches a held-back write is stored and parked
    // without a notification; applyParkedParameters sends that later.
    if (Vuvazi::isUiThread())
    {
        if (parameterGate.isClosed())
        {
            // Stored before it is parked: once parked, applying it may read the value back.
            hostParameterValues.set(index, value);
            parameterGate.park(index, value);
            return;
        }
        // This write is newer than any parked one of the parameter.
        parameterGate.discard(index);
        definition->applyParameter(*targets, hostParameterValues, index, value);
    }
    else
    {
        // A refusal means the targets may be changing, so this thread must not touch them. It does
        // not wait either: the value is stored, parked and left to the message thread.
        if (!parameterGate.enter())
        {
            hostParameterValues.set(index, value);
            parameterGate.park(index, value);
            return;
        }
        definition->applyParameter(*targets, hostParameterValues, index, value);
        // Pairs with the successful enter above; the targets must not be used past this point.
        parameterGate.leave();
    }
    notifyParameterChange(index, value);
}

bool EngineVst::mayLookUpModules() const
{
    // The thread is tested first, so the plain flag is read on the message thread only. With the
    // gate closed a lookup needs resolvingTargets, which is set while targets are deliberately
    // read or rebound.
    return Vuvazi::isUiThread() && (resolvingTargets || !parameterGate.isClosed());
}

void EngineVst::applyParkedParameters()
{
    // Returning early loses nothing: the parked values wait for the next timer call or the next
    // bind.
    if (!definition || parameterGate.isClosed() || !parameterGate.hasParked()) return;
    parameterGate.applyParked(
        [this](int index, float value)
        {
            definition->applyParameter(*targets, hostParameterValues, index, value);
            notifyParameterChange(index, value);
        });
}

bool EngineVst::applyParkedParametersCall(void*&)
{
    applyParkedParameters();
    return true;
}

bool EngineVst::canParameterBeAutomated(VstInt32 index)
{
    if (definition != nullptr) return definition->isAutomatable(index);
    // Without content the parameters declared from the last layout keep their flags, so that the
    // host's view of them does not change; their writes reach nothing.
    Vuvazi::ParametersDescription* declared = getParametersDescription();
    return getPluginDescription() != nullptr && getPluginDescription()->getName().empty() &&
           declared != nullptr && declared->isAutomatable(index);
}

void EngineVst::setParameterAutomated(VstInt32 index, float value)
{
    Vuvazi::VstPlugin::setParameterAutomated(index, value);
}

void EngineVst::refreshHostParameter(VstInt32 index)
{
    if (!definition) return;
    // Nothing is passed in as a value: the store's entry is renewed through the targets first, and
    // getParameter below then reads the result.
    definition->setValueAt(*targets, hostParameterValues, index);
    definition->markChanged(index);
    notifyParameterChange(index, getParameter(index));
}

VstInt32 EngineVst::getParameterNumSteps(VstInt32 index)
{
    return definition ? definition->getNumSteps(*targets, index) : -1;
}

void EngineVst::getParameterDisplay(VstInt32 index, char* text)
{
    // The -1 lies outside the 0..1 range of real values and asks for the text of the stored value.
    const std::string shown = getParameterDisplayText(index, -1.0f);
    constexpr std::size_t bytes = hostTextBufferBytes;
    // One byte is kept for the closing zero: a buffer of 8 bytes would take at most 7 bytes of
    // text.
    const std::size_t n = std::min(shown.size(), bytes - 1);
    std::memcpy(text, shown.data(), n);
    text[n] = 0;
}

std::string EngineVst::getParameterTextForValue(VstInt32 index, float value)
{
    return getParameterDisplayText(index, value);
}

std::string EngineVst::getParameterDisplayText(VstInt32 index, float value)
{
    if (getEngine() == nullptr || !definition) return {};
    return definition->getDisplayText(*targets, hostParameterValues, index, value);
}

std::optional<float> EngineVst::readParameterTextValue(VstInt32 index, const std::string& text)
{
    if (getEngine() == nullptr || !definition || index < 0 || index >= definition->count())
        return std::nullopt;
    const auto value = definition->readDisplayText(*targets, index, text);
    // Tested before the clamp, because NaN passes through std::clamp unchanged.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return std::clamp(*value, 0.0f, 1.0f);
}

bool EngineVst::string2parameter(VstInt32 index, const char* text)
{
    if (index < 0 || !definition || index >= definition->count()) return false;
    // A null text is the host asking whether this parameter accepts text at all; the answer is yes
    // and nothing changes.
    if (text == nullptr) return true;
    const auto value = readParameterTextValue(index, text);
    if (!value) return false;
    // Takes the automation path, so the host learns of the new value as well.
    setParameterAutomated(index, *value);
    return true;
}

bool EngineVst::beginEdit(VstInt32 index)
{
    if (index < 0 || !definition || index >= definition->count()) return true;
    // A gesture of the editor's controls has told the script already, through the listener.
    const bool told = std::exchange(scriptToldOfBeginEdit, -1) == index;
    if (projectLoaded && !told) evaluate("beginEdit(" + std::to_string(index) + ")");
    definition->beginEdit(*targets, index);
    return Vuvazi::VstPlugin::beginEdit(index);
}

bool EngineVst::endEdit(VstInt32 index)
{
    if (index < 0 || !definition || index >= definition->count()) return true;
    // Unlike the start of a gesture, its end is not passed to the script from here.
    definition->endEdit(*targets, index);
    return Vuvazi::VstPlugin::endEdit(index);
}

void EngineVst::notifyParameterChange(VstInt32 index, float value)
{
    if (!wantParametersNotifications || !notificationPending.contains(index)) return;
    // The value is written before the pending bit is looked at, so a delivery already on its way
    // can pick up the newer value.
    notificationValues.set(index, value);
    // Writes of 0.1, 0.2 and 0.3 ahead of one delivery give a single script call with 0.3, and the
    // counter rises by 2.
    if (notificationPending.test(index))
    {
        notificationsCoalesced.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    notificationPending.set(index);
    // On the message thread the delivery runs directly and takes along whatever other threads have
    // marked.
    if (Vuvazi::isUiThread())
    {
        runParameterNotifications();
        return;
    }
    // One queued delivery carries every pending parameter; a full ring leaves the bits for the next
    // write or the next idle, so the audio thread never waits.
    if (!notificationPosted.exchange(true, std::memory_order_acq_rel) &&
        !getUiCalls().push(&EngineVst::deliverParameterNotifications, this, nullptr))
        notificationPosted.store(false, std::memory_order_release);
}

void EngineVst::deliverParameterNotifications(void* plugin, void*)
{
    auto* self = static_cast<EngineVst*>(plugin);
    // Cleared before the scan, so a write that marks an index the scan has already passed can
    // queue another delivery instead of waiting for the idle call.
    self->notificationPosted.store(false, std::memory_order_release);
    self->runParameterNotifications();
}

void EngineVst::runParameterNotifications()
{
    for (std::size_t i = 0; i < notificationPending.size(); ++i)
    {
        const int index = static_cast<int>(i);
        // The bit is cleared before the value is read. A write landing in between sets it again,
        // so the worst case is a repeated call, never a lost last value.
        if (!notificationPending.testAndClear(index)) continue;
        // Index 3 at 0.5 gives "plugin.whenParameterChanged(3,0.500000)", as std::to_string writes
        // six decimals.
        std::string text = "plugin.whenParameterChanged(" + std::to_string(index) + "," +
                           std::to_string(notificationValues.get(index)) + ")";
        // With the event disabled the notification is dropped, since its bit is already cleared.
        // The result written back into text is not used.
        if (hub->scriptEvaluationRequested.enabled) hub->scriptEvaluationRequested.fire(text);
    }
}

VstInt32 EngineVst::processEvents(VstEvents* events)
{
    const VstInt32 answer = Vuvazi::VstPlugin::processEvents(events);
    if (events == nullptr) return answer;
    // A negative count from the host is treated as an empty list.
    const int count = std::max(events->numEvents, 0);
    VstEvent* const* slots = Vuvazi::vstEventSlots(events);
    int last = -1;
    for (int i = 0; i < count; ++i)
    {
        const VstEvent* event = slots[i];
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* data =
            reinterpret_cast<const std::uint8_t*>(reinterpret_cast<const VstMidiEvent*>(event)->midiData);
        // Keeps note-ons of any channel, such as 0x93 60 100, and leaves out those with velocity
        // 0, which MIDI defines as note-offs.
        if ((data[0] & 0xf0) != 0x90 || (data[2] & 0x7f) == 0) continue;
        const unsigned note = data[1] & 0x7fu;
        // The 128 notes fill two 64-bit words: note 100 is bit 36 of word 1. Setting the bit with
        // fetch_or keeps notes not yet taken.
        struckNotes[note / 64].fetch_or(std::uint64_t{1} << (note % 64), std::memory_order_relaxed);
        last = static_cast<int>(note);
    }
    // Written once per list with the last note in it, and left alone when the list held no strike.
    if (last >= 0) lastStruckNote.store(last, std::memory_order_relaxed);
    return answer;
}

EngineVst::NoteSet EngineVst::takeStruckNotes()
{
    // Each word is read and emptied in one atomic step, so a note struck meanwhile is in this
    // answer or the next, not lost between them.
    return {struckNotes[0].exchange(0, std::memory_order_relaxed),
            struckNotes[1].exchange(0, std::memory_order_relaxed)};
}

bool EngineVst::onIdle(void*& userData)
{
    if (definition)
    {
        // Without an editor the changed marks are left standing, ready for the first idle after
        // one exists.
        if (getEditor() != nullptr && definition->hasChangedParameters())
            definition->takeChangedParameters([this](int index)
                                              { hub->parameterChanged.fire(index, getParameter(index)); });
        // A trigger that has fired is put back to 0 through the automation path, so the host sees
        // it return as well.
        if (definition->hasFiredTriggers())
            definition->takeFiredTriggers([this](int index) { setParameterAutomated(index, 0.0f); });
    }
    // A queued delivery will do this work itself. Otherwise this picks up bits left behind when
    // the ring was full.
    if (!notificationPosted.load(std::memory_order_acquire)) runParameterNotifications();
    if (displayRefreshPending)
    {
        // Lowered before the call, so a request raised during updateDisplay survives for the next
        // idle.
        displayRefreshPending = false;
        updateDisplay();
    }
    return Vuvazi::VstPlugin::onIdle(userData);
}

void EngineVst::randomizeParameters(const std::string& role, float amount)
{
    // The shell reports no parameter properties, so no parameter qualifies for randomisation.
    static_cast<void>(role);
    static_cast<void>(amount);
}

// ---- state, editor and host queries

VstInt32 EngineVst::setStateFromText(const std::string& text)
{
    // A parked chunk is applied from the idle timer, but the host handed it over: what the load
    // raises waits for the message loop like any alert of a host call.
    const Platform::HostCallScope stateLoad;
    // Shared with openEditor, so a state load and the opening of the editor do not overlap.
    // std::mutex is not recursive: neither method may be reached from inside the other on the same
    // thread.
    std::lock_guard<std::mutex> lock(stateMutex);
    return Vuvazi::VstPlugin::setStateFromText(text);
}

VstInt32 EngineVst::loadDefaultState()
{
    if (Vuvazi::InternalPlugin* engine = getEngine()) loadInitialPresetOf(*engine);
    // Answers 1 even when there was no engine to load into.
    return 1;
}

std::string EngineVst::describeDamagedContent() const
{
    if (project == nullptr) return {};
    // Only the first damaged expansion is named; an empty answer means no damage was reported or
    // there is no project.
    for (const auto& expansion : project->getExpansions())
        if (expansion)
            if (const std::string damage = expansion->describeDamage(); !damage.empty())
                return damage + ". Install the content again and load the plug-in again.";
    return {};
}

bool EngineVst::openEditor(void* parent)
{
    // In such a host the queued events are dispatched before the editor opens. This comes ahead of
    // the lock because an event that sets a state would need the same mutex, and a failure does
    // not keep the editor shut.
    if (isVst2AaxHostDetected())
    {
        try
        {
            getGlobalEvents().dispatchNowAndRestart();
        }
        catch (...)
        {
        }
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    Vuvazi::InternalPlugin* engine = getEngine();
    // With no state applied so far, the initial preset is requested, so the editor does not open
    // on an instrument without one.
    if (engine != nullptr && !hasInstrumentAppliedState(*engine)) loadDefaultState();
    return Vuvazi::VstPlugin::openEditor(parent);
}

VstIntPtr EngineVst::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index == baseFolderQuery && value == baseFolderQueryValue)
    {
        const std::string folder = Vuvazi::VstPlugin::getResourcePath("");
        // The host's buffer is of a fixed size: a path that does not fit is not answered.
        if (ptr == nullptr || folder.size() + 1 > baseFolderBufferBytes) return 0;
        std::memcpy(ptr, folder.c_str(), folder.size() + 1);
        return baseFolderAnswer;
    }
    if (index == Vuvazi::HostDeviceCodes::parameterTextQuery)
    {
        // The index arrives as a pointer-sized integer, so its range is checked before it is
        // narrowed to 32 bits.
        if (ptr == nullptr || value < 0 || value > INT32_MAX || !std::isfinite(opt)) return 0;
        const std::string shown = getParameterTextForValue(static_cast<VstInt32>(value), opt);
        // A long text is shortened to fit, unlike the folder above, because a shortened path would
        // name a different place.
        const std::size_t n = std::min(shown.size(), hostTextBufferBytes - 1);
        std::memcpy(ptr, shown.data(), n);
        static_cast<char*>(ptr)[n] = 0;
        return baseFolderAnswer;
    }
    if (index == Vuvazi::HostDeviceCodes::parameterReadingQuery)
    {
        auto* reading = static_cast<Vuvazi::HostDeviceCodes::ParameterTextReading*>(ptr);
        if (reading == nullptr || reading->text == nullptr || value < 0 || value > INT32_MAX) return 0;
        const auto read = readParameterTextValue(static_cast<VstInt32>(value), reading->text);
        // On unreadable text the caller's value field stays as it was.
        if (!read) return 0;
        reading->value = *read;
        return baseFolderAnswer;
    }
    return Vuvazi::VstPlugin::vendorSpecific(index, value, ptr, opt);
}

// ---- what the project reaches of the plug-in

const Vuvazi::PluginDescription* EngineVst::getPluginDescription() const
{
    return Vuvazi::VstPlugin::getPluginDescription();
}

std::string EngineVst::getResourcePath(const std::string& name) const
{
    // The cast reaches the base version, which is not const here; an unqualified call would find
    // this method again and recurse without end.
    return const_cast<EngineVst*>(this)->Vuvazi::VstPlugin::getResourcePath(name);
}

bool EngineVst::getConfigurationText(const std::string& key, std::string& text) const
{
    const Vuvazi::Configuration* configuration = getConfiguration();
    if (configuration == nullptr) return false;
    const picojson::value& root = configuration->getValue();
    if (!root.is<picojson::object>()) return false;
    const auto& members = root.get<picojson::object>();
    const auto found = members.find(key);
    // A key that holds, say, the number 3 counts as missing. In every failing case text keeps its
    // content.
    if (found == members.end() || !found->second.is<std::string>()) return false;
    text = found->second.get<std::string>();
    return true;
}

Vuvazi::GlobalEventsQueue* EngineVst::getGlobalEventsQueue() const
{
    return &const_cast<EngineVst*>(this)->getGlobalEvents();
}

bool EngineVst::checkPanelVersions(const picojson::object& versions) const
{
    return checkModulePanelVersions(versions);
}

void EngineVst::requestPresetLoad(ReruExpansion* expansion, const std::string& presetPath)
{
    // Goes through the hub, whose handler from the constructor calls loadPreset with quickSlot
    // false.
    hub->presetLoadRequested.fire(expansion, presetPath);
}

void EngineVst::requestScriptEvaluation(std::string& text)
{
    hub->scriptEvaluationRequested.fire(text);
}

Vuvazi::Configuration* EngineVst::getConfigurationStore() const
{
    return getConfiguration();
}

int EngineVst::getNumHostParameters() const
{
    return static_cast<int>(hostParameterValues.size());
}

float EngineVst::getHostParameter(int index)
{
    return getParameter(index);
}

void EngineVst::setHostParameter(int index, float value)
{
    if (!hostParameterValues.contains(index) || std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    // A state read reaches the modules whether or not a state was applied before.
    hostParameterValues.set(index, value);
    // Calls the base directly because this class's setParameter would only store the value while
    // no state has been applied.
    Vuvazi::VstPlugin::setParameter(index, value);
}

float EngineVst::getHostParameterDefault(int index)
{
    return definition ? definition->getDefaultValue(*targets, index) : 0.0f;
}

void EngineVst::dropHostParameterTargets()
{
    // The flag makes repeated drops close the gate once, to match the single open in
    // bindHostParameterTargets: drop, drop, bind leaves it as it was before.
    if (!targetsDropped)
    {
        targetsDropped = true;
        // Closed before the caches are cleared, so no other thread starts a write through a target
        // that is being dropped.
        parameterGate.close();
    }
    if (definition) definition->clearCaches();
}

void EngineVst::bindHostParameterTargets()
{
    if (definition)
    {
        // The gate is still closed after a drop, so without this flag each module lookup during
        // the rebinding would answer null.
        resolvingTargets = true;
        try
        {
            definition->resetRuntimeState(*targets);
        }
        catch (...)
        {
        }
        // Reached after a failure too; otherwise lookups would stay allowed through a later closed
        // gate.
        resolvingTargets = false;
    }
    // Opens only what a drop closed, so a bind without a drop before it leaves the gate alone.
    if (targetsDropped)
    {
        targetsDropped = false;
        parameterGate.open();
    }
    // Comes after the gate is open, as it does nothing while closed, and puts the writes made
    // during the load over the loaded values.
    applyParkedParameters();
}

void EngineVst::forgetHostParameterModule(const Vuvazi::InternalPlugin* module)
{
    if (!definition) return;
    // Holds host writes back while the module is removed from the targets, so no other thread is
    // sent to a module about to go. Writes parked meanwhile wait for the timer call.
    HeldHostWrites held(parameterGate, resolvingTargets);
    definition->forgetModule(module);
}

void EngineVst::dropHostParameterNotifications()
{
    // Taking the marks with an empty handler discards them, so the next idle does not announce
    // those changes to the editor.
    if (definition) definition->takeChangedParameters([](int) {});
}
} // namespace Reru
