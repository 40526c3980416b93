#pragma once

#include "dsp/foundation/BoundedPosition.h"
#include "dsp/foundation/QuadOscillator.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** The engine's blocks live in a namespace of its name, as does its four-lane oscillator
    (QuadOscillator, which an instrument module shares from the foundation): the engine class is
    therefore MiniClone::MiniClone, as the FM6 engine is FM6::FM6. */
namespace MiniClone
{
struct EnvelopeSettings
{
    float attack = 0.0f, sustain = 1.0f, decay = 0.0f, release = 0.0f;
    float attackCurve = 0.95f, decayCurve = 0.95f, releaseCurve = 0.95f;
};

/** A segment envelope: each segment of n samples emits n + 1, bending towards its target by
    a per-sample factor on the step and landing on it exactly. */
struct Envelope
{
    static constexpr int32_t attack = 0, decay = 1, sustainStage = 2, releaseStage = 3;

    float value = 0.0f, target = 0.0f, step = 0.0f, curve = 1.0f;
    int64_t count = 0;
    int32_t stage = 0;
    int64_t stageSamples[4] = {};
    float sustain = 0.0f;
    float attackCurve = 0.95f, decayCurve = 0.95f, releaseCurve = 0.95f;
    bool finished = false;

    /** 1 − (100/n)(1 − c) for n ≥ 101, else c: long segments fall by about e^−5 whatever
        their length. */
    static float curveFactor(int64_t n, float c);
    void trigger(const EnvelopeSettings& settings, float sampleRate);
    void renderInto(float* buffer, int64_t n) { renderInto(buffer, 1, n); }
    /** renderInto with sample s at buffer[s · stride]. */
    void renderInto(float* buffer, int64_t stride, int64_t n);
    /** Four envelopes side by side, sample s of envelope k at lanes[4s + k]: each value and
        each envelope's state after as renderInto gives them. */
    static void renderFourInto(Envelope* const* four, float* lanes, int64_t n);
    void retime(int32_t s, int64_t samples);
    void setSustain(float level);
    void release();
    void releaseFast(int64_t samples);
    void nextStage();
};

/** The engine's single LFO; its phase runs over −1 … 1 per cycle. */
struct Lfo
{
    float increment = 0.0f, phase = 0.0f, pendingOffset = 0.0f;
    float randomCurrent = 0.0f, randomPrevious = 0.0f;
    int32_t shape = 3;
    float level = 1.0f, output = 0.5f;
    /** The random shapes' own generator: no lock, nothing shared between engines. */
    uint32_t randomState = 0x2545F491u;

    float tick();
    /** Uniform in [0, 1). */
    float nextRandom();
};

/** Both ladder models' state; the voice keeps both so a model switch continues the other's. */
struct Ladder
{
    float modernStage[4] = {};
    float modernStage4Previous = 0.0f, modernStage4Half = 0.0f;
    float classicState[4] = {};

