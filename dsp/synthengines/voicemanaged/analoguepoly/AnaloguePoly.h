#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** A polyphonic two-oscillator subtractive synthesiser on the voice-managed base: oscillator 1
    single or as a detuned quad, a sub oscillator and a sync-capable oscillator 2 (with noise, an
    EQ and a saturator), a driven mixer, a 0 … 24 dB/oct low-pass with a resonant section, amp
    shaping and a pitch-shifted doubling. Voices come from the patch's pool and run a control tick
    about once per millisecond: three envelopes, two LFOs, a modulation slot and velocity, wheel
    and pressure routes. */
class AnaloguePoly : public ClearingVoiceManagedDSP
{
public:
    enum Parameter : int32_t
    {
        pPolyphony,
        pGlideAll,
        pPitchBendRange,
        pDoubling,
        pDoublingDetune,
        pGlideTime,
        pOsc1Range,
        pOsc1Fine,
        pOsc1Shape,
        pOsc1EnvShape,
        pOsc1Quad,
        pOsc1QuadDetune,
        pSubOscShape,
        pOsc2Range,
        pOsc2Fine,
        pOsc2MicroDetune,
        pOsc2Shape,
        pOsc2EnvShape,
        pOsc2Sync,
        pOsc2Phase,
        pVoiceEQGain,
        pVoiceEQFreq,
        pVoiceEQKeytrack,
        pVoiceEQDrive,
        pMixOsc1,
        pMixOsc2,
        pMixSubOsc,
        pMixRing,
        pMixDrive,
        pLpfCutoff,
        pLpfReso,
        pLpfSlope,
        pLpfDrive,
        pLpfEnv,
        pLpfKey,
        pEnv1Att,
        pEnv1Dec,
        pEnv1Sus,
        pEnv1Rel,
        pEnv2Att,
        pEnv2Dec,
        pEnv2Sus,
        pEnv2Rel,
        pEnv3StartLevel,
        pEnv3AttackTime,
        pEnv3Slope1,
        pEnv3Slope2,
        pEnv3Dest,
        pLFO1Dest,
        pLFO1Depth,
        pLFO1DepthFade,
        pModLfoMode,
        pModLfoRate,
        pModLfoShape,
        pMod1Dest,
        pMod1Source,
        pMod1Depth,
        pMod2Dest,
        pMod2Depth,
        pLFO2DepthFade,
        pModLfo2Mode,
        pModLfo2Rate,
        pModLfo2Shape,
        pAmpShape,
        pAmpLevel,
        pWidth,
        pVeloDest,
        pVeloDepth,
        pVeloDest2,
        pVeloDepth2,
        pMWDest,
        pMWDepth,
        pATDest,
        pATDepth,
        parameterCount
    };

    /** The command that widens Polyphony to ten voices. */
    static constexpr uint32_t commandMoreVoices = fourCharCode("MrVc");
    static constexpr int32_t baseVoiceCost = 116;
    static constexpr int32_t quadVoiceCost = 25;
    static constexpr int32_t doublingVoiceCost = 25;
    static constexpr int32_t doublingLength = 10000;
    static constexpr int32_t randomTableSize = 512;
    static constexpr int32_t expTableSize = 40000;

    // ---- band-limited oscillator blocks (plain data: they live inside pooled voices) ----------

    /** Future samples of band-limited impulses: the entry at index is the current sample's. */
    struct ImpulseRing
    {
        int32_t index;
        float slots[16];
        void clear();
        /** An impulse of weight placed position (0 … 1) samples before this sample's end. */
        void add(float position, float weight);
        float read();
    };

    /** A saw/pulse/triangle mixture from band-limited impulses and leaky integrators. */
    struct BandLimitedOscillator
    {
        ImpulseRing ringA, ringB;
        bool pulseHigh, halfCycle;
        float triangle, saw, width, phase, output, square;
        void reset();
        /** −1 … 1.99: triangle blend below 0, saw to square up to 1, a narrowing pulse above. */
        void setShape(float x);
        /** syncOut: the fraction of this sample before the wrap, −1 without one. */
        float process(float increment, float& syncOut);
    };

