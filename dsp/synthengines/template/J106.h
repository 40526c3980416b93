#pragma once

#include "dsp/effects/modulation/JunoChorusCore.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/MidiProcessorHandler.h"
#include "dsp/synthengines/template/TarnGrovoSynth.h"

#include <array>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** A 64-voice classic polysynth: per voice one block of four oscillator lanes (saw, pulse with
    width modulation, square sub-octave), noise, a saturating four-pole low-pass, two envelopes
    or a gate, a delayed LFO depth and glide; single, unison (four detuned lanes) or chord mode
    (four transposed lanes). The engine adds a global LFO, the arpeggiator with chord recording,
    a fixed high shelf, a high-pass and the stereo chorus. Registered as "J106".

    The arpeggiator plays into the engine's MidiProcessorHandler side: its notes ask for the
    voice budget like host notes and reach the voices through a sixth ring of the template. */
class J106 : public TarnGrovoSynth<64, 0>, public Midi::MidiProcessorHandler
{
public:
    static constexpr int32_t cost = 125;
    static constexpr int32_t parameterCount = 65;
    static constexpr int32_t voiceCount = 64;
    static constexpr int32_t pitchTableSize = 1024;

    enum Parameter : int32_t
    {
        pVolume = 0,
        pPolyphony = 1,
        pAnalog = 2,
        pGlideMode = 3,
        pGlideTime = 4,
        pVoiceMode = 5,
        pUnisonDetune = 6,
        pSaw = 7,
        pPulse = 8,
        pSub = 9,
        pSubLevel = 10,
        pNoiseLevel = 11,
        pPwm = 12,
        pLfoPitch = 13,
        pPwmSource = 14,
        pChordRecord = 15,
        pChordNote1 = 16,
        pChordNote2 = 17,
        pChordNote3 = 18,
        pCutoff = 19,
        pResonance = 20,
        pKeyAmount = 21,
        pEnvAmount = 22,
        pLfoAmount = 23,
        pEnvInvert = 24,
        pVcfVelocity = 25,
        pHpf = 26,
        pVcaMode = 27,
        pVcaVelocity = 28,
        pEnv1Attack = 29,
        pEnv1Decay = 30,
        pEnv1Sustain = 31,
        pEnv1Release = 32,
        pEnv2Attack = 33,
        pEnv2Decay = 34,
        pEnv2Sustain = 35,
        pEnv2Release = 36,
        pLfoShape = 37,
        pLfoSync = 38,
        pLfoResync = 39,
        pLfoSpeed = 40,
        pLfoDelay = 41,
        pLfoRamp = 42,
        pLfoTriggerMode = 43,
        pLfoTrigger = 44,
        pModWheel = 45,
        pBendUp = 46,
        pBendDown = 47,
        pWheelToDco = 48,
        pWheelToVcf = 49,
        pBendToVcf = 50,
        pChorus1 = 51,
        pChorus2 = 52,
        pChorusNoise = 53,
        pChorusMix = 54,
        pArpOn = 55,
        pArpSync = 56,
        pArpSpeed = 57,
        pArpRange = 58,
        pArpHold = 59,
        pArpGate = 60,
        pArpMode = 61,
        pSaturation = 62,
        pDrive = 63,
        pNoiseModel = 64,
    };

    enum VoiceMode : int32_t
    {
        modeSingle = 0,
        modeUnison = 1,
        modeChord = 2,
    };

    enum GlideMode : int32_t
    {
        glideOff = 0,
        glideLegato = 1,
        glideAll = 2,
    };

    /** Times of one envelope in seconds and its sustain level; the curve constants shape the
        stages longer than 100 frames. */
    struct EnvelopeSettings
    {
        float attack = 0.0f;
        float sustain = 1.0f;
        float decay = 0.0f;
        float release = 0.0f;
        float attackCurve = 0.99f;
        float decayCurve = 0.975f;
        float releaseCurve = 0.975f;
    };

    /** A four-stage envelope whose stages run on frame counters: each frame gives target −
        counter·step, and step shrinks by the stage's multiplier, so a stage lands on its target
        exactly when its counter runs out. */
    struct Envelope
    {
        static constexpr int32_t stageAttack = 0;
        static constexpr int32_t stageDecay = 1;
        static constexpr int32_t stageSustain = 2;
        static constexpr int32_t stageRelease = 3;

