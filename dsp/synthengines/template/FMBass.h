#pragma once

#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/template/TarnGrovoSynth.h"
#include "dsp/synthengines/voicemanaged/common/SyncOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

namespace Duzar::Ruzave
{
class TarnPatchBase;

/** An exponential type whose travel is warped: min·(max/min)^w with w = (y·|y| + 1)/2, y = 2x − 1,
    so the middle of the knob holds the geometric middle and the ends move fast. */
class vqParameterTypeWarpedExp : public vqParameterTypeExp
{
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    float normalisedToValue(float x) const override;
};

/** An exponential decay time whose ends mean something else: "Transient" at the bottom and "Inf"
    (no decay) at the top, both without a unit. */
class vqParameterTypeShapeDec : public vqParameterTypeExp
{
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
};

/** A twelve-voice bass: a sine fundamental with sub and octave partials, two sine oscillators
    restarted every cycle of the fundamental and swept from Freq 1 to Freq 2 under an amplitude
    shape, an optional kick-in sweep at the note start, coloured noise, a ladder filter per side,
    six envelopes, a pitch envelope, a vibrato and a random LFO. Unison stacks of 2, 4 or 6
    voices per note. Registered as "FMBass". */
class FMBass : public TarnGrovoSynth<12, 6>
{
public:
    static constexpr int32_t cost = 41;
    static constexpr int32_t parameterCount = 94;
    static constexpr int32_t lastActiveParameter = 83;

    enum Parameter : int32_t
    {
        pFreq1 = 0,
        pFreq2 = 1,
        pFreqSlope = 2,
        pFreqKeytrack = 3,
        pAmShape = 4,
        pAmAmount = 5,
        pShapeEnvDecay = 6,
        pShapeEnvDepth = 7,
        pDistortion = 8,
        pDistAttack = 9,
        pDistDecay = 10,
        pDistSustain = 11,
        pDistKickIn = 12,
        pNoiseLevel = 13,
        pNoiseAttack = 14,
        pNoiseDecay = 15,
        pNoiseColour = 16,
        pNoiseStereo = 17,
        pSubLevel = 18,
        pFundLevel = 19,
        pOctaveLevel = 20,
        pKickOn = 21,
        pKickLength = 22,
        pKickFreq = 23,
        pKickLevel = 24,
        pKickKeytrack = 25,
        pFilterMode = 26,
        pCutoff = 27,
        pResonance = 28,
        pFilterEnv = 29,
        pFilterKeytrack = 30,
        pFmEnvOn = 31,
        pFmAttack = 32,
        pFmDecay = 33,
        pFmSustain = 34,
        pFmRelease = 35,
        pFmEnvDepth = 36,
        pFmEnvDest = 37,
        pAmpAttack = 38,
        pAmpDecay = 39,
        pAmpSustain = 40,
        pAmpRelease = 41,
        pFilterAttack = 42,
        pFilterDecay = 43,
        pFilterSustain = 44,
        pFilterRelease = 45,
        pPitchInitLevel = 46,
        pPitchInitTime = 47,
        pPitchSlope = 48,
        pPitchSlopeRelease = 49,
        pVibratoDepth = 50,
        pLfoFmDepth = 51,
        pLfoFilterDepth = 52,
        pLfoSync = 53,
        pLfoRate = 54,
        pLfoShape = 55,
        pLfoTrigger = 56,
        pLfoFade = 57,
        pLfoFmDest = 58,
        pLfoWheel = 59,
        pVeloAmp = 60,
        pVeloFm = 61,
        pVeloFilter = 62,
        pVeloKick = 63,
        pVeloFmDest = 64,
        pRandMode = 65,
        pRandRate = 66,
        pRandFade = 67,
        pRandSmooth = 68,
        pRandDrift = 69,
        pRandFilterDepth = 70,
        pRandFmDepth = 71,
        pRandFmDest = 72,
        pGlideTime = 73,
        pGlideMode = 74,
        pBendDown = 75,
        pBendUp = 76,
        pTranspose = 77,
        pPolyphony = 78,
        pUnison = 79,
        pUnisonVoices = 80,
        pUnisonDetune = 81,
        pUnisonSpread = 82,
        pMasterVolume = 83,
    };

    enum GlideMode : int32_t
    {
        glideOff = 0,
        glideLegato = 1,
        glideOn = 2,
    };

    /** Noise of one colour, one generator per side. */
    struct NoiseGenerator
    {
        void setup(int32_t newColour, float sampleRate);
        /** The next sample from white value w (−1 … 1). */
        float next(float w)
        {
            switch (colour)
            {
            case 0:
                b0 = 0.99765f * b0 + 0.0990460f * w;
                b1 = 0.96300f * b1 + 0.2965164f * w;
                b2 = 0.57000f * b2 + 1.0526913f * w;
                return (b0 + b1 + b2 + 0.1848f * w) * 0.312f;
            case 1:
                return w;
            case 2:
                s1 += (w - s1) * c10900;
                s2 += (w - s2) * c2570;
                s3 += (w - s3) * c414;
                return (w - s2) * 0.34130466f + (w - s1) * 2.0808096f + (w - s3) * 0.16313572f +
                       0.13530478f * w;
            case 3:
                s0 += (w - s0) * c20000;
                return (w - s0) * 5.8f;
            default:
                return 0.0f;
            }
        }

