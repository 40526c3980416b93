#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/GlobalLfo.h"
#include "dsp/synthengines/template/MidiProcessorHandler.h"
#include "dsp/synthengines/template/OBEnvelope.h"
#include "dsp/synthengines/template/OBFilter.h"
#include "dsp/synthengines/template/OBOscillator.h"
#include "dsp/synthengines/template/OBOutputStage.h"
#include "dsp/synthengines/template/StepSequencer.h"
#include "dsp/synthengines/template/TarnGrovoSynth.h"
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** A 64-voice subtractive polysynth whose notes sound on up to 8 unison voices each: two
    oscillators of morphing shape, sub and noise into a filter, three envelopes, a voice LFO and
    a global LFO, fixed modulation routes, an arpeggiator and a 4-lane, 32-step sequencer, and
    oversampling by 1, 2 or 4 with half-band decimation and a DC blocker on the output.
    Registered as "OBSynth".

    The 719 parameters are the engine's own table: 288 fixed rows and 431 made at construction
    for the sequencer's lanes and steps. The note generators play into the engine's
    MidiProcessorHandler side: their notes ask for the voice budget like host notes and reach
    the voices through the template's sixth ring. */
class alignas(32) OBSynth : public TarnGrovoSynth<64, 8>, public Midi::MidiProcessorHandler
{
public:
    static constexpr int32_t cost = 208;
    static constexpr int32_t parameterCount = 719;
    static constexpr int32_t fixedParameterCount = 288;
    static constexpr int32_t voiceCount = 64;
    static constexpr int32_t maxOversampling = 4;
    static constexpr int32_t steps = 32;
    static constexpr int32_t lanes = 4;

