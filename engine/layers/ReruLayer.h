#pragma once

#include "engine/modules/LayerPlayState.h"
#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruPlugin.h"
#include "framework/modules/ModulationLink.h"
#include "framework/modules/QuietTickEpochs.h"
#include "framework/modules/VuMeter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class LayerVoice;

/** One sound layer of the instrument: racks of oscillators, effects, modulators and MIDI players
    played per note through a pool of layer voices, mixed with the layer's level and pan. */
class ReruLayer : public ReruPlugin, public LayerPlayState
{
public:
    class LayerVoiceManager;
    class LayerGlobalOscParameters;

    /** The layer's configuration that is not a parameter, saved as "pluginSettings". */
    class LayerSettings : public ReruPlugin::Settings, public LayerVoicing
    {
    public:
        LayerSettings() { resetToDefaults(); }

        /** Adds every member to the object (made an object when it is not one). */
        void writeToJson(picojson::value& value) override;
        /** Defaults first, then every member present; a missing "fineTuneRange50" reads as false. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;
        /** 1 / time for the three fade times, 0 for a time of 0. */
        void computeInverses();

        std::int64_t polyphonyLinux;
        bool monoBehavior;
        bool trueLegato;
        bool useParametersForPolyAndTrueLegato;
        std::int64_t exclusiveZone;
        bool useParameterForExclusiveZone;
        std::int64_t maxExclusiveZones;
        std::int64_t globalPitchShiftRange;
        std::int64_t globalTransposeRange;
        bool fineTuneRange50;
        bool quantizeGlobalPitch;
        bool quantizeGlobalTranspose;
        bool alwaysPlaying;
        bool dontMixIntoOutput;
        bool passMidiToGlobalEffects;
        bool passMidiToGlobalModulators;
        float levelDezipperTimeMs;
        float noEnvFadeoutTimeMs;
        float restoredVoiceFadeinTimeMs;
        float stealVoiceFadeOutTimeMs;
        bool stealRepeatedVoices;
        bool fastVoiceStealing;
        bool dbMode;
        float dbMin;
        float dbMax;
        std::int64_t autoTriggerNoteNum;
        std::int64_t autoTriggerNoteNumChannel;
        bool autoTriggerNoteNumSkipMidiPlayers;
        std::int64_t numClones;
        /** The keys whose note-ons start voices, both ends included; other note-ons start none
            (their note-offs still pass, and find no voice). */
        std::int64_t keyLow;
        std::int64_t keyHigh;

        /** True when the note lies in "keyLow" to "keyHigh". */
        bool acceptsKey(std::int64_t key) const { return key >= keyLow && key <= keyHigh; }

        float noEnvFadeoutInverse;
        float restoredVoiceFadeinInverse;
        float stealVoiceFadeOutInverse;
    };

    /** The modulation target of the layer's 16 parameters; slot 0 bypasses the layer. */
    class ReruLayerModulationProcessor : public Vuvazi::ModulationTarget
    {
    public:
        explicit ReruLayerModulationProcessor(ReruLayer* layer);
        void setModulation(std::int32_t index, float value) override;
        float getUnmodulatedValue(std::int32_t index) override;
        bool isBipolarSlot(std::int32_t index) override { return index == 4; }

        ReruLayer* layer;
    };

    /** A one-pole gain glide that snaps once close enough. */
    struct GainSmoother
    {
        float coefficient = 0.0f;
        float current = 0.0f;
        float target = 0.0f;
        float threshold = 0.0f;
        bool settled = true;
    };

    /** A linear ramp of one MIDI channel's pitch bend, in semitones. */
    struct PitchBendRamp
    {
        float target = 0.0f;
        float step = 0.0f;
        float current = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 64;
        float inverseLength = 1.0f / 64.0f;
    };

    /** The tail of voices cut by fast stealing, decaying with the cube of its level. */
    struct StealFade
    {
        float left = 0.0f;
        float right = 0.0f;
        float level = 0.0f;
        float step = 0.0f;
    };

    static constexpr std::int32_t numLayerParameters = 16;
    static constexpr std::int32_t soloParameter = 5;

    ReruLayer(ReruInstrument* instrument, const std::string& uid);
    ~ReruLayer() override;

