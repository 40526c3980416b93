#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnVoiceUser.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogDisplayFeed.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogSettings.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModulatorPresetFile.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/RateReducer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
class ModernAnalogVoice;
class StepSequencerV2;
class TarnPatch;

/** The library's two-oscillator polyphonic synthesiser "ModernAnalogV2": 578 parameters, engine
    level LFOs, step modulators and random generators advanced once per control period of 32
    internal samples, controller smoothing, declick tails, a click generator and, at 88.2 to
    192 kHz hosts, rendering at half or a quarter of the host rate with Catmull-Rom interpolation
    back up. It borrows its voices from the patch's pool. */
class ModernAnalogV2 : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t parameterCount = ModernAnalogTable::parameterCount;
    static constexpr int32_t controlPeriod = 32;
    static constexpr int32_t declickSlotCount = 14;
    /** Slots 0 … 9 hold stolen voices' tails, by pool index; 10 … 13 voices cut by "klVc". */
    static constexpr int32_t stolenSlotCount = 10;
    /** Bytes a pool slot must hold for one voice; a smaller pool starts no voice. */
    static const size_t voiceSize;

    static constexpr uint32_t commandBaseFolder = 579;
    static constexpr uint32_t commandSaveModulator1 = 580;
    static constexpr uint32_t commandSaveModulator2 = 581;
    static constexpr uint32_t commandBank1 = 582;
    static constexpr uint32_t commandBank2 = 583;
    static constexpr uint32_t commandClick = fourCharCode("Clck");
    static constexpr uint32_t commandSmoothing1 = fourCharCode("SC1s");
    static constexpr uint32_t commandSmoothing2 = fourCharCode("SC2s");
    static constexpr uint32_t commandControl1 = fourCharCode("SqC1");
    static constexpr uint32_t commandControl2 = fourCharCode("SqC2");
    static constexpr uint32_t commandGate = fourCharCode("SqGt");
    static constexpr uint32_t commandLegato = fourCharCode("SqLg");
    static constexpr uint32_t commandNote = fourCharCode("SqNt");
    static constexpr uint32_t commandVelocity = fourCharCode("SqVl");
    static constexpr uint32_t commandKillVoice = fourCharCode("klVc");
    static constexpr uint32_t commandSequencer = fourCharCode("pSeq");
    static constexpr uint32_t commandBulkBegin = fourCharCode("prpr");
    static constexpr uint32_t commandBulkEnd = fourCharCode("uprp");

    /** Process flags the engine sets and clears. */
    static constexpr int64_t flagClickSounding = 64;

    struct DeclickSlot
    {
        float left = 0.0f;
        float right = 0.0f;
        float decay = 0.99f;
        bool silent = true;
    };

    struct Click
    {
        bool requested = false;
        bool highTone = false;
        float level = 0.1f;
        float amplitude = 0.0f;
        float target = 0.0f;
        float phase = 0.0f;
        float increment = 0.0f;
        int32_t elapsed = 0;
        int32_t duration = 0;
    };

    ModernAnalogV2(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ModernAnalogV2() override;

    // vqDSP
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Raw MIDI notes, controllers and pressure, and the library's note-event records; the
        per-note records (status 0xC0 and 0xF0, which raw program changes and system messages
        share) only as the patch hands them over. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** The display feed: traces 1102 and 1103, values 1104 … 1174, 'acct' and 'crVc'; read from
        the editor's thread. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Stores, notifies and applies one parameter; indexes above 577 and values that are not
        finite are ignored, others are held to 0 … 1. */
    void setParameter(int64_t index, float value) override;
    /** This instance's row, with the type that the state of other rows selects; any thread. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** Whether a host should expect the row's type to change. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Re-applies the forty matrix destination rows when a bulk load changed an oscillator to or
        from "Electric"; otherwise nothing. */
    void reset() override;

    // TarnVoiceUser: a voice given up to the polyphony limit hands over its outputs.
    void stealVoice(TarnVoice* voice, float* outputs) override;
    /** Stores the voice's two outputs into outputs when given, marks it idle, unlinks it and
        gives it back to the pool. */
    virtual void releaseVoice(TarnVoice* voice, float* outputs);
    /** Adds the last outputs of a voice taken away for another note to the declick slot of its
        pool index (index mod 10). */
    void takeStolenVoiceTail(const TarnVoice* voice, float left, float right);

    /** The name of P1 … P6 (parameter 0 … 5) of oscillator 0 or 1 under its current shape. */
    const char* shapeParameterName(int32_t oscillator, int32_t parameter) const;

    /** Releases a voice: its envelopes to their release (2 and 3 forced when forced), the
        release velocity from v unless forced or already negative. */
    void releaseNoteVoice(TarnVoice* voice, bool forced, float v);
    /** The unison start delay of index from the random draws, which carry over between voices. */
    float randomStartDelay(int32_t index);
    /** The display voice's values, offsets and step counters after each of its blocks. */
    void feedDisplayVoice(const ModernAnalogVoice& voice);
    /** The voices' smoothing coefficient at rate. */
    static float smoothingCoefficient(float rate);

    // Read access for voices, the display and tests.
    bool isPoolTooSmall() const { return poolTooSmall; }
    double getTempo() const { return tempo; }
    /** The song position (beats) at the start of the stretch being rendered: the step
        sequencer's while it plays, else the stream's. */
    double getSongPosition() const { return songPosition; }
    double getBeatsPerInternalSample() const { return beatsPerInternal; }
    int32_t getNoteCounter() const { return noteCounter; }
    int32_t getHeldNoteCount() const { return noteStack.size(); }
    const TarnVoice* getLastVoice() const { return lastVoice; }
    const TarnVoice* getDisplayVoice() const { return displayVoice; }
    const float* getGlideMemory() const { return glideMemory; }
    void setGlideMemory(const float values[3]);
    EnvelopeParams& envelopeBlock(int32_t i) { return settings.envelopes[i]; }
    const ModernAnalogSettings& getSettings() const { return settings; }
    float getInternalRate() const { return internalRate; }
    bool isReducing() const { return reducing; }
    float getGlideStep() const { return glideStep; }
    float getPitchBase() const { return pitchBase; }
    bool isBulkLoading() const { return bulk; }
    bool areDestinationsDirty() const { return destinationsDirty; }
    bool isVoiceResetPending() const { return resetVoices; }
    const DeclickSlot& getDeclickSlot(int32_t i) const { return declick[i]; }
    const Click& getClick() const { return click; }
    const StepModulator& getStepModulator(int32_t i) const { return stepModulators[i]; }
    const TimeSyncLfo& getRandom(int32_t i) const { return randoms[i]; }
    const NoteSyncLfo& getLfo(int32_t i) const { return i == 0 ? lfo1 : i == 1 ? lfo2 : vibrato; }
    /** The engine-level random values of the last rendered stretch, one per internal sample. */
    const float* getRandomValues(int32_t i) const { return randomValues[i].get(); }
    float getSmoothedModWheel() const { return smoothedModWheel; }
    float getModWheel() const { return modWheel; }
    float getExpression() const { return expression; }
    float getSmoothedPressure() const { return smoothedPressure; }
    float getSmoothedExpression() const { return smoothedExpression; }
    float getSmoothedSoftPedal() const { return smoothedSoftPedal; }
    float getSmoothedBend() const { return smoothedBend; }
    float getChannelPressure() const { return channelPressure; }
    float getSoftPedal() const { return softPedal; }
    float getPitchBend() const { return bendValue; }
    float getBendOffset() const { return bendOffset; }
    float getController65() const { return controller65; }
    float getKeyPressure(int32_t key) const { return keyPressure[key & 127]; }
    bool isSustainDown() const { return sustainDown; }
    float getSequencerControl(int32_t i) const { return sequencerControl[i]; }
    float getSmoothedSequencerControl(int32_t i) const { return smoothedSequencerControl[i]; }
    float getSequencerSmoothingCoefficient(int32_t i) const { return sequencerCoefficient[i]; }
    /** The sequencer's gate (1 open, 0 closed), its step note offset mapped from −24 … 24 to
        0 … 1 and its step velocity / 127, as the sequencer sends them. */
    float getSequencerGate() const { return sequencerGate; }
    float getSequencerNote() const { return sequencerNote; }
    float getSequencerVelocity() const { return sequencerVelocity; }
    bool getSequencerLegato() const { return sequencerLegato; }
    const StepSequencerV2* getSequencer() const { return sequencer; }
    bool getModulatorBankFlag(int32_t i) const { return bankFlag[i]; }
    /** The name of the preset a "Mod1Preset" or "Mod2Preset" write asked for, empty for none. */
    const char* getRequestedPresetName(int32_t i) const { return requestedPreset[i]; }
    const char* getPresetFolder() const { return presetFolder.c_str(); }
    const ModernAnalogMatrix& getMatrix() const { return matrix; }
    /** A voice's "Rand 1 Rate" or "Rand 2 Rate" for the engine-wide random generator i. */
    void setEngineRandomRateModulation(int32_t i, float m) { randoms[i].setRateModulation(m); }
    /** The display voice's two oscillator samples at their frequencies (Hz), for the traces:
        gathered into stretches of one frequency, at most a control period long. */
    void writeDisplayTrace(float osc1, float osc2, const float* frequency)
    {
        if (traceFill == controlPeriod || frequency[0] != traceFrequency[0] ||
            frequency[1] != traceFrequency[1])
            flushDisplayTrace(frequency);
        traceSamples[0][traceFill] = osc1;
        traceSamples[1][traceFill] = osc2;
        ++traceFill;
    }
    ModernAnalogDisplayFeed& getDisplayFeed() { return display; }
    /** How the last preset load or save of modulator 0 or 1 ended. */
    ModulatorPresetFile::Result getPresetResult(int32_t i) const { return presetResult[i]; }
    /** Loads the preset file name into step modulator m (0, 1) under the bulk flag. */
    ModulatorPresetFile::Result loadModulatorPreset(int32_t m, const char* name);
    /** Saves step modulator m's pattern as "User A" … "User H" (slot 0 … 7). */
    ModulatorPresetFile::Result saveModulatorPreset(int32_t m, int32_t slot);

private:
    /** A row whose type follows other rows: one copy per type, the choice published atomically. */
    struct SwapRow
    {
        vqParameterDescriptor rows[3] = {};
        int32_t count = 0;
        std::atomic<int32_t> chosen{0};
    };
    static constexpr int32_t swapRowCount = 49;

    void buildSwapRows();
    void addSwapRow(int32_t index, std::initializer_list<const vqParameterType*> types);
    /** Publishes the type the row's state selects; rows without a copy for it keep their choice. */
    void refreshSwap(int32_t index);
    void refreshAllSwaps();
    const vqParameterType* swapTypeFor(int32_t index) const;

    void applyParameter(int32_t index, float x);
    void reapply(int32_t index) { setParameter(index, values[index]); }
    int32_t optionOf(int32_t index, float x) const;
    void applyShape(int32_t osc, float x);
    void applyStepModulator(int32_t modulator, int32_t row, float x);
    void applyEnvelope(int32_t envelope, int32_t row, float x);
    void applyMpeZone();

    /** Renders n internal samples into left and right (added): engine modulators, voices,
        declick tails, sequencer controls. firstSample counts internal samples since the block
        started, for the song position. */
    void renderInternal(float* left, float* right, int32_t n, int32_t firstSample, int64_t* flags);
    void advanceModulators(double position);
    /** Renders one voice; false when it has ended. */
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t n);
    void flushDisplayTrace(const float* frequency);
    void renderClick(float* out, int32_t frames, int64_t* flags);
    void smoothControllers();
    void handleController(int32_t number, float value);
    void setSustain(float value);
    void releaseEveryVoice(bool pedalRelease, bool forced);
    bool noteOn(const TarnMidiEvent& note);
    /** The voice reset a mode change asked for, done once: before the next block, or before the
        next note when that comes first (else the reset would end the note it never saw). */
    void applyPendingVoiceReset();
    bool noteOff(const TarnMidiEvent& note, bool forced, float releaseVelocity);
    /** Takes a voice from the pool (its stolen predecessor's tail to the declick slot) and starts
        it; false when the pool gave none. */
    bool startVoice(const TarnMidiEvent& note, bool glide, int32_t unisonIndex, int32_t glideKind,
                    int32_t tag);
    /** Releases, forced, the voice of lowest priority for the "Smart" unison; false when none. */
    bool stealForSmart(int32_t& previousTag, bool useTag);
    int32_t polyphonyLimit() const;
    /** Whether message is the record the engine's patch is delivering, known without reading it. */
    bool isPatchRecord(const uint8_t* message) const;
    float sequencerCoefficientFor(float frequency) const;
    void allocateRandomArrays(int32_t size);

    ModernAnalogSettings settings;
    TarnPatch* patchObject = nullptr;
    TarnVoice* lastVoice = nullptr;
    TarnVoice* displayVoice = nullptr;
    NotePriorityStack noteStack;
    int32_t noteCounter = 0;
    ModernAnalogMatrix matrix;
    ModernAnalogDisplayFeed display;
    std::atomic<int32_t> displayedVoiceCount{0};
    float traceSamples[2][controlPeriod] = {};
    float traceFrequency[2] = {};
    int32_t traceFill = 0;
    float glideMemory[3] = {};
    double songPosition = 0.0;
    double beatsPerInternal = 0.0;
    float delayDraws[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool poolTooSmall = false;
    /** The voice state of a listed voice this engine started; null for any other listed voice
        (one put in the list from outside, or in slots too small to hold a voice state). */
    ModernAnalogVoice* ownState(TarnVoice* voice);

    // Controllers.
    float modWheel = 0.0f, expression = 1.0f, sustainValue = 0.0f, controller65 = 0.0f, softPedal = 0.0f;
    bool sustainDown = false;
    float channelPressure = 0.0f, bendValue = 0.0f, bendSemitones = 0.0f, bendOffset = 0.0f;
    float secondBend = 0.0f;
    bool controllersChanged = false;
    float smoothedModWheel = 0.0f, smoothedPressure = 0.0f, smoothedExpression = 1.0f,
          smoothedSoftPedal = 0.0f, smoothedBend = 0.0f;
    float keyPressure[128] = {};

    // Sequencer inputs.
    float sequencerControl[2] = {};
    float smoothedSequencerControl[2] = {};
    float sequencerSmoothing[2] = {10000.0f, 10000.0f};
    float sequencerCoefficient[2] = {1.0f, 1.0f};
    float sequencerGate = 0.0f, sequencerNote = 0.0f, sequencerVelocity = 0.0f;
    bool sequencerLegato = false;
    StepSequencerV2* sequencer = nullptr;

    // Engine-level modulators.
    NoteSyncLfo lfo1, lfo2, vibrato;
    StepModulator stepModulators[2];
    TimeSyncLfo randoms[2];
    std::unique_ptr<float[]> randomValues[2];
    int32_t randomCapacity = 0;

    DeclickSlot declick[declickSlotCount];
    int32_t nextKillSlot = 0;
    Click click;

    // Rate.
    bool reducing = false;
    float hostRate = 44100.0f;
    float internalRate = 44100.0f;
    float internalPeriod = 1.0f / 44100.0f;
    RateReducer reducer;
    float glideStep = 0.0f;
    float pitchBase = 0.0f;
    float cutoffBase = 2.9957323f;
    float controlPeriodInverse = 0.03125f;
    int32_t displayDivider = 0;
    int32_t modulatorCountdown = 1;
    int32_t sequencerCountdown = 1;
    double tempo = 120.0;
    double beatsPerSample = 0.0;
    int32_t blockSize = 512;

    // Modulator presets and banks.
    std::string presetFolder;
    ModulatorPresetFile::Result presetResult[2] = {ModulatorPresetFile::Result::done,
                                                   ModulatorPresetFile::Result::done};
    char bankName[2][128] = {};
    bool bankFlag[2] = {};
    char requestedPreset[2][64] = {};

    bool bulk = false;
    bool resetVoices = false;
    bool destinationsDirty = false;

    int16_t swapSlot[parameterCount];
    SwapRow swaps[swapRowCount];
    int32_t swapUsed = 0;
};
} // namespace Duzar::Ruzave