    enum Parameter : int32_t
    {
        pPolyphony = 0,
        pPitchCalibration = 1,
        pPanCalibration = 2,
        pLfoCalibration = 8,
        pPitchStability = 9,
        pGlideMode = 10,
        pGlideTime = 11,
        pGlideThreshold = 12,
        pOutputVolume = 13,
        pPanSpread = 14,
        pPanSpreadMode = 15,
        pPanSpreadTime = 16,
        pOsc1Frequency = 17,
        pOsc1Shape = 18,
        pOscSync = 19,
        pOsc1PulseWidth = 20,
        pOsc2Frequency = 21,
        pOsc2Detune = 22,
        pOsc2Shape = 23,
        pOsc2Lfo = 24,
        pOsc2PulseWidth = 25,
        pOsc1Mix = 26,
        pOsc2Mix = 27,
        pSubShape = 28,
        pSubMix = 29,
        pNoiseMix = 30,
        pCutoff = 31,
        pResonance = 32,
        pFilterMode = 33,
        pBandPassBlend = 34,
        pPoleBlend = 35,
        pEnv1Model = 36,
        pEnv1Mode = 37,
        pEnv1Sync = 38,
        pEnv1Attack = 39,
        pEnv1Decay = 40,
        pEnv1Sustain = 41,
        pEnv1Release = 42,
        pEnv2Model = 43,
        pEnv2Mode = 44,
        pEnv2Sync = 45,
        pEnv2Delay = 46,
        pEnv2Attack = 47,
        pEnv2Decay = 48,
        pEnv2Sustain = 49,
        pEnv2Release = 50,
        pFilterEnvAmount = 51,
        pEnv3Model = 52,
        pEnv3Mode = 53,
        pEnv3Sync = 54,
        pEnv3Delay = 55,
        pEnv3Attack = 56,
        pEnv3Decay = 57,
        pEnv3Sustain = 58,
        pEnv3Release = 59,
        pEnv3Amount = 60,
        pEnv3LfoDepthOn = 61,
        pEnv3Osc1PitchOn = 62,
        pEnv3LfoDepth = 74,
        pEnv3Osc1Pitch = 75,
        pEnv3Osc2Pitch = 76,
        pEnv3Cutoff = 77,
        pNotePriority = 87,
        pBendUpRange = 88,
        pBendDownRange = 89,
        pBendTarget = 90,
        pModWheel = 91,
        pOversampling = 92,
        pOsc2KeyFollow = 93,
        pXModAmount = 94,
        pXModOsc1LevelOn = 95,
        pXModOsc1Level = 104,
        pXModOsc1Phase = 105,
        pXModOsc1Pitch = 106,
        pGlobalLfoShape = 113,
        pGlobalLfoSpeed = 114,
        pGlobalLfoSync = 115,
        pGlobalLfoRetrigger = 116,
        pGlobalLfoDirection = 117,
        pGlobalLfoDepth = 118,
        pVelocityOsc1Level = 147,
        pVelocityCutoff = 151,
        pVelocityResonance = 152,
        pVelocityEnv1Attack = 153,
        pKeyTrackOsc1Level = 159,
        pKeyTrackCutoff = 163,
        pKeyTrackResonance = 164,
        pKeyTrackEnv1Attack = 165,
        pKeyTrackPan = 171,
        pWheelGlobalLfoDepth = 172,
        pWheelGlobalLfoSpeed = 173,
        pWheelVoiceLfoDepth = 174,
        pWheelVoiceLfoSpeed = 175,
        pWheelCutoff = 176,
        pWheelUnisonDetune = 180,
        pAftertouchCutoff = 183,
        pWheelOsc1PulseWidth = 187,
        pWheelOsc2PulseWidth = 188,
        pUnisonVoices = 189,
        pUnisonDetune = 190,
        pGlideTimeMode = 191,
        pVoiceLfoShape = 192,
        pVoiceLfoSpeed = 193,
        pVoiceLfoSync = 194,
        pVoiceLfoOneShot = 195,
        pVoiceLfoDirection = 196,
        pVoiceLfoDepth = 197,
        pVoiceLfoDelay = 198,
        pVoiceLfoRamp = 199,
        pWheelMin = 230,
        pWheelMax = 231,
        pSubPhase = 234,
        pGlobalLfoSteps = 235,
        pGlobalLfoStep1 = 236,
        pVoiceLfoSteps = 252,
        pVoiceLfoStep1 = 253,
        pSyncToDaw = 269,
        pArpOn = 270,
        pArpSync = 271,
        pArpSpeed = 272,
        pArpRange = 273,
        pArpHold = 274,
        pArpGate = 275,
        pArpPlayMode = 276,
        pArpPattern = 277,
        pArpStride = 278,
        pArpStrideReset = 279,
        pArpSwing = 280,
        pSeqOn = 281,
        pSeqPlayback = 282,
        pSeqRecord = 283,
        pSeqShiftLeft = 284,
        pSeqShiftRight = 285,
        pSeqCurrentStep = 286,
        pSeqPlaybackSteps = 287,
        pStepNote1 = 288,
        pStepVelocity1 = 416,
        pStepGate1 = 544,
        pLaneTranspose1 = 576,
        pVelocityOsc1Pitch = 580,
        pVelocityOsc2Pitch = 581,
        pVelocityEnv2Amount = 582,
        pVelocityEnv3Amount = 583,
        pEnv3FilterModeOn = 584,
        pEnv3FilterMode = 585,
        pLaneEnable1 = 586,
        pSeqTie = 714,
        pSeqLegato = 715,
        pSeqRest = 716,
        pSeqClear = 717,
        pSeqLocked = 718,
    };

    /** One envelope's settings in seconds and levels; the voices copy them when flagged. */
    struct EnvelopeSettings
    {
        int32_t mode = 0;
        /** The amplitude envelope has none and leaves it 0. */
        float delay = 0.0f;
        float attack = 0.0f;
        float sustain = 0.0f;
        float decay = 0.0f;
        float release = 0.0f;
        /** 1 here; a voice replaces it in its own copy while the envelope is tempo-synced. */
        float timeScale = 1.0f;
        /** Option of the envelope sync list, 0 "OFF". */
        int32_t sync = 0;
    };