    // Module operations.
    std::string getPluginKey() override { return "@ReruLayer"; }
    std::string getPluginName() override { return "ReruLayer"; }
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return numLayerParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    std::optional<float> readParameterText(std::int32_t index, const std::string& text) override;
    bool isBipolarParameter(std::int32_t index) override { return index == 4; }
    /** Writing the solo parameter tells the instrument before the value is stored. */
    void setParameter(std::int32_t index, float value) override;
    void parameterChanged(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void onBeforeDelete() override;
    void start() override;
    void stop() override;
    /** Moves the layer, and its play state's owner, to the instrument. */
    void setParentInstrument(ReruInstrument* instrument) override;
    void onSuspend() override;
    void onResume() override;
    void setSampleRate(float rate) override;
    void controlTick() override;
    /** Quiet while no parameter was set, the gains have settled, no steal tail, bend ramp or
        auto-trigger is running, the layer has no modulator, effect or MIDI player racks in use,
        no main envelope and no links, and its oscillators and their voices are quiet. */
    bool isControlTickQuiet() override;
    /** What the last look over the layer's voices found quiet (no links, no linked voice), kept
        until a voice joins, a link is attached or a linked voice starts (in any module). */
    Vuvazi::QuietTickEpochs::KeptAnswer quietVoices;
    /** A tick of a stretch that began quiet: the full tick only when a parameter of the layer or
        of its oscillators changed since; otherwise there is nothing for it to do. */
    void quietControlTick() override;
    /** True when a parameter of the layer or of its oscillators changed since the last tick:
        what a quiet tick takes the full tick for. */
    bool hasChangeForQuietTick();
    /** The layer's block render: MIDI players, voices, effects, level and pan. */
    void processReplacing(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    /** processReplacing into a mix the caller then adds into its outputs. When the layer's gain
        has settled and nothing of the layer reads its output after the gain, the gain is left to
        the caller, to apply as it adds the mix: answers true and gives the two channels' gains. */
    bool processIntoMix(float** inputs, float** mix, std::int32_t frames, float (&gains)[2]);
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void allNotesOff(std::int8_t channel) override;
    void pitchBend(std::int8_t channel, float value) override;
    void controlChange(std::int8_t channel, std::uint8_t controller, std::uint8_t value) override;
    void channelPressure(std::int8_t channel, std::uint8_t pressure) override;
    void polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure) override;
    void stopAllVoices(bool soft) override;
    void setProcessingLevel(std::uint8_t level) override;
    void rebuildVoices(bool notifyAfter, bool restartVoice) override;
    void setCollapsed(bool sealed) override;
    void refreshParameterCache(bool keepBypass) override;
    float getPolyCost() override { return fixedCost; }
    float getInstanceCost() override { return voiceCost; }
    float getTotalCost() override;
    ReruPlugin* duplicateChildModule(ReruPlugin* module) override { return duplicateModule(module); }
    Vuvazi::ModulationTarget* getParameterModulationTarget(std::int32_t index) override;
    void notify(std::uint32_t code) override;
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;

    // Child modules.
    ReruPlugin* addOscillator(const std::string& key, const std::string& uid) override;
    ReruPlugin* addEffect(const std::string& key, const std::string& uid) override;
    ReruPlugin* addModulator(const std::string& key, const std::string& uid) override;
    ReruPlugin* addMidiPlayer(const std::string& key, const std::string& uid) override;
    /** A module of the source's key with the source's state under new uids; null for other kinds. */
    ReruPlugin* duplicateModule(ReruPlugin* source);
    /** Takes the module out of the layer's racks (not destroyed); false when no rack held it. */
    bool removeChildModule(ReruPlugin* module);
    void setMainEnvelope(ReruModulator* modulator);
    ReruModulator* getMainEnvelope() const { return mainEnvelope.load(); }
    /** Sorts the listed effects (modulators) into the processing racks of their levels. */
    void redistributeEffects();
    void redistributeModulators();
    /** Empties every rack, destroys the owned modules and the global oscillator parameters. */
    void clearRacks(bool notify);
    void updateCost();
    /** The voice manager's polyphony, applied on the audio thread. */
    void applyPolyphony(std::int64_t n);
    void applySettings();
    /** Fades out every active voice that is not already fading. */
    void chokeVoices();
    void killVoices();
    /** Makes the global oscillator parameters anew, reading the object when one is given. */
    void createGlobalOscParameters(const picojson::value* state);
    LayerGlobalOscParameters* getGlobalOscParameters() const { return globalOscParameters; }

    // Rendering and MIDI.
    bool processLayer(float** inputs, float** buffers, std::int32_t offset, std::int32_t count);
    bool renderVoices(float** inputs, float** buffers, std::int32_t offset, std::int32_t count);
    void applyLayerGain(float** buffers, std::int32_t offset, std::int32_t count);
    /** applyLayerGain with the targets already brought up to date. */
    void applyGainToTargets(float** buffers, std::int32_t offset, std::int32_t count);
    void resetGain();
    void updateGainTargets();
    void controlUpdateReduced();
    /** The control update of a layer the instrument skips: only its first modulator and what
        modulates the layer itself (its bypass above all) are updated, so that a layer bypassed
        by modulation comes back when the modulation ends. */
    void idleUpdate();
    /** A raw three-byte MIDI message from the instrument, through the MIDI players. */
    virtual void processMidiEvent(const std::uint8_t* bytes);
    void deliverMidi(const std::uint8_t* bytes, bool throughPlayers);
    void setActive(bool flag);
    /** Adds a cut voice's last samples to the steal fade. */
    void addStealTail(float left, float right, float step);
    Vuvazi::VuMeterProvider& getVuMeterProvider() { return vuMeterProvider; }

    // Compatibility with the instrument's calls.
    /** Starts the layer when it is not running and brings its figures up to date. */
    void updateLayer();
    void setSolo(bool solo);
    bool isSolo();
    void clear(bool notify) { clearRacks(notify); }
    bool detachModule(ReruPlugin* module) { return removeChildModule(module); }
    void recountEffects() { redistributeEffects(); }
    void recountModulators() { redistributeModulators(); }
    void prepareOscillators(std::int32_t reason) { notify(static_cast<std::uint32_t>(reason)); }
    std::int64_t getPolyphony() const { return layerSettings.polyphony; }
    bool isEnabled() const { return enabled; }
    void setEnabled(bool on)
    {
        enabled = on;
        Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::layerSwitched);
    }
    bool isClone() const override { return !clonedFrom.empty(); }
    ReruPlugin& getLayerModule() override { return *this; }
    bool isAlwaysPlaying() const { return layerSettings.alwaysPlaying; }
    bool isOff() const { return off; }
    bool isActive() const { return active.load(std::memory_order_relaxed); }
    bool isAllNotesOffInProgress() const { return allNotesOffInProgress; }
    /** The scratch channels the layer's voices mix their children into. */
    MacroVoiceBase::ChildBuffers& getChildBuffers() { return childBuffers; }
    static constexpr std::int32_t voiceMixLength = 256;

