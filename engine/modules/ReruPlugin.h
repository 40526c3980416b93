#pragma once

#include "engine/modules/ReruPluginInfo.h"
#include "framework/PicoEvents.h"
#include "framework/modules/InternalSynth.h"
#include "framework/modules/ModulationLink.h"
#include "framework/state/Serializable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vuvazi
{
class GlobalEventsQueue;
class IVoice;
class IVoiceManager;
} // namespace Vuvazi

namespace Reru
{
class FileSystem;
class PluginEvents;
class ReruEffect;
class ReruInstrument;
class ModulationLinkHost;
class ModuleOwner;
class LayerPlayState;
class ReruLayer;
class ReruPlugin;
class ReruProject;
class TempoSyncDivisionsManager;

/** The owner's next duplicate number (1 for its first duplicate, and for no owner). Message thread. */
std::int64_t nextDuplicateNumber(ModuleOwner* owner);

/** Where a module state being read comes from. Only installed content containers may carry
    script text ("js"); a host chunk, a state file or a user preset is outside input. */
enum class StateOrigin : std::uint8_t
{
    outside,
    installedContent,
};

/** The origin of the state reads made on this thread, outside by default. */
StateOrigin currentStateOrigin();

/** Marks the state reads made on this thread while it lives as coming from the origin; nested
    scopes restore the outer origin when they end. */
class ScopedStateOrigin
{
public:
    explicit ScopedStateOrigin(StateOrigin origin);
    ~ScopedStateOrigin();
    ScopedStateOrigin(const ScopedStateOrigin&) = delete;
    ScopedStateOrigin& operator=(const ScopedStateOrigin&) = delete;

private:
    StateOrigin previous;
};

/** What holds modules and adds them by type key (the instrument, layers, modules with a child). */
class ReruPluginsContainer
{
public:
    virtual ~ReruPluginsContainer() = default;
    virtual ReruPlugin* addOscillator(const std::string& key, const std::string& uid) = 0;
    virtual ReruPlugin* addEffect(const std::string& key, const std::string& uid) = 0;
    virtual ReruPlugin* addModulator(const std::string& key, const std::string& uid) = 0;
    virtual ReruPlugin* addMidiPlayer(const std::string& key, const std::string& uid) = 0;
    virtual ReruPlugin* addUtility(const std::string& key, const std::string& uid) = 0;
    virtual Vuvazi::InternalPlugin* asInternalPlugin() = 0;
};

/** Per parameter, the value last applied to the newest voice: written by the audio thread,
    read by scripts and the editor, so each value is an atomic. */
class ModulatedValues
{
public:
    static constexpr std::size_t capacity = 128;

