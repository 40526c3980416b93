#pragma once

#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/NamedSignalRegistry.h"
#include "engine/modules/ReruPlugin.h"
#include "framework/PicoEvents.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/IBlockSizeBuffers.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/modules/ModulationLink.h"
#include "framework/shell/AlertMerger.h"
#include "framework/threads/ThreadCalls.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vuvazi
{
class Configuration;
}

namespace Reru
{
class PluginEvents;
class ReruExpansion;
class ReruProject;

/** Holds the registry of every module of an instrument, keyed by uid. */
class PluginsRegistryHolder
{
public:
    PluginsRegistryHolder();
    virtual ~PluginsRegistryHolder() = default;

    Vuvazi::InternalPlugin::NameRegistry pluginsRegistry;
};

/** The top-level engine object: racks of layers, effects, modulators, MIDI players and
    utilities, the uid registry of all its modules, the modulation-link pool, and the primary
    switch through which one instance answers the engine's requests. Always built as
    Vuvazi::KeyboardStateMidiProcessor<ReruInstrument>. */
class ReruInstrument : public PluginsRegistryHolder,
                       public Vuvazi::InternalPlugin,
                       public ReruPluginsContainer,
                       public picoevents::ScopedCallbacksHolder,
                       public ModuleOwner
{
public:
    /** The rack of layers: whatever the key, it makes a new layer. */
    class LayerStack : public Vuvazi::InternalPluginRack<ReruLayer>
    {
    public:
        explicit LayerStack(ReruInstrument* instrument);
        ReruLayer* makePlugin(const std::string& key, const std::string& uid) override;
        void suspendAll() override;
        void resumeAll() override;
        void startAll() override;
        void stopAll() override;

        ReruInstrument* instrument;
    };

    /** Where the instrument reads the time for its warning throttle. */
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::int64_t defaultLinkPoolSize = 512;
    static constexpr std::int32_t numParameters = 7;

    ReruInstrument(ReruProject* project, const std::string& typeName);
    ~ReruInstrument() override;

    // Module operations.
    void onBeforeDelete() override;
    void start() override;
    void stop() override;
    void onSuspend() override;
    void onResume() override;
    bool isIdle() override;
    std::int32_t getNumParameters() override { return numParameters; }
    /** Applies level (0), pan (1), transpose (2) or wet (6) to the output stage. */
    void parameterChanged(std::int32_t index, float value) override;
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override { return index == 1 || index == 2; }
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::optional<float> readParameterText(std::int32_t index, const std::string& text) override;
    std::int32_t getControlPeriod() override;
    float getInverseControlPeriod() override;
    std::string getPluginKey() override { return "@ReruInstrument"; }
    std::string getPluginName() override { return ".ReruInstrument"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    void processReplacingBlockSplitByEvents(Vuvazi::IMidiEventsSource* events, float** inputs,
                                            float** outputs, std::int32_t frames) override;
    /** Renders one piece (MIDI-player splits, modulators, layers, master effects, output stage),
        adding into the outputs the shell cleared for the block. */
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void controlTick() override;
    bool canRenderThroughControlTicks(std::int32_t frames) override;
    void quietControlTick() override;
    void onTransportStarted() override;
    void onTransportStopped() override;
    void setSampleRate(float rate) override;
    void setBlockSize(std::int32_t samples) override;
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void allNotesOff(std::int8_t channel) override;
    /** Filters the message, offers it to the MIDI players, then fans it out to the layers. */
    void processMidiMessage(const std::uint8_t* message) override;

    // Container operations: create by key in the matching rack, then place the module.
    ReruPlugin* addOscillator(const std::string&, const std::string&) override { return nullptr; }
    ReruPlugin* addEffect(const std::string& key, const std::string& uid) override;
    ReruPlugin* addModulator(const std::string& key, const std::string& uid) override;
    ReruPlugin* addMidiPlayer(const std::string& key, const std::string& uid) override;
    ReruPlugin* addUtility(const std::string& key, const std::string& uid) override;
    Vuvazi::InternalPlugin* asInternalPlugin() override { return this; }

    Vuvazi::ThreadCalls getThreadCalls() const override { return threadCalls; }
    /** The shell's queues and timer, given by the engine plug-in. */
    void setThreadCalls(const Vuvazi::ThreadCalls& calls) { threadCalls = calls; }

    /** Subscribes the engine's requests (primary) or drops them and fades out (non-primary). */
    void makePrimary(bool primary);
    ReruLayer* addLayer();
    ReruPlugin* duplicateModule(ReruPlugin* module) override;
    /** Detaches the module with the uid from its rack and destroys it. */
    void removeModuleByUid(const std::string& uid);
    void clearAllModules(bool notify);
    void registerPreRenderModule(ReruPlugin* module) override;
    void unregisterPreRenderModule(ReruPlugin* module) override;
    bool copyModuleStates(const std::vector<std::string>& uids, ReruInstrument* source);
    void computeModuleFigureTotal();
    /** Called by a layer whose solo parameter changes state, before the value is stored. */
    void setLayerParameter(ReruLayer* layer, bool solo, float value) override;
    /** Posts instrumentChanged to the message thread (forced: always through the queue). */
    void notifyInstrumentChanged(std::int32_t forced) override;
    /** Waits for the render in progress, then keeps the audio thread from rendering. */
    void blockProcessing() override;
    void unblockProcessing() override;

    // Pitch bend, tuning and tags: message thread. Each setter also stores its value in the
    // engine configuration store when there is one.

    /** Reads the pitch-bend and tuning settings from the configuration store (defaults without). */
    void readTuningSettings();
    void setMasterFineTune(float semitones);
    void setBendLocked(bool locked);
    void setBendUp(std::int32_t semitones);
    void setBendDown(std::int32_t semitones);
    void setBendSteps(std::int32_t steps);
    void setTuningLocked(bool locked);
    /** An empty path gives equal temperament; false (nothing changed) when the file does not load. */
    bool setTuningScale(const std::string& path);
    void setTuningBaseNote(std::int32_t note);
    void setTuningBaseFrequency(float hz);
    /** The words of the text (split at spaces) become the tags. */
    void setTags(const std::string& text);
    void setTags(std::vector<std::string> words);

    // Presets: message thread.

    /** Asks the engine plug-in to load the description's "initialPreset", else the first preset
        of the main content. */
    void loadInitialPreset();
    /** Reads "presets/" + name from the content (or name + ".state" from the configuration
        store) as the instrument state. False, with nothing changed, when there is nothing to
        read, the name leaves the presets folder or the state is refused. */
    bool loadPresetByName(const std::string& name, ReruExpansion* content, bool fromConfiguration);
    /** Loads the preset an internal preset reference ("<ID>:" + name, or name) names. */
    bool loadInternalPreset(const std::string& reference);
    bool loadInternalPresetFrom(ReruExpansion* content, const std::string& path);
    /** Writes the state as "presets/" + program name + ".velmp" into the user content; false
        when it could not be written. */
    bool saveUserPreset();
    /** Keeps the program name under key and the state text under key + ".state" in the
        configuration store (loadPresetByName reads them back); nothing without a store. */
    void saveStateToConfiguration(const std::string& key);

    // The instrument state document.

    /** Writes the state document: full, or the parameters form when the project saves presets
        as parameters; an empty object before any state was read. Any thread. */
    void writeState(picojson::value& state) override;
    /** Reads a full, parameters or reference document (message thread). A refused document
        (wrong "path", incompatible template version, a reference inside a reference) leaves
        the instrument exactly as it was and fires nothing. */
    bool readState(picojson::value& state) override;
    /** Reads a state text (a host chunk, a preset file, a stored state). A text it refuses (not
        JSON, nested too deeply, over the size limit, of the wrong shape, holding members of the
        wrong kind, or more layers or modules than an instrument may have) leaves the instrument
        as it was and is reported once, naming what was loaded and why it was refused. */
    bool setStateWithErrorHandler(const std::string& text, const ValueHandler& handler) override;
    bool appliedLastStateWhole() const override { return lastStateWhole; }
    void reportParseError(const std::string& error) override;
    /** The members of the document, in the full or the parameters form. */
    void writeStateMembers(picojson::value& state, bool parametersForm);
    /** Rebuilds the instrument from a full document (every rack emptied first). False when the
        template version is refused (nothing read) or the document has no text "uid". */
    bool readFullState(picojson::value& document, PluginEvents* hub);
    /** Applies a parameters document to the modules the instrument has. */
    void readParametersState(picojson::value& document);
    /** True unless the description's "compatibleTemplateVersions" array lacks the version. */
    virtual bool isCompatibleTemplateVersion(const std::string& version);
    /** Only the internal preset reference when the state came from one; else writeState. */
    void writeCompactState(picojson::value& state);
    /** Refreshes every module's parameter cache in two passes (links apply in the second). */
    void refreshAllModules();
    /** True while a full state read holds its modules' voice builds back until its end. */
    bool defersVoiceBuilds() const override { return voiceBuildsDeferred; }

    /** The engine configuration store (the project host's, else the plug-in shell's), or null. */
    Vuvazi::Configuration* getConfigurationStore() const;

    std::int32_t getBendUp() const { return bendUp.load(); }
    std::int32_t getBendDown() const { return bendDown.load(); }
    std::int32_t getBendSteps() const { return bendSteps.load(); }
    float getInverseBendSteps() const { return inverseBendSteps.load(); }
    bool isBendLocked() const { return bendLocked.load(); }
    bool isTuningLocked() const { return tuningLocked.load(); }
    std::vector<std::string> getTags() const;
    std::string getComments() const;
    void setComments(const std::string& text);
    std::string getStash() const;
    void setStash(const std::string& text);
    std::string getTemplateVersion() const;
    std::string getInternalPresetPath() const;
    std::string getSourcePresetProject() const;
    bool isStateLoaded() const { return stateLoaded.load(); }
    /** Copies the pitch-bend settings into a layer that is not listed yet. */
    void giveBendSettingsTo(ReruLayer& layer) const;

    /** Answers the registered module of the uid, or null. */
    Vuvazi::InternalPlugin* findModule(const std::string& uid) const override;
    void announceLinks(std::int64_t count) override { announcedLinkCount += count; }
    PluginEvents* getEvents() const override { return events; }
    ReruProject* getProject() const override { return project; }
    Vuvazi::LocalEvents* getEventsHub() const override { return getOwner(); }
    Vuvazi::InternalPlugin::NameRegistry* getModuleRegistry() override { return &pluginsRegistry; }
    const std::shared_ptr<Vuvazi::VoiceManagerGate>& getVoiceManagerGate() const override
    {
        return voiceManagerGate;
    }
    bool isPrimaryInstance() const { return isPrimary; }
    std::int32_t getSoloCount() const { return soloCount.load(); }
    ReruLayer* getSoloLayer() const { return soloLayer.load(); }
    Vuvazi::ModulationLinkPool& getLinkPool() override { return linkPool; }
    std::int32_t getProcessingBlockCount() const { return processingBlock.load(); }
    /** The pre-render modules, read under their reader count. */
    std::vector<ReruPlugin*> getPreRenderModules() const;

    /** The clock of the "panel update" warning throttle (process-wide; steady clock by default). */
    static void setWarningClock(Clock clock);
    /** Forgets when the last "panel update" warning was shown. */
    static void resetPanelWarningThrottle();

    /** The fade of an instance that is no longer primary (1 to 0 over one second). */
    const OutputFade& getFade() const { return audioPath.getFade(); }
    InstrumentAudioPath& getAudioPath() { return audioPath; }

    /** Shared by every module of the instrument: the audio path holds it over a block. */
    const std::shared_ptr<Vuvazi::VoiceManagerGate> voiceManagerGate =
        std::make_shared<Vuvazi::VoiceManagerGate>();
    std::atomic<std::vector<ReruPlugin*>*> preRenderModules;
    mutable std::atomic<std::int64_t> preRenderReaders{0};
    std::atomic<std::int64_t> renderInProgress{0};
    std::atomic<std::int32_t> processingBlock{0};
    std::atomic<std::int64_t> presetChangeCount{0};
    std::int64_t presetChangeSeen = 0;
    std::int64_t silentSamplesLeft = 0;
    std::string currentPresetName;
    ReruExpansion* currentContent = nullptr;
    bool dontProcessModsOnBypassedLayers = false;
    bool dontProcessModsOnIdleLayers = false;
    bool dontRenderBypassedLayers = true;
    bool dontRenderIdleLayers = true;
    /** The alerts of the load under way (a state or preset, the instrument's resume, the samples
        they name) merge here by kind; a module holds it while its samples load in the background,
        so the count shows once the last of them is in. Outlives the racks below. */
    Vuvazi::AlertMerger loadAlerts;
    LayerStack layers;
    EffectsStack effects;
    ModulatorsStack modulators;
    ReruMidiPlayersStack midiPlayers;
    ReruUtilitiesStack utilities;
    Vuvazi::IBlockSizeBuffers mixBuffers;
    Vuvazi::IBlockSizeBuffers auxBuffers;
    ReruProject* project;
    std::atomic<ReruLayer*> soloLayer{nullptr};
    std::atomic<std::int64_t> soloLayerReaders{0};
    bool exclusiveLayerSolo = true;
    std::atomic<std::int32_t> soloCount{0};
    std::atomic<bool> stateLoaded{false};
    /** Set while a state document is being read (also a nested one), cleared however the read
        ends: modules then act at once on the reading thread instead of posting to the message
        thread. Read from any thread. */
    std::atomic<bool> restoringState{false};
    float broadcastFloat = 0.0f;
    float levelGain = 1.0f;
    float panLeftGain = 1.0f;
    float panRightGain = 1.0f;
    std::atomic<bool> isPrimary{false};
    bool noLayerProcessed = false;
    bool processedLayerAlwaysPlaying = false;
    std::uint32_t heldNotes = 0;
    std::uint32_t noteOnCount = 0;
    bool isSynth = true;
    bool loadingInitialPreset = false;
    /** True until the plug-in is first resumed, for an instrument inside a plug-in shell: an
        instance a host only describes is never resumed, and its modules leave their samples
        unread until then. */
    bool defersSampleWork() const;
    bool resumedOnce = false;
    std::int64_t announcedLinkCount = 0;
    Vuvazi::ModulationLinkPool linkPool;
    struct Extension
    {
        virtual ~Extension() = default;
    };
    std::unique_ptr<Extension> ownedExtension;
    float moduleFigureTotal = 0.0f;
    bool forceControlTick = false;

private:
    void subscribeEngineEvents();
    void onDeleteModule(const std::string& uid);
    void onPanelUpdateRequired(const std::string& panel);
    /** Detaches and destroys every module of every rack, waiting for the readers. */
    void removeAllRacks();
    /** Runs the calls queued for the message thread, when called on it. */
    void runPendingUiCalls();
    /** Delivers the queued global events now, when called on the message thread. */
    void flushGlobalEvents();
    /** The full-form read inside readState: events, clearing, processing block. */
    bool readFullStateBlocked(picojson::value& document);
    void readParametersStateBlocked(picojson::value& document);
    /** Brings the output-stage de-zippers to their targets (no glide after a load). */
    void resetOutputDeZippers();
    /** Copies the pitch-bend settings to every layer, with processing blocked. */
    void pushBendSettingsToLayers();
    void storeSetting(const char* key, std::int32_t value);
    void storeSetting(const char* key, float value);
    void storeSetting(const char* key, bool value);
    void fireTuningChanged();
    static void runRequestedRefresh(void* instrument, void*);

    PluginEvents* events;
    InstrumentAudioPath audioPath{*this};
    Vuvazi::ThreadCalls threadCalls;

    // Pitch-bend settings: read by the state writer on any thread.
    std::atomic<std::int32_t> bendUp{3};
    std::atomic<std::int32_t> bendDown{3};
    std::atomic<bool> bendLocked{false};
    std::atomic<std::int32_t> bendSteps{64};
    std::atomic<float> inverseBendSteps{1.0f / 64.0f};
    std::atomic<bool> tuningLocked{false};

    // The texts the state carries; the writer copies them under the lock from any thread.
    mutable std::mutex stateTextsMutex;
    std::vector<std::string> tags;
    std::string comments;
    std::string stash;
    std::string templateVersion;
    std::string internalPresetPath;
    std::string sourcePresetProject;

    /** A refresh is queued for the message thread and has not run yet. */
    std::atomic<bool> refreshRequested{false};
    /** Set while readFullState reads the modules: their voices are built when it ends. */
    bool voiceBuildsDeferred = false;
    /** Builds the voices of every module whose rebuild was held back and not done since. */
    void buildDeferredVoices();
    /** A reference read in progress: a reference inside it is refused. */
    bool readingReference = false;
    /** loadInitialPreset in progress: a parameters read inside it does not reload the template. */
    bool loadingInitialTemplate = false;
    /** Why the state text being read was refused (empty: not refused, or already reported). */
    std::string stateRefusal;
    /** See appliedLastStateWhole. */
    bool lastStateWhole = true;
    /** What the state text being read is, as its refusal names it. */
    std::string stateSource;

protected:
    size_t maxInflatedStateSize() const override;
};
} // namespace Reru