    // What the layer's sound sources and modulators read of it.
    std::int32_t getHeldNoteCount() const override { return heldNotes; }
    float getSharedGlideOffset() const override { return sharedGlideOffset; }
    void setSharedGlideOffset(float semitones) override { sharedGlideOffset = semitones; }
    float getPitchBendOffset(std::int32_t channel) const override
    {
        return channel >= 0 && channel < 16 ? pitchBends[channel].current : 0.0f;
    }
    bool hasMainEnvelope() const override { return mainEnvelope.load() != nullptr; }
    void adoptMainEnvelope(ReruModulator* modulator) override { setMainEnvelope(modulator); }

    OscsStack oscillators;
    EffectsStack effects;
    ModulatorsStack modulators;
    EffectsStack preGainEffects;
    EffectsStack postGainEffects;
    EffectsStack voiceEffects;
    ModulatorsStack polyModulators;
    ModulatorsStack monoModulators;
    ReruMidiPlayersStack midiPlayers;
    std::atomic<ReruModulator*> mainEnvelope{nullptr};
    ReruLayerModulationProcessor* modulationProcessor = nullptr;
    LayerGlobalOscParameters* globalOscParameters = nullptr;
    GainSmoother gainLeft;
    GainSmoother gainRight;
    PitchBendRamp pitchBends[16];
    std::int32_t heldNotes = 0;
    std::int32_t noteOnCount = 0;
    std::atomic<bool> active{false};
    bool allNotesOffInProgress = false;
    bool off = false;
    Vuvazi::VuMeterProvider vuMeterProvider{2};
    StealFade stealFade;
    float fixedCost = 0.0f;
    float voiceCost = 0.0f;
    std::string clonedFrom;
    std::int64_t cloneIndex = 0;
    LayerSettings layerSettings;
    /** Pitch-bend ranges (semitones) and ramp length in control ticks, given by the instrument. */
    std::int32_t pitchBendRangeUp = 3;
    std::int32_t pitchBendRangeDown = 3;
    std::int32_t pitchBendSmoothSteps = 64;

protected:
    /** The layer's own manager holds layer voices only: their updates are called directly. */
    void updateVoicesAtTick(Vuvazi::IVoiceManager* manager) override;

private:
    template <class F> void forEachLayerVoice(F&& function);
    void pushPitchBendToVoices(std::uint32_t channelMask);
    template <class Rack, class List> void replaceRack(Rack& rack, const List& modules);
    bool readProgramState(picojson::value& program, bool notifyRemovals);

    bool enabled = true;
    /** Set while processIntoMix renders: the settled gain may be left to its caller. */
    bool gainMayBeLeft = false;
    /** Set by a render that left the gain to processIntoMix's caller. */
    bool gainLeftToCaller = false;
    std::vector<float> voiceMix;
    MacroVoiceBase::ChildBuffers childBuffers;
    float sharedGlideOffset = 0.0f;
};
} // namespace Reru