    /** c − (4/27)c³ with c = x clamped to ±1.5. */
    static float soft(float x);
    /** The one-pole gain of a sub-step at twice the rate: a polynomial fit of 1 − e^(−π fc/fs). */
    static float modernCoefficient(float fc, float fs)
    {
        const float g = fc / fs;
        return g * (3.1329901f + g * (-4.7885914f + g * (4.310785f - 1.8571973f * g)));
    }
    /** The pre-warped trapezoidal gain t/(1 + t), t the Padé form of tan(π fc/(2 fs)). */
    static float classicCoefficient(float fc, float fs)
    {
        const float w = 3.14159265f * fc / (2.0f * fs);
        const float w2 = w * w;
        return (w2 * w - 15.0f * w) / (w2 * w + 6.0f * w2 - 15.0f * w - 15.0f);
    }
    float processModern(float x, float fc, float r, float gain, float fs);
    float processClassic(float x, float fc, float r, float gain, float fs);
};

/** A four-lane one-pole smoother towards a target vector. */
struct Smoother
{
    alignas(16) float current[4] = {};
    alignas(16) float target[4] = {};
    bool moving = false;
};

/** The engine's state of one voice, after the pool's voice head in the slot. Every field
    starts from its initialiser when the engine takes the slot. */
struct Voice
{
    bool retargetQueued = false;
    int32_t startDelay = 0;
    int32_t retargetDelay = 0;
    TarnMidiEvent pendingMessage;
    bool pendingRetrigger = false;
    QuadOscillator oscillators;
    Envelope ampEnvelope, filterEnvelope;
    Ladder ladder;
    int32_t noiseColour = 0;
    float pinkState[4] = {0.0f, 0.01f, 0.0f, 0.0f};
    float brownState = 0.0f;
    float dcCoefficient = 0.0f, dcLastInput = 0.0f, dcLastOutput = 0.0f;
    float drift[4] = {}, driftPosition[4] = {0.5f, 0.5f, 0.5f, 0.5f}, driftVelocity[4] = {};
    Smoother mixerSmoother, filterSmoother, outputSmoother;
    float filterSmoothRate[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float glideSemitones = 0.0f, glideRatio = 1.0f, glideSemitoneStep = 0.0f, glideRatioStep = 0.0f;
    int32_t glideCount = -1;
    float vcaState = 0.0f;
    float modSources[11] = {};
    int32_t controlCountdown = 1;
    float frequency = 440.0f, detuneOffset = 0.0f, note = 69.0f;
    float pressure = 0.0f;
};

// The ladders run per sample inside the voice loop: defined here so that they inline there.
inline float Ladder::soft(float x)
{
    const float c = std::clamp(x, -1.5f, 1.5f);
    return c - (4.0f / 27.0f) * c * c * c;
}

inline float Ladder::processModern(float x, float fc, float r, float gain, float fs)
{
    // Each stage as (1 − G)·y + G·in: the part from the stage's own state is ready before its
    // input is, which shortens the chain one sample waits for.
    const float G = modernCoefficient(fc, fs);
    const float c = 1.0f - G;
    const float k = 2.1f * r;
    float* y = modernStage;
    const float a = soft(x - k * (modernStage4Previous + y[3]));
    const float m1 = c * y[0] + G * a;
    const float m2 = c * y[1] + G * m1;
    const float m3 = c * y[2] + G * m2;
    const float m4 = c * y[3] + G * m3;
    const float b = x - k * (modernStage4Half + m4);
    const float y1 = c * m1 + G * b;
    const float y2 = c * m2 + G * y1;
    const float y3 = c * m3 + G * y2;
    const float y4 = c * m4 + G * y3;
    modernStage4Previous = y[3];
    modernStage4Half = m4;
    y[0] = y1;
    y[1] = y2;
    y[2] = y3;
    y[3] = y4;
    return soft((1.0f + 0.75f * k) * y4) * gain;
}

inline float Ladder::processClassic(float x, float fc, float r, float gain, float fs)
{
    const float G = classicCoefficient(fc, fs);
    const float c = 1.0f - G;
    const float K = 1.0f + 4.1f * r;
    float* s = classicState;
    const float S = ((s[0] * G + s[1]) * G + s[2]) * G + s[3];
    const float G2 = G * G;
    const float u = soft((K + 1.0f) * x - K * c * S) / (1.0f + K * G2 * G2);
    float y4 = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
    {
        // y = s + G (in − s) as (1 − G)·s + G·in, and the new state y + d as 2y − s.
        const float y1 = c * s[0] + G * u;
        const float y2 = c * s[1] + G * y1;
        const float y3 = c * s[2] + G * y2;
        y4 = c * s[3] + G * y3;
        s[0] = 2.0f * y1 - s[0];
        s[1] = 2.0f * y2 - s[1];
        s[2] = 2.0f * y3 - s[2];
        s[3] = 2.0f * y4 - s[3];
    }
    return y4 * gain;
}

/** A three-oscillator subtractive synthesiser: three oscillators and a coloured noise source into
    a mixer with feedback and saturation, a four-pole ladder (two models), a VCA with an ADSR,
    a second ADSR for the filter, one LFO for the engine and a two-source modulation bus. Plays
    legato or retriggered on one voice, with 2 … 4 voices, or as a three-voice unison stack; its
    voices come from the patch's pool, their state after the pool's voice head. */
class alignas(32) MiniClone : public ClearingVoiceManagedDSP
{
public:
    enum Parameter : int32_t
    {
        pPolyphony,
        pGlideMode,
        pGlideTime,
        pGain,
        pFeedback,
        pExternalInputInvert,
        pOsc1Range,
        pOsc1Shape,
        pOsc1Volume,
        pOsc1Mixer,
        pOsc2Pitch,
        pOsc2Range,
        pOsc2Shape,
        pOsc2Volume,
        pOsc2Mixer,
        pOsc3Pitch,
        pOsc3Range,
        pOsc3Shape,
        pOsc3Volume,
        pOsc3Mixer,
        pOsc3KeyboardControl,
        pNoiseVolume,
        pNoiseMixer,
        pNoiseColor,
        pCutoff,
        pResonance,
        pContour,
        pKeyboardControl1,
        pKeyboardControl2,
        pAmpAttack,
        pAmpDecay,
        pAmpSustain,
        pAmpRelease,
        pFilterAttack,
        pFilterDecay,
        pFilterSustain,
        pFilterRelease,
        pLfoShape,
        pLfoSync,
        pLfoSpeed,
        pModSource1,
        pModSource2,
        pModMix,
        pOsc1Modulation,
        pFilterModulation,
        pAnalog,
        pUnisonDetune,
        pModWheel,
        pVolume,
        pNotePriority,
        pFilterModel,
        pExternalInputOn,
        pBendUp,
        pBendDown,
        pModWheelTrim,
        pOsc2Modulation,
        pOsc3Modulation,
        pGlobalPitch,
        pLfoDirection,
        pLfoRange,
        pVcaModulation,
        parameterCount
    };

