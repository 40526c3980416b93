#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/MidiProcessorHandler.h"
#include "dsp/synthengines/template/SegmentEnvelope.h"
#include "dsp/synthengines/template/StepSequencer.h"
#include "dsp/synthengines/template/TarnGrovoSynth.h"
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"
#include "framework/dsp/Sh101Filter.h"

#include <memory>
#include <vector>

namespace Duzar::Ruzave::SH101
{
/** x held to lo … hi without a branch (a NaN gives lo): for clamps that meet values on either
    side in no order a branch could predict (full-scale noise). */
inline float clampBetween(float x, float lo, float hi)
{
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(lo)), _mm_set_ss(hi)));
#else
    return x > lo ? (x < hi ? x : hi) : lo;
#endif
}

/** The monophonic bass and lead synth: one voice at a time with glide, legato and retrigger;
    saw, variable pulse and sub-octave pulse with noise into a saturating two-stage low-pass run
    four times per sample, shaped by a segment envelope or a smoothed gate; an arpeggiator and a
    128-step sequencer feed it notes. 452 parameters: 51 fixed rows, then 128 step notes, gates and
    switches and the lo-fi and panel rows, built at construction. Registered as "SH101".

    The note generators play into the engine's MidiProcessorHandler side: their notes ask for the
    voice budget like host notes and reach the voice through a sixth ring of the template. */
class Sh101 : public TarnGrovoSynth<64, 0>, public Midi::MidiProcessorHandler
{
public:
    static constexpr int32_t cost = 25;
    static constexpr int32_t parameterCount = 452;
    static constexpr int32_t fixedCount = 51;
    static constexpr int32_t voiceCount = 64;
    static constexpr int32_t stepCount = 128;
    static constexpr int32_t pitchTableSize = 1024;

    enum Parameter : int32_t
    {
        pVolume = 0,
        pTranspose = 1,
        pModWheelLfoAmount = 2,
        pPortamentoMode = 3,
        pPortamentoTime = 4,
        pLfoShape = 5,
        pLfoSync = 6,
        pLfoSpeed = 7,
        pLfoPitch = 8,
        pVcoRange = 9,
        pPulseWidth = 10,
        pPwmSource = 11,
        pSawLevel = 12,
        pPulseLevel = 13,
        pSubMode = 14,
        pSubLevel = 15,
        pNoiseLevel = 16,
        pCutoff = 17,
        pResonance = 18,
        pVcfEnvAmount = 19,
        pVcfModAmount = 20,
        pVcfKbdAmount = 21,
        pVcaMode = 22,
        pEnvTrigger = 23,
        pAttack = 24,
        pDecay = 25,
        pSustain = 26,
        pRelease = 27,
        pArpUp = 31,
        pArpDown = 32,
        pArpUpDown = 33,
        pArpGate = 34,
        pArpHold = 35,
        pArpOctaves = 36,
        pSeqRecord = 37,
        pSeqPlayback = 38,
        pSeqReset = 39,
        pSeqShiftLeft = 40,
        pSeqShiftRight = 41,
        pSeqStep = 42,
        pSeqPlaybackSteps = 43,
        pSeqTie = 44,
        pSeqLegato = 45,
        pSeqRest = 46,
        pSeqTranspose = 47,
        pClockSource = 48,
        pSpeed = 49,
        pSwing = 50,
        pFirstStepNote = 51,
        pFirstStepGate = 179,
        pFirstStepSwitch = 307,
        pSeqLocked = 435,
        pPanelColor = 436,
        pLofi = 437,
        pDecimator = 438,
        pBitcrush = 439,
        pLofiMix = 440,
        pFirstReserved = 441,
    };

    enum PortamentoMode : int32_t
    {
        portamentoAll = 0,
        portamentoLegato = 1,
        portamentoOff = 2,
    };

    enum EnvTriggerMode : int32_t
    {
        triggerLfo = 0,
        triggerGate = 1,
        triggerGateAndTrig = 2,
    };

    enum PwmSource : int32_t
    {
        pwmEnv = 0,
        pwmManual = 1,
        pwmLfo = 2,
    };

    /** One note: the oscillator core, the filter, the envelope and the gate. It reads the engine's
        settings and block buffers and renders into the engine's shared envelope scratch. */
    class alignas(32) Voice final : public TarnGrovoSynthVoiceBase
    {
    public:
        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override;
        void moveTo(const TarnNoteOn& n) override;
        void returnTo(const TarnNoteOn& n) override;
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        /** frames no more than the engine's block buffers hold (the engine cuts its blocks so). */
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return lastLevel; }

        /** The gate's level now: it rises toward 1 after an attack and falls toward 0 after a
            release. */
        float gateLevel() const { return gateScale * gateState + gateOffset; }
        void gateAttack();
        void gateRelease();