    /** Five single oscillators sharing one shape; x[0] is the main increment. */
    struct QuadOscillator
    {
        ImpulseRing ringA[5], ringB[5];
        bool pulseHigh[5], halfCycle[5];
        float triangle, saw, width;
        float phase[5], output[5], square[5];
        float sampleRate;
        void reset();
        void setShape(float x);
        float process(const float* x, float& syncOut);
    };

    /** Oscillator 1 (single, or the quad's five phases) and the sub oscillator of one voice as
        eight lanes of band-limited oscillators, stepped four lanes at a time: each lane takes the
        steps of a BandLimitedOscillator. Lane 0 is oscillator 1's main phase, lane 1 the sub,
        lanes 2 … 5 the quad's other phases. All rings share one index, since every lane reads
        its rings once per sample. */
    struct OscillatorLanes
    {
        static constexpr int32_t lanes = 8;
        static constexpr int32_t subLane = 1;
        alignas(16) float ringA[16][lanes];
        alignas(16) float ringB[16][lanes];
        alignas(16) float phase[lanes];
        alignas(16) float output[lanes];
        alignas(16) float square[lanes];
        alignas(16) float triangle[lanes];
        alignas(16) float saw[lanes];
        alignas(16) float width[lanes];
        /** All bits set when high (pulse) or before the half cycle (triangle). */
        alignas(16) int32_t pulseHigh[lanes];
        alignas(16) int32_t halfCycle[lanes];
        int32_t index;
        void reset();
        /** Oscillator 1's shape, in its five lanes. */
        void setMainShape(float x);
        void setSubShape(float x);
        /** One sample with increments x (main phases, as QuadOscillator takes them) and the sub at
            half the main increment; returns oscillator 1 (the five phases' sum with quad), the sub
            in sub, oscillator 1's wrap fraction in syncOut (−1 without one). */
        [[gnu::always_inline]] inline float process(bool quad, const float* x, float& sub, float& syncOut);

        /** One sample of oscillator 1 (lanes 0 … 3) and the sub (lanes 4 … 7) of four voices in
            one block: x holds the four voices' increments, each sub's is half its voice's; syncOut
            the four oscillator 1 wrap fractions (−1 without one). */
        [[gnu::always_inline]] inline void processAcross(const float* x, float* syncOut);
        /** The impulses of a lane whose phase has just advanced by x, as one sample's edges. */
        void edges(int32_t lane, float x, float* syncOut);

    private:
        void addA(int32_t lane, float position, float weight);
        void addB(int32_t lane, float position, float weight);
        /** One sample of one lane alone. */
        [[gnu::always_inline]] inline float step(int32_t lane, float x, float* syncOut);
    };

    /** Oscillator 2: saw/pulse with hard sync to oscillator 1, or held noise below shape 0. */
    struct NoiseSyncOscillator
    {
        ImpulseRing ring;
        bool pulseHigh;
        float noiseAmount, saw, width, phase, integrator, output;
        float noisePhase, noiseRate, lastNoise, heldPrevious, heldCurrent;
        void reset();
        void setShape(float x);
        void setPhase(float x);
        void setNoiseRate(float r) { noiseRate = r; }
        /** e: oscillator 1's wrap fraction in this sample (−1 none); m: its increment. */
        [[gnu::always_inline]] float process(bool syncEnabled, float f, float noise, float e, float m);
    };

    /** Oscillator 2 of four voices side by side, each lane the steps of a NoiseSyncOscillator; the
        rings share one index. A sample's step is AnaloguePolyDetail::stepNoiseSyncLanes. */
    struct NoiseSyncLanes
    {
        alignas(16) float ring[16][4];
        alignas(16) float noiseAmount[4];
        alignas(16) float saw[4];
        alignas(16) float width[4];
        alignas(16) float phase[4];
        alignas(16) float integrator[4];
        alignas(16) float output[4];
        alignas(16) float noisePhase[4];
        alignas(16) float noiseRate[4];
        alignas(16) float lastNoise[4];
        alignas(16) float heldPrevious[4];
        alignas(16) float heldCurrent[4];
        /** All bits set when high. */
        alignas(16) int32_t pulseHigh[4];
        int32_t index;
        /** The state of o into lane, with or without its ring (turned so that o's current entry is
            entry index). */
        void take(int32_t lane, const NoiseSyncOscillator& o, bool withRing);
        /** Lane's state back into o, all but the ring, or with it. */
        void give(int32_t lane, NoiseSyncOscillator& o, bool withRing) const;
        /** A lane's sync, wrap and pulse edge in one sample; its phase already advanced by f
            unless e marks a sync. */
        void edges(int32_t lane, float f, float e);
    };