        int32_t colour = 0;
        float c20000 = 0.0f, c10900 = 0.0f, c2570 = 0.0f, c414 = 0.0f;
        // Pink uses b0 … b2, blue s1 … s3, violet s0.
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    };

    /** One exponential envelope: level moves toward target by coefficient each sample; above
        threshold the attack is over. */
    struct EnvelopeStage
    {
        float level = 0.0f;
        float threshold = 999.9f;
        float target = 0.0f;
        const float* coefficient = nullptr;
    };

    class Voice final : public TarnGrovoSynthVoiceBase
    {
    public:
        static constexpr float detuneFactors[7] = {0.0f, 0.5f, -0.5f, -0.37f, 0.37f, 0.24f, -0.24f};
        static constexpr float spreadFactors[7] = {0.0f, -0.5f, 0.5f, -0.25f, 0.25f, -0.4f, 0.4f};

        enum Envelope : int32_t
        {
            envFm = 0,
            envAmp = 1,
            envShape = 2,
            envDist = 3,
            envFilter = 4,
            envNoise = 5,
        };

        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override { start(n); }
        void moveTo(const TarnNoteOn& n) override;
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return stealLevel; }

        NoteSyncLfo vibrato;
        TimeSyncLfo random;
        FMBass* engine = nullptr;
        SyncOscillator sync;
        FilterModel leftFilter;
        FilterModel rightFilter;
        float targetPitch = 0.0f;
        float currentPitch = 0.0f;
        float sampleRate = 44100.0f;
        float frequency = 0.0f;
        float velocityCurve = 0.0f;
        float normalisedVelocity = 0.0f;
        float vibratoValue = 0.0f;
        float randomValue = 0.0f;
        float fundamentalPhase = 0.0f, subPhase = 0.0f, octavePhase = 0.0f;
        float harmonicPhase1 = 0.0f, harmonicPhase2 = 0.0f;
        float harm1Modulated = 0.0f, harm2Modulated = 0.0f, harm1Base = 0.0f, harm2Base = 0.0f;
        float runningBase = 0.0f, runningModulated = 0.0f;
        int32_t fmEnvDest = 0, fmVeloDest = 0, lfoFmDest = 0, randFmDest = 0;
        int32_t amShape = 0;
        SmoothedOnePole amLowPass;
        SmoothedOnePole dcBlocker;
        NoiseGenerator leftNoise;
        NoiseGenerator rightNoise;
        EnvelopeStage envelopes[6];
        float pitchEnvValue = 0.0f;
        int32_t pitchEnvStage = 0;
        float pitchEnvTau = 0.0f;
        float pitchEnvAtRelease = 0.0f;
        float ampVelocityGain = 1.0f;
        float fmVelocityFactor = 1.0f;
        float smoothedCutoff = 0.0f;
        float smoothedResonance = 0.0f;
        /** The resonance the filters' coefficients were last worked out for. */
        float filterResonance = -1.0f;
        /** The exponents the frequency and the cutoff were last worked out from (NaN: not yet). */
        float pitchArgument = 0.0f;
        float cutoffArgument = 0.0f;
        float cutoffFraction = 0.49f;
        float resonanceCoefficient = 0.0f;
        bool firstSample = false;
        bool noiseStereo = false;
        int32_t unisonIndex = 0;
        float leftGain = 1.0f, rightGain = 1.0f;
        float detuneFactor = 0.0f;
        int32_t controlCountdown = 1;
        int32_t controlInterval = 32;
        float fundLevel = 0.0f, subLevel = 0.0f, octaveLevel = 0.0f;
        float shapingExponent = 1.0f;
        float shapingCoefficient = 0.0f;
        float masterGain = 0.0f;
        bool kickDone = true;
        bool kickFirstSample = false;
        float kickStart = 0.0f;
        float kickOctaves = 0.0f;
        float kickOctavesPerSample = 0.0f;
        int32_t kickCount = 0;
        float kickPhaseScale = 0.0f;
        float kickM = 1.0f;
        float kickOffset = 0.0f;
        bool kickHappened = false;
        bool kickOn = false;
        float kickLevel = 0.0f;
        float kickShape = 0.0f;
        float stealLevel = 1.0f;

    private:
        /** Unison index and detune factor from the note's unison byte. */
        void takeUnison(const TarnNoteOn& n);
        /** Natural-log pitch of the note, 0 at key 84 with the transpose. */
        float pitchOf(const TarnNoteOn& n) const;
        void controlTick(int64_t frame);
        void startKick();
        float harmonicPosition(int32_t which, bool modulated) const;
    };