    /** The observer's load units for one voice. */
    static constexpr int32_t ownVoiceCost = 1;
    /** Samples between the voices' control updates. */
    static constexpr int32_t controlPeriod = 64;

    /** Bytes a pool slot needs for this engine's voices. */
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(Voice);

    MiniClone(vqDSP_Parent* parent, vqStreamInfo* info);
    ~MiniClone() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    /** Clamps to 0 … 1 and ignores NaN: option indices stay inside their lists. */
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == pModWheel; }
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void stealVoice(TarnVoice* voice, float* declick) override;
    void freeVoice(TarnVoice* voice, float* declick) override;
    void renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                      int64_t offset) override;
    void handleNoteEvent(const NoteEvent* event) override;

    /** 2^(17t/12) for t in −1 … 1, read with linear interpolation as the voices read it. */
    static float modulationRatio(float t);
    /** The same read from a table the caller holds: the voice loop's form. */
    static float readModulationRatio(const float* table, float t)
    {
        // A NaN from the modulation reads the table's first point rather than anywhere.
        const float position = boundedPosition((t + 1.0f) * 0.5f * 976.0f, 0.0f, 1022.0f);
        const int32_t i = int32_t(position);
        return table[i] + (table[i + 1] - table[i]) * (position - float(i));
    }

    /** Derived values a test inspects. */
    int32_t getPolyphonyCount() const { return polyphonyCount; }
    bool isUnison() const { return unison; }
    bool isPolyphonyChanged() const { return polyphonyChanged; }
    bool isRetriggerMode() const { return retriggerMode; }
    float getGlideTime() const { return glideTime; }
    const float* getOutputLevels() const { return outputLevels; }
    const float* getPitchRatios() const { return pitchRatios; }
    const float* getRangeFactors() const { return rangeFactors; }
    const EnvelopeSettings& getAmpSettings() const { return ampSettings; }
    const EnvelopeSettings& getFilterSettings() const { return filterSettings; }
    const Lfo& getLfo() const { return lfo; }
    float getBendFactor() const { return bendFactor; }
    float getLfoScale() const { return lfoScale; }
    float getLfoOffset() const { return lfoOffset; }
    int32_t heldNoteCount() const { return heldNotes.size(); }
    int32_t preparedBlockSize() const { return int32_t(lfoBuffer.size()); }
    /** The engine's state of a voice it holds. */
    static Voice& stateOf(TarnVoice* voice) { return *voice->engineState<Voice>(); }
    /** On (the default), runs of up to four voices that sound from a piece's first sample render
        side by side, one voice to a vector lane; off, every voice renders alone. Both give the same
        bits: a test renders the same play both ways. */
    void setVoicesSideBySide(bool on) { voicesSideBySide = on; }

private:
    struct NotePayload
    {
        int32_t kind = 0;
        TarnMidiEvent message;
        int32_t delay = 0;
        float previousFrequency = 0.0f;
        float retrigger = 0.0f;
        float previousKey = 0.0f;
        float detune = 0.0f;
    };
    static constexpr int32_t eventStart = 16;
    static constexpr int32_t eventRetarget = 1001;