    std::size_t size() const { return count.load(std::memory_order_acquire); }
    float get(std::size_t i) const { return i < size() ? values[i].load(std::memory_order_relaxed) : 0.0f; }
    void set(std::size_t i, float value)
    {
        if (i < size()) values[i].store(value, std::memory_order_relaxed);
    }
    /** Message thread only. */
    void resize(std::size_t n) { count.store(n < capacity ? n : capacity, std::memory_order_release); }

private:
    std::atomic<float> values[capacity] = {};
    std::atomic<std::size_t> count{0};
};

/** Marks a module whose view can be collapsed. */
class Collapsible
{
public:
    virtual ~Collapsible() = default;
};

/** The base of every engine module: three base parameters ("Bypass", "Tempo sync",
    "Contextual"), a voice manager replaced under an atomic use count, bypass by parameter or
    link, the module's place in its instrument and layer, a processing level (one voice per note
    or one permanent voice) and an optional custom feedback module that shadows its voices. */
class ReruPlugin : public Vuvazi::InternalSynth,
                   public ReruPluginsContainer,
                   public Collapsible,
                   public picoevents::ScopedCallbacksHolder
{
public:
    class ReruVoice;

    /** Base of the per-module settings objects. */
    class Settings : public Vuvazi::Serializable
    {
    public:
        virtual void resetToDefaults() {}
        virtual void settingsHook() {}
        /** Reads settings stored in a preset or a state: every number is first held to a
            float's range (each one held is noted as out of range, under its name), so that no
            reader makes infinity of it. */
        bool readStored(picojson::value& value);
    };

    /** The modulation target of parameter 0: a link value of 0.5 or less bypasses the module. */
    class ReruBypassModulationProcessor : public Vuvazi::ModulationTarget
    {
    public:
        explicit ReruBypassModulationProcessor(ReruPlugin* module);
        void setModulation(std::int32_t index, float value) override;
        float getUnmodulatedValue(std::int32_t index) override;
        bool isBipolarSlot(std::int32_t index) override { return true; }

        ReruPlugin* module;
        bool active = true;
    };

    static constexpr std::int32_t numBaseParameters = 3;

    ReruPlugin(ReruInstrument* owner, const std::string& uid);
    ~ReruPlugin() override;

    // Module base operations.
    void onBeforeDelete() override;
    void start() override;
    void stop() override;
    void onSuspend() override;
    void onResume() override;
    void onTransportStarted() override;
    void onTransportStopped() override;
    void setSampleRate(float rate) override;
    void setBlockSize(std::int32_t samples) override;
    std::int32_t getControlPeriod() override;
    float getInverseControlPeriod() override;
    std::string getPluginKey() override;
    std::string getPluginName() override;
    std::int32_t getNumParameters() override { return numBaseParameters; }
    void resizeParameterValues(std::int32_t count) override;
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::int32_t getParameterKind(std::int32_t index) override;
    std::int32_t getParameterAutomationKind(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::optional<float> readParameterText(std::int32_t index, const std::string& text) override;
    void setParameter(std::int32_t index, float value) override;
    void adjustParameterValue(std::int32_t index, float& value) override;
    void parameterChanged(std::int32_t index, float value) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void controlTick() override;
    void uiParametersChanged(std::uint64_t low, std::uint64_t high) override {}
    std::int32_t getProcessingLevel() override { return processingLevel; }
    std::int64_t getVoicePoolSize() override;

    // State (program and full state, with the module's settings, feedback module and stash).
    /** The base program members plus "panelVersion", "currentPresetParameters", "pluginSettings",
        "customFeedbackPlugin" and "stash" when they apply. */
    void getProgramState(picojson::object& program, bool asState) override;
    /** The base full state plus "isSealed", "processingLevel" and "timeDivManager". */
    void writeState(picojson::value& state) override;
    /** Reads a full state; false when it has no text "uid" (divisions, seal and processing level
        are read regardless). The voices are not rebuilt. */
    bool readState(picojson::value& state) override;
    /** Reads a program; outside a full state the module keeps its bypass. Script text ("js") is
        queued only for states from installed content. */
    bool setProgramState(picojson::value& program, bool asState) override;
    /** Applies the stored values, fixed first for older layouts; parameters past the end of the
        array get their defaults. */
    void setParameterValues(const picojson::array& values, const picojson::value& state) override;
    /** True when the stored array was written by a module base with another number of base
        parameters ("ncpp"). */
    virtual bool needsParameterArrayFix(const picojson::value& state);
    /** Inserts defaults ("-") so that the stored values land on their current indices. */
    virtual void fixParameterArray(picojson::array& values, const picojson::value& state);
    /** Applies preset-parameter set index; a set that is empty or does not parse changes nothing
        but the hook. */
    void setPresetParameters(std::int32_t index);
    /** Runs after a preset-parameter set was applied (or refused); nothing in the base. */
    virtual void presetParametersApplied() {}
    /** Rewrites every "uid" and "mainEnv" text of a module state with the prefix (a former
        numeric prefix "_<n>_" is replaced); the state's own uid becomes this module's uid. An
        empty prefix takes "_<n>_" from the instrument's next duplicate number. */
    void updateUids(picojson::value& state, const std::string& prefix);

    // Display and timing operations.
    /** The rate multiplier (/16 .. x16) of a normalised value. */
    static float getRateMultiplier(float x);
    static std::string getRateMultiplierLabel(float x);
    /** The module's own tempo-sync divisions; with create, made once from the project's default
        table (the callback then sees the new table). Null when the module uses the project's. */
    TempoSyncDivisionsManager*
    getTempoSyncDivisions(bool create, const std::function<void(TempoSyncDivisionsManager*)>& made);
    /** The module's own divisions, else the project's default table (null without project). */
    const TempoSyncDivisionsManager* getActiveTempoSyncDivisions() const;
    /** Hz of the division x selects at the current tempo. */
    float getTempoSyncTime(float x) const;
    std::string getTempoSyncDisplay(float x) const;
    /** "C#4"-style name of a note, with the engine's octave offset. */
    std::string getNoteName(std::uint8_t note) const;
    /** A content path shown to the user: no extension, no leading "<digits>-" numbering. */
    static std::string makeDisplayName(const std::string& path);
    /** The global events queue of the module's plug-in shell, or null. */
    Vuvazi::GlobalEventsQueue* getGlobalEventsQueue() const;

    // Note entry points forward to the voice manager.
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void allNotesOff(std::int8_t channel) override;
    void sustain(std::int8_t channel, bool down) override;
    void pitchBend(std::int8_t channel, float value) override;

    // Containers: a module only adds an effect, as its feedback module.
    ReruPlugin* addOscillator(const std::string&, const std::string&) override { return nullptr; }
    ReruPlugin* addEffect(const std::string& key, const std::string& name) override;
    ReruPlugin* addModulator(const std::string&, const std::string&) override { return nullptr; }
    ReruPlugin* addMidiPlayer(const std::string&, const std::string&) override { return nullptr; }
    ReruPlugin* addUtility(const std::string&, const std::string&) override { return nullptr; }
    Vuvazi::InternalPlugin* asInternalPlugin() override { return this; }

    // Operations of the engine module base.
    virtual void setBypassed(bool bypass);
    virtual void bypassChanged();
    virtual void recreateVoiceManager();
    virtual void voicesNoteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity);
    virtual void voicesNoteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity);
    virtual void voicesAllNotesOff(std::int8_t channel);
    virtual void voicesPitchBend(std::int8_t channel, float value);
    virtual void voicesSustain(std::int8_t channel, bool down);
    virtual void stopAllVoices(bool deferred);
    /** Builds the module's manager: getNumOutputs channels, getVoicePoolSize voices at level 0,
        else one voice. */
    virtual Vuvazi::IVoiceManager* createVoiceManager() = 0;
    virtual void setParentLayer(ReruLayer* layer);
    virtual void setParentInstrument(ReruInstrument* instrument);
    virtual bool isProcessingLevelSupported(std::uint8_t level);
    virtual bool processesWhenBypassed();
    virtual float getPolyCost();
    virtual float getInstanceCost();
    virtual float getTotalCost();
    virtual bool canCreateChildModule();
    /** A copy of this module made by its container; null when it has none. */
    virtual ReruPlugin* duplicate();
    virtual ReruPlugin* duplicateChildModule(ReruPlugin* module) { return nullptr; }
    virtual void setProcessingLevel(std::uint8_t level);
    virtual void rebuildVoices(bool notifyAfter, bool restartVoice);
    virtual void voicesRebuilt() {}
    virtual std::uint8_t getDefaultProcessingLevel();
    virtual bool needsVoiceRefresh1() { return false; }
    virtual bool needsVoiceRefresh2() { return false; }
    virtual void tempoSyncChanged() {}
    virtual void setCollapsed(bool collapsed);
    /** Makes an effect of the key this module's feedback module; null when refused. */
    virtual ReruPlugin* createChildModule(const std::string& key, const std::string& name);
    virtual void onIdle() {}
    virtual void startProcessingVoice();
    virtual Vuvazi::ModulationTarget* getParameterModulationTarget(std::int32_t index);
    virtual void processBypassed(float** outputs, std::int32_t offset, std::int32_t frames);
    virtual void clearBuses() {}
    virtual std::string getPanelPresetsSubfolder() { return {}; }
    virtual void panelPresetLoaded(const std::string& name) {}
    virtual const ReruPluginInfo& getPluginInfo() = 0;
    virtual std::int32_t getNumPresetParameters() { return 0; }
    virtual std::string getPresetParametersName(std::int32_t index) { return {}; }
    virtual std::string getPresetParameters(std::int32_t index) { return {}; }
    virtual void refreshParameterCache(bool keepBypass);
    virtual void customFeedbackPluginGone(ReruPlugin* module);
    virtual bool isInClonedLayer();
    virtual void reprepareVoiceStates();
    virtual void changeProcessingLevel(std::uint8_t level);
    /** The (uint32) notification racks broadcast. */
    virtual void notify(std::uint32_t value) {}
    /** True when the module's next control ticks would change nothing its voices render with:
        no parameter change waiting, no tempo sync, no links into it or its voices, nothing that
        moves per tick. False here: a module that cannot tell makes every tick cut the render. */
    virtual bool isControlTickQuiet() { return false; }