        void start(const EnvelopeSettings& settings, bool legatoStart, float sampleRate);
        /** New length of stage (0 attack, 1 decay, 3 release); a running stage keeps its place. */
        void setStageLength(int32_t stage, int64_t frames);
        void setSustain(float level);
        void release();
        void fastRelease(int64_t frames);
        /** One frame. */
        float next()
        {
            const float value = target - float(counter) * step;
            step *= multiplier;
            level = value;
            if (--counter < 0) endStage();
            return value;
        }
        /** frames values into out; once finished the rest are zeros. */
        void write(float* out, int64_t frames);

        float level = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        float multiplier = 1.0f;
        int64_t counter = 0;
        int32_t stage = stageRelease;
        int64_t attackLength = 0;
        int64_t decayLength = 0;
        int64_t releaseLength = 0;
        float sustain = 1.0f;
        float attackCurve = 0.99f;
        float decayCurve = 0.975f;
        float releaseCurve = 0.975f;
        bool active = false;
        bool finished = true;

    private:
        void endStage();
        int64_t& lengthOf(int32_t s);
    };

    /** The global LFO: a phase running −1 … 1 and eight shapes; the random shapes draw a new
        value at each wrap. */
    struct Lfo
    {
        /** The output of one frame, 0 … 1. */
        float tick();
        /** Back to the shape's start. */
        void resetPhase();

        float increment = 0.0f;
        float phase = 0.0f;
        float value = 0.0f;
        float previous = 0.0f;
        int32_t shape = 3;
        float output = 0.0f;
    };

    /** One voice: four oscillator lanes computed together, the filter, the envelopes, the gate,
        the delayed LFO depth and glide. It reads the engine's settings and block buffers. */
    class alignas(32) Voice final : public TarnGrovoSynthVoiceBase
    {
    public:
        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override;
        void moveTo(const TarnNoteOn& n) override;
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return stealLevel; }

        /** The filter's soft clip: v itself for |v| ≤ 1 − L, ±1 beyond 1 + L, a parabola between. */
        static float clip(float v, float limit, float inverseLimit)
        {
            // Inside ±(1 − L) the two parabolas cancel to v itself: most frames take this way.
            if ((v < 0.0f ? -v : v) <= 1.0f - limit) return v;
            auto phi = [](float t)
            {
                const float a = t < 0.0f ? -t : t;
                return a < 1.0f ? t * t : 2.0f * a - 1.0f;
            };
            return (phi(v + limit) - phi(v - limit)) * 0.25f * inverseLimit;
        }

        J106* engine = nullptr;
        int32_t key = 0;
        float velocity = 0.0f;
        float stealLevel = 1.0f;
        alignas(16) float sawPhases[4] = {};
        alignas(16) float pulsePhases[4] = {};
        alignas(16) float subPhases[4] = {};
        Envelope envelope1;
        Envelope envelope2;
        float fadeLevel = 1.0f;
        float fadeStep = 0.0f;
        int32_t lfoDelay = 0;
        int32_t lfoRamp = 0;
        int32_t delayCountdown = 0;
        float a = 0.0f, b = 0.0f, c = 0.0f, k = 0.0f;
        float A0 = 0.0f, A1 = 0.0f, A2 = 0.0f, A3 = 0.0f;
        float Y = 0.0f;
        float driveCurrent = 1.0f;
        float driveTarget = 1.0f;
        bool driveGliding = false;
        float filterCurrent[2] = {};
        float filterTarget[2] = {};
        bool filterGliding = false;
        float glideSpeed[2] = {};
        float glideOffset = 0.0f;
        float glideRatio = 1.0f;
        float offsetStep = 0.0f;
        float ratioStep = 0.0f;
        int32_t glideCountdown = -1;
        float gateLevel = 0.0f;
        float gateMultiplier = 1.0f;
        int32_t refreshCountdown = 1;
        float frequency = 440.0f;
        /** The cutoff in Hz of the last frame rendered. */
        float lastCutoff = 0.0f;
        /** Cutoff and resonance factor the coefficients a, b, c, k were worked out for. */
        float coefficientHertz = -1.0f;
        float coefficientResonance = -1.0f;

