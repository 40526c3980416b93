#pragma once

#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyBlocks.h"

namespace Duzar::Ruzave
{
/** The engine state of one pooled voice, after the pool's voice head. Plain data: the pool fills
    it with zeros once and start sets every field a note reads, so a slot serves note after note. */
struct AnaloguePoly::Voice
{
    struct Lfo
    {
        bool sync;
        float phase;
        int32_t holdIndex, shape, segmentCountdown;
        float previous, target, counter, output;
        float fade, fadeIncrement;
        bool fadeActive;
    };

    // Engine side.
    bool pendingRestart;
    int32_t startDelay;
    int32_t restartCountdown;
    TarnMidiEvent restartMessage;
    bool restartRetrigger;
    /** Null: the voice has no engine and reports itself finished. */
    AnaloguePoly* engine;

    // Timing.
    int32_t period;
    float inversePeriod;
    int32_t tickCountdown;
    bool firstTick, firstSample;
    int32_t osc1Countdown, osc2Countdown;

    // Note.
    float targetPitch, currentPitch, velocityCurve, velocityLog, noteLevel, pressure;

    // Envelopes 1 (filter) and 2 (amp).
    float envValue[2], envThreshold[2], envTarget[2];
    const float* envRate[2];

    // Envelope 3.
    float env3Value;
    int32_t env3Stage;
    float env3Accumulator, env3ReleaseValue;
    int32_t env3Destination;
    /** Pitch, osc-2 pitch, LFO-1 rate, LFO-2 rate, quad detune, osc-1 shape, osc-2 shape,
        osc-1 level, osc-2 level, ring level. */
    float block[10];

    Lfo lfo[2];

    // Smoothed copies of engine values.
    float bend, osc1Offset, osc2Offset, osc1ShapeCopy, osc2ShapeCopy, subShapeCopy;
    float envToShape[2], modDepthCopy, lfo2DepthCopy, lfo1DepthCopy, lfo1TotalDepth;
    float cutoffCopy, filterEnvDepthCopy, keytrackCopy, wheelCutoff, pressureCutoff;
    float slopeCopy, saturationCopy, ampLevelCopy, ampShapeCopy, widthCopy, driveCopy, biasCopy;

    // Handed to the audio path.
    float slots[13];
    float osc1Increment[5], osc2Increment, osc2LogFrequency;
    float mixLevel[4], mixIncrement[4]; ///< oscillator 1, oscillator 2, ring, sub
    float g, gIncrement, gTarget, c, cIncrement, cTarget, damping, inputGain, gCap;
    /** The cascade stage the slope reads and the fraction toward the next one. */
    int32_t slopeIndex;
    float slopeFraction;
    float ampGain, ampIncrement, pan;
    float eqFrequencyTarget, eqGainTick;
    float ampShapeK3, ampShapeOffset;
    float osc1ShapeUnclamped;
    bool quadMode;
    /** Oscillator 1 (single or quad) and the sub. */
    OscillatorLanes oscillators;
    NoiseSyncOscillator osc2;
    float previousSource;

    // Oscillator-2 EQ and saturator.
    float eqB[5], eqDelta[5];
    int32_t eqRampCounter;
    float eqW1, eqW2;
    float eqFrequency, eqGainSmoothed, eqDriveSmoothed, eqPreviousFrequency;
    float osc2Dc, osc2PreviousInput, osc2Drive;

    // Mixer.
    float driveState, driveCoefficient;
    Clipper mixClipper;

    // Filter.
    float stage[5];
    float band, low;
    float saturationFollower, saturationPrevious, saturationTerm;
    Clipper saturationClipper;

    // Amplifier.
    float ampShapeState, ampShapeCoefficient;
    Clipper ampClipper;
    float outputDc, dcCoefficient;

    // Doubling.
    bool doublingOn, crossfading;
    float readRate, splice, jump, crossfadeIncrement, crossfade, positionA, positionB;
    int32_t writeIndex;
    /** delay[0] is the guard entry (the buffer's last sample), delay[1 + i] sample i. */
    float delay[doublingLength + 1];