    /** One engine voice: oscillator 1, oscillator 2, a sub-oscillator at half oscillator 1 and
        noise into a four-lane mixer, the filter, the amplitude envelope and the pan into the
        engine's buffers, with a filter envelope, a third envelope, its own LFO and the engine's
        global LFO on fixed routes, per-slot calibration, a chaotic pitch drift, glide and unison
        detune. It renders at the internal rate and never allocates. */
    class alignas(32) Voice final : public TarnGrovoSynthVoiceBase
    {
    public:
        /** Unison detune per unison index, in units of 48 semitones. */
        static constexpr float unisonOffsets[8] = {0.0f,       0.0141667f,  -0.0125f,   -0.0166667f,
                                                   0.0114583f, -0.0079167f, 0.0147917f, -0.015625f};

        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override;
        void moveTo(const TarnNoteOn& n) override { retrigger(n); }
        void returnTo(const TarnNoteOn& n) override { retrigger(n); }
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return stealLevel; }

        /** Level factors of the four mixer lanes and the cutoff and resonance velocity factors
            from the note, the velocity and the velocity and key-tracking rows. */
        void refreshVelocityAndKeyFactors();
        /** The key-tracked pan offset plus this slot's pan calibration. */
        void refreshKeyPan();
        /** Moves the pan toward the spread target (position · spread + 1) / 2: over what is left
            of a running movement, else at once. */
        void retargetPan(float spread);
        /** The LFO's step from a rate in Hz at the internal rate, with this slot's calibration. */
        void setLfoRate(float hertz);
        /** Mixer, filter and pitch targets from the engine's settings. */
        void refreshTargets();
        /** Envelope n's (0 amplitude, 1 filter, 2 third) lengths from the engine's settings, the
            note, the velocity, this slot's calibration and the tempo. */
        void refreshEnvelope(int32_t n);

        /** The velocity factor of an amount a (−1 … 1): 1 at full velocity for a ≥ 0. */
        static float velocityFactor(float velocity, float a)
        {
            return a >= 0.0f ? (velocity - 1.0f) * a + 1.0f : velocity * a + 1.0f;
        }
        /** This slot's calibration offset of a kind times the spread. */
        float calibration(int32_t kind, float spread) const;
        /** The first part of render for the four-voice path: the block's three envelopes, noise
            and voice LFO, drawn as render draws them, into lane (0 … 3) of interleaved (five
            streams of four lanes per sample). True while the amplitude envelope runs. */
        bool prepareLane(float* interleaved, int32_t lane, int64_t frames);
        /** The glide and pan counts fit the four-voice path's 32-bit lanes for frames more. */
        bool fitsFourVoiceRendering(int64_t frames) const;
        /** The end of a rendered block: the steal level and, for the last note, where a glide
            starts from. */
        void finishBlock();
        OBEnvelope& envelope(int32_t n)
        {
            return n == 0 ? amplitudeEnvelope : (n == 1 ? filterEnvelope : envelope3);
        }