    private:
        void takeNote(const TarnNoteOn& n, bool newPitch);
        /** Portamento from the last played note; always when forced, else by the glide mode. */
        void setUpPortamento(bool whenLegatoOnly);
        void takeLfoDelay();
        void refreshGlideTargets();
    };

    J106(vqDSP_Parent* parent, vqStreamInfo* info);
    // ---- vqDSP ------------------------------------------------------------------------------

    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** The instance's own row: rows 40 and 57 show the rate or the division type their sync
        switch asks for. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** Tells the observer (reset notice), then turns a still-pressed Chord Record off. */
    void reset() override;
    /** The rows whose stored value a caller may carry over when the table is swapped: the chord
        record and notes, the chorus noise and the arpeggiator hold. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    void serviceVoices(int64_t frames) override;

    // ---- note generator output --------------------------------------------------------------

    void noteOn(int32_t note, int32_t velocity, int64_t offset) override;
    void noteOff(int32_t note, int64_t offset) override;
    vqStreamInfo* streamInfo() override { return &streamSnapshot; }

    // ---- state for the voices and tests -----------------------------------------------------

    /** The pitch factor table, 2^(2i/976 − 1) for i = 0 … 1023, built once for every instance. */
    static const float* pitchTable();
    /** Hz of a normalised cutoff control through the VCF Cutoff row's table, held to 40 … 22000. */
    static float cutoffHertz(float c)
    {
        const float p = 100.0f * (c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f);
        const int i = int(p);
        const float h = cutoffTable[i] + (cutoffTable[i + 1] - cutoffTable[i]) * (p - float(i));
        return h < 40.0f ? 40.0f : (h > 22000.0f ? 22000.0f : h);
    }
    /** The VCF Cutoff row's 101 points and its guard, filled at the first construction. */
    static float cutoffTable[102];
    using TarnGrovoSynth<64, 0>::isSustainOn;
    const Midi::Arp& arpeggiator() const { return arp; }
    const JunoChorusCore& chorusCore() const { return chorus; }
    float getSampleRate() const { return sampleRate; }

    int32_t voiceMode = modeSingle;
    float glideTime = 0.01f;
    bool lfoManual = false;
    bool lfoRunning = true;
    float lfoPitchDepth = 0.0f;
    float vcfKeyAmount = 0.0f;
    float vcfEnvAmount = 0.0f;
    float vcfLfoAmount = 0.0f;
    float pwmAmounts[4] = {};
    float saturation = 0.55f;
    float saturationInverse = 1.0f / 0.55f;
    float driveGain = 1.0f;
    int32_t lfoDelayFrames = 0;
    int32_t lfoRampFrames = 0;
    EnvelopeSettings env1Settings;
    EnvelopeSettings env2Settings;
    float vcaWeights[3] = {1.0f, 0.0f, 0.0f};
    float sawOn = 1.0f;
    float pulseOn = 0.0f;
    float subLevel = 0.0f;
    float noiseAmount = 0.0f;
    int32_t pwmSource = 0;
    TarnPatchBase* patch = nullptr;
    float bendFactor = 1.0f / 44100.0f;
    float bendSemitones = 0.0f;
    float bendAmount = 0.0f;
    alignas(16) float laneRatios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float unisonRatios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float chordRatios[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) float laneGains[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float modWheel = 0.0f;
    int32_t glideMode = glideOff;
    float filterTargets[2] = {1.0f, 0.0f};
    float glideFrequency = 0.0f;
    float glideNote = 0.0f;
    uint8_t lastNote = 0;
    Lfo lfo;
    float hpfCoefficient = 0.0f;
    float hpfInput = 0.0f;
    float hpfOutput = 0.0f;
    float noiseFilterCoefficient = 0.0f;
    float noiseFilterState = 0.0f;
    JunoChorusCore chorus;
    float chorusNoiseLevel = 0.0f;
    std::vector<float> lfoBuffer;
    std::vector<float> env1Buffer;
    std::vector<float> env2Buffer;
    std::vector<float> noiseBuffer;
    float gateRelease = 1.0f;
    float shelfState[2] = {};
    Voice voices[voiceCount];

protected:
    // The template's note operations stay callable beside the note generator's ones.
    using TarnGrovoSynth::noteOff;
    using TarnGrovoSynth::noteOn;
    void endStateChange() override;
    void postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset) override;
    void parameterChanged(int64_t index, float value) override;
    bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset) override;
    void controlChange(const TarnMIDICC& cc) override;
    void resetAllControllers() override;
    void pitchBend(const TarnPitch& p) override;
    void updateTempo() override;

private:
    /** Cycles per second of a speed row under its sync switch. */
    float rateOf(int32_t syncIndex, int32_t speedIndex) const;
    void applyLfoRate();
    void applyStepLength();
    void applyVoiceMode();
    void applyNoiseAmount();
    void applyPwm();
    void applyChorusMode();
    void recordChord();
    float valueOf(int32_t index) const { return getParameter(index); }

    vqParameterDescriptor descriptors[parameterCount];
    float sampleRate = 44100.0f;
    Midi::Arp arp;
};
} // namespace Duzar::Ruzave