    void start(TarnVoice& head, const TarnMidiEvent& message, AnaloguePoly* engine, int32_t delay,
               float glideFrom);
    void restart(TarnVoice& head, const TarnMidiEvent& message, int32_t delay, bool retrigger);
    void release(TarnVoice& head);
    void stop(TarnVoice& head);
    /** Adds n samples (at most VoiceLanes::callFrames); false when the voice has finished. */
    bool render(TarnVoice& head, float* __restrict left, float* __restrict right, int32_t n,
                VoiceLanes& lanes);
    /** Renders count (1 … 4) voices of one engine that all sound from the call's first sample,
        side by side, n samples each (at most VoiceLanes::callFrames), adding them to the outputs
        voice after voice; alive[j] is false when voice j has finished. Each voice's noise must
        already be drawn into its lane of lanes.callNoise. */
    static void renderLanes(TarnVoice* const* heads, int32_t count, float* __restrict left,
                            float* __restrict right, int32_t n, VoiceLanes& lanes, bool* alive);

    /** The once-per-millisecond update that render runs; public for measurements. */
    void controlTick(TarnVoice& head);

    static const float silentOscillatorRateValue;

private:
    /** The doubling's read settings, which a restart may change within a call. */
    struct DoublingRates
    {
        float readRate, splice, jump, crossfadeIncrement;
    };
    /** What one voice's generator carries from stretch to stretch within a call. */
    struct Carry
    {
        float lastOsc1, lastOsc2, o1Increment;
        /** The call's sample after which a restart changed the doubling, −1 for none. */
        int32_t restartAt;
        DoublingRates before;
    };

    /** One voice's generator state within a stretch, between its samples' steps. */
    struct Stretch
    {
        TarnVoice* head;
        Carry* carry;
        int32_t lane, from;
        /** The first sample whose tick-rate settings are not yet in the lanes. */
        int32_t held;
        bool audioRate, audioRateOsc2, sync, fromOsc1;
        /** Set where the sample changed oscillator 1's or the sub's shape. */
        bool shapeMoved;
        int32_t destination;
        float eqKeytrack, eqSmoothing, driveSmoothing;
        float lastOsc1, lastOsc2, o1Increment;
        float w1, w2, dc2;
        const float* noiseValues;
        // The current sample's, handed from before the oscillators to after them.
        float x1[5], x2, gNow, cNow, noise;
    };

    /** The settings of the call that the samples do not change. */
    void beginCall();
    /** Samples from … from + count − 1 of the oscillators, EQ, mixer and control, up to the mixer's
        sum: written with the filter and amp stage's other inputs into lane of lanes. */
    void generate(TarnVoice& head, VoiceLanes& lanes, int32_t lane, int32_t from, int32_t count,
                  Carry& carry);
    /** The filter and amp stage's inputs that the tick and restarts set, for samples from … to − 1
        of the stretch in lane of lanes: kept as one entry of the lane's held settings, which
        filterLanes spreads over the samples. */
    void holdSettings(VoiceLanes& lanes, int32_t lane, int32_t from, int32_t to) const;
    void beginStretch(TarnVoice& head, VoiceLanes& lanes, int32_t lane, int32_t from, Carry& carry,
                      Stretch& st) const;
    /** Sample i's control, EQ and increments, up to oscillator 1 and the sub. */
    [[gnu::always_inline]] inline void beforeOscillators(VoiceLanes& lanes, int32_t i, Stretch& st);
    /** The control tick at sample i; the settings it replaces hold for the samples before i. */
    void tick(VoiceLanes& lanes, int32_t i, Stretch& st);
    /** The EQ coefficients' step of one sample, at the sample's smoothed frequency and gain. */
    [[gnu::always_inline]] inline void eqStep(float frequency, float gain, Stretch& st);
    /** Sample i from oscillator 2 on, given oscillator 1, the sub and oscillator 1's wrap. */
    [[gnu::always_inline]] inline void afterOscillators(VoiceLanes& lanes, int32_t i, float o1, float s,
                                                        float syncPosition, Stretch& st);
    /** Oscillator 2's sample and the mixer levels' step, the part of afterOscillators before the
        EQ. */
    [[gnu::always_inline]] inline float oscillatorTwo(float syncPosition, Stretch& st);
    /** The mixer levels' step of oscillatorTwo. */
    [[gnu::always_inline]] inline void stepMixLevels(Stretch& st);
    /** The part of afterOscillators after the mixer's sum. */
    [[gnu::always_inline]] inline void finishSample(VoiceLanes& lanes, int32_t i, Stretch& st);
    /** The restart that falls on sample i, if any: the part of finishSample after the stores. */
    [[gnu::always_inline]] inline void restartIfDue(VoiceLanes& lanes, int32_t i, Stretch& st);
    void endStretch(VoiceLanes& lanes, int32_t count, Stretch& st);
    /** generate for four voices without the quad at once, their oscillators 1 and subs stepped
        side by side, sample by sample. Kept beside generate (and filterLanes, emitFour beside
        their one-voice forms), not written once with them: a voice alone steps its own eight
        oscillator lanes four at a time, here each lane is a voice; the side-by-side tests hold
        both to the same bits. */
    static void generateFour(TarnVoice* const* heads, Voice* const* v, VoiceLanes& lanes, int32_t from,
                             int32_t count, Carry* carry);
    /** The mixer drive, filter and amp stage of the same samples for four voices at once. */
    static void filterLanes(Voice* const* voices, int32_t count, VoiceLanes& lanes, int32_t frames);
    /** The doubling and the stereo output of the same samples, added into left and right. */
    void emit(TarnVoice& head, const VoiceLanes& lanes, int32_t lane, int32_t from, int32_t count,
              const Carry& carry, float* __restrict left, float* __restrict right);
    void emitRange(TarnVoice& head, const VoiceLanes& lanes, int32_t lane, int32_t from, int32_t to,
                   const DoublingRates& rates, float* __restrict left, float* __restrict right);
    /** emit for four voices whose doublings are all on or all off, side by side: each sample adds
        the four voices' outputs in list order, as four calls of emit would. */
    static void emitFour(TarnVoice* const* heads, Voice* const* v, const VoiceLanes& lanes, int32_t from,
                         int32_t count, const Carry* carry, float* __restrict left, float* __restrict right);
    /** The call's end: level reports and the finished test. */
    bool endCall(TarnVoice& head, const Carry& carry);

