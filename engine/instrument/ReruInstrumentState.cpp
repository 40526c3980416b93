// The instrument state document (full, parameters and reference forms), its reader and writer,
// and the preset loads and saves built on them.
#include "engine/instrument/ReruInstrumentState.h"

#include "content/FileSystem.h"
#include "content/PathConfinement.h"
#include "content/ProjectHost.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/ScopedFlag.h"
#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/instrument/InstrumentStateCheck.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ModuleRegistration.h"
#include "framework/shell/ContentAlertScope.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/Configuration.h"
#include "framework/state/JsonText.h"
#include "framework/state/PluginDescription.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"
#include "platform/os/MessageBox.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Reru
{
namespace
{
// The reader compares a document's "path" with this text and refuses the document when they
// differ.
constexpr const char* instrumentTypeKey = "@ReruInstrument";
// Each list in "fxBuses" becomes a module created under this key. The reader compares the created
// module's key with it again before filling the module.
constexpr const char* effectBusTypeKey = "@FxBus";
/** The template version of a document that names none. */
constexpr const char* unversionedTemplate = "0";
// Used when a document has no integer "pitchBendSmoothSteps"; the stored inverse is then 1/64, or
// 0.015625.
constexpr std::int32_t defaultBendSteps = 64;
/** The most modulation links a state read makes the pool hold: a document announcing more
    must not exhaust memory. */
constexpr std::int64_t maxPooledLinks = std::int64_t{1} << 18;
/** The de-zippers' time base, as the audio path sets it up when it starts. */
constexpr float deZipperSeconds = 0.020000001f;
constexpr double twoPi = 6.283185307179586;

// Gives a pointer into the object, or null for an absent key. It says nothing about the type, so
// typed reads test is<T>() before get<T>().
const picojson::value* memberOf(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

picojson::value* memberOf(picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// A missing member and one of another type are treated alike: a "templateVersion" holding the
// number 3 gives the fallback, not "3".
std::string stringMember(const picojson::object& object, const char* key, const std::string& fallback = {})
{
    const picojson::value* member = memberOf(object, key);
    return member != nullptr && member->is<std::string>() ? member->get<std::string>() : fallback;
}

// A value held as a double, such as 12.0, counts as absent. The pointer refers into the object, so
// it must not outlive the document.
const std::int64_t* integerMember(const picojson::object& object, const char* key)
{
    const picojson::value* member = memberOf(object, key);
    return member != nullptr && member->is<std::int64_t>() ? &member->get<std::int64_t>() : nullptr;
}

// Stores a true 64-bit integer. A double here would be written as a number too, but integerMember
// would not find it.
picojson::value integer(std::int64_t x)
{
    return picojson::value(x);
}

/** The template version a full document was made with; shows the refusal when this product
    cannot read it. */
bool acceptsTemplateVersion(ReruInstrument& instrument, const picojson::object& document,
                            std::string& version)
{
    // The version is filled in even when it is refused. Only a true result lets the caller go on
    // to keep it.
    version = stringMember(document, "templateVersion", unversionedTemplate);
    if (instrument.isCompatibleTemplateVersion(version)) return true;
    Vuvazi::showContentAlert("template version", Platform::MessageBoxTitle::error,
                             "This preset is not compatible with this plugin version", 1);
    return false;
}

// Reaches the modules the rack holds at this moment, so it must run after the rack is filled. A
// module added later needs its own setParentInstrument call, as the effect buses get.
template <class Rack> void adoptRack(Rack& rack, ReruInstrument* instrument)
{
    rack.forEach([instrument](ReruPlugin* module) { module->setParentInstrument(instrument); });
}

// A missing or non-array member leaves the rack untouched. readFullState relies on having emptied
// the racks first: otherwise a document without "mods" would keep the previous preset's
// modulators.
template <class Rack>
void readRack(Rack& rack, picojson::object& document, const char* key, ReruInstrument* instrument)
{
    picojson::value* member = memberOf(document, key);
    if (member == nullptr || !member->is<picojson::array>()) return;
    rack.setState(*member);
    adoptRack(rack, instrument);
}

// Compares by identity with the expansions the project holds, not by name. A null project or
// content counts as not installed, which gives a loaded state the outside origin.
bool isInstalledContent(const ReruProject* project, const ReruExpansion* content)
{
    if (project == nullptr || content == nullptr) return false;
    for (const auto& expansion : project->getExpansions())
        if (expansion.get() == content) return true;
    return false;
}
} // namespace

// ---- Queues drained around a state change

void ReruInstrument::runPendingUiCalls()
{
    // Only the message thread takes calls out of its ring: on another thread they wait for it.
    if (Vuvazi::isUiThread() && threadCalls.uiCalls != nullptr) threadCalls.uiCalls->drain();
}

// Off the message thread this does nothing. The writer calls it before it builds the document and
// the reader before it changes the modules, so that waiting events are handled against the state
// they were raised for.
void ReruInstrument::flushGlobalEvents()
{
    if (Vuvazi::isUiThread() && threadCalls.globalEvents != nullptr)
        threadCalls.globalEvents->dispatchNowAndRestart();
}

// ---- Writer

void ReruInstrument::writeState(picojson::value& state)
{
    // Both queues are emptied first, so that changes still waiting in them reach the saved
    // document.
    runPendingUiCalls();
    flushGlobalEvents();
    if (events != nullptr) events->stateTransfer.fire(true);
    try
    {
        // The project picks the form; without a project the full form is written.
        writeStateMembers(state, project != nullptr && project->getSavePresetsAsParameters());
    }
    catch (...)
    {
        // Listeners told that a transfer began must also hear that it ended, so the closing event
        // is fired before the exception goes on.
        if (events != nullptr) events->stateTransfer.fire(false);
        throw;
    }
    if (events != nullptr) events->stateTransfer.fire(false);
}

// Fills the object in place. Both forms share the version members at the top; the parameters form
// then returns early with values and chosen settings, while the full form goes on to the racks,
// texts and tuning.
void ReruInstrument::writeStateMembers(picojson::value& state, bool parametersForm)
{
    if (!state.is<picojson::object>()) state = picojson::value(picojson::object());
    // Until a read has set stateLoaded there is nothing to save: a null state comes out as an
    // empty object. Reading that back is refused, since it has no "path".
    if (!stateLoaded.load()) return;

    Vuvazi::InternalPlugin::writeState(state);
    // Taken after the base writer has run, so that it refers to the object as the base left it.
    picojson::object& document = state.get<picojson::object>();
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    document["pluginVersion"] = integer(description != nullptr ? description->getVendorVersion() : 1);
    // The reader compares this number with the product's own to decide which format steps to
    // announce. Without a description both sides use 1, so no step is due.
    document["patchFormatVersion"] =
        integer(description != nullptr ? description->getPatchFormatVersion() : 1);
    document["sourceProject"] =
        picojson::value(description != nullptr ? description->getVstId() : std::string());

    // The texts are copied under the lock and turned into JSON after it is released, so the mutex
    // is not held while the racks write themselves.
    std::vector<std::string> tagList;
    std::string commentsText;
    std::string stashText;
    {
        std::lock_guard<std::mutex> lock(stateTextsMutex);
        document["templateVersion"] = picojson::value(templateVersion);
        tagList = tags;
        commentsText = comments;
        stashText = stash;
    }

    if (parametersForm)
    {
        ProjectHost* host = project != nullptr ? project->getHost() : nullptr;
        picojson::array values;
        // A negative count is held to 0. Cast to size_t for the reserve below, -1 would become an
        // enormous size.
        const int count = host != nullptr ? std::max(host->getNumHostParameters(), 0) : 0;
        values.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            values.push_back(Vuvazi::makeJsonFloat(host->getHostParameter(i)));
        // A value is known only by its position: index i belongs to host parameter i. Reordering
        // the host parameters therefore changes what saved documents mean.
        document["params"] = picojson::value(std::move(values));

        // Gives the reference below something to bind to when there is no description. Being null
        // and not an array, it ends the parameters form without "extraSettings".
        static const picojson::value none;
        const picojson::value& panels =
            description != nullptr ? description->getValue("saveSettingsForPanels") : none;
        if (!panels.is<picojson::array>()) return;
        picojson::array entries;
        for (const picojson::value& element : panels.get<picojson::array>())
        {
            if (!element.is<std::string>()) continue;
            auto* module = dynamic_cast<ReruPlugin*>(findModule(element.get<std::string>()));
            // A uid that finds no module, something other than a ReruPlugin, or a module without
            // settings is left out; the others are still written.
            if (module == nullptr || module->settings == nullptr) continue;
            picojson::value settings{picojson::object()};
            module->settings->writeToJson(settings);
            picojson::object entry;
            entry["uid"] = picojson::value(module->getUid());
            entry["settings"] = std::move(settings);
            entries.emplace_back(std::move(entry));
        }
        document["extraSettings"] = picojson::value(std::move(entries));
        // No racks, tags or tuning are written in this form. Reading it back sets values on
        // modules that must already exist.
        return;
    }

    // The bend values are written even while they are locked. The lock matters to the reader,
    // which then ignores them.
    document["pitchBendRangeUp"] = integer(bendUp.load());
    document["pitchBendRangeDown"] = integer(bendDown.load());
    document["pitchBendSmoothSteps"] = integer(bendSteps.load());
    document["stash"] = picojson::value(stashText);
    // Indexing creates the member as a null value inside the document, and the rack fills it
    // there.
    layers.getState(document["layers"]);
    effects.getState(document["fxs"]);
    modulators.getState(document["mods"]);
    midiPlayers.getState(document["midiPlayers"]);
    utilities.getState(document["utilities"]);
    // tagList is this call's own copy, so its strings can be moved out without touching the
    // instrument's tags.
    picojson::array tagValues;
    for (std::string& tag : tagList)
        tagValues.emplace_back(std::move(tag));
    document["tags"] = picojson::value(std::move(tagValues));
    if (!commentsText.empty()) document["comments"] = picojson::value(commentsText);
    picojson::value scale{picojson::object()};
    tuning.writeToJson(scale);
    document["tuningScale"] = std::move(scale);
}

// Writes a single "internalPresetPath" member when the instrument has a reference, and the whole
// state otherwise. The reference form has no "path" member, which is why readState must look for
// the reference before it checks the path.
void ReruInstrument::writeCompactState(picojson::value& state)
{
    const std::string reference = getInternalPresetPath();
    if (reference.empty())
    {
        writeState(state);
        return;
    }
    picojson::object document;
    document["internalPresetPath"] = picojson::value(reference);
    state = picojson::value(std::move(document));
}

// ---- Reader

bool ReruInstrument::setStateWithErrorHandler(const std::string& text, const ValueHandler& handler)
{
    const Vuvazi::ContentAlertScope load(loadAlerts);
    const std::string source = stateSource.empty() ? std::string("The saved state") : stateSource;
    // readState and reportParseError fill this reason during the base call below. Clearing it here
    // keeps the reason of an earlier load out of this one's message.
    stateRefusal.clear();
    std::string firstOutOfRange;
    // This first take throws away notes left from before, so that the take after the load counts
    // this state's values alone. The unapplied parts below are treated the same way.
    Vuvazi::takeOutOfRangeNotes(firstOutOfRange);
    std::string firstUnapplied;
    Vuvazi::takeUnappliedParts(firstUnapplied);
    bool result = false;
    // The size is checked before the text is handed on to be parsed. A text of exactly
    // maxTextBytes is accepted, and the shift by 20 turns bytes into whole megabytes for the
    // message.
    if (text.size() > InstrumentStateLimits::maxTextBytes)
        stateRefusal =
            "its text is over " + std::to_string(InstrumentStateLimits::maxTextBytes >> 20) + " MB";
    else
        result = Vuvazi::InternalPlugin::setStateWithErrorHandler(text, handler);
    // A failure without a recorded reason shows nothing here. An incompatible template version is
    // one such case: acceptsTemplateVersion has already shown its own alert.
    if (!result && !stateRefusal.empty())
    {
        // The reason is moved out as it is shown, so the same refusal cannot be reported twice.
        const std::string refusal = std::exchange(stateRefusal, std::string());
        Vuvazi::showContentAlert("state refused", Platform::MessageBoxTitle::error,
                                 source + " was not loaded: " + refusal, 1);
    }
    // A damaged content gives only part of what a state names (a kit it cannot read is left out
    // of the instrument, and so of its next save): such a state is kept as it was given. A
    // refused state leaves the one before in place, whole or not.
    if (const std::size_t unapplied = Vuvazi::takeUnappliedParts(firstUnapplied); result)
        lastStateWhole = unapplied == 0 && (project == nullptr || !project->hasDamagedContent());
    // Values outside their ranges were held to them while the state was read: the instrument
    // plays what it can, and says so once for the whole state.
    if (const std::size_t outOfRange = Vuvazi::takeOutOfRangeNotes(firstOutOfRange); result && outOfRange > 0)
    {
        // The condition above takes the notes even when the load failed, so a refused state leaves
        // none behind for the next one. With three notes the text reads "3 values lay", with one
        // "1 value lay".
        Vuvazi::showContentAlert(
            "values held to their ranges", Platform::MessageBoxTitle::warning,
            source + " was loaded, but " + std::to_string(outOfRange) +
                (outOfRange == 1 ? " value lay" : " values lay") +
                " outside what it may hold and was held to its range" +
                (firstOutOfRange.empty() ? std::string() : " (the first: \"" + firstOutOfRange + "\")"),
            1);
    }
    return result;
}

// Records the reason for setStateWithErrorHandler, which shows it together with the name of the
// source when the load fails.
void ReruInstrument::reportParseError(const std::string& error)
{
    Vuvazi::InternalPlugin::reportParseError(error);
    stateRefusal = "it is not valid JSON (" + error + ")";
}

// The same limit as for plain text, so a compressed state cannot grow beyond what an uncompressed
// one may hold.
size_t ReruInstrument::maxInflatedStateSize() const
{
    return InstrumentStateLimits::maxTextBytes;
}

// Sorts a document into one of three forms: a reference loads the named preset, an array in
// "params" sets values on the present modules, and everything else is read as a full state that
// rebuilds them. The reference is looked for first and wins over other members. A refusal made
// here leaves the current instrument as it was.
bool ReruInstrument::readState(picojson::value& state)
{
    if (!state.is<picojson::object>())
    {
        stateRefusal = "it is not a JSON object";
        return false;
    }
    picojson::object& document = state.get<picojson::object>();

    if (const picojson::value* reference = memberOf(document, "internalPresetPath");
        reference != nullptr && reference->is<std::string>())
    {
        // A preset that names a preset (itself, or one that names it back) would recurse for ever.
        if (readingReference) return false;
        // Holds for the whole nested load. One reference may therefore lead to a full or
        // parameters document, but not to a second reference.
        ScopedFlag inReference(readingReference, true);
        return loadInternalPreset(reference->get<std::string>());
    }

    // Everything that refuses a document is decided before anything changes.
    if (stringMember(document, "path") != instrumentTypeKey)
    {
        stateRefusal =
            "it is not an instrument state (its \"path\" is not \"" + std::string(instrumentTypeKey) + "\")";
        return false;
    }
    const picojson::value* params = memberOf(document, "params");
    // The presence of the array alone decides the form, even if racks are there too. A parameters
    // document skips both the structure check and the template version check below.
    const bool parametersForm = params != nullptr && params->is<picojson::array>();
    if (!parametersForm && !checkFullInstrumentState(state, stateRefusal)) return false;
    std::string version;
    if (!parametersForm && !acceptsTemplateVersion(*this, document, version)) return false;

    ScopedFlag editsInPlace(inPlaceListEdits, true);
    // Keeps the earlier value rather than clearing the flag at the end: a read nested in another
    // finds true and puts true back, so the outer read still counts as restoring.
    struct RestoringScope
    {
        std::atomic<bool>& flag;
        bool previous;
        explicit RestoringScope(std::atomic<bool>& flag) : flag(flag), previous(flag.exchange(true)) {}
        ~RestoringScope() { flag.store(previous); }
    } restoring(restoringState);
    presetChangeCount.fetch_add(1);
    flushGlobalEvents();
    {
        std::lock_guard<std::mutex> lock(stateTextsMutex);
        // Every accepted full or parameters document clears the reference. loadInternalPreset sets
        // it again after its load has succeeded, so writeCompactState does not name a preset that
        // has since been replaced.
        internalPresetPath.clear();
    }
    if (parametersForm)
    {
        readParametersStateBlocked(state);
        return true;
    }
    return readFullStateBlocked(state);
}

// Wraps readFullState in what must be undone however it ends: detached host parameters, blocked
// processing and the opening events. The closing work is in finish, which runs both after a normal
// return and before an exception is passed on.
bool ReruInstrument::readFullStateBlocked(picojson::value& document)
{
    // The old modules go before the new ones are built: keep what they share (samples) alive
    // meanwhile so what the new state plays again is not loaded again.
    const auto keptResources = keepModuleResources();
    // Host parameters refer to modules that are about to go, so they let go of them first; finish
    // binds them to the new ones.
    if (project != nullptr && project->getHost() != nullptr) project->getHost()->dropHostParameterTargets();
    if (events != nullptr)
    {
        events->stateTransfer.fire(true);
        events->presetChanged.fire();
    }
    // Tells finish whether there is a block to lift. If draining the calls or clearing the modules
    // throws, processing has not been blocked yet and must not be unblocked.
    bool blocked = false;
    const auto finish = [this, &blocked]
    {
        // The host parameters find their modules again however the read ended: a read refused
        // half-way must not leave host automation waiting for ever.
        if (project != nullptr && project->getHost() != nullptr)
            project->getHost()->bindHostParameterTargets();
        // Processing resumes after the host parameters are bound, so audio does not start again
        // while they still lack targets.
        if (blocked) unblockProcessing();
        blocked = false;
        notifyInstrumentChanged(0);
        if (events != nullptr)
        {
            events->presetChanged.fire();
            events->stateTransfer.fire(false);
        }
    };
    bool result = false;
    try
    {
        // Waiting calls run while the old modules still exist, before the next line clears them.
        runPendingUiCalls();
        clearAllModules(true);
        blockProcessing();
        blocked = true;
        // The counts belong to notes of the modules just cleared; no note-off for those should be
        // expected any more.
        heldNotes = 0;
        noteOnCount = 0;
        result = readFullState(document, events);
    }
    catch (...)
    {
        finish();
        throw;
    }
    finish();
    return result;
}

// Rebuilds the instrument from a checked document, and the order matters. The racks are emptied
// and refilled, then the link pool is sized from what they announced, then the caches are
// refreshed and the voices built. Bend, tuning and format steps follow, and the gains come last,
// when the values they depend on are final. The caller must have blocked processing.
bool ReruInstrument::readFullState(picojson::value& value, PluginEvents* hub)
{
    if (!value.is<picojson::object>()) return false;
    picojson::object& document = value.get<picojson::object>();
    std::string version;
    if (!acceptsTemplateVersion(*this, document, version)) return false;
    {
        std::lock_guard<std::mutex> lock(stateTextsMutex);
        templateVersion = version;
    }

    // The read announces one instrumentChanged at its end, not one per module, and the racks
    // skip their control ticks while they are rebuilt; both come back however the read ends.
    struct ReadScope
    {
        ReruInstrument& instrument;
        PluginEvents* hub;
        // Remembers the earlier setting, so a read made while the event was already off does not
        // turn it on. Without a hub the value is not used.
        bool changeEventWasEnabled;

        ReadScope(ReruInstrument& instrument, PluginEvents* hub)
            : instrument(instrument), hub(hub),
              changeEventWasEnabled(hub == nullptr || hub->instrumentChanged.enabled)
        {
            if (hub != nullptr) hub->instrumentChanged.enabled = false;
            setSkipControlTick(true);
        }
        ~ReadScope()
        {
            // Usually a repeat, as the read turns the ticks on itself near its end. It matters
            // when an exception skips that step.
            setSkipControlTick(false);
            if (hub != nullptr) hub->instrumentChanged.enabled = changeEventWasEnabled;
        }
        void setSkipControlTick(bool skip)
        {
            instrument.layers.skipControlTick = skip;
            instrument.effects.skipControlTick = skip;
            instrument.modulators.skipControlTick = skip;
            instrument.midiPlayers.skipControlTick = skip;
            instrument.utilities.skipControlTick = skip;
        }
    } readScope(*this, hub);

    // Every module read here has its voices rebuilt by the refresh at the end of the read, from
    // its final settings: the pools its reading would build on the way are never played and are
    // not built. Whatever the refresh leaves pending is built after it, and if the read throws.
    struct DeferredVoiceBuilds
    {
        ReruInstrument& instrument;
        explicit DeferredVoiceBuilds(ReruInstrument& instrument) : instrument(instrument)
        {
            instrument.voiceBuildsDeferred = true;
        }
        // The normal path calls this itself before the refresh, and the destructor then finds
        // nothing to do. Deferral is still on in the destructor when the read was left early.
        void end() { instrument.voiceBuildsDeferred = false; }
        ~DeferredVoiceBuilds()
        {
            if (!instrument.voiceBuildsDeferred) return;
            end();
            // The destructor may run while another exception is unwinding, where a second one
            // escaping would end the process. So a failed build is swallowed and the first
            // exception goes on.
            try
            {
                instrument.buildDeferredVoices();
            }
            catch (...)
            {
            }
        }
    } deferredVoiceBuilds(*this);

    noLayerProcessed = false;
    soloLayer.store(nullptr);
    // The pointer is cleared first, so new readers find null. Waiting then lets readers that took
    // the old layer finish before the racks below remove it.
    Vuvazi::waitForNoReaders(soloLayerReaders);
    soloCount.store(0);
    // Starts from zero so that the pool is sized from this document's links and not from those of
    // an earlier read.
    announcedLinkCount = 0;

    // readRack skips absent members, so the racks must be empty before it runs, or modules of the
    // old state would mix with the new ones.
    layers.removeAllPlugins();
    effects.removeAllPlugins();
    modulators.removeAllPlugins();
    midiPlayers.removeAllPlugins();
    utilities.removeAllPlugins();

    // Clearing drops the instrument's own entry along with those of the modules, so its uid is set
    // again afterwards.
    pluginsRegistry.clear();
    changeUid("Instrument");

    {
        std::lock_guard<std::mutex> lock(stateTextsMutex);
        // An absent text becomes empty instead of keeping the previous preset's.
        stash = stringMember(document, "stash");
        sourcePresetProject = stringMember(document, "sourceProject");
    }

    readRack(modulators, document, "mods", this);
    readRack(midiPlayers, document, "midiPlayers", this);
    readRack(utilities, document, "utilities", this);
    if (picojson::value* fxs = memberOf(document, "fxs"))
    {
        effects.setState(*fxs);
        adoptRack(effects, this);
    }
    // Here each element is the effect list of one bus, while the writer puts out only the "fxs"
    // rack. A state is built around each list and read by a new bus module: two lists ask for the
    // uids "Bus1" and "Bus2".
    if (picojson::value* buses = memberOf(document, "fxBuses");
        buses != nullptr && buses->is<picojson::array>())
    {
        picojson::array& list = buses->get<picojson::array>();
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const std::string uid = "Bus" + std::to_string(i + 1);
            ReruEffect* bus = effects.addPluginToFront(effectBusTypeKey, uid);
            // The rack may return nothing or a module of another key; that list is then skipped
            // and the following ones are still read.
            if (bus == nullptr || bus->getPluginKey() != effectBusTypeKey) continue;
            bus->setParentInstrument(this);
            picojson::object busState;
            // The uid is asked of the bus instead of reusing the requested one, so the state
            // matches the name the module really has.
            busState["uid"] = picojson::value(bus->getUid());
            busState["fxs"] = list[i];
            busState["mods"] = picojson::value(picojson::array());
            busState["instanceName"] = picojson::value(bus->getUid());
            picojson::value busValue(std::move(busState));
            bus->readState(busValue);
        }
    }
    readRack(layers, document, "layers", this);

    // The base's result becomes the result of the whole read, but the steps below run either way,
    // so even a false result leaves voices, bend and gains set up.
    const bool result = Vuvazi::InternalPlugin::readState(value);

    const std::int64_t polyphony = project != nullptr ? project->getMaxPolyphony() : 64;
    // Both factors are clamped before they are multiplied, so the product fits in 64 bits. With a
    // polyphony of 64, a link needs 68 entries: 100 announced links ask for 6800, while 5000 would
    // ask for 340000 and are held to 262144.
    const std::int64_t perLink = std::clamp<std::int64_t>(polyphony, 0, maxPooledLinks) + 4;
    const std::int64_t announced = std::clamp<std::int64_t>(announcedLinkCount, 0, maxPooledLinks);
    const std::int64_t needed = std::min(perLink * announced, maxPooledLinks);
    // The pool grows by the difference and does not shrink: with 4096 entries present and 6800
    // needed, 2704 are added.
    if (needed > linkPool.getTotal()) linkPool.grow(needed - linkPool.getTotal());
    announcedLinkCount = 0;

    // Deferral has to end before the refresh, so that the refresh can build voices from the final
    // settings. The call after it builds those still marked pending.
    deferredVoiceBuilds.end();
    refreshAllModules();
    buildDeferredVoices();

    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    // A locked bend keeps the user's values across presets; the document's are then ignored.
    if (!bendLocked.load())
    {
        // Looks for the member of one direction, then the shared "pitchBendRange", then the
        // fallback. With "pitchBendRangeUp" 7 and "pitchBendRange" 2, the range is 7 up and 2
        // down; with neither member and no description it is 12 both ways.
        const auto range = [&](const char* key, int fallback)
        {
            if (const std::int64_t* stored = integerMember(document, key))
                return static_cast<std::int32_t>(*stored);
            if (const std::int64_t* both = integerMember(document, "pitchBendRange"))
                return static_cast<std::int32_t>(*both);
            return fallback;
        };
        bendUp.store(
            range("pitchBendRangeUp", description != nullptr ? description->getPitchBendRangeUp() : 12));
        bendDown.store(
            range("pitchBendRangeDown", description != nullptr ? description->getPitchBendRangeDown() : 12));
        const std::int64_t* stepsMember = integerMember(document, "pitchBendSmoothSteps");
        const std::int32_t steps =
            stepsMember != nullptr ? static_cast<std::int32_t>(*stepsMember) : defaultBendSteps;
        bendSteps.store(steps);
        // Zero steps give an inverse of 0 instead of a division by zero.
        inverseBendSteps.store(steps != 0 ? 1.0f / static_cast<float>(steps) : 0.0f);
        storeSetting("bendUp", bendUp.load());
        storeSetting("bendDown", bendDown.load());
        storeSetting("bendSteps", steps);
    }
    // Runs even when the bend is locked, because the layers are new and still have to receive the
    // values that were kept.
    pushBendSettingsToLayers();

    // Without a stored scale the tuning returns to equal temperament, so the previous preset's
    // scale does not linger. A locked tuning is left alone.
    if (!tuningLocked.load())
    {
        picojson::value* scale = memberOf(document, "tuningScale");
        if (scale != nullptr && scale->is<picojson::object>())
            tuning.readFromJson(*scale);
        else
            tuning.setEqualTemperament();
    }

    // Older documents are brought up to the product's format one step at a time; the steps start
    // at version 1 whatever a document claims, so a forged version cannot make the loop endless.
    const std::int64_t current = description != nullptr ? description->getPatchFormatVersion() : 1;
    const std::int64_t* storedVersion = integerMember(document, "patchFormatVersion");
    // With a current version of 5, a stored 3 announces steps 4 and 5, and a missing version
    // counts as 1 and announces 2 to 5. A stored 9 is held to 5 and announces nothing; a negative
    // one is held to 0 and starts at 1.
    const std::int64_t stored = std::clamp<std::int64_t>(storedVersion != nullptr ? *storedVersion : 1, 0,
                                                         std::max<std::int64_t>(current, 0));
    if (hub != nullptr)
        for (std::int64_t v = stored + 1; v <= current; ++v)
            hub->formatVersionStep.fire(static_cast<int>(v));

    {
        // The list is built before the lock is taken and then moved in. Elements that are not
        // strings are skipped, and a missing list clears the old tags.
        std::vector<std::string> readTags;
        if (const picojson::value* list = memberOf(document, "tags");
            list != nullptr && list->is<picojson::array>())
            for (const picojson::value& tag : list->get<picojson::array>())
                if (tag.is<std::string>()) readTags.push_back(tag.get<std::string>());
        std::lock_guard<std::mutex> lock(stateTextsMutex);
        tags = std::move(readTags);
        comments = stringMember(document, "comments");
    }

    // Turned on here and not left to the end of the scope, so the tuning listeners and the
    // parameter pass below find the racks ticking again. The instrumentChanged event stays off
    // until the scope ends.
    readScope.setSkipControlTick(false);
    if (!tuningLocked.load() && hub != nullptr) hub->tuningChanged.fire(this);

    // The gains follow every value now, read or kept: a document without the instrument's values
    // must sound as one that writes the same values.
    for (std::int32_t i = 0; i < getNumParameters(); ++i)
        setParameter(i, getParameter(i));
    // Comes after the parameter pass, so that the output jumps to gains computed from the final
    // values.
    resetOutputDeZippers();
    // From here on writeStateMembers puts out a real document.
    stateLoaded.store(true);
    forceControlTick = true;
    return result;
}

// Unlike the full read, this keeps the modules in place, so host parameters stay bound and it is
// enough to block processing. An exception lifts the block before it goes on.
void ReruInstrument::readParametersStateBlocked(picojson::value& document)
{
    blockProcessing();
    try
    {
        if (events != nullptr) events->presetChanged.fire();
        readParametersState(document);
        if (events != nullptr) events->presetChanged.fire();
    }
    catch (...)
    {
        unblockProcessing();
        throw;
    }
    unblockProcessing();
}

// Sets values by position on the modules that exist, after loading the initial preset if the
// project asks for that. The settings of single modules follow the host parameters, so where both
// touch the same value the stored setting stands.
void ReruInstrument::readParametersState(picojson::value& value)
{
    runPendingUiCalls();
    heldNotes = 0;
    noteOnCount = 0;
    // A template whose initial preset is itself a parameters document must not reload for ever.
    if (project != nullptr && project->getReloadInitialTemplateWhenReceivingPreset() &&
        !loadingInitialTemplate)
        loadInitialPreset();

    // Stands in for a missing or mistyped "params", so that the loop below sees a size of 0 and
    // puts each host parameter at its default.
    static const picojson::array noValues;
    const picojson::object* document =
        value.is<picojson::object>() ? &value.get<picojson::object>() : nullptr;
    const picojson::value* params = document != nullptr ? memberOf(*document, "params") : nullptr;
    const picojson::array& values =
        params != nullptr && params->is<picojson::array>() ? params->get<picojson::array>() : noValues;
    ProjectHost* host = project != nullptr ? project->getHost() : nullptr;
    const int count = host != nullptr ? std::max(host->getNumHostParameters(), 0) : 0;
    for (int i = 0; i < count; ++i)
    {
        // A document saved with fewer parameters still gives a defined result: with 10 stored
        // values and 12 parameters, indexes 10 and 11 go to their defaults. Surplus values are
        // ignored.
        if (static_cast<std::size_t>(i) >= values.size())
        {
            host->setHostParameter(i, host->getHostParameterDefault(i));
            continue;
        }
        // The writer only writes numbers; anything else leaves the parameter as it is.
        double number = 0.0;
        if (Vuvazi::readJsonNumber(values[static_cast<std::size_t>(i)], number))
            host->setHostParameter(i, static_cast<float>(number));
    }

    if (const picojson::value* extra = document != nullptr ? memberOf(*document, "extraSettings") : nullptr;
        extra != nullptr && extra->is<picojson::array>())
    {
        for (const picojson::value& element : extra->get<picojson::array>())
        {
            if (!element.is<picojson::object>()) continue;
            const picojson::object& entry = element.get<picojson::object>();
            const picojson::value* uid = memberOf(entry, "uid");
            if (uid == nullptr || !uid->is<std::string>()) continue;
            auto* module = dynamic_cast<ReruPlugin*>(findModule(uid->get<std::string>()));
            if (module == nullptr || module->settings == nullptr) continue;
            const picojson::value* stored = memberOf(entry, "settings");
            // Read from a copy, so the document stays as it was given. An entry without "settings"
            // passes a null value.
            picojson::value settings = stored != nullptr ? *stored : picojson::value();
            module->settings->readStored(settings);
        }
    }

    resetOutputDeZippers();
    stateLoaded.store(true);
    forceControlTick = true;
    // Comes after the writes above, so that notifications they raised are not sent back for values
    // that were just loaded.
    if (host != nullptr) host->dropHostParameterNotifications();

    // The modules are gathered first so that preparing voices does not run inside an iteration
    // over the registry. The instrument is in that registry too and is left out.
    std::vector<ReruPlugin*> modules;
    for (auto& [uid, module] : pluginsRegistry.names)
        if (module != this)
            if (auto* engineModule = dynamic_cast<ReruPlugin*>(module)) modules.push_back(engineModule);
    for (ReruPlugin* module : modules)
        module->reprepareAllVoices();

    // Runs one tick at once, while processing is still blocked, so the loaded values do not have
    // to wait for the first audio block.
    controlTick();
}

void ReruInstrument::resetOutputDeZippers()
{
    // The loaded level and pan take effect now (processing is blocked), so the output starts at
    // them instead of gliding from the previous preset's.
    applyParameterChanges();
    const float rate = getSampleRate();
    // One-pole smoothing coefficient for the time base above. At 48000 Hz the time covers about
    // 960 samples, and exp(-2 pi / 960) is about 0.9935.
    const float c = static_cast<float>(std::exp(-twoPi / static_cast<double>(rate * deZipperSeconds)));
    audioPath.leftGain.target = levelGain * panLeftGain;
    audioPath.rightGain.target = levelGain * panRightGain;
    // Setting current to target and marking it reached leaves no glide to perform; the coefficient
    // is ready for the next change.
    for (DeZipper* z : {&audioPath.leftGain, &audioPath.rightGain})
    {
        z->coefficient = c;
        z->current = z->target;
        z->reached = true;
    }
    // Only the effect form has its wet gain reset here. It jumps to the target it already has, as
    // no new target is computed in this method.
    if (!isSynth)
    {
        audioPath.wet.coefficient = c;
        audioPath.wet.current = audioPath.wet.target;
        audioPath.wet.reached = true;
    }
}

// Without a description or a list, any version is accepted. A list is matched by exact text, so an
// empty one refuses everything, and a document without a version passes only if "0" is listed.
bool ReruInstrument::isCompatibleTemplateVersion(const std::string& version)
{
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    if (description == nullptr) return true;
    const picojson::value& list = description->getValue("compatibleTemplateVersions");
    if (!list.is<picojson::array>()) return true;
    for (const picojson::value& element : list.get<picojson::array>())
        if (element.is<std::string>() && element.get<std::string>() == version) return true;
    return false;
}

// The first pass covers all five racks before the second starts, so in the second pass a module
// can rely on the first having reached the others, whichever rack they are in.
void ReruInstrument::refreshAllModules()
{
    for (const bool pass : {false, true})
    {
        const auto refresh = [pass](ReruPlugin* module) { module->refreshParameterCache(pass); };
        modulators.forEach(refresh);
        midiPlayers.forEach(refresh);
        utilities.forEach(refresh);
        layers.forEach(refresh);
        effects.forEach(refresh);
    }
}

// Gathers the pending modules before building, so the registry is not being iterated while voices
// are rebuilt. The flag is tested again because building one module may already have served
// another.
void ReruInstrument::buildDeferredVoices()
{
    std::vector<ReruPlugin*> pending;
    for (auto& [uid, module] : pluginsRegistry.names)
        if (auto* plugin = dynamic_cast<ReruPlugin*>(module); plugin != nullptr && plugin->voiceBuildPending)
            pending.push_back(plugin);
    for (ReruPlugin* module : pending)
        if (module->voiceBuildPending) module->rebuildVoices(false, module->voiceRestartPending);
}

// ---- Presets

bool ReruInstrument::loadPresetByName(const std::string& name, ReruExpansion* content, bool fromConfiguration)
{
    std::string text;
    std::string presetName;
    if (fromConfiguration)
    {
        // The same key with ".state" that saveStateToConfiguration writes. Without a store the
        // text stays empty and the load fails below.
        if (const Vuvazi::Configuration* store = getConfigurationStore())
            text = store->getString(name + ".state", std::string());
        presetName = presetFileNameOf(getName()) + ".velmp";
    }
    else
    {
        // The name may come from a host chunk: it must name a file inside "presets/".
        std::string path = name;
        // Backslashes become slashes before the check, so that "..\x" is judged as "../x" and not
        // as a plain file name.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (!PathConfinement::isConfinedFilePath(path)) return false;
        if (FileSystem* files = content != nullptr ? content->getFileSystem() : nullptr)
            text = files->readWholeFile("presets/" + path, false);
        presetName = name;
    }
    // A missing store, content or file system ends here as well as an empty text, before the
    // current preset is touched.
    if (text.empty()) return false;

    // Script text in module states is honoured only from the installed content containers.
    const bool installed = !fromConfiguration && isInstalledContent(project, content);
    ScopedStateOrigin origin(installed ? StateOrigin::installedContent : StateOrigin::outside);
    // stateSource names the preset in alerts. The earlier name is put back on both ways out, so
    // that a load nested in another does not leave its own name behind.
    const std::string previousSource = stateSource;
    stateSource =
        fromConfiguration ? "The stored preset \"" + name + "\"" : "The preset \"presets/" + name + "\"";
    bool loaded = false;
    try
    {
        loaded = setState(text);
    }
    catch (...)
    {
        stateSource = previousSource;
        throw;
    }
    stateSource = previousSource;
    if (!loaded) return false;
    // Changed only after success, so a refused preset leaves the name and content of the one still
    // playing.
    currentPresetName = presetName;
    currentContent = content;
    return true;
}

bool ReruInstrument::loadInternalPreset(const std::string& reference)
{
    if (project == nullptr) return false;
    // The lookup works on a copy, so that the reference can be stored exactly as it was given.
    std::string name = reference;
    ReruExpansion* content = project->resolveExpansion(name);
    if (content == nullptr || !loadPresetByName(name, content, false)) return false;
    // The order matters: reading the preset clears internalPresetPath, so the reference must be
    // stored after the load and not before it.
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    internalPresetPath = reference;
    return true;
}

// Puts the expansion's prefix before the path, which is the reference form that loadInternalPreset
// resolves.
bool ReruInstrument::loadInternalPresetFrom(ReruExpansion* content, const std::string& path)
{
    if (project == nullptr) return false;
    return loadInternalPreset(project->getExpansionPrefix(content) + path);
}

// Picks a preset and asks for it through loadPresetEvent instead of loading it directly.
// loadingInitialTemplate is set meanwhile, which stops readParametersState from coming back here.
void ReruInstrument::loadInitialPreset()
{
    loadingInitialPreset = project != nullptr && project->getIgnoreSampleLoadsWhenLoadingTemplatePreset();
    ScopedFlag inTemplate(loadingInitialTemplate, true);
    try
    {
        ReruExpansion* content = project != nullptr ? project->getFirstContent() : nullptr;
        if (content != nullptr)
        {
            const Vuvazi::PluginDescription* description = project->getPluginDescription();
            std::string name = description != nullptr ? description->getInitialPreset() : std::string();
            // With no preset named by the description, the first one of the content is used; if
            // there is none, no load is requested.
            if (name.empty() && !content->getPresets().empty()) name = content->getPresets().front();
            if (!name.empty() && events != nullptr) events->loadPresetEvent.fire(content, name);
            notifyInstrumentChanged(0);
        }
    }
    catch (...)
    {
        // This flag is reset by hand on both ways out. Left set after an exception, it would go on
        // marking later loads as the initial one.
        loadingInitialPreset = false;
        throw;
    }
    loadingInitialPreset = false;
}

// Writes two entries: for the key "slot" the name goes under "slot" and the state under
// "slot.state". loadPresetByName takes the same key, without the suffix, to read it back.
void ReruInstrument::saveStateToConfiguration(const std::string& key)
{
    Vuvazi::Configuration* store = getConfigurationStore();
    if (store == nullptr) return;
    layers.forEach([](ReruLayer* layer) { layer->prepareOscillators(2); });
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    store->setString(key, getName());
    store->setString(key + ".state", getState(description != nullptr && description->useCompression()));
}

// Returns false when there is no user content or the file cannot be written, and in both cases the
// current preset name stays as it was.
bool ReruInstrument::saveUserPreset()
{
    layers.forEach([](ReruLayer* layer) { layer->prepareOscillators(2); });
    const Vuvazi::PluginDescription* description =
        project != nullptr ? project->getPluginDescription() : nullptr;
    const std::string text = getState(description != nullptr && description->useCompression());
    const std::string name = presetFileNameOf(getName());
    ReruExpansion* target = project != nullptr ? project->getUserContent() : nullptr;
    if (target == nullptr || !target->writeFile(name, text, false)) return false;
    currentPresetName = name + ".velmp";
    return true;
}
} // namespace Reru