    std::int64_t getMaxPolyphony() const;
    std::int64_t getMaxLinuxPolyphony() const;
    /** Rebuilds the voices of the topmost master with the instrument's processing blocked. */
    void restartVoices();
    void setCustomFeedbackPlugin(ReruPlugin* module);
    /** Moves the module to another uid; false when unchanged or held by another object. */
    bool setUid(const std::string& newUid);
    float getModulatedParameter(std::int32_t index) const;
    void setModulatedParameterValue(std::int32_t index, float value);
    void notifySettingsChanged();
    void reprepareAllVoices();
    /** Looks at a block the module wrote into channels [offset, offset + frames): when a sample is
        not finite, the block becomes silence, the module stops (its rack passes it by) until the
        next control tick resets it, and the plug-in's report names it. True for a finite block. */
    bool checkFiniteOutput(float* const* channels, std::int32_t numChannels, std::int32_t offset,
                           std::int32_t frames);
    /** What checkFiniteOutput does with a block found not finite: silences it and stops the
        module. For a caller that looked at the block itself; frames above 0. */
    void silenceAndStopForNonFinite(float* const* channels, std::int32_t numChannels, std::int32_t offset,
                                    std::int32_t frames);
    /** Stops the module as checkFiniteOutput does, for a fault found elsewhere (a modulator's
        output value); the first module named is the one the report keeps. */
    void stopForNonFinite();
    /** True from a block that was not finite until the control tick that resets the module. */
    bool isStoppedForNonFinite() const { return stoppedForNonFinite; }
    void setInstanceName(const std::string& text) { instanceName = text; }

