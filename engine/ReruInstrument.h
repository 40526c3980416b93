#pragma once

#include "engine/InternalPluginRack.h"
#include "engine/InstrumentAudioPath.h"
#include "engine/ModuleRacks.h"
#include "engine/ReruLayer.h"
#include "engine/ReruPlugin.h"
#include "framework/IBlockSizeBuffers.h"
#include "framework/InternalPlugin.h"
#include "framework/ModulationLink.h"
#include "framework/PicoEvents.h"
#include "framework/ThreadCalls.h"
#include "framework/TuningScale.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
                       public Vuvazi::IThreadCallsProvider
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
    void parameterChanged(std::int32_t index, float value) override {}
    std::string getParameterName(std::int32_t index) override { return {}; }
    bool isBipolarParameter(std::int32_t index) override { return index == 1 || index == 2; }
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
    ReruPlugin* duplicateModule(ReruPlugin* module);
    /** Detaches the module with the uid from its rack and destroys it. */
    void removeModuleByUid(const std::string& uid);
    void clearAllModules(bool notify);
    void registerPreRenderModule(ReruPlugin* module);
    void unregisterPreRenderModule(ReruPlugin* module);
    bool copyModuleStates(const std::vector<std::string>& uids, ReruInstrument* source);
    void computeModuleFigureTotal();
    /** Called by a layer whose solo parameter changes state, before the value is stored. */
    void setLayerParameter(ReruLayer* layer, bool solo, float value);
    /** Posts instrumentChanged to the message thread (forced: always through the queue). */
    void notifyInstrumentChanged(std::int32_t forced);
    /** Waits for the render in progress, then keeps the audio thread from rendering. */
    void blockProcessing();
    void unblockProcessing();

    // Configuration-backed settings and state operations.
    void setMasterFineTune(float semitones);
    void setBendLocked(bool locked);
    void setBendUp(std::int32_t semitones);
    void setBendDown(std::int32_t semitones);
    void setBendSteps(std::int32_t steps);
    void setTuningLocked(bool locked);
    /** Loads the Scala file at path into the tuning (empty: equal temperament); false when it
        cannot be loaded, and then nothing changes. */
    bool setTuningScale(const std::string& path);
    void setTuningBaseNote(std::int32_t note);
    void setTuningBaseFrequency(float hz);
    /** Writes the members of the instrument state document, in its parameters form when asked. */
    void writeStateMembers(picojson::object& document, bool parametersForm);
    /** Writes the state as a user preset named after the program. */
    void saveUserPreset();

    /** Answers the registered module of the uid, or null. */
    Vuvazi::InternalPlugin* findModule(const std::string& uid) const;
    PluginEvents* getEvents() const { return events; }
    ReruProject* getProject() const { return project; }
    bool isPrimaryInstance() const { return isPrimary; }
    std::int32_t getSoloCount() const { return soloCount.load(); }
    ReruLayer* getSoloLayer() const { return soloLayer.load(); }
    const Vuvazi::TuningScale& getTuning() const { return tuning; }
    Vuvazi::ModulationLinkPool& getLinkPool() { return linkPool; }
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

    std::atomic<std::vector<ReruPlugin*>*> preRenderModules;
    mutable std::atomic<std::int64_t> preRenderReaders{0};
    std::atomic<std::int64_t> renderInProgress{0};
    std::atomic<std::int32_t> processingBlock{0};
    std::atomic<std::int64_t> presetChangeCount{0};
    std::int64_t presetChangeSeen = 0;
    std::int64_t silentSamplesLeft = 0;
    std::string currentPresetName;
    ReruExpansion* currentContent = nullptr;
    std::string sourcePresetProject;
    bool dontProcessModsOnBypassedLayers = false;
    bool dontProcessModsOnIdleLayers = false;
    bool dontRenderBypassedLayers = true;
    bool dontRenderIdleLayers = true;
    LayerStack layers;
    EffectsStack effects;
    ModulatorsStack modulators;
    ReruMidiPlayersStack midiPlayers;
    ReruUtilitiesStack utilities;
    float** currentOutputs = nullptr;
    Vuvazi::IBlockSizeBuffers mixBuffers;
    Vuvazi::IBlockSizeBuffers auxBuffers;
    ReruProject* project;
    std::atomic<ReruLayer*> soloLayer{nullptr};
    std::atomic<std::int64_t> soloLayerReaders{0};
    bool exclusiveLayerSolo = true;
    std::atomic<std::int32_t> soloCount{0};
    bool stateLoaded = false;
    float broadcastFloat = 0.0f;
    float levelGain = 1.0f;
    float panLeftGain = 1.0f;
    float panRightGain = 1.0f;
    float transposeSemitones = 0.0f;
    float masterFineTune = 0.0f;
    std::atomic<bool> isPrimary{false};
    bool noLayerProcessed = false;
    bool processedLayerAlwaysPlaying = false;
    std::uint32_t heldNotes = 0;
    std::uint32_t noteOnCount = 0;
    std::vector<std::string> tags;
    /** Free text of the scripts, kept with the state. */
    std::string stash;
    /** Pitch-bend range up and down in semitones, lock, and smoothing steps with their reciprocal. */
    struct PitchBendSettings
    {
        std::int32_t up = 3;
        std::int32_t down = 3;
        bool locked = false;
        std::int32_t steps = 64;
        float inverseSteps = 1.0f / 64.0f;
    };
    PitchBendSettings pitchBend;
    bool isSynth = true;
    Vuvazi::TuningScale tuning;
    bool tuningLocked = false;
    bool loadingInitialPreset = false;
    std::int64_t announcedLinkCount = 0;
    Vuvazi::ModulationLinkPool linkPool;
    struct Extension
    {
        virtual ~Extension() = default;
    };
    std::unique_ptr<Extension> ownedExtension;
    float moduleFigureTotal = 0.0f;
    bool forceControlTick = false;
    bool inPlaceListEdits = false;

private:
    void subscribeEngineEvents();
    void onDeleteModule(const std::string& uid);
    void onPanelUpdateRequired(const std::string& panel);
    /** Detaches and destroys every module of every rack, waiting for the readers. */
    void removeAllRacks();

    PluginEvents* events;
    InstrumentAudioPath audioPath{*this};
    Vuvazi::ThreadCalls threadCalls;
};
} // namespace Reru