    void applyParameter(int32_t index, float x);
    void updateLfoRate();
    void applyOsc3Pitch();
    void applyMixer(int32_t lane);
    float sampleRate() const;

    bool noteOnVoice(const TarnMidiEvent& m, float detune);
    bool legatoRetarget(const TarnMidiEvent& m, TarnVoice* v);
    void noteOff(const TarnMidiEvent& m);
    void handleController(int32_t number, int32_t value);
    void queueEvent(TarnVoice* v, int32_t kind, const TarnMidiEvent& m, int32_t delay,
                    float previousFrequency, float previousKey, float detune, float retrigger, bool keepId);
    void renderPiece(float* left, float* right, int64_t frames, int64_t* flags);

    // The voice (state in the slot after the head).
    void startNote(TarnVoice* head, const TarnMidiEvent& m, int32_t delay, float previousFrequency,
                   float previousKey, float detune);
    void setNote(TarnVoice* head, const TarnMidiEvent& m, bool fresh, float previousFrequency,
                 float previousKey, float detune);
    void applyRetarget(TarnVoice* head, const TarnMidiEvent& m, int32_t delay, bool retrigger);
    bool renderVoice(TarnVoice* head, float* left, float* right, int64_t frames);
    bool renderVoicePiece(TarnVoice* head, float* left, float* right, int64_t n, int64_t bufferOffset);
    /** Two to four (count) voices that sound from the first of the frames and wait for no
        retarget there, each lane doing renderVoice's operations for its voice in the same order,
        with the random draws taken voice by voice as renderVoice takes them; alive receives
        renderVoice's answers. Kept beside renderVoicePiece, not written once with it: alone, a
        voice's four oscillators fill the lanes, side by side each lane is a voice, so the two
        loops lay out different work; the side-by-side test holds them to the same bits. */
    void renderVoicesSideBySide(TarnVoice* const* heads, int count, float* left, float* right, int64_t frames,
                                bool* alive);
    void fillNoise(Voice& v, int64_t frames);
    /** draws: the update's four drift draws, in [-1, 1). */
    void controlUpdate(Voice& v, const float* draws);
    void setSmootherTargets(Voice& v);

    vqParameterDescriptor descriptors[parameterCount];
    int32_t polyphonyCount = 0;
    bool unison = false;
    float glideTime = 0.01f;
    float lfoScale = 2.0f, lfoOffset = -1.0f;
    float globalTune = 1.0f;
    float pitchRatios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float rangeFactors[4] = {};
    int32_t oscShape[3] = {4, 4, 4};
    float modulationBypass[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float filterModulationOn = 0.0f, vcaModulationOn = 0.0f;
    int32_t modSourceLeft = 2, modSourceRight = 6;
    EnvelopeSettings ampSettings, filterSettings;
    TarnPatchBase* owningPatch = nullptr;
    NotePriorityStack heldNotes;
    float bendFactor = 1.0f / 44100.0f;
    float bendSemitones = 0.0f;
    float unisonDetune = 0.0f;
    float modWheelDepth = 0.0f;
    bool polyphonyChanged = false, retriggerMode = false;
    int32_t glideMode = 0;
    float mixerLevels[4] = {};
    float filterTargets[4] = {};
    float outputLevels[4] = {};
    float keyTracking = 0.0f;
    float lastFrequency = 0.0f;
    uint8_t lastKey = 0;
    Lfo lfo;
    /** The shared 1024-entry table of 2^(17t/12). */
    const float* ratioTable = nullptr;
    std::vector<float> lfoBuffer, ampEnvelopeBuffer, filterEnvelopeBuffer, noiseBuffer;
    /** A piece's random draws in the order its sample loop takes them: each control update's four
        drift draws, then each sample's resonance noise. */
    std::vector<float> drawBuffer;
    /** Four voices' noise, envelopes and resonance draws, sample s of lane k at 4s + k, then each
        lane's control-update draws. */
    std::vector<float> laneBuffer;
    bool voicesSideBySide = true;
    /** Copies that fill the lanes a side-by-side render has no voice for. */
    Voice spareLanes[3];
};

} // namespace MiniClone

/** Registers the voice-managed engines with the class registry under their names, as
    instruments. Safe to call more than once. */
void registerVoiceManagedSynthEngines();
} // namespace Duzar::Ruzave