    /** The anti-aliased clip that averages a hard clip over the segment from the previous input. */
    struct Clipper
    {
        float sign, previous, level;
        void set(float newLevel, float amount)
        {
            sign = amount >= 0.0f ? 1.0f : -1.0f;
            previous = amount < 0.0f ? -amount : amount;
            level = newLevel;
        }
        float operator()(float x);
    };

    struct Voice;
    struct VoiceLanes;

    /** Whole cents of a semitone amount, rounded away from zero. */
    static int32_t roundCents(double semitones);
    /** The descriptor rows every instance starts its own copy from. */
    static const vqParameterDescriptor* sharedTable();

    /** The bytes a pool slot needs for one voice (head and engine state). */
    static size_t voiceSize();

    AnaloguePoly(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AnaloguePoly() override;

    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float value) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** Clamps to 0 … 1; a value that is not finite is ignored. */
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** The row with the type this engine shows for it now; this engine's own copy of the table. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** Values a test inspects. */
    int32_t getVoiceCount() const { return voiceCount; }
    bool isRetriggerMono() const { return retriggerMono; }
    int32_t getVoiceCost() const { return voiceCostValue; }
    float getOsc1Pitch() const { return osc1Pitch; }
    float getOsc2Pitch() const { return osc2Pitch; }
    float getMiddleCPitch() const { return middleCPitch; }
    float getModDepth() const { return modDepth; }
    float getEnv3HoldSlope() const { return env3HoldSlope; }
    bool getEnv3HoldDown() const { return env3HoldDown; }
    float getVeloToAmp(int set) const { return set == 0 ? velo1ToAmp : velo2ToAmp; }
    float getVeloToOsc1Shape(int set) const { return set == 0 ? velo1ToOsc1Shape : velo2ToOsc1Shape; }
    float getVeloToOsc2Shape(int set) const { return set == 0 ? velo1ToOsc2Shape : velo2ToOsc2Shape; }
    float getLastGlidePitch() const { return lastGlidePitch; }
    float getPitchBend() const { return pitchBend; }
    float getRandomEntry(int32_t i) const { return randomTable[i & (randomTableSize - 1)]; }
    int32_t heldNoteCount() const { return noteStack.size(); }
    /** The engine's voice state of a pooled voice. */
    static Voice* voiceState(TarnVoice* voice);

    /** One sample of the voices' LFO "Pump" shape at bipolar phase c. */
    static float pumpShape(float c);
    /** The drift function shared by the engine clocks and the voices, in 0 … 1. */
    static float drift(float counter);

private:
    struct LfoClock
    {
        float phase;
        int32_t holdIndex;
        int32_t segmentCountdown;
        int32_t tickCountdown;
        float previous, target, counter;
    };

    void applyParameter(int32_t index, float v, float previous);
    void applyLfoRate(int32_t lfo);
    void applyRouting(int32_t set);
    float cents(float fine) const;
    const vqParameterType* typeFor(int32_t index) const;
    void noteOn(const TarnMidiEvent& message, int32_t offset);
    void noteOff(const TarnMidiEvent& message);
    void controller(int32_t number, int32_t value);
    void restartVoice(TarnVoice* voice, const TarnMidiEvent& message, int32_t delay, bool retrigger,
                      bool queued);
    /** Renders the voices through at most VoiceLanes::callFrames samples. */
    void renderPiece(float* left, float* right, int32_t frames);
    void advanceLfoClock(int32_t lfo, int64_t frames);
    float fastExp(float u) const;
    /** Quarter notes per cycle of the sync division at rate position r. */
    static float syncBeatsAt(float r);

    friend struct Voice;

    mutable vqParameterDescriptor descriptors[parameterCount];
    /** Scratch for rendering voices four at a time. */
    std::unique_ptr<VoiceLanes> lanes;
    TarnPatchBase* ownerPatch = nullptr;
    NotePriorityStack noteStack;

