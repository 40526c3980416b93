#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class VintageTremolo;

/** A modelled electric piano: per note a struck tine in front of a pickup that blends an
    electromagnetic and an electrostatic response, a tuned bell, a hard or soft attack, two
    filtered noise signals spread across the channels and a smooth clipper. Every note is a voice
    from the patch's pool; the engine adds them up, smooths its output gain and runs the block
    through its own tremolo, which can also pan. */
class ElectricPianoModel : public ClearingVoiceManagedDSP
{
public:
    enum Parameter : int32_t
    {
        pPickupType,
        pPickupHeight,
        pPickupDistance,
        pPickupClip,
        pPickupKeytrack,
        pDecay,
        pDecayKeytrack,
        pAttack,
        pAttackMode,
        pRelease,
        pBellOn,
        pBellTune,
        pBellKey2Tune,
        pBellDecay,
        pBellMix,
        pBellPUMix,
        pBellKeytrack,
        pNoiseOn,
        pNoiseAttack,
        pNoiseDecay,
        pNoiseFreq,
        pNoiseRand,
        pNoiseFreqKeytrack,
        pNoiseMix,
        pPolyphony,
        pVeloToLevel,
        pVeloToCharacter,
        pAttackVelo,
        pMasterLevel,
        pTremoloBypass,
        pTremoloDepth,
        pTremoloSync,
        pTremoloRate,
        pTremoloMode,
        parameterCount
    };

