#pragma once

#include "dsp/patch/synthsupport/Envelope.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceFilters.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class ModernAnalogV2;
struct ModernAnalogSettings;
class TarnVoice;

/** The state of one modern analogue voice, kept in a pool slot after the voice's head: two
    multi-mode oscillators with subs, ring and noise into a seven-source mixer with feedback and
    drive, two stereo filters, the post mix and the amplifier, three envelopes and the glide of
    three pitch paths. Control work runs once per 32 internal samples. A plain value: the engine
    initialises a slot that another engine held before it starts a voice there. */
class ModernAnalogVoice
{
public:
    /** One pitch path of the glide. */
    struct Path
    {
        float start = 0.0f;
        float target = 0.0f;
        float value = 0.0f;
    };

    /** The voice in a slot's engine state. */
    static ModernAnalogVoice* of(TarnVoice* voice);

    void start(TarnVoice* head, const TarnMidiEvent& note, ModernAnalogV2& engine, bool glide,
               int32_t unisonIndex, int32_t glideKind, int32_t unisonTag);
    /** Adds frames samples; false once envelope 2 has ended. */
    bool render(TarnVoice* head, float* left, float* right, int32_t frames);
    void release(TarnVoice* head, bool forced, float releaseVelocity);
    /** A held voice moves to another key, gliding or at once. */
    void retarget(TarnVoice* head, const TarnMidiEvent& note, bool glide);

    /** Glide progress curve of shape (0 "Log" … 5 "'S'+") at progress a. */
    static float glideCurve(int32_t shape, bool sequencerLegato, float a);

    // State, public for the engine and the tests.
    ModernAnalogV2* engine = nullptr;
    int32_t key = 0;
    int32_t startCounter = 0;
    int32_t unisonIndex = 0;
    int32_t unisonTag = -1;
    int32_t glideKind = 0;
    float basePriority = 0.0f;
    float velocity = 0.0f;
    int32_t velocityByte = 0;
    float releaseVelocity = 0.5f;
    float keyValue = 0.0f;
    float noteAlt = 1.0f;
    float legato = 0.0f;
    float pitchOffset = 0.0f;
    float timbre = 0.5f;
    float pressure = 0.0f;
    bool timbrePresent = false, pressurePresent = false;

    // Glide.
    Path paths[3];
    float glideElapsed = 0.0f;
    float glideDuration = 0.0f;
    int32_t glideShape = 0;
    bool glideSequencer = false;
    float glideMax = 1089.0f;

    float velocityGain = 1.0f;
    Envelope envelopes[3];
    float envelopeOut[3] = {};
    /** Envelopes 1 and 3 as the first control period found them, before its tick. */
    Envelope envelopesBeforeFirstTick[2];
    float detune[2] = {};
    int32_t delaySamples = 0;
    int32_t controlCountdown = 0;
    bool firstPeriod = true;

    // Amplifier and levels.
    float gainLeft = 0.0f, gainRight = 0.0f, gainStepLeft = 0.0f, gainStepRight = 0.0f;
    float amplitude = 0.0f;
    /** Smoothed levels: six mixer sources, feedback, filter 1 and 2 outputs, their post gains,
        the post level and the master volume. */
    static constexpr int32_t levelCount = 13;
    float levels[levelCount] = {};
    float levelSteps[levelCount] = {};
    /** Any level still moving this period; the mixer sources with a level or a step (bits). */
    bool levelsMoving = false;
    int32_t heardSources = 0;
    /** Pan gains (left, right) of the seven mixer sources and the two filter outputs. */
    float pans[9][2] = {};
    float resonance[2] = {};
    /** Smoothed copies: SVF mode and band-pass mix, the nine pans, the sub and ring low-passes
        and the drive gain, asymmetry and mix. */
    static constexpr int32_t smoothedCount = 17;
    float smoothed[smoothedCount] = {};
    float frequency[2] = {};
    float milliseconds = 0.0f;
    float periods[2] = {};

    // Modulation sources, advanced once per control period; the matrix reads them.
    int32_t slopePhase = 0; // 0 attack, 1 slope 1, 2 release
    float slopeValue = 0.0f;
    float slopeStart = 0.0f;
    float slopeInitial = 0.0f;
    float slopeOut = 0.0f;
    float spikeOut = 1.0f;
    /** LFO 1, LFO 2 and the vibrato. */
    NoteSyncLfo lfos[3];
    float lfoOut[3] = {};
    StepModulator stepModulators[2];
    float stepOut[2] = {};
    TimeSyncLfo randoms[2];
    /** The generator reads the engine's values rather than running its own. */
    bool randomFromEngine[2] = {};
    float randomOut[2] = {};
    float gate = 1.0f;
    /** Controller and sequencer sources: smoothed mod wheel, channel pressure, expression, soft
        pedal, bend and its magnitude, controller 65; the two sequencer controls; sequencer note,
        velocity and gate; the four macros; the pressure of this key; per-note timbre and
        pressure, smoothed. */
    float modWheel = 0.0f, channelPressure = 0.0f, expression = 1.0f, softPedal = 0.0f;
    float bend = 0.0f, bendMagnitude = 0.0f, controller65 = 0.0f;
    float sequencerControl[2] = {};
    float sequencerNote = 0.0f, sequencerVelocity = 0.0f, sequencerGate = 0.0f;
    float macros[4] = {};
    float keyPressure = 0.0f;
    float smoothedTimbre = 0.5f, smoothedPressure = 0.0f;
    ModernAnalogVoiceModulation modulation;

    MultiModeOscillator oscillators[2];
    int32_t factors[2] = {1, 1};
    float signals[18] = {};
    ModernAnalogVoiceFilters filters;
    float outputLeft = 0.0f, outputRight = 0.0f;

private:
    /** The two oscillators' outputs over a stretch of samples. */
    struct OscillatorStretch
    {
        static constexpr int32_t size = 32;
        MultiModeOscillator::Output out[2][size];
    };
    /** count samples (at most a stretch) of both oscillators, the second following the first's
        sync, FM and ring sample by sample. */
    void renderOscillators(int32_t count, bool sync, bool fm, bool ringHeard, OscillatorStretch& stretch);
    void control(TarnVoice* head, int32_t sampleIndex);
    /** One control period of envelope e: its pre-delay counts, else it advances a tick. */
    float tickEnvelope(int32_t e);
    /** At the first control period: the matrix's delays of envelopes 1 and 3 (from their state
        before that period's tick) and the decay and release offsets of all three. */
    void applyEnvelopeModulation();
    void startModulators(TarnVoice* head);
    void advanceModulators(int32_t sampleIndex);
    void advanceSlope();
    void readControllers(bool first);
    void startGlide(bool glide, const float targets[3]);
    /** The glide starts again from path 0's start: its time, or with a rate its distance at that
        rate (the sequencer's legato glides keep their time). */
    void restartGlideClock(const ModernAnalogSettings& s);
};
} // namespace Duzar::Ruzave