        /** The filter's saturating feedback term: u itself for small u, held near ±1 for large. */
        static float feedbackOf(float u);

        Sh101* engine = nullptr;
        int32_t controlCountdown = 1;
        int32_t key = 0;
        float frequency = 440.0f;
        float sawPhase = 0.0f;
        float pulsePhase = 0.0f;
        float subPhase = 0.0f;
        /** The filter at four sub-steps per sample with the polynomial sine and cosine: its
            states, and the coefficients of the last frame rendered. */
        Sh101Filter<float, 4, true> filter;
        float toneCurrent[2] = {};
        float toneTarget[2] = {};
        bool toneGliding = false;
        float toneSpeed[2] = {};
        SegmentEnvelope envelope;
        float glideSemitones = 0.0f;
        float glideRatio = 1.0f;
        float glideSemitoneStep = 0.0f;
        float glideRatioStep = 0.0f;
        int32_t glideCountdown = -1;
        float gateState = 0.0f;
        float gateFactor = 1.0f;
        float gateOffset = 0.0f;
        float gateScale = 1.0f;
        float lastLevel = 0.0f;

    private:
        void takeKey(const TarnNoteOn& n);
        void setUpGlide(bool allowed);
        void checkToneTargets();
        void configureEnvelope();
    };

    Sh101(vqDSP_Parent* parent, vqStreamInfo* info);
    // ---- vqDSP ------------------------------------------------------------------------------

    bool prepare(vqStreamInfo* info) override;
    /** Note events pass the arpeggiator, the step recording and the key transposition of a
        running pattern before they reach the voices. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** The host's tempo (0x20) and position (4): step lengths, LFO rate, and on a position change
        the pattern's step and the LFO's phase. */
    void tempoChanged(int32_t flags, float unused) override;
    /** Per block: the arpeggiator or the sequencer, then the template's budget release. */
    void serviceVoices(int64_t frames) override;
    /** Tells the observer (reset notice), then releases a momentary button still pressed. */
    void reset() override;
    /** Whether the index is one of the momentary buttons (Tie, Rest, Reset, the two shifts). */
    static bool isMomentaryParameter(int64_t index);
    /** The instance's own row (row 7 shows the rate or the speed its sync switch asks for); null
        outside the table. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** The rows whose stored value a caller may carry over when the table is swapped: the
        arpeggiator and sequencer buttons and the step pattern. */
    bool isParameterDescriptorDynamic(int64_t index) const override;

    // ---- note generator output --------------------------------------------------------------

    void noteOn(int32_t note, int32_t velocity, int64_t offset) override
    {
        handlerNoteOn(note, velocity, offset);
    }
    void noteOff(int32_t note, int64_t offset) override { handlerNoteOff(note, offset); }
    vqStreamInfo* streamInfo() override { return handlerStreamInfo(); }

    /** A generated note: asks the observer for a voice's budget and, when granted, queues it at
        offset of the next block. */
    void handlerNoteOn(int32_t note, int32_t velocity, int64_t offset);
    /** A generated note's end, queued at offset (no budget). */
    void handlerNoteOff(int32_t note, int64_t offset);
    vqStreamInfo* handlerStreamInfo() { return &streamSnapshot; }

    // ---- shared tables ----------------------------------------------------------------------

    /** 2^(3·(2i/976 − 1)) for i = 0 … 1023: entry 488 is 1, 0 is 1/8, 976 is 8. */
    static const float* pitchRatioTable();
    /** Hz of a cutoff control 0 … 1 (held there): 10 · 2000^p from the cutoff curve's 101 points. */
    static float cutoffHertz(float p)
    {
        const float x = 100.0f * (p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f);
        const int i = int(x);
        return cutoffTable[i] + (cutoffTable[i + 1] - cutoffTable[i]) * (x - float(i));
    }
    /** The cutoff curve's 101 points and a guard, filled at the first construction. */
    static float cutoffTable[102];

    // ---- state for the voices and tests -----------------------------------------------------

    using TarnGrovoSynth<64, 0>::isSustainOn;
    /** The engine LFO's next value, 0 … 1, advancing its phase by one frame. */
    float lfoStep();
    /** Fills noiseBuffer and lfoBuffer for the next frames (no more than they hold). */
    void modulateBlock(int64_t frames);
    float getSampleRate() const { return sampleRate; }
    float getSamplePeriod() const { return samplePeriod; }
    const Midi::Arp& arpeggiator() const { return arp; }
    const Midi::StepSequencer<stepCount, 1>& stepSequencer() const { return sequencer; }
    Midi::StepSequencer<stepCount, 1>& stepSequencer() { return sequencer; }
    Midi::Arp& arpeggiator() { return arp; }

    float lastFrequency = 0.0f;
    float lastNotePosition = 0.0f;
    uint8_t lastKey = 0;
    float bentPeriod = 1.0f / 44100.0f;
    float bendSemitones = 0.0f;
    float bendAmount = 0.0f;
    float transposeSemitones = 0.0f;
    float transposeRatio = 1.0f;
    int32_t portamentoMode = portamentoOff;
    float toneTargets[4] = {};
    SegmentEnvelope::Settings envelopeSettings;
    float sawLevel = 1.0f;
    float pulseLevel = 0.0f;
    float subRate = 0.5f;
    float subRateInverse = 2.0f;
    float subLevel = 0.0f;
    float subWidth = 0.5f;
    float noiseLevel = 0.0f;
    float rangeFactor = 1.0f;
    int32_t pwmSource = pwmManual;
    float manualWidth = 0.0f;
    float lfoWidthDepth = 0.0f;
    float envWidthDepth = 0.0f;
    float lfoPitchDepth = 1.0f;
    float filterEnvDepth = 0.0f;
    int32_t envTriggerMode = triggerGateAndTrig;
    float envGain = 1.0f;
    float gateGain = 0.0f;
    float gateReleaseFactor = 1.0f;
    float gateAttackFactor = 1.0f;
    float modWheel = 0.0f;
    float dcCoef = 0.52925f;
    float dcLastInput = 0.0f;
    float dcLastOutput = 0.0f;
    float crushLevels = 2.0f;
    float crushStep = 0.5f;
    float decimation = 1.0f;
    float decimCounter = 0.0f;
    float decimHeld = 0.0f;
    float decimLastInput = 0.0f;
    bool lengthFromStep = false;
    float lfoIncrement = 0.0f;
    float lfoStepSamples = 0.0f;
    float lfoPhase = 0.0f;
    float lfoRandom = 0.0f;
    float lfoPreviousRandom = 0.0f;
    int32_t lfoShape = 3;
    float lfoOutput = 0.5f;
    std::vector<float> lfoBuffer;
    std::vector<float> envelopeBuffer;
    /** A voice's per-frame filter input, cutoff, resonance, gain and coefficients, in blocks of
        the buffers' size one after another; the voices render one at a time. */
    std::vector<float> voiceScratch;
    static constexpr size_t scratchRows = 7;
    std::vector<float> noiseBuffer;
    float noiseLowpass1 = 0.52925f;
    float noiseState1 = 0.0f;
    float noiseLowpass2 = 0.52925f;
    float noiseState2 = 0.0f;
    Voice voices[voiceCount];