    /** Switches "Polyphony" to the list of sixteen voice counts up to 40. */
    static constexpr uint32_t commandPolyphonyList = 0x4D725663; // 'MrVc'
    /** The load each note asks of the observer. */
    static constexpr int32_t noteCost = 22;
    /** The noise buffers hold this many frames of four lanes; longer calls render in pieces. */
    static constexpr int64_t maxRenderFrames = 20000;
    static constexpr int32_t noiseLanes = 4;
    static constexpr int32_t polyphonyList[16] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 25, 30, 35, 40};

    /** "Attack": hard below the middle, soft above it. */
    class vqParameterAttack : public vqParameterTypeFloat
    {
    public:
        vqParameterAttack() : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 100.0f) {}
        void valueToText(char* text, size_t size, float x) const override;
    };
    /** "Pickup Type": electrostatic at 0, electromagnetic at 1. */
    class vqParameterPUMix : public vqParameterTypeFloat
    {
    public:
        vqParameterPUMix() : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 100.0f) {}
        void valueToText(char* text, size_t size, float x) const override;
    };

    /** One note's state, in its pool slot after the voice head. Plain fields: the pool zeroes
        them once and the slot keeps what its last holder left. */
    struct Voice
    {
        int32_t startDelay;
        float mainPhase, mainIncrement;
        float magneticHeight, staticHeight;
        float magneticDistance, staticDistance;
        float magneticRest, staticRest;
        float restFollow;
        float magneticWeight, staticWeight;
        float bellPhase, bellIncrement;
        /** Null: the voice has no note and ends at its next render. */
        ElectricPianoModel* engine;
        float pitchTarget, pitchCurrent, smoothingStep;
        float amplitude, amplitudeCoefficient;
        float overshoot, overshootDecay;
        float ramp, rampStep;
        /** 1 hard, 0 soft. */
        int32_t attackMode;
        float velocityGain;
        float bellDryLevel, bellPickupLevel;
        float bellAmplitude, bellDecay;
        float noiseRandom, noiseLevel;
        float noiseEnvelope, noiseDecay;
        float noiseRamp, noiseRampStep;
        float noiseFilterA, noiseFilterB;
        float noiseCoefficient;
        float noiseJumpPhase, noiseJumpRate, noiseJumpGain;
        float gainTarget, gainCurrent;
        bool noiseActive, bellActive;
        float clipK2, clipK1, clipK0;
        float clipDrive, clipKnee, clipThreshold, clipCompensation;
        bool held;
    };
    /** The pool slot size the engine needs; a pool with smaller slots gets no notes. */
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(Voice);
    static Voice* state(TarnVoice* voice) { return voice->engineState<Voice>(); }

    ElectricPianoModel(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ElectricPianoModel() override;

    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** Values are held to 0 … 1; NaN and rows outside the table change nothing. */
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Rows 24 and 32 answer this instance's own copies: the polyphony row with the list after
        'MrVc', the rate row with the tremolo's current type. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** Sets a voice up for a note; startDelay samples pass before it sounds. */
    static void startNote(TarnVoice* voice, int32_t key, int32_t velocity, ElectricPianoModel* engine,
                          int32_t startDelay);
    /** Adds frames samples of the voice into left and right; false when it has ended. */
    static bool renderVoice(TarnVoice* voice, float* left, float* right, int64_t frames);

    /** Derived values the voices read and tests inspect. */
    float getSampleRate() const { return sampleRate; }
    float getAttackAmount() const { return attackAmount; }
    float getReleaseCoefficient() const { return releaseCoefficient; }
    float getPeakDecayCoefficient() const { return peakDecayCoefficient; }
    float getBellDryLevel() const { return bellDryLevel; }
    float getBellPickupLevel() const { return bellPickupLevel; }
    int32_t getBellTune() const { return bellTune; }
    float getBellTuneKeytrack() const { return bellTuneKeytrack; }
    float getNoiseLevel() const { return noiseLevel; }
    float getOutputGainTarget() const { return outputGainTarget; }
    float getOutputGain() const { return outputGain; }
    float getPitchFactor() const { return pitchFactor; }
    float getVolume() const { return volume; }
    bool isSustainDown() const { return sustainPedal; }
    int32_t getPolyphonySetting() const { return polyphonySetting; }
    int32_t getNoiseLane() const { return noiseLane; }
    VintageTremolo* getTremolo() const { return tremolo.get(); }

private:
    void applyParameter(int32_t index, float x);
    /** Per-sample amplitude factor of a held key under the current "Decay" and "Dec Keytrack". */
    float heldCoefficient(int32_t key) const;
    void applyBellLevels();
    void applyNoiseLevel();
    void sendTremoloDepth();
    void releaseVoice(TarnVoice* voice);
    /** The voice's note begins later than the message being handled. */
    static bool startPending(TarnVoice* voice);
    void noteOff(int32_t key);
    void handleController(int32_t number, int32_t value);
    void renderPiece(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                     int64_t offset);
    /** A voice's set-up for its block: −1 when it renders nothing now (alive tells whether it
        stays), else the form of its loop; a start delay ending in the block moves left, right and
        frames past it. */
    static int beginVoice(TarnVoice* voice, float*& left, float*& right, int64_t& frames, bool& alive);
    /** A voice's bookkeeping after its block; false when it has ended. */
    static bool finishVoice(TarnVoice* voice);
    /** Four set-up voices that start at the block's first sample, rendered side by side as they
        would sound one after another; false (nothing done) when their noise jumps are too many to
        draw ahead. Kept beside renderVoice, not written once with it: the lone voice branches on
        its form and skips settled stages, which lanes can only select, so one source would slow
        every voice that renders alone; the side-by-side test holds both to the same bits. */
    bool renderFourVoices(TarnVoice* const* voices, const int* forms, float* left, float* right,
                          int64_t frames);
    void retireVoice(TarnVoice* voice, bool alive);
    void notifyAllReleased();

    float sampleRate = 48000.0f;
    float attackAmount = 0.0f;
    float releaseCoefficient = 0.0f;
    float decaySetting = 0.0f;
    /** f − 1 of the 60-key decay factor f, for heldCoefficient. */
    float decayFallBelowOne = 0.0f;
    float peakDecayCoefficient = 0.0f;
    float pickupType = 0.0f;
    float attackVelocity = 0.0f;
    float outputGainTarget = 0.0f;
    float bellDryLevel = 0.0f;
    float bellPickupLevel = 0.0f;
    float bellDecayCoefficient = 0.0f;
    int32_t bellTune = 0;
    float bellTuneKeytrack = 0.0f;
    float bellLevelKeytrack = 0.0f;
    float velocityToLevel = 0.0f;
    float velocityToCharacter = 0.0f;
    float noiseLevel = 0.0f;
    float noiseRandom = 0.0f;
    float noiseDecayCoefficient = 0.0f;
    float noiseFrequency = 0.0f;
    float noiseFrequencyKeytrack = 0.0f;
    float noiseAttackInverse = 0.0f;
    float pitchFactor = 1.0f;
    float outputGain = 0.0f;
    float outputGainStep = 0.0f;
    bool polyphonyRemap = false;
    std::unique_ptr<VintageTremolo> tremolo;
    bool polyphonyChanged = false;
    int32_t polyphonySetting = 0;
    int32_t noiseLane = 0;
    float volume = 1.0f;
    /** This instance's rows 24 and 32: one engine's list or tempo sync never shows in another. */
    SwappableDescriptor polyphonyRow;
    mutable SwappableDescriptor rateRow;
    /** Four lanes interleaved: sample s of lane j is entry 4s + j. Lanes not yet drawn read 0. */
    float noiseA[maxRenderFrames * noiseLanes] = {};
    float noiseB[maxRenderFrames * noiseLanes] = {};
};

/** Registers the voice-managed engines with the class registry under their names, as
    instruments. Safe to call more than once. */
void registerVoiceManagedSynthEngines();
} // namespace Duzar::Ruzave
