#pragma once

#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleSlot.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6Voice.h"
#include "dsp/synthengines/voicemanaged/fm6/Fm6Effect.h"
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"
#include "dsp/synthengines/voicemanaged/fm6/NoteCounter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace Duzar::Ruzave
{
class content;
}

namespace Duzar::Ruzave::FM6
{
struct ParameterTypes;

/** The polyphonic four-operator phase-modulation synthesiser: every operator can modulate every
    operator's phase, six envelopes, two LFOs and two ramps per voice and for the engine, a
    32-slot modulation matrix, two ladder filters per voice and three voice buses panned into
    three engine buses, summed into a stereo output. Control work runs in ticks of 64 samples for
    the engine and for each voice. Voices come from the patch's pool (voiceSize bytes a slot).
    The engine writes its outputs; it does not add into them. */
class alignas(32) FM6 : public ClearingVoiceManagedDSP
{
public:
    /** Bytes a pool slot needs for this engine's voices. */
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(FM6Voice);
    static constexpr int32_t chunkFrames = controlTickFrames;
    /** Load units of each enabled operator and each filter that is on. */
    static constexpr int32_t unitCost = 8;

    static constexpr int32_t eventStart = 16;
    static constexpr int32_t eventLegato = 1001;
    /** Load units an attack sample adds to a voice. */
    static constexpr int32_t attackSampleCost = 4;
    using Fm6Effect = ::Duzar::Ruzave::FM6::Fm6Effect;