    void restartEnvelope3();
    void takeLfoState();
    void setLfoFades();
    void setDoublingSplice(const TarnMidiEvent& message);
    float startAmpLevel() const;
    void eqTargets(float frequency, float gain, float* out) const;
    [[gnu::always_inline]] inline float doublingRead(float p) const;
    /** Oscillator 2's EQ frequency with its keytracking, before any audio-rate slowing. */
    [[gnu::always_inline]] inline float eqTrackedFrequency(float keytrack, float frequency) const;
};

/** Per-sample values that four voices hand from their generators to the shared filter and amp
    stage, side by side (entry 4 * i + lane is the lane's sample i of the stretch), the stage's
    output, and each lane's noise for the whole call. */
struct AnaloguePoly::VoiceLanes
{
    /** Samples in one stretch. */
    static constexpr int32_t frames = 64;
    /** The most samples one render call may take. */
    static constexpr int32_t callFrames = 4096;
    static constexpr int32_t size = 4 * frames;

    /** The settings a generator held for its lane's samples before to, since its previous
        entry's to. */
    struct HeldSettings
    {
        int32_t to, slopeIndex;
        float drive, bias, slopeFraction, inputGain, damping, saturation, ampShape, ampShapeK3,
            ampShapeOffset, pan, width;
    };

    alignas(16) float mix[size];
    alignas(16) float c[size];
    alignas(16) float g[size];
    alignas(16) float ampGain[size];
    alignas(16) float noise[size];
    alignas(16) float drive[size];
    alignas(16) float bias[size];
    alignas(16) int32_t slopeIndex[size];
    alignas(16) float slopeFraction[size];
    alignas(16) float inputGain[size];
    alignas(16) float damping[size];
    alignas(16) float saturation[size];
    alignas(16) float ampShape[size];
    alignas(16) float ampShapeK3[size];
    alignas(16) float ampShapeOffset[size];
    alignas(16) float pan[size];
    alignas(16) float width[size];
    alignas(16) float out[size];
    /** Four voices' oscillators 1 and subs while generateFour steps them. */
    OscillatorLanes across;
    /** Their oscillators 2. */
    NoiseSyncLanes osc2Across;
    /** Set by a generator when its stretch saturates after the filter anywhere. */
    bool anySaturation;
    /** Each lane's held settings in the stretch, in order; they cover its samples (each entry
        holds for one sample or more, so a stretch has at most frames of them). */
    HeldSettings held[4][frames];
    int32_t heldCount[4];
    float callNoise[4][callFrames];
};
} // namespace Duzar::Ruzave
