#pragma once

#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** A monophonic bass synthesiser: last-note priority with glide, a band-limited oscillator that
    morphs from saw plus octave through saw and square to sine (with fifth and sub layers), a
    note-tracking peaking boost, a soft limiter, a resonant low-pass, an amplitude envelope and a
    drive stage. The engine is its own single voice: it takes nothing from the patch's pool, and
    queued note events reach it through its own voice record. */
class VintageBassline : public ClearingVoiceManagedDSP, public TarnVoice
{
public:
    enum Parameter : int32_t
    {
        pWave,
        pSub,
        pFifth,
        pStartPhaseMode,
        pGlide,
        pEQGain,
        pEQFreq,
        pEQEnv,
        pCutoff,
        pReso,
        pEnvMod,
        pHPFCutoff,
        pAttack,
        pAmpDecay,
        pFilterDecay,
        pPitchAttack,
        pDrive,
        pDriveType,
        pVeloToAmp,
        pVeloToFilter,
        pVeloToEQ,
        pRetriggerEnv,
        pPitchBendRange,
        pLevel,
        parameterCount
    };

    /** The load the engine reports to its observer for its one voice. */
    static constexpr int32_t ownVoiceCost = 58;

    VintageBassline(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VintageBassline() override;

    bool prepare(vqStreamInfo* info) override;
    /** Ignores a value that is not finite: the stored value stays. */
    void setParameter(int64_t index, float value) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void releaseQuietestVoice(int32_t mode, bool force) override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** Derived values a test inspects. */
    float getWaveShape() const { return segment.waveShape; }
    float getSineAmount() const { return segment.sineAmount; }
    float getRampKeep() const { return segment.rampKeep; }
    float getLevel() const { return level; }
    float getResonanceDamping() const { return segment.resonanceDamping; }
    float getVolume() const { return volume; }
    float getVelocityAmpFactor() const { return velocityAmpFactor; }
    float getCurrentFrequency() const { return segment.currentFrequency; }
    float getTargetFrequency() const { return segment.targetFrequency; }
    float getPitchBendFactor() const { return segment.pitchBendFactor; }
    float getAmpLevel() const { return segment.ampLevel; }
    float getAttackLevel() const { return segment.attackLevel; }
    float getCutoffEnvelope() const { return segment.cutoffEnvelope; }
    float getMainPhase() const { return segment.mainPhase; }
    float getFifthPhase() const { return segment.fifthPhase; }
    bool isSounding() const
    {
        return segment.attackStep != 0.0f || segment.decayLevel + segment.ampLevel >= 0.001f;
    }
    int32_t heldNoteCount() const { return heldNotes.size(); }

    /** The oscillator's waveform building block, public for the engine's tests: a 16-slot ring of
        pending band-limited impulses. */
    struct ImpulseRing
    {
        int32_t readIndex = 0;
        float slots[16] = {};
        void clear();
        /** An impulse of amplitude that happened fraction (0 … 1) of a sample ago. */
        void insert(float fraction, float amplitude);
        float read()
        {
            const float value = slots[readIndex];
            slots[readIndex] = 0.0f;
            readIndex = (readIndex + 1) & 15;
            return value;
        }
    };

private:
    struct SoftClipper
    {
        float knee = 0.2f, a = -1.25f, b = 3.0f, c0 = -0.8f, gain = 1.0f, threshold = 1.0f;
        void setKnee(float u)
        {
            knee = u;
            a = -0.25f / u;
            b = (1.0f + 1.0f / u) * 0.5f;
            c0 = (2.0f - u - 1.0f / u) * 0.25f;
        }
        float operator()(float x) const;
    };

    void applyParameter(int32_t index, float x);
    void startNote(const TarnMidiEvent& note);
    void startEnvelopes(const TarnMidiEvent& note, bool silent);
    void releaseNote();
    void handleController(int32_t number, int32_t value);
    /** The peaking boost's coefficients for centre fc and gain gainDb, into boostTarget. */
    void computeBoostTarget(float fc, float gainDb);
    void renderChain(float* left, float* right, int64_t frames, int64_t* flags);
    /** frames samples of the chain with no note starting among them. */
    void renderSegment(float* left, float* right, int64_t frames, float gainStep, float clipGainStep,
                       float p);
    bool startDueDeferredNote();
    void reportVoiceEnded();
    static float noteFrequency(const TarnMidiEvent& note);

    struct BoostCoefficients
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };
    /** Everything renderSegment reads and steps, in one place: a segment copies it into a local
        and writes it back at its end, so the loop keeps it in registers (the output stores could
        alias any member). A new quantity of the loop is added here and nowhere else. */
    struct SegmentState
    {
        // Set by notes, controllers and parameters; the loop only reads them.
        float driveGainTarget = 0.0f, driveMakeupTarget = 0.0f, targetFrequency = 0.0f;
        float glideCoefficient = 0.0f, pitchBendFactor = 1.0f, pitchModulationDecay = 1.0f, waveShape = 1.0f;
        float subLevel = 0.0f, fifthLevel = 0.0f, highPassCoefficient = 0.0f, sineAmount = 0.0f;
        float rampKeep = 1.0f, boostFrequencySetting = 1000.0f, boostGainTarget = 0.0f;
        float samplePeriod = 1.0f / 48000.0f;
        int32_t boostRampLength = 8;
        float modulationWheel = 0.0f, cutoffSustain = 0.0f, cutoffEnvelopeStart = 0.0f, cutoff = 0.0f;
        float filterEnvelopeDepth = 0.0f, resonanceDamping = 0.0f;
        bool retriggerLegato = false;
        float legatoRise = 0.0f, ampSmoothing = 0.0f, decayFactorChange = 1.0f;
        bool clipType = false;
        float clipCeiling = 40.0f;
        // Stepped by the loop.
        float driveGain = 0.0f, driveMakeup = 0.0f, attackLevel = 1.0f, attackStep = 0.0f;
        float currentFrequency = 0.0f, pitchModulationEnvelope = 0.0f, mainPhase = 0.5f, fifthPhase = 0.5f;
        float sinePhase = 0.0f, fifthSinePhase = 0.0f, subSinePhase = 0.0f, mainStepThreshold = 0.5f;
        float fifthStepThreshold = 0.5f;
        bool mainStepDone = false, fifthStepDone = false;
        float subPolarity = 0.0f, integrator = 0.0f, boostFrequencyEnvelope = 1.0f, boostGainEnvelope = 0.0f;
        bool boostPrimed = false;
        int32_t boostRampPosition = 0;
        BoostCoefficients boostCurrent{};
        BoostCoefficients boostIncrement{0, 0, 0, 0, 0};
        float boostS1 = 0.0f, boostS2 = 0.0f, previousBoostOutput = 0.0f, smoothedModulationWheel = 0.0f;
        float cutoffEnvelope = 0.0f, cutoffRatio = 0.0f, filterBand = 0.0f, filterLow = 0.0f;
        float previousFilterInput = 0.0f, filterOut = 0.0f, ampLevel = 0.0f, decayLevel = 0.0f;
        float decayMultiplier = 1.0f, previousClipInput = 0.0f, previousOverdriveInput = 0.0f;
        float highPassState = 0.0f, outputGain = 0.0f, clipGain = 1.0f, lastOutput = 0.0f;
    };
    SegmentState segment;
    NotePriorityStack heldNotes;
    float cutoffOffset = 0.0f;
    float boostFrequencyEnvelopeDepth = 0.0f;
    float boostFrequencyOffset = 0.0f;
    float boostGainEnvelopeDepth = 0.0f;
    float boostGainOffset = 0.0f;
    float filterDecayCoefficient = 0.0f;
    float level = 0.0f;
    int32_t startPhaseMode = 0;
    ImpulseRing ring1, ring2;
    float parameterSmoothing = 0.0f;
    const float* envelopeDecay = &filterDecayCoefficient;
    float ampDecayMultiplier = 1.0f, releaseMultiplier = 1.0f;
    bool noteHeld = false;
    float volume = 1.0f;
    float gainRampFactor = 0.0f;
    float velocityAmpFactor = 1.0f;
    float velocityToAmp = 0.0f, velocityToFilter = 0.0f, velocityToBoost = 0.0f;
    float attackStepSetting = 0.0f, attackStart = 1.0f;
    float releaseFactorChange = 1.0f;
    float idleMultiplier = 0.0f, releaseSmoothing = 0.0f;
    float tailFactor = 0.0f;
    float clipKnee = 0.1f;
    bool retriggerEnvelopes = false;
    BoostCoefficients boostTarget;
    float boostGainSetting = 0.0f;
    float pitchModulationSetting = 0.0f;
    SoftClipper limiter;
    float clipGainTarget = 1.0f;
    SoftClipper driveClipper;
    int32_t observerVoiceId = 0;
    int32_t deferredCountdown = 0;
    TarnMidiEvent deferredNote;
    TarnPatchBase* ownerPatch = nullptr;
};

/** Registers the voice-managed engines with the class registry under their names, as
    instruments. Safe to call more than once. */
void registerVoiceManagedSynthEngines();
} // namespace Duzar::Ruzave
