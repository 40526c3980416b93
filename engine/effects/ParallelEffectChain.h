#pragma once

#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/IBlockSizeBuffers.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** "FX Group": an effect that holds its own racks of effects and modulators, gives each note one
    voice holding a voice of each of them, and routes its input through the effects side by side
    ("Parallel"), two of them with cross feedback ("Feedback (//)", "Feedback (==)"), or in series
    ("Serial"), mixed with the input by "Dry/Wet" under a de-zipper and the bypass fade. */
class ParallelEffectChain : public ReruEffect
{
public:
    enum Mode : std::int32_t
    {
        parallel = 0,
        feedbackParallel = 1,
        feedbackSerial = 2,
        serial = 3,
    };

    enum Parameter : std::int32_t
    {
        modeParameter = 5,
        feedback1Parameter = 6,
        feedback1MixParameter = 7,
        feedback2Parameter = 8,
        feedback2MixParameter = 9,
        fxMixParameter = 10,
        silentOutParameter = 11,
        numChainParameters = 12,
    };

    /** "presetsFolder", "preserveDryWetStatus", "silentMutesOutput", "dryWetDezipperTime". */
    class ParallelEffectChainSettings : public ReruPlugin::Settings
    {
    public:
        ParallelEffectChainSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        /** Defaults first, then every key present with its kind; always succeeds. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        std::string presetsFolder;
        bool preserveDryWetStatus = false;
        std::atomic<bool> silentMutesOutput{false};
        std::atomic<float> dryWetDezipperTime{0.0f};
    };

    /** One note of the chain: a voice of each of its effects and polyphonic modulators. */
    class Voice : public MacroVoice<ReruEffect::VoiceWithDryWetDezipper<ReruPlugin::ReruVoice>>
    {
    public:
        /** One effect of the routing: the voice started for this note, or, for an effect that runs
            one voice for every note, the module, whose running voice is looked up under its use
            count at each render (it may be rebuilt at any time). */
        struct ChildEffect
        {
            ReruPlugin* module = nullptr;
            ReruPlugin::ReruVoice* voice = nullptr;
            bool gone = false;
            /** The effect's type writes no signal (a meter): the routing passes it by. */
            bool producesNoOutput = false;
        };

        explicit Voice(Vuvazi::InternalSynth* synth);

        std::int32_t getNumChannels() override { return 2; }
        LayerPlayState* getLayerState() override;
        EffectsStack* getEffectsRack() override;
        ModulatorsStack* getModulatorsRack() override;
        void connectChildModulations() override;
        /** Starts a voice of each per-note child; the effects that run one voice are kept as modules. */
        void startChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity,
                              Vuvazi::IVoice* ownerVoice) override;
        Vuvazi::IVoice* findOwnVoiceOfModule(std::int64_t serialNumber) override;
        void reserveChildren(std::size_t effects, std::size_t modulators);

        /** Routes the input through the child effects and mixes the result into the outputs. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
        void deferNoteOff(std::uint8_t releaseVelocity) override;
        using MacroVoice::setNoteAndVelocity;
        void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity) override;
        void detachOwner() override;
        void reset() override;
        void childVoiceDestroyed(Vuvazi::IVoice* voice) override;
        void childVoiceDetached(Vuvazi::IVoice* voice) override;
        /** Its own slots' links, then its child voices'. Final: the chain's quiet tick counts on
            what this update reads. */
        void updateModulations() final;
        /** The module voice's update. Final, as above. */
        void controlUpdate() final { ReruVoice::controlUpdate(); }
        void pitchBend(std::int8_t channel, float value) override;
        void processBypassed(float** outputs, std::int32_t offset, std::int32_t frames) override;
        void releaseChildren() override;
        void settingsChanged() override { prepare(); }
        /** Zeroes the feedback, re-prepares the children, settles "Dry/Wet" and the bypass fade. */
        void prepare() override;

        std::vector<ChildEffect> childEffects;
        std::int32_t mode = parallel;
        bool silentOut = false;
        /** The last output of effect 1 (left, right) and effect 2 (left, right), within [-1, 1]. */
        float feedbackState[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    protected:
        ParallelEffectChain* getChain() const;
        /** Renders the routing of n <= scratch frames into result (the scratch channels 2-3,
            cleared); false when the routing left no wet signal. */
        bool route(float** input, float* const* result, std::int32_t n);
        /** True when an effect wrote the result. */
        bool routeSerial(float** input, float* const* result, std::int32_t n);
        void routeParallel(float** input, std::int32_t n, bool& hasOutput);
        void routeFeedback(float** input, std::int32_t n);
        /** Mixes the wet pair into the outputs by "Dry/Wet" and the bypass fade; n frames. With sums
            the mix is added into them instead, and the outputs are left as they are. True when it
            saw that every sum it stored is finite (it looks only where it adds a settled mix). */
        bool mixInto(float** input, float** wet, float** outputs, std::int32_t offset, std::int32_t n,
                     float* const* sums);
        /** Routes n frames from offset. With sums (pointing at the block's first frame) the result
            is also added into them; the outputs then hold it only where no mix was made. True when
            every sum it stored was seen to be finite. */
        bool renderBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t n,
                         float* const* sums);
        /** Calls render with the child's voice (none when it has no voice now). */
        template <class F> static void withVoice(ChildEffect& child, F&& render);