    // Panel presets and preset parameters.
    /** The panel presets of this module type in folder of the file system, in byte order;
        empty for a null file system. */
    std::vector<std::string> getPanelPresetsFromFilesystem(const std::string& folder, FileSystem* fileSystem);
    /** Reads the panel preset (its extension replaced by ".json") into the program with the
        instrument's processing blocked; scripts that asked hear of it before and after. A
        missing or unreadable preset leaves the module as it was. */
    void loadPanelPreset(const std::string& name, FileSystem* fileSystem);
    /** Saves the program under the module's name in the user content's panel presets; false
        when there is no user content or the file was not written. */
    bool saveUserPanelPreset(const std::string& folder);

    bool isBypassed() const { return bypassed; }
    bool isTempoSyncOn() const { return tempoSyncOn; }
    std::uint8_t getCurrentProcessingLevel() const { return processingLevel; }
    ReruLayer* getParentLayer() const { return parentLayer; }
    /** The parent layer as its modules and their voices see it, or null. */
    LayerPlayState* getLayerState() const { return layerState; }
    ReruInstrument* getOwnerInstrument() const { return ownerInstrument; }
    /** The owner instrument as the modulators see it, or null. */
    ModulationLinkHost* getLinkHost() const { return linkHost; }
    /** The owner instrument as its modules see it, or null. */
    ModuleOwner* getModuleOwner() const { return moduleOwner; }
    ReruPlugin* getMasterPlugin() const { return masterPlugin; }
    ReruPlugin* getCustomFeedbackPlugin() const { return customFeedbackPlugin; }
    ReruProject* getProject() const { return project; }
    PluginEvents* getEvents() const;
    ReruBypassModulationProcessor* getBypassModulation() const { return bypassModulation; }
    bool isCollapsed() const { return isSealed; }
    /** The manager's active voice count under the use count. */
    std::int32_t getNumActiveVoices();