protected:
    // The template's note operations stay callable beside the note generator's ones.
    using TarnGrovoSynth::noteOff;
    using TarnGrovoSynth::noteOn;
    void parameterChanged(int64_t index, float value) override;
    bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset) override;
    void controlChange(const TarnMIDICC& cc) override;
    void resetAllControllers() override;
    void pitchBend(const TarnPitch& p) override;
    void updateTempo() override;
    void applyDeferredParameters(std::vector<float>& deferred) override;
    void postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset) override;

private:
    void applyPulseWidth();
    void applyNoiseLevel();
    /** Stage s's new length on every sounding voice's envelope. */
    void applyStageLength(int32_t stage, float seconds);
    /** The LFO's increment from its rate or its synced speed; with the clock "LFO" also the step
        length of both generators. */
    void updateLfoRate();
    /** The arpeggiator and sequencer rows 31 … 50 and the pattern rows 51 … 434. */
    void controlChanged(int64_t index, float value);
    void updateArpMode();
    void applyRecordPlayback();
    /** Reports "StepSeq Step" as the sequencer's current step (shown from 1) when it differs. */
    void publishCurrentStep();
    void updateArpStepLength();
    /** Moves the first length steps of the pattern by one, step 0 to the end (left) or the last
        step to the front. */
    void shiftPattern(bool left);
    /** Writes k's stored value and tells the observer, without parameterChanged: the engine
        already holds the state. */
    void report(int64_t k, float x) { vqDSP::setParameter(k, x); }
    void reportIfDiffers(int64_t k, float x)
    {
        if (getParameter(k) != x) report(k, x);
    }
    /** The voices of the "Lfo" trigger mode: the block cut at the LFO's zero crossings (release)
        and cycle starts (attack). */
    bool renderLfoGated(float* const* outputs, int64_t frames, int64_t offset);
    float valueOf(int32_t index) const { return getParameter(index); }

    ParameterNameList parameterNames;
    vqParameterDescriptor descriptors[parameterCount];
    float sampleRate = 44100.0f;
    float samplePeriod = 1.0f / 44100.0f;
    Midi::Arp arp;
    Midi::StepSequencer<stepCount, 1> sequencer;
};
} // namespace Duzar::Ruzave::SH101
