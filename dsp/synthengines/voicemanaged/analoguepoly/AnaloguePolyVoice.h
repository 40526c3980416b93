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
    BandLimitedOscillator osc1, sub;
    QuadOscillator quad;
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
    /** Adds n samples; false when the voice has finished. */
    bool render(TarnVoice& head, float* __restrict left, float* __restrict right, int32_t n);

    /** The once-per-millisecond update that render runs; public for measurements. */
    void controlTick(TarnVoice& head);

    static const float silentOscillatorRateValue;

private:
    void restartEnvelope3();
    void takeLfoState();
    void setLfoFades();
    void setDoublingSplice(const TarnMidiEvent& message);
    float startAmpLevel() const;
    void eqTargets(float frequency, float gain, float* out) const;
    float doublingRead(float p) const;
};
} // namespace Duzar::Ruzave