    FM6(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FM6() override;

    /** 703 (content root text in data), "opbs" (a state restore begins; the stored state's
        version is the integer value of data), "opas" (the restore ends), "chna", "chnk". "opbs"
        and "opas" may come from another thread: they wait until no render runs. */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    /** "im0"+n and "om0"+n (n = 0 … 31 as the character '0' + n): slot n's meters. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    /** The base's, then every hosted effect's. */
    void tempoChanged(int32_t flags, float value) override;
    /** Applies pending changes that need allocation (owner thread), then the base's notice. */
    void reset() override;
    /** Values are clamped to 0 … 1; NaN is ignored; rows above 701 change nothing. */
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    bool isParameterUnused(int64_t index) const override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void stealVoice(TarnVoice* voice, float* declick) override;
    void freeVoice(TarnVoice* voice, float* declick) override;
    /** A voice going back to the pool lets its attack sample go first. */
    void returnVoice(TarnVoice* voice) override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** The engine's 64-sample control work (global LFOs and ramps, engine modulation, meters);
        the render runs it, public for measuring. */
    void runEngineTick();

    // What a test inspects.
    int32_t getVoiceLimit() const { return voiceLimit; }
    bool isRetriggerMode() const { return retriggerMode; }
    bool isSuspended() const { return suspended.load(); }
    bool isVoicesResetPending() const { return voicesResetPending.load(); }
    float getPitchBendFactor() const { return pitchBendFactor; }
    float getVolume() const { return volume; }
    bool isSustainPedalDown() const { return sustainPedal; }
    int32_t heldNoteCount() const { return heldNotes.size(); }
    int64_t getControlCountdown() const { return controlCountdown; }
    void setControlCountdown(int64_t samples) { controlCountdown = samples; }
    float getLastNoteFrequency() const { return lastNoteFrequency; }
    const float* engineSources() const { return modulation.buffers.sources; }
    const std::string& getContentRoot() const { return contentRoot; }
    int32_t getFilterType(int32_t n) const { return n == 0 ? filter1Type : filter2Type; }
    const Fm6Effect& effectSlot(int32_t n) const { return effectSlots[n]; }
    const AttackSampleSlot& attackSample() const { return attack; }
    int32_t getLoadedAttackIndex() const { return loadedAttackIndex; }
    int32_t getRequestedAttackIndex() const { return requestedAttackIndex; }
    /** Frames of the chunks the last render was cut into, at most 16 recorded. */
    int32_t chunkCount() const { return recordedChunks; }
    int32_t chunkLength(int32_t i) const { return i < recordedChunks ? chunkLengths[i] : 0; }

private:
    friend struct FM6Voice;
    friend struct AttackVoice;
    friend class ::Duzar::Ruzave::FM6::Fm6Effect;

    struct NotePayload
    {
        int32_t kind = 0;
        TarnMidiEvent message;
        FM6* engine = nullptr;
        int32_t startCountdown = 0;
        float retrigger = 0.0f;
    };

    void applyParameter(int32_t row, float value);
    void updateVoiceCost();
    void setPolyphonyFromRow(float value);
    float sampleRate() const;
    void renderChunk(float* left, float* right, int64_t frames, bool& sounded);
    /** Owner thread: the requested attack sample replaces the loaded one. */
    void loadAttackSample();
    /** "Sample Looped": the type of "Sample Decay/Release" follows it. */
    void setSampleLooped(float value);
    /** The bus slots over the buses, then the global ones over the sum (in place). */
    void processEffects(float* left, float* right, int64_t frames, bool voicesSounded, bool& sounded);

    void noteOn(const TarnMidiEvent& m);
    void legatoNote(TarnVoice* found, const TarnMidiEvent& m);
    void noteOff(const TarnMidiEvent& m);
    void controller(int32_t number, int32_t value);
    bool queueEvent(TarnVoice* voice, int32_t kind, const TarnMidiEvent& m, int32_t countdown,
                    float retrigger, bool keepId);

    // Control-rate and filter coefficients of the rate.
    float fmFilterK2 = 0.0f, fmFilterK1 = 1.0f;
    float rateRatio = 1.0f;
    /** Left 1, 2, 3, right 1, 2, 3 of the current chunk. */
    alignas(16) float busBuffers[6][chunkFrames] = {};
    /** One voice's sends to its buses 1, 2, 3 and a spare lane, per sample. */
    Lanes voiceScratch[chunkFrames];
    AttackSampleSlot attack;
    int32_t requestedAttackIndex = 0, loadedAttackIndex = 0;
    content* contentManager = nullptr;
    std::thread::id ownerThread;
    Fm6Effect effectSlots[5];
    EngineModulation modulation;
    uint32_t propertyWord = 0;
    float pitchBendFactor = 1.0f;
    float lastNoteFrequency = 0.0f;
    int32_t filter1Type = 0, filter2Type = 0;
    NotePriorityStack heldNotes;
    bool retriggerMode = false;
    int64_t controlCountdown = controlTickFrames;
    NoteCounter noteCounters[2];
    std::string contentRoot;
    FM6ParameterTable table;
    const ParameterTypes& types;
    std::atomic<bool> voicesResetPending{false};
    bool legacyPolyphony = false;
    bool legacySync = false;
    int32_t voiceLimit = 6;
    float envelopeTimeStretch = 1.0f;
    bool allSoundOff = false;
    std::atomic<bool> suspended{false};
    /** Renders and events under way, which a restore waits out. */
    std::atomic<int64_t> rendersInProgress{0};
    struct InProgress
    {
        std::atomic<int64_t>& count;
        explicit InProgress(std::atomic<int64_t>& c) : count(c) { ++count; }
        ~InProgress() { --count; }
        InProgress(const InProgress&) = delete;
        InProgress& operator=(const InProgress&) = delete;
    };
    float lastOutput[2] = {0.0f, 0.0f};
    float volume = 6.0f;
    /** Sources 1 … 10 as the MIDI controllers, pressure and bend last set them: the voices read
        them here, so a value set between two ticks reaches every voice whichever tick runs
        first. */
    float controllers[11] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    /** The flags word the render was handed, for the effects of each chunk. */
    int64_t renderFlags = 0;
    int32_t chunkLengths[16] = {};
    int32_t recordedChunks = 0;
};

/** Registers FM6 with the class registry under "FM6", as an instrument. Safe to call more than
    once. */
void registerFM6();
} // namespace Duzar::Ruzave::FM6