        OBSynth* owner = nullptr;
        int32_t slot = 0;
        int32_t key = 0;
        /** Velocity / 127. */
        float velocity = 0.0f;
        float aftertouch = 0.0f;
        float unisonOffset = 0.0f;
        float baseFrequency = 440.0f;
        float glideRatio = 1.0f;
        float glideSemis = 0.0f;
        float glideRatioStep = 0.0f;
        float glideSemisStep = 0.0f;
        int64_t glideCount = -1;
        float velocityPitch1 = 0.0f;
        float velocityPitch2 = 0.0f;
        OBOscillator oscillators;
        float previousOutputs[4] = {};
        alignas(16) float levels[4] = {};
        alignas(16) float levelTargets[4] = {};
        alignas(16) float levelFactors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        bool levelsMoving = false;
        alignas(16) float filterParameters[4] = {};
        alignas(16) float filterTargets[4] = {};
        alignas(16) float filterRates[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        alignas(16) float filterFactors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        alignas(16) float keyResonance[4] = {};
        bool filterMoving = false;
        float pitchFactors[2] = {};
        float pitchTargets[2] = {};
        bool pitchMoving = false;
        OBEnvelope amplitudeEnvelope;
        OBEnvelope filterEnvelope;
        OBEnvelope envelope3;
        /** Per envelope (amplitude, filter, third): its settings changed since last read. */
        bool envelopeChanged[3] = {};
        GlobalLfo lfo;
        OBFilter filter;
        float driftX = 1.0f, driftY = 1.0f, driftZ = 1.0f, driftStep = 0.0f;
        float wheelSmooth = 0.0f;
        float keyPan = 0.0f;
        float panNow = 0.5f;
        float panTarget = 0.5f;
        float panStep = 0.0f;
        int64_t panCount = 0;
        /** The spread position −1 … 1 this note took at its start. */
        float panSpread = 0.0f;
        int32_t updateCounter = 0;
        float stealLevel = 0.0f;
        /** The filter's cutoff in Hz at the last sample rendered. */
        float lastCutoff = 0.0f;
        /** Sign of the tiny offset that keeps the filter's states away from denormals. */
        float antiDenormal = 1e-24f;

    private:
        void takeNote(const TarnNoteOn& n);
        void setUpGlide(bool allowed);
        void setUpLfo();
    };

    OBSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    // ---- vqDSP ------------------------------------------------------------------------------

    /** Applies every parameter in index order (or copies them into the held-back values during
        a state change) after the template's prepare and the note generators' reset. */
    bool prepare(vqStreamInfo* info) override;
    /** Bit 4 (a position jump) puts the host-locked sequencer on the step the position implies. */
    void tempoChanged(int32_t flags, float unused) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** The instance's own row; null outside the table. Rows 11, 114, 193 and 272 carry the type
        their mode or sync switch asks for. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** Tells the observer (reset notice), then turns off any momentary button still pressed. */
    void reset() override;
    /** The rows whose stored value a caller may carry over when the table is swapped. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    void serviceVoices(int64_t frames) override;

    // ---- note generator output --------------------------------------------------------------

    void noteOn(int32_t note, int32_t velocity, int64_t offset) override;
    void noteOff(int32_t note, int64_t offset) override;
    vqStreamInfo* streamInfo() override { return &streamSnapshot; }

    // ---- what the voices read, and tests ----------------------------------------------------

    /** The engine's own generator: next value in [0, 1). */
    float nextRandom()
    {
        const uint32_t a = randomWords[0];
        const uint32_t b = randomWords[1];
        randomWords[0] = a ^ b;
        randomWords[1] = (a ^ b) + b;
        return float(double(randomWords[1]) * (1.0 / 4294967296.0));
    }
    /** A starting voice's place in the pan spread pattern, −1 … 1. */
    float nextPanSpreadPosition();
    /** Seconds of a glide over distance semitones, before the voice's calibration. */
    float glideSeconds(float distance) const
    {
        return glideTimeBase * 0.060465112f * (glideFixedTime == 1 ? 43.0f : distance);
    }
    /** The effective amount of a modulation amount row (0 while its switch is off), or of a
        mod-wheel, aftertouch or key-tracking row stored as 2x − 1. */
    float routeAmount(int32_t amountIndex) const
    {
        return amountIndex >= 0 && amountIndex < parameterCount ? amounts[amountIndex] : 0.0f;
    }
    /** Cycles per second of an LFO's speed row under the mod wheel and its sync switch. */
    float lfoRate(int32_t speedIndex, int32_t wheelSpeedIndex, int32_t syncIndex) const;
    /** Cycles per second of a speed e (0 … 1): a tempo division when synced, else the rate row's
        curve. */
    float rateAt(float e, bool synced) const;
    /** The mod wheel at x (0 … 1): its mapped value, the LFO depths and the LFO steps. */
    void setModWheel(float x);
    /** The rate of the host stream (44100 without one). */
    float getSampleRate() const { return sampleRate; }
    using TarnGrovoSynth<64, 8>::isSustainOn;
    /** The latest note-on took over a sounding voice. */
    bool latestNoteTookOverVoice() const { return voiceStolen; }
    const Midi::Arp& arpeggiator() const { return arp; }
    const Midi::StepSequencer<steps, lanes>& stepSequencer() const { return sequencer; }
    const ParameterNameList& names() const { return nameList; }
    Voice& voice(int32_t i) { return voices[i]; }
    /** The rows of a lane's (0 … 3) step (0 … 31). */
    static int32_t noteRow(int32_t lane, int32_t step);
    static int32_t velocityRow(int32_t lane, int32_t step);
    static int32_t enableRow(int32_t lane, int32_t step);
    /** A step gate row's value as the sequencer plays it: exactly 1 stays 1 (legato). */
    static float stepGateOf(float x);