    // What every control tick of the module reads, side by side (the module is a large object).
    std::atomic<bool> bypassed{false};
    bool tempoSyncOn = false;

protected:
    /** True while every voice of the manager is a module voice. */
    std::atomic<bool> voicesAreModuleVoices{false};

private:
    // Audio thread only: set by a rack's check, cleared by the module's control tick.
    bool stoppedForNonFinite = false;

public:
    ReruBypassModulationProcessor* bypassModulation = nullptr;
    ReruPlugin* customFeedbackPlugin = nullptr;
    Settings* settings = nullptr;
    bool loadingState = false;
    /** A rebuild asked for while the owner's state read held voice builds back (and whether it
        restarts the processing voice): the read builds it at its end unless its refresh did. */
    bool voiceBuildPending = false;
    bool voiceRestartPending = false;
    bool receivesMidi = false;
    bool refreshesVoices = false;
    std::atomic<std::uint8_t> processingLevel{255};
    bool isSealed = false;
    ReruPlugin* masterPlugin = nullptr;
    ReruLayer* parentLayer = nullptr;
    LayerPlayState* layerState = nullptr;
    ReruInstrument* ownerInstrument;
    ModulationLinkHost* linkHost;
    ModuleOwner* moduleOwner;
    ReruProject* project;
    std::int32_t currentPresetParameters = -1;
    ModulatedValues modulatedParameterValues;
    /** The module's own tempo-sync divisions (owned); null = the project's table. */
    TempoSyncDivisionsManager* timeDivManager = nullptr;
    std::string stash;

protected:
    /** Calls the function on every voice of the manager, active and pooled, under the use count. */
    template <class F> void forEachVoice(F&& function);
    /** Calls the function on every active voice, under the use count. */
    template <class F> void forEachActiveVoice(F&& function);
    /** The same, for a caller that already holds the use count. */
    template <class F> void forEachActiveVoiceOf(Vuvazi::IVoiceManager* manager, F&& function);

    /** Stops the linked voice of every active voice that is not fading out and links a new one
        from the current feedback module (none when there is none). */
    void relinkFeedbackVoices();

public:
    /** A voice of this module's manager as a module voice (null for another kind): a plain cast
        while the manager holds only module voices, which spares the audio path a type check. The
        caller holds a use of the manager the voice comes from. */
    ReruVoice* asModuleVoice(Vuvazi::IVoice* voice) const;
    /** Whether the manager holds module voices only: asModuleVoice is then a plain cast. */
    bool managesModuleVoicesOnly() const { return voicesAreModuleVoices.load(std::memory_order_relaxed); }

protected:
    /** Clears every state that may carry a NaN of a module stopped for it: by default each voice
        is prepared again. Called at the control tick on the audio thread: allocates nothing. */
    virtual void resetAfterNonFinite();
    /** The voices' part of the tick: each active voice's controlUpdate, in the manager's order.
        A module whose manager holds one known class of voice may call them without the look-up
        of each voice's update. */
    virtual void updateVoicesAtTick(Vuvazi::IVoiceManager* manager);
};
} // namespace Reru