    FMBass(vqDSP_Parent* parent, vqStreamInfo* info);

    /** The instance's own row; rows 54 and 66 show the rate type their LFO block's mode asks for. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool prepare(vqStreamInfo* info) override;

    bool isLegato() const { return legato; }
    bool returnsToHeldNotes() const { return legatoReturn; }
    float getDeclickFactor() const { return declickFactor; }
    /** Engine voices taken by the unison voices. */
    size_t getEngineVoiceCount() const { return voicePool.count; }
    bool isPressureDropped() const { return !keyPressureQueue->isEnabled() && !aftertouchQueue->isEnabled(); }

    // ---- what the voices read (the parameter table's effects and the rate values) ----------

    TarnPatchBase* owningPatch = nullptr;
    float bendSemitones = 0.0f;
    int32_t transpose = 0;
    float rampStep = 0.0f;
    int32_t glideMode = glideLegato;
    float glideCoefficient = 1.0f;
    bool unisonOn = false;
    float unisonDetune = 0.25f;
    float unisonSpread = 1.0f;
    int32_t unisonCount = 2;
    float unisonGain = 1.0f;
    float beatsPerSample = 0.0f;
    float tempo = 120.0f;
    float lastNotePitch = 0.0f;
    float modWheel = 0.0f;
    float bend = 0.0f;
    float bendCopy = 0.0f;
    float expression = 1.0f;
    float inverseRate = 1.0f / 44100.0f;
    float sampleRate = 44100.0f;
    float slowUnit = 0.0f;
    float pitchBase = 0.0f;

    float freq1 = 0.4f, freq2 = 0.15f, slopeCoefficient = 0.0f, harmKeytrack = 0.0f;
    int32_t amShape = 1;
    float amAmount = 0.0f, shapeEnvDecay = 0.0f, shapeEnvDepth = 0.3f;
    float distortion = 0.0f, distAttack = 0.0f, distDecay = 0.0f, distSustain = 0.0f;
    bool distKickIn = false;
    float noiseLevel = 0.0f, noiseAttack = 0.0f, noiseDecay = 0.0f;
    int32_t noiseColour = 0;
    bool noiseStereo = true;
    float subLevel = 0.0f, fundLevel = 0.5f, octaveLevel = 0.0f;
    bool kickOn = true;
    float kickLength = 0.0f, kickFrequency = 0.0f, kickLevel = 0.5f, kickKeytrack = 0.0f;
    int32_t filterMode = 0;
    float cutoff = 1.0f, resonance = 0.0f, filterEnvDepth = 0.0f, filterKeytrack = 0.0f;
    bool fmEnvOn = true;
    float fmAttack = 0.0f, fmDecay = 0.0f, fmSustain = 0.0f, fmRelease = 0.0f, fmEnvDepth = 0.0f;
    int32_t fmEnvDest = 0;
    float ampAttack = 0.0f, ampDecay = 0.0f, ampSustain = 1.0f, ampRelease = 0.0f;
    float filterAttack = 0.0f, filterDecay = 0.0f, filterSustain = 0.0f, filterRelease = 0.0f;
    float pitchInitLevel = 0.0f, pitchInitTime = 0.1f, pitchSlope = 30100.0f, pitchSlopeRelease = 10020.0f;
    bool pitchSlopeFalling = false, pitchReleaseFalling = false;
    float vibratoDepth = 0.0625f, lfoFmDepth = 0.0f, lfoFilterDepth = 0.0f;
    int32_t lfoFmDest = 0;
    bool lfoWheel = true;
    float veloAmp = 1.0f, veloFm = 0.0f, veloFilter = 0.0f, veloKick = 0.0f;
    int32_t veloFmDest = 1;
    float randFilterDepth = 0.0f, randFmDepth = 0.0f;
    int32_t randFmDest = 0;
    float masterVolume = 2.0f;

    float fastReleaseCoefficient = 0.0f;
    float slowCoefficient = 0.0f;
    int32_t controlInterval = 32;
    NoteSyncLfoParams vibratoBlock;
    NoteSyncLfo engineLfo;
    TimeSyncLfoParams randomBlock;
    Voice voices[12];

protected:
    void parameterChanged(int64_t index, float value) override;
    void controlChange(const TarnMIDICC& cc) override;
    void resetAllControllers() override;
    void pitchBend(const TarnPitch& p) override;
    void updateTempo() override;
    bool renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset) override;

private:
    void applyRate();
    /** Decay or release coefficient of a normalised decay value. */
    float decayCoefficient(float x) const;
    /** Attack coefficient of a time in seconds. */
    float attackCoefficient(float seconds) const;
    /** Polyphony from parameter 78 under the unison setting. */
    void applyPolyphony(float x);
    void applyUnison(float x);

    mutable vqParameterDescriptor table[parameterCount];
};
} // namespace Duzar::Ruzave