    private:
        void forgetChild(Vuvazi::IVoice* voice);
        bool releasing = false;
    };

    ParallelEffectChain(ReruInstrument* owner, const std::string& uid);
    ~ParallelEffectChain() override;

    // Module operations.
    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    std::int32_t getNumParameters() override { return numChainParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    bool isBipolarParameter(std::int32_t index) override { return index >= 6 && index <= 10; }
    bool supportsBypassFade() override { return true; }
    void start() override;
    void stop() override;
    void onBeforeDelete() override;
    void onSuspend() override;
    void onResume() override;
    void controlTick() override;
    void setParentLayer(ReruLayer* layer) override;
    void setParentInstrument(ReruInstrument* instrument) override;
    void setCollapsed(bool collapsed) override;
    void setProcessingLevel(std::uint8_t level) override;
    void rebuildVoices(bool notifyAfter, bool restartVoice) override;
    void stopAllVoices(bool soft) override;
    void refreshParameterCache(bool keepBypass) override;
    bool needsVoiceRefresh1() override;
    bool needsVoiceRefresh2() override;
    void processMidiMessage(const std::uint8_t* message) override;
    std::string getPanelPresetsSubfolder() override { return chainSettings.presetsFolder; }

    // Container operations: the new module joins the chain's racks and the root rebuilds its voices.
    ReruPlugin* addEffect(const std::string& key, const std::string& uid) override;
    ReruPlugin* addModulator(const std::string& key, const std::string& uid) override;
    /** A module of the same key with the given module's state under new uids; null for a module
        that is neither an effect nor a modulator, or when it cannot be made. */
    ReruPlugin* duplicateChildModule(ReruPlugin* module) override;

    /** Starts the single voice of every mono modulator and non-zero-level effect, then its own. */
    void triggerMonoVoice();
    /** The top of the chain of parent containers (this chain when it has none). */
    ReruPlugin* getRootContainer();
    /** The first effect, then modulator, whose instance name is the name; null when none. */
    ReruPlugin* getModuleByName(const std::string& name);
    void setPresetsFolder(const std::string& folder) { chainSettings.presetsFolder = folder; }
    /** Asks the instrument to remove every child, effects first. */
    void requestChildRemoval();

    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    /** Adds "fxs" (the effects rack state) and "mods" (the modulators in their saved order). */
    void writeRoutingState(picojson::object& state);
    /** Rebuilds the effects and modulators from "fxs" and "mods" (missing: empty) after asking for
        the removal of the current children; false when either failed to load. */
    bool readRoutingState(const picojson::object& state);
    /** The chain's whole program-state load, the module base's reading included: for a copied
        state (keepUids false) the uids are rewritten under the chain's uid, "Dry/Wet" may be kept,
        the bypass fade settles and the root container restarts. */
    bool loadProgramState(picojson::value& state, bool keepUids);

    EffectsStack effects;
    ModulatorsStack polyModulators;
    ModulatorsStack monoModulators;
    /** Owns every modulator in saved order; the two racks above only refer to them. */
    ModulatorsStack modulators;
    /** Channels 0-1: one effect's output in the parallel routing; 2-3: the routing's result. */
    Vuvazi::IBlockSizeBuffers scratch{4, 0};
    ParallelEffectChainSettings chainSettings;

protected:
    /** Each active voice updates nothing when it has no links or linked voice and no child voices
        (a chain whose effects each run their own voice, without per-note modulators). Each of
        these changes only with a voice joining, a link attached or a linked voice started (a
        child voice joins its own manager), so the answer may be kept. */
    bool macroVoiceTicksChangeNothing() override;
    void onModuleRemoved(const std::string& uid);
    void onModulatorMonoChanged(ReruModulator* modulator);
    /** Places a child: the chain's level when asked, its layer, instrument and parent container. */
    void adoptChild(ReruPlugin* module, bool takeLevel);
    /** Splits the listed modulators into the per-note and single-voice racks by their levels. */
    void sortModulators();
};
} // namespace Reru