    float sampleRate = 44100.0f, inverseSampleRate = 1.0f / 44100.0f;
    float middleCPitch = 0.0f, lfoRateFloor = 0.0f, cutoffFloor = 0.0f, driftScale = 500.0f;
    float stopRate = 0.0f, eqSmoothing = 0.0f, driveSmoothing = 0.01f;
    float pitchBend = 0.0f, bendOffset = 0.0f, volume = 1.0f, modWheel = 0.0f;
    float lastGlidePitch = 0.0f;
    float tempoFactor = 0.125f;
    double tempo = 120.0;
    bool moreVoices = false;
    LfoClock clocks[2] = {};
    float randomTable[randomTableSize] = {};

    // Engine control values (ready-made for the voices).
    int32_t voiceCount = 0;
    bool polyphonyChanged = false;
    bool retriggerMono = false, glideAll = false, doubling = false;
    int32_t voiceCostValue = baseVoiceCost;
    float doublingRate = 1.0f, glideCoefficient = 0.0f;
    float osc1OctavePitch = 0.0f, osc1Pitch = 0.0f, osc1Shape = 0.0f, osc1EnvToShape = 0.0f;
    bool osc1Quad = false;
    float quadDetune = 0.0f, subOscShape = 0.0f;
    float osc2MicroDetune = 0.0f, osc2OctavePitch = 0.0f, osc2Pitch = 0.0f, osc2Shape = 0.0f,
          osc2EnvToShape = 0.0f;
    bool osc2Sync = false;
    float osc2Phase = 0.0f;
    float eqGain = 0.5f, eqFreq = 0.6f, eqKeytrack = 0.0f, eqDrive = 1.5f;
    float osc1Level = 0.0f, osc2Level = 0.0f, subOscLevel = 0.0f, ringLevel = 0.0f;
    float mixerDrive = 0.0f, mixerDriveBias = 0.0f;
    float cutoff = 0.0f, resonance = 1.0f, slope = 0.0f;
    float filterDrive = 1.021f, filterDriveScale = 0.0f, filterSaturation = 0.0f, filterEnvDepth = 0.0f;
    float keytrack = 0.0f;
    float envAttackRate[2] = {}, envDecayRate[2] = {}, envSustain[2] = {}, envReleaseRate[2] = {};
    float env3StartLevel = 0.0f, env3StartTicks = 0.0f;
    float env3HoldSlope = 30100.0f, env3ReleaseSlope = 10020.0f;
    bool env3HoldDown = false, env3ReleaseDown = false;
    int32_t env3Destination = 0;
    int32_t lfo1Slot = 0;
    float lfo1Scale = 0.0f, lfo1Depth = 0.0f;
    float lfoFade[2] = {0.5f, 0.5f};
    bool lfoSync[2] = {};
    float lfoRate[2] = {}, lfoBeats[2] = {1.0f, 1.0f}, lfoIncrement[2] = {};
    int32_t lfoDriftTicks[2] = {20, 20};
    int32_t lfoShape[2] = {};
    int32_t modDestination = 0, modSource = 1;
    float modDepth = 0.0f;
    int32_t lfo2Destination = 1;
    float lfo2Depth = 0.0f;
    float ampShape = 0.0f, ampLevel = 0.0f, outputGain = 0.0f, width = 0.0f;
    float velo1ToAmp = 0.0f, velo1ToCutoff = 0.0f, velo1ToOsc1Shape = 0.0f, velo1ToOsc2Shape = 0.0f;
    float velo2ToAmp = 0.0f, velo2ToCutoff = 0.0f, velo2ToOsc1Shape = 0.0f, velo2ToOsc2Shape = 0.0f;
    float wheelToLfo1Depth = 0.0f, wheelToCutoff = 0.0f, wheelToOsc1Shape = 0.0f, wheelToOsc2Shape = 0.0f;
    float pressureToLfo1Depth = 0.0f, pressureToCutoff = 0.0f, pressureToOsc1Shape = 0.0f,
          pressureToOsc2Shape = 0.0f;
};

/** Registers AnaloguePoly with the class registry, as an instrument. Safe to call more than once;
    registerVoiceManagedSynthEngines calls it too. */
void registerAnaloguePoly();
} // namespace Duzar::Ruzave
