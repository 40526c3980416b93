#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/content/ContentQueue.h"
#include "dsp/synthengines/template/GranularEnvelope.h"
#include "dsp/synthengines/template/GranularGrainPlayer.h"
#include "dsp/synthengines/template/GranularLfo.h"
#include "dsp/synthengines/template/GranularModulation.h"
#include "dsp/synthengines/template/TarnGrovoSynth.h"
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"

#include <atomic>
#include <string>
#include <vector>

namespace Duzar::Ruzave
{
class Sample;
class TarnPatchBase;
class content;
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::Granular
{
/** A 64-voice granular synthesiser: each voice plays a cloud of grains from one sample of a
    content folder, shaped by a grain window, with three envelopes, two LFOs, four random
    sources and an eight-slot matrix modulating the first 72 parameters. Registered as
    "GranularSynth".

    The sample and the window are shared by every voice. Both are built at reset, off the audio
    thread, and published by atomic exchange; the renderer counts itself as their reader. A
    replaced window is freed once no rendering reads it; a replaced sample waits in a retirement
    queue until no voice that started with it still sounds. */
class alignas(32) GranularSynth : public TarnGrovoSynth<64, 0>
{
public:
    static constexpr int32_t cost = 20;
    static constexpr int32_t parameterCount = 194;
    static constexpr int32_t voiceCount = 64;
    static constexpr int32_t windowSize = 1024;
    static constexpr int32_t controlPeriod = 64;
    static constexpr uint32_t commandSample = fourCharCode("smpl");
    static constexpr uint32_t commandContentFolder = fourCharCode("cntf");

    enum Parameter : int32_t
    {
        pGlideTime = 0,
        pGrainInterval = 1,
        pGrainLength = 2,
        pGrainPosition = 3,
        pGrainSpread = 4,
        pGrainSpreadSkew = 5,
        pGrainSpreadSlope = 6,
        pGrainStereoSpread = 7,
        pReverseProbability = 8,
        pGrainTranspose = 9,
        pGrainTune = 10,
        pGrainLevel = 11,
        pPositionStart = 12,
        pPositionEnd = 13,
        pVaLevel = 14,
        pVaShape = 15,
        pNoiseLevel = 16,
        pFilterCutoff = 17,
        pFilterResonance = 18,
        pFilterMode = 19,
        /** Envelope n (0 … 2) starts at pEnvelopeBase + 10n. */
        pEnvelopeBase = 20,
        /** LFO n (0, 1) starts at pLfoBase + 5n: shape, speed, delay, ramp, steps. */
        pLfoBase = 50,
        pRandomSkewBase = 60,
        pModulationAmountBase = 64,
        pGlideMode = 72,
        pOutputVolume = 73,
        pPolyphony = 74,
        pSampleFile = 75,
        pSampleBaseNote = 76,
        pSampleTranspose = 77,
        pSampleFineTune = 78,
        pSampleNormalize = 79,
        pSamplePlaybackMode = 80,
        pModWheel = 81,
        pPitchBendUp = 82,
        pPitchBendDown = 83,
        pGrainLag = 84,
        pGrainShapeAttack = 85,
        pGrainShapeDecay = 86,
        pGrainShapeCurve = 87,
        pSteadyStateTrigger = 88,
        pVaOperation = 89,
        pVaTranspose = 90,
        pVaFineTune = 91,
        pNoiseColor = 92,
        /** LFO n: Sync at pLfoSwitchBase + 18n, One-Shot one after, steps 1 … 16 after that. */
        pLfoSwitchBase = 93,
        /** Random n (0 … 3): Boolean Mode at pRandomModeBase + 2n, Note-on Mode one after. */
        pRandomModeBase = 129,
        /** Slot n (0 … 7) starts at pSlotBase + 7n: scale, source, target, enabled, min, max, type. */
        pSlotBase = 137,
        pGrainIntervalSync = 193,
    };

    /** Envelope n's rows, from its base. */
    static constexpr int32_t envMode = 0;
    static constexpr int32_t envTempoSync = 1;
    static constexpr int32_t envDelay = 2;
    static constexpr int32_t envAttack = 3;
    static constexpr int32_t envDecay = 4;
    static constexpr int32_t envSustain = 5;
    static constexpr int32_t envRelease = 6;
    static constexpr int32_t envAttackCurve = 7;
    static constexpr int32_t envDecayCurve = 8;
    static constexpr int32_t envReleaseCurve = 9;

    enum GlideMode : int32_t
    {
        glideOff = 0,
        glideLegato = 1,
        glideAll = 2,
    };

    /** One note: noise plus the grain cloud, with a feedback-shaped oscillator added or
        multiplied, through a morphing state-variable filter and the amplitude envelope. Every
        64 samples a control tick updates the modulation and the smoothed controls. */
    class alignas(32) Voice final : public TarnGrovoSynthVoiceBase, public ModulationTargetHandler
    {
    public:
        /** A control that glides per chunk towards its target. */
        struct Smoothed
        {
            float current = 0.0f;
            float target = 0.0f;
            bool moving = false;
        };

        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override {}
        void moveTo(const TarnNoteOn& n) override;
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return stealLevel; }
        /** The modulation part of a control tick: the sources (the envelopes held at 0 at a note
            start), one tick of envelopes 2 and 3 and both LFOs, the slot amounts, then the
            matrix. */
        void updateModulation(bool noteStart);
        /** A whole control tick: modulation, control targets, rate factor, shape and glide. */
        void controlTick(bool noteStart);
        /** Envelope 1's gate: set from the note start until its release. */
        bool gate() const { return envelopes[0].gate; }
        /** The coefficients of a cutoff in Hz and a resonance into a, b, c and the damping. */
        static void filterCoefficients(float cutoff, float resonance, float sampleRate, float& a, float& b,
                                       float& c, float& damping);

        GranularSynth* owner = nullptr;
        /** The engine's sample when the note started, or null; the engine keeps a replaced one
            readable while this voice sounds. */
        Sample* sample = nullptr;
        GrainPlayer grains;
        float filterLow[2] = {};
        float filterHigh[2] = {};
        float filterBand[2] = {};
        float filterA = 0.0f;
        float filterB = 0.0f;
        float filterC = 0.0f;
        float filterDamping = 0.0f;
        float vaPhase = 0.0f;
        float vaLast = 0.0f;
        float vaFeedback = 0.0f;
        float vaFeedbackCoefficient = 0.75f;
        float vaFeedbackAmount = 0.0f;
        float vaShape = 0.0f;
        int32_t noiseColour = 0;
        float pinkState[4] = {0.0f, 0.01f, 0.0f, 0.0f};
        float brownState = 0.0f;
        Smoothed cutoff;
        Smoothed resonance;
        Smoothed filterMode;
        Smoothed position;
        Smoothed vaLevel;
        int32_t key = 0;
        float velocityNorm = 0.0f;
        float noteNorm = 0.0f;
        /** Envelope 1's last gain, plus 1 while the gate is set: the measure for stealing. */
        float stealLevel = 1.0f;
        VoiceEnvelope envelopes[3];
        ModLfo lfos[2];
        float glideOffset = 0.0f;
        float glideRatio = 1.0f;
        float glideOffsetStep = 0.0f;
        float glideRatioStep = 0.0f;
        int32_t glideTicks = -1;
        int32_t controlCountdown = controlPeriod;
        float frequency = 440.0f;

    private:
        /** Steps 1 and 2 of a start: the note's sources and frequency. */
        void takeNote(const TarnNoteOn& n);
        void setUpGlide(bool needHeldNote);
        void updateTargets();
        void addNoise(float* left, float* right, int32_t n);
        void addOscillator(float* left, float* right, int32_t n);
        void filter(float* left, float* right, int32_t n);
    };

    GranularSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    ~GranularSynth() override;

    // ---- vqDSP ------------------------------------------------------------------------------

    /** 'smpl' sets the sample file name, 'cntf' the content folder (and reads its "list.txt"
        when no engine has yet); both true, also for an empty text, which changes nothing. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** 'smpl': the sample file name. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    /** Loads a pending sample and rebuilds a pending window, then tells the observer. Never on
        the audio thread. */
    void reset() override;
    /** The two LFO speed rows, whose type follows their Sync switch. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == 51 || index == 56; }
    /** Envelope 1's delay, which envelope 1 does not use. */
    bool isParameterUnused(int64_t index) const override { return index == 22; }

    // ---- shared with the voices and tests ---------------------------------------------------

    /** The grain window of attack, decay and curve (normalised "Grain Envelope" values) into
        windowSize values: a rise over the first part, a fall over the last, 1 between. */
    static void buildWindow(float* table, float attack, float decay, float curve);

    /** The settings of envelope index (0 … 2) from the parameters plus voice's offsets. */
    EnvelopeSettings buildEnvelopeSettings(const ModulationTargetHandler& voice, int32_t index) const;
    /** LFO index (0, 1)'s phase advance per control tick from its speed and sync switch. */
    float lfoIncrement(int32_t index) const;
    /** What LFO index (0, 1) starts a note with. */
    ModLfo::Start lfoStart(int32_t index) const;
    /** Random sources 1 … 4 of voice: all draw at a note start, otherwise those whose Note-on
        Mode is off. */
    void updateRandomSources(ModulationTargetHandler& voice, bool noteStart) const;

    /** Hz of the "Cutoff" row's table at x. */
    static float cutoffHertz(float x);
    /** Milliseconds of the "Grain Length" and "Grain Interval" rows at x. */
    static float grainLengthMs(float x);
    static float grainIntervalMs(float x);
    /** The sync division (0 … 17) of x. */
    static int32_t divisionIndex(float x);

    Sample* currentSample() const { return sample.load(); }
    const float* currentWindow() const { return window.load(); }
    float getSampleRate() const { return sampleRate; }
    float valueOf(int32_t index) const { return values[index]; }
    const std::string& getSampleFileName() const { return sampleFileName; }
    const std::string& getContentFolder() const { return contentFolder; }
    bool isSampleDirty() const { return sampleDirty; }
    bool isWindowDirty() const { return windowDirty; }
    const ModSlot& slot(int32_t i) const { return modSlots[i]; }
    const Voice& voice(int32_t i) const { return voices[i]; }
    /** The process-wide option list of the "Sample" row. */
    static const vqParameterType& sampleListType();

    float glideAmount = 0.01f;
    float expression = 1.0f;
    float bendRatio = 1.0f;
    float bendSemitones = 0.0f;
    float bendRaw = 0.0f;
    float modWheel = 0.0f;
    int32_t glideMode = glideOff;
    float lastFrequency = 0.0f;
    float lastPitch = 0.0f;
    uint8_t lastNote = 0;
    std::vector<float> envelopeBuffer;
    std::vector<float> mixBuffer;
    int32_t sampleTranspose = 0;
    int32_t sampleBaseNote = 0;
    float sampleFine = 0.0f;
    /** Written at reset or by the "Normalize" row, read by grains as they start on the audio
        thread. */
    std::atomic<float> normalizeGain{1.0f};
    float computedGain = 1.0f;
    float vaRatio = 1.0f;

protected:
    void postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset) override;
    void parameterChanged(int64_t index, float value) override;
    bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset) override;
    void controlChange(const TarnMIDICC& cc) override;
    void resetAllControllers() override;
    void keyPressure(const TarnKeyPressure& k) override;
    void aftertouch(const TarnAftertouch& a) override;
    void pitchBend(const TarnPitch& p) override;

private:
    void buildTable();
    void readSampleList();
    void loadSample();
    void rebuildWindow();
    /** Hands the oldest retired sample back once no voice plays it. Audio thread. */
    void dropRetiredSample();
    bool voicesPlay(const Sample* s) const;
    content* contentManager() const;
    template <class Visit> void eachActiveVoice(Visit&& visit)
    {
        for (size_t i = 0; i < activeManager->count; ++i)
            visit(*static_cast<Voice*>(activeManager->voices[i]));
    }

    std::string sampleFileName;
    std::string contentFolder;
    bool sampleDirty = false;
    TarnPatchBase* patch = nullptr;
    ParameterNameList nameList;
    vqParameterDescriptor descriptors[parameterCount];
    std::atomic<Sample*> sample{nullptr};
    std::atomic<int64_t> sampleReaders{0};
    std::atomic<float*> window{nullptr};
    std::atomic<int64_t> windowReaders{0};
    bool windowDirty = true;
    ModSlot modSlots[ModulationTargetHandler::slotCount];
    float sampleRate = 44100.0f;
    /** Replaced samples, oldest first, each with the engine's reference. */
    ContentQueue retired;
    Voice voices[voiceCount];
};
} // namespace Duzar::Ruzave::Granular