    float pitchCalibrationSpread = 0.0f;
    float panCalibrationSpread = 0.0f;
    float phaseCalibrationSpread = 0.0f;
    float pulseWidthCalibrationSpread = 0.0f;
    float cutoffCalibrationSpread = 0.0f;
    float glideCalibrationSpread = 0.0f;
    float envelopeCalibrationSpread = 0.0f;
    float lfoCalibrationSpread = 0.0f;
    float pitchStabilityDepth = 0.0f;
    int32_t glideMode = 0;
    float glideTimeBase = 0.01f;
    int32_t glideFixedTime = 0;
    int64_t glideThresholdSamples = 0;
    float outputGain = 1.0f;
    int64_t panRampSamples = 0;
    float osc1Ratio = 1.0f;
    float osc2Ratio = 1.0f;
    float osc2DetuneRatio = 1.0f;
    float osc1PulseWidth = 0.5f;
    float osc2PulseWidth = 0.5f;
    float osc1Shape = 0.0f;
    float osc2Shape = 0.0f;
    float osc2RateFactor = 1.0f;
    alignas(16) float mixerLevels[4] = {};
    alignas(16) float filterSettings[4] = {};
    EnvelopeSettings ampEnvelope;
    EnvelopeSettings filterEnvelope;
    EnvelopeSettings envelope3;
    int32_t envelopeModels[3] = {};
    /** Built and cleared here, read by nothing: the notes follow the template's note stack. */
    NotePriorityStack notePriorityStack;
    int32_t bendTarget = 0;
    /** The owning patch, null outside one: the bend ranges are its parameters. */
    TarnPatchBase* patch = nullptr;
    float oversampling = 1.0f;
    float inverseOversampling = 1.0f;
    /** Pitch-bend ratio / (rate × oversampling): frequency to phase increment. */
    float pitchFactor = 1.0f / 44100.0f;
    float pitchBendSemitones = 0.0f;
    int32_t unisonCount = 1;
    float unisonGain = 1.0f;
    float unisonDetuneDepth = 0.0f;
    float unisonDetuneTarget = 1.0f;
    float modWheelInput = 0.0f;
    float modWheel = 0.0f;
    /** Velocity and key-tracking amounts of the envelope times: attack 1, 2, 3, decay 1, 2, 3. */
    float velocityEnvelopeTimes[6] = {};
    float keyTrackEnvelopeTimes[6] = {};
    float keyTrackCutoff = 0.0f;
    float subPhase = 0.0f;
    /** Frequency and note of the last note played, and the note (255 none after prepare). */
    float glideStartFrequency = 0.0f;
    float glideStartNote = 0.0f;
    uint8_t lastNote = 0;
    int64_t panPatternPosition = 0;
    float lastPanPosition = 0.0f;
    /** Voices render four at a time across SIMD lanes; off, each renders alone (the same
        samples, bit for bit). */
    bool fourVoiceRendering = true;
    /** Per-block buffers at up to the internal rate: the voices' envelopes, the global LFO and
        noise, and the oversampled mix. Sized at prepare for factor 4, so no factor allocates. */
    std::vector<float> ampEnvelopeBuffer;
    std::vector<float> filterEnvelopeBuffer;
    std::vector<float> envelope3Buffer;
    std::vector<float> lfoBuffer;
    std::vector<float> noiseBuffer;
    std::vector<float> mixLeft;
    std::vector<float> mixRight;
    /** The four-voice path's envelopes, noise and voice LFO, interleaved by sample. */
    std::vector<float> groupBuffer;
    GlobalLfo globalLfo;
    OBOutputStage outputStage;
    uint32_t randomWords[2] = {0x70F4F854u, 0xE1E9F0A7u};
    bool lengthFromRecording = false;
    Voice voices[voiceCount];

protected:
    // The template's note operations stay callable beside the note generator's ones.
    using TarnGrovoSynth::noteOff;
    using TarnGrovoSynth::noteOn;
    void parameterChanged(int64_t index, float value) override;
    /** With "StepSequencerLocked" on, the pattern, its length and its step survive the state. */
    void applyDeferredParameters(std::vector<float>& deferred) override;
    bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset) override;
    void controlChange(const TarnMIDICC& cc) override;
    void resetAllControllers() override;
    void keyPressure(const TarnKeyPressure& k) override;
    void aftertouch(const TarnAftertouch& a) override;
    void pitchBend(const TarnPitch& p) override;
    void updateTempo() override;

private:
    /** The 719 rows: the fixed block, then the generated lanes and steps with their names. */
    void buildParameterTable();
    /** Rows 288 … 718 and the names they use. */
    void buildSequencerRows();
    void applyParameter(int32_t index) { parameterChanged(index, valueOf(index)); }
    /** Stored and announced, not applied: for values whose engine state is already in place. */
    void reportParameter(int32_t index, float value) { vqDSP::setParameter(index, value); }
    void reportCurrentStep();
    void applyRoute(int32_t route);
    void applyEnvelopeParameter(int64_t index, float x, int32_t i);
    void applyVelocityAndKeyFactors();
    void applyGlobalLfoDepth();
    void applyGlobalLfoStep();
    void applyVoiceLfoDepth();
    void applyVoiceLfoSteps();
    void applyStepLength();
    void applyLfoSetting(GlobalLfo& lfo, bool global, int64_t index, float x, int32_t i);
    void configureOversampling();
    void applySequencerParameter(int64_t index, float x, int32_t i);
    void applyRecordPlayback();
    /** Rotates the first playback-length steps' notes, velocities and gates by one. */
    void shiftPattern(bool left);
    /** The lane a recorded note at offset takes: lane 0 of a new chord, else the next lane. */
    void chooseRecordLane(int64_t offset);
    void recordTieOrRest(int32_t code);
    void recordNote(int32_t note, int32_t velocity, int64_t offset);
    void followHostPosition();
    /** Sizes the per-block buffers for the prepared block at factor 4; no-op when they fit. */
    void sizeBuffers();
    /** count (1 … 4) prepared voices, one to a lane, added into left and right in their order. */
    /** The active notes' voices through renderFourVoices, in the order each note renders them;
        a voice whose counts do not fit renders alone in its place. True when any note rendered. */
    bool renderInGroups(float* left, float* right, int64_t frames);
    void renderFourVoices(Voice* const* group, int32_t count, float* left, float* right, int64_t frames);
    void swapType(int32_t index, const vqParameterType* type);
    float valueOf(int32_t index) const { return values[size_t(index)]; }
    template <class Visit> void eachVoice(Visit&& visit)
    {
        for (Voice& v : voices)
            visit(v);
    }

    ParameterNameList nameList;
    vqParameterDescriptor descriptors[parameterCount];
    float amounts[parameterCount] = {};
    float sampleRate = 44100.0f;
    Midi::Arp arp;
    Midi::StepSequencer<steps, lanes> sequencer;
};
} // namespace Duzar::Ruzave
