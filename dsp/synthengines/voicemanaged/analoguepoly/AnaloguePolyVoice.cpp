/*
 * Renders the voices of a polyphonic synthesizer, one voice or up to four side by side in SSE
 * lanes. A voice is set up by start, changed by restart, release and stop, and turned into sound
 * by renderLanes, which works in chunks: oscillators and mixer first, then the filter and amp
 * stage, then panning and the doubling delay into the output. A control tick about once a
 * millisecond moves envelopes, LFOs and smoothed settings and sets ramps that the samples follow.
 * The stages meet in a shared VoiceLanes block, with lane j of sample i at index 4 * i + j. Since
 * the filter runs after a whole chunk has been generated, settings that change inside the chunk
 * are recorded with the sample at which they end. The scalar and the four-lane paths take the same
 * arithmetic steps, so a change to one has to be made in the other.
 */
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyVoice.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
// The natural logarithm of 2000. Cutoff is summed as a logarithm, so a modulation of 1 times this
// constant multiplies the cutoff by 2000.
constexpr float ln2000 = 7.6009025f;
constexpr float twoPi = 6.2831855f;
// An envelope threshold far above the attack's target of 1.5, so the crossing test in the tick
// does not fire again once the decay has begun. A threshold above 1 also tells beginCall that the
// attack is over.
constexpr float afterAttack = 999.9f;
/** Envelope 2's rate once both oscillators have stopped: the voice fades out in a few ms. */
constexpr float silentOscillatorRate = 0.05536705f;

// Copies four bytes starting at byte 8 of the message as a signed number of semitones. memcpy is
// used because reading them through an int32_t pointer could break alignment and aliasing rules.
inline int32_t transposeOf(const TarnMidiEvent& m)
{
    int32_t semitones = 0;
    std::memcpy(&semitones, m.bytes() + 8, sizeof semitones);
    return semitones;
}

// Pitch as a logarithm relative to key 60, so pitch modulations can be added and one exp turns the
// sum into an oscillator increment. Key 72 without transposition or fine offset gives logOctave;
// key 60 gives 0.
inline float pitchOf(const TarnMidiEvent& m)
{
    return (float(m.key) + float(transposeOf(m)) - 60.0f + boundedFineOffset(m.semitoneOffset)) * logOctave /
           12.0f;
}

/** Moves value toward target by fraction k of the difference. */
inline void follow(float& value, float target, float k)
{
    value += (target - value) * k;
}

// follow closes in on its target by ever smaller steps and may stop short of it in single
// precision. This sets the value equal to the target once they are less than 1e-6 apart.
inline void snap(float& value, float target)
{
    if (std::fabs(value - target) < 1e-6f) value = target;
}

/** The oscillator-2 saturator's soft knee: straight to 0.9, flat from 1.1. */
inline float kneeClip(float u)
{
    const float a = std::fabs(u);
    if (a <= 0.9f) return u;
    const float s = u < 0.0f ? -1.0f : 1.0f;
    if (a > 1.1f) return s;
    // The parabola meets both neighbours: at 0.9 it gives 0.9 with slope 1, at 1.1 it gives 1 with
    // slope 0, and at 1.0 it gives 0.975. Changing one of the three constants or one of the limits
    // opens a step in the curve.
    return s * ((-2.5f * a + 5.5f) * a - 2.025f);
}

/** Four lanes of floats, in the same single-precision steps as the scalar code, lane by lane. */
inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    // Takes a where the mask is set and b elsewhere. The mask has to hold all ones or all zeros in
    // each lane, as the SSE comparisons return; a partial mask would mix the bits of two floats.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Flips the sign bit, the one bit set in -0.0f, so no arithmetic or rounding is involved.
inline __m128 negate(__m128 x)
{
    return _mm_xor_ps(x, _mm_set1_ps(-0.0f));
}

inline __m128 absolute(__m128 x)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
}

/** kneeClip in four lanes, each lane its steps. */
inline __m128 kneeClipLanes(__m128 u)
{
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), u);
    const __m128 straight = _mm_cmple_ps(a, _mm_set1_ps(0.9f));
    // Four set bits mean that the four lanes all lie in the straight part, so the input is already
    // the result and the knee's arithmetic can be skipped.
    if (_mm_movemask_ps(straight) == 15) return u;
    const __m128 s = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(u, _mm_setzero_ps()), _mm_set1_ps(-1.0f)),
                               _mm_andnot_ps(_mm_cmplt_ps(u, _mm_setzero_ps()), _mm_set1_ps(1.0f)));
    const __m128 knee = _mm_mul_ps(
        s, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-2.5f), a), _mm_set1_ps(5.5f)), a),
                      _mm_set1_ps(2.025f)));
    // Strictly greater, as in the scalar version: exactly 1.1 still goes through the parabola,
    // which yields 1 there.
    const __m128 over = _mm_cmpgt_ps(a, _mm_set1_ps(1.1f));
    const __m128 clipped = _mm_or_ps(_mm_and_ps(over, s), _mm_andnot_ps(over, knee));
    return _mm_or_ps(_mm_and_ps(straight, u), _mm_andnot_ps(straight, clipped));
}
} // namespace

// The amp level for the note's velocity: two crossfades in series, each between no velocity effect
// and full scaling by the velocity curve. With both amounts at 0 the output gain passes unchanged;
// with one at 1 and the other at 0 it is multiplied by the curve, with both at 1 by its square.
// The tick calls this again as a smoothing target, so gain changes reach sounding notes.
float AnaloguePoly::Voice::startAmpLevel() const
{
    const float g = engine->outputGain;
    const float c = velocityCurve;
    const float u = engine->velo1ToAmp;
    const float a = engine->velo2ToAmp;
    const float x = g * u * c + (1.0f - u) * g;
    return x * a * c + (1.0f - a) * x;
}

// One knob sets both directions around a dead zone at the middle. Above 0.505 the LFO fades in:
// position 1 gives 0.001 / 20 per tick, or 20000 ticks of about a millisecond. Below 0.495 it
// fades out: position 0.25 gives 0.001 / 5 per tick, about five seconds. In between the LFO runs
// at full strength with no fade.
void AnaloguePoly::Voice::setLfoFades()
{
    for (int32_t n = 0; n < 2; ++n)
    {
        Lfo& l = lfo[n];
        const float f = engine->lfoFade[n];
        if (f > 0.505f)
        {
            l.fade = 0.0f;
            l.fadeIncrement = std::min(1.0f, 0.001f / ((f - 0.5f) * 40.0f));
            l.fadeActive = true;
        }
        else if (f < 0.495f)
        {
            l.fade = 1.0f;
            // At position 0 the divisor is 0 and the quotient minus infinity; the limit of -1
            // turns this into a fade that finishes in one tick.
            l.fadeIncrement = std::max(-1.0f, -0.001f / (4.0f * f * f * 20.0f));
            l.fadeActive = true;
        }
        else
        {
            l.fade = 1.0f;
            l.fadeIncrement = 0.0f;
            l.fadeActive = false;
        }
    }
}

// Sets the voice's LFOs to where the engine's clocks or the song position stand now, so voices
// started at the same moment run in step. Afterwards each voice advances its own copy in the tick.
// The sync flag and the shape are copied here too, so a change to them waits for the next start or
// retrigger.
void AnaloguePoly::Voice::takeLfoState()
{
    const vqStreamInfo* info = engine->streamInfo;
    const double p = info != nullptr ? info->beatsSinceOrigin() : 0.0;
    for (int32_t n = 0; n < 2; ++n)
    {
        Lfo& l = lfo[n];
        const LfoClock& clock = engine->clocks[n];
        l.sync = engine->lfoSync[n];
        if (l.sync)
        {
            const double beats = engine->lfoBeats[n];
            // Phase runs from -1 to 1 over one cycle. At beat 5 with a cycle of 4 beats the
            // remainder is 1, which gives 2 * 1 / 4 - 1 = -0.5. Without stream information the
            // position counts as 0, so the cycle begins at -1.
            l.phase = float(2.0 * std::fmod(p, beats) / beats - 1.0);
        }
        else
            l.phase = clock.phase - 1.0f;
        l.holdIndex = clock.holdIndex;
        l.segmentCountdown = clock.segmentCountdown;
        l.previous = clock.previous;
        l.target = clock.target;
        l.counter = clock.counter;
        l.shape = engine->lfoShape[n];
        l.output = 0.0f;
    }
}

// A start segment of zero length is skipped here, since the tick divides by its length. The
// destination is latched for the note. The offsets are cleared because the tick rewrites them only
// for destinations 1 to 10, so an earlier destination would otherwise keep its last value.
void AnaloguePoly::Voice::restartEnvelope3()
{
    env3Stage = engine->env3StartTicks == 0.0f ? 1 : 0;
    env3Accumulator = 0.0f;
    env3Destination = engine->env3Destination;
    std::fill(std::begin(block), std::end(block), 0.0f);
}

void AnaloguePoly::Voice::setDoublingSplice(const TarnMidiEvent& message)
{
    const float rate = engine->sampleRate;
    const float w = std::exp2((boundedFineOffset(message.semitoneOffset) + float(message.key) +
                               float(transposeOf(message)) - 9.0f) /
                              12.0f);
    // The delay is measured in periods of the note. For key 69 at 44100 Hz, w is 2^5 = 32, so d is
    // 176400 / 880, or about 200 samples, which is two periods of 440 Hz.
    float d = 4.0f * rate / (27.5f * w);
    const float low = 500.0f * rate / 44100.0f;
    const float high = 4000.0f * rate / 44100.0f;
    // A pitch beyond the float range (a key transposed by many octaves) gives 0 or infinity,
    // which no doubling or halving brings into the window; every finite d > 0 gets there.
    if (!(d > 0.0f)) d = low;
    if (!(d < std::numeric_limits<float>::infinity())) d = high;
    // Doubling and halving keep a power-of-two relation to the period. The key 69 example goes
    // from 200 to 401 to 802 samples, inside the window of 500 to 4000. The window spans a factor
    // of eight, so a doubling from below cannot jump over it.
    while (d < low)
        d *= 2.0f;
    while (d > high)
        d *= 0.5f;
    // The read position may fall behind by splice samples before it jumps ahead by half of that.
    // With 802 samples the jump is 401, four periods at key 69, so old and new read positions meet
    // the wave at nearly the same phase during the crossfade.
    splice = d;
    jump = d * 0.5f;
    // Per-sample step that takes the crossfade from 0 to 1 in a quarter of a second.
    crossfadeIncrement = 1.0f / (0.25f * rate);
    readRate = engine->doublingRate;
}

// Sets up a voice for a new note, leaving nothing of the previous note's filter, oscillator and
// envelope states. Smoothed copies begin at their current settings, so the first ticks do not
// slide from stale values. A glideFrom of -1000 or less means that there is no pitch to glide
// from.
void AnaloguePoly::Voice::start(TarnVoice& head, const TarnMidiEvent& message, AnaloguePoly* owner,
                                int32_t delaySamples, float glideFrom)
{
    AnaloguePoly& e = *owner;
    engine = owner;
    head.eventQueued = false;
    pendingRestart = false;
    startDelay = std::max(0, delaySamples);
    restartCountdown = 0;
    // Samples per control tick: 44 at 44100 Hz. The lower limit of 1 keeps the reciprocal on the
    // next line finite at very low rates.
    period = std::max(1, int32_t(e.sampleRate * 0.001f));
    inversePeriod = 1.0f / float(period);
    pressure = 0.0f;

    const float v = float(message.value);
    // Velocity as an offset to the logarithmic cutoff: 0 at 127 and -5 at 0. Louder notes
    // therefore do not open the filter beyond its setting; softer ones close it, by the amount
    // that the tick multiplies in.
    velocityLog = 5.0f * v / 127.0f - 5.0f;
    // A curve through 0 at velocity 0 and 1 at velocity 127, since 127 * 0.0048664 is about 0.618
    // and 0.618 * 1.618 is 1. Velocity 64 gives about 0.41, so the middle lies a little below a
    // straight line.
    velocityCurve = (0.0048664f * v + 1.0f) * 0.0048664f * v;

    std::fill(std::begin(eqB), std::end(eqB), 0.0f);
    std::fill(std::begin(eqDelta), std::end(eqDelta), 0.0f);
    eqB[0] = 1.0f;
    eqRampCounter = 0;
    eqW1 = eqW2 = 0.0f;
    eqFrequency = analoguePolyEqFrequencyType.normalisedToValue(e.eqFreq);
    eqGainSmoothed = 1.0f;
    eqDriveSmoothed = e.eqDrive;
    eqPreviousFrequency = eqFrequency;
    osc2Dc = osc2PreviousInput = 0.0f;
    osc2Drive = e.eqDrive;
    // Makes the first sample take its EQ coefficients at once. Without it they would ramp over
    // eight samples from the pass-through set loaded above.
    firstSample = true;

    const float curve = velocityCurve;
    // The same sum as the tick's target, without the pressure term because pressure has just been
    // set to 0.
    osc1ShapeCopy =
        e.osc1Shape + e.wheelToOsc1Shape * e.modWheel + (e.velo1ToOsc1Shape + e.velo2ToOsc1Shape) * curve;
    osc2ShapeCopy =
        e.osc2Shape + e.wheelToOsc2Shape * e.modWheel + (e.velo1ToOsc2Shape + e.velo2ToOsc2Shape) * curve;
    subShapeCopy = e.subOscShape;
    envToShape[0] = e.osc1EnvToShape;
    envToShape[1] = e.osc2EnvToShape;
    modDepthCopy = e.modDepth;
    lfo2DepthCopy = e.lfo2Depth;
    cutoffCopy = e.cutoff;
    filterEnvDepthCopy = e.filterEnvDepth;
    keytrackCopy = e.keytrack;
    wheelCutoff = ln2000 * e.wheelToCutoff * e.modWheel;
    pressureCutoff = 0.0f;
    slopeCopy = e.slope;
    // The slope setting picks a pair of neighbouring filter stages and a blend between them: 2.25
    // takes stages 2 and 3 with a quarter of the latter. The setting 4 gives index 3 and fraction
    // 1, which is stage 4 alone, so the index stays within the stages that exist.
    slopeIndex = std::clamp(int32_t(slopeCopy), 0, 3);
    slopeFraction = slopeCopy - float(slopeIndex);
    saturationCopy = e.filterSaturation;
    ampShapeCopy = e.ampShape;
    widthCopy = e.width;
    driveCopy = e.mixerDrive;
    biasCopy = e.mixerDriveBias;
    osc1Offset = e.osc1Pitch;
    osc2Offset = e.osc2Pitch;

    head.key = message.key;
    // The first tick jumps to its targets instead of ramping. The countdowns of 1 make that tick,
    // and the oscillator pitches inside it, come before the first sample; until then the
    // increments are 0.
    firstTick = true;
    tickCountdown = 1;
    osc1Countdown = osc2Countdown = 1;

    // Latched for the note, because it decides how the oscillator block is laid out and whether
    // the voice can join the four-lane path.
    quadMode = e.osc1Quad;
    oscillators.reset();
    osc2.reset();
    std::fill(std::begin(osc1Increment), std::end(osc1Increment), 0.0f);
    osc2Increment = 0.0f;
    osc2LogFrequency = 0.0f;

    targetPitch = pitchOf(message);
    currentPitch = glideFrom > -1000.0f ? glideFrom : targetPitch;

    setLfoFades();

    bend = e.pitchBend;
    mixLevel[0] = e.osc1Level;
    mixLevel[1] = e.osc2Level;
    mixLevel[2] = e.ringLevel;
    mixLevel[3] = e.subOscLevel;
    std::fill(std::begin(mixIncrement), std::end(mixIncrement), 0.0f);
    // One-pole coefficients of this kind are an angular frequency divided by the sample rate: 3000
    // corresponds to about 480 Hz, the 100 of the DC tracker to about 16 Hz and the 4398.23 of the
    // amp shaper to 700 Hz.
    driveState = 0.0f;
    driveCoefficient = 3000.0f / e.sampleRate;
    mixClipper.set(0.5f, 0.0f);
    std::fill(std::begin(stage), std::end(stage), 0.0f);
    band = low = 0.0f;
    g = gIncrement = gTarget = c = cIncrement = cTarget = 0.0f;
    saturationFollower = saturationPrevious = saturationTerm = 0.0f;
    saturationClipper.set(0.4f, 0.0f);
    outputDc = 0.0f;
    dcCoefficient = 100.0f / e.sampleRate;

    for (int32_t n = 0; n < 2; ++n)
    {
        // The attack aims at 1.5 but ends on crossing 1, because an exponential aimed at 1 would
        // only approach it. With a rate of 0.01 it takes 110 ticks, the point where 0.99^n falls
        // below a third.
        envValue[n] = 1e-6f;
        envThreshold[n] = 1.0f;
        envTarget[n] = 1.5f;
        // A pointer into the engine, so a knob moved during the note takes effect at the next
        // tick. The engine has to outlive the voice's use of it. endCall also compares this
        // pointer to tell whether the attack is still running.
        envRate[n] = &e.envAttackRate[n];
    }
    env3Value = e.env3StartLevel * std::fabs(e.env3StartLevel);
    env3ReleaseValue = 0.0f;
    restartEnvelope3();

    doublingOn = e.doubling;
    crossfading = false;
    crossfade = 0.0f;
    positionA = positionB = 0.0f;
    writeIndex = 0;
    // The delay buffer is read only while doubling is on, and the flag is latched for the note, so
    // the cost of clearing the buffer is spared when it is off. Clearing also makes entry 0 equal
    // the last entry, as the reads expect.
    if (doublingOn)
    {
        setDoublingSplice(message);
        std::memset(this->delay, 0, sizeof this->delay);
    }

    std::fill(std::begin(slots), std::end(slots), 0.0f);
    previousSource = 0.0f;
    lfo1DepthCopy = e.lfo1Depth;
    lfo1TotalDepth = e.lfo1Depth;

    ampLevelCopy = startAmpLevel();
    // Starting from zero gain, the first tick sets a ramp to the wanted level over one period,
    // which avoids a click at the onset.
    ampGain = ampIncrement = 0.0f;
    noteLevel = message.gain;
    ampShapeCoefficient = 4398.23f / e.sampleRate;
    ampShapeState = 0.0f;
    ampClipper.set(0.4f, -0.1f);
    ampShapeK3 = 2.0833333f;
    ampShapeOffset = 0.1f - 0.001f * ampShapeK3;
    pan = 0.5f;
    damping = e.resonance;
    inputGain = (e.filterDrive - e.resonance) * 0.5f;
    gCap = 1.95f - 0.95f * e.resonance;
    eqFrequencyTarget = eqFrequency;
    eqGainTick = 1.0f;
    osc1ShapeUnclamped = 0.0f;

    takeLfoState();
}

// Gives a sounding voice a new note without resetting its oscillators, filter or delay, so the
// sound stays continuous. Without retrigger just the pitch, velocity and level change; with it the
// envelopes and LFOs begin again as well. A positive delay stores the request, and restartIfDue
// carries it out after that many generated samples.
void AnaloguePoly::Voice::restart(TarnVoice& head, const TarnMidiEvent& message, int32_t delay,
                                  bool retrigger)
{
    // Written before the early return, so a delay of 0 also cancels a stored restart, and a newer
    // delayed request replaces an older one.
    restartCountdown = delay;
    if (delay > 0)
    {
        restartMessage = message;
        restartRetrigger = retrigger;
        return;
    }
    if (engine == nullptr) return;
    AnaloguePoly& e = *engine;
    pendingRestart = false;
    head.key = message.key;
    // Forces a tick, including both oscillator pitches, before the next sample. Otherwise the old
    // pitch could sound on for up to two ticks.
    tickCountdown = 1;
    osc1Countdown = osc2Countdown = 1;
    period = std::max(1, int32_t(e.sampleRate * 0.001f));
    inversePeriod = 1.0f / float(period);

    targetPitch = pitchOf(message);
    // The pitch jumps on a retrigger unless glideAll is set. In the other cases currentPitch is
    // left alone and the ticks glide it toward the new target, which they do in states 2 and 4.
    if (retrigger && !e.glideAll) currentPitch = targetPitch;
    bend = e.pitchBend;

    const float v = float(message.value);
    velocityLog = 5.0f * v / 127.0f - 5.0f;
    velocityCurve = (0.0048664f * v + 1.0f) * 0.0048664f * v;
    if (doublingOn) setDoublingSplice(message);
    ampLevelCopy = startAmpLevel();
    noteLevel = message.gain;
    head.state = 4;
    if (!retrigger) return;

    for (int32_t n = 0; n < 2; ++n)
    {
        // The envelope goes on from its present level, so a retrigger does not drop to silence
        // first. A level already above 1 has passed the end of the attack and goes straight to the
        // decay.
        if (envValue[n] > 1.0f)
        {
            envThreshold[n] = afterAttack;
            envTarget[n] = e.envSustain[n];
            envRate[n] = &e.envDecayRate[n];
        }
        else
        {
            envThreshold[n] = 1.0f;
            envTarget[n] = 1.5f;
            envRate[n] = &e.envAttackRate[n];
        }
    }
    env3Value = e.env3StartLevel;
    restartEnvelope3();
    takeLfoState();
    setLfoFades();
}

// Sends both envelopes toward 0 at their release rates and envelope 3 into its release slope. The
// voice keeps sounding until endCall finds the level low enough. A target of 0 also stops
// beginCall from putting the sustain level back.
void AnaloguePoly::Voice::release(TarnVoice& head)
{
    head.eventId = -1;
    head.state = 1;
    if (engine == nullptr) return;
    for (int32_t n = 0; n < 2; ++n)
    {
        envTarget[n] = 0.0f;
        envRate[n] = &engine->envReleaseRate[n];
    }
    env3Stage = 2;
    env3Accumulator = 0.0f;
    // The release slope is added to this value, so envelope 3 continues from where the key was let
    // go instead of jumping.
    env3ReleaseValue = env3Value;
}

// A quicker end than release: only envelope 2, which scales the output, is redirected, at the
// engine's stop rate. Envelopes 1 and 3 carry on during the short fade.
void AnaloguePoly::Voice::stop(TarnVoice& head)
{
    head.eventId = -1;
    head.state = 0;
    if (engine == nullptr) return;
    envTarget[1] = 0.0f;
    envRate[1] = &engine->stopRate;
}

// A peaking biquad with a Q of 5, divided by a0 so that one coefficient fewer is stored. The
// outputs are b0, b1, b2, a1 and a2. At the centre frequency the response equals gain; at gain 1
// the numerator and denominator are the same and the signal passes unchanged. The gain has to be
// above 0, as it is both rooted and divided by.
void AnaloguePoly::Voice::eqTargets(float frequency, float gain, float* out) const
{
    const float a = std::sqrt(gain);
    const float w = twoPi * frequency * engine->inverseSampleRate;
    const float alpha = std::sin(w) / (2.0f * 5.0f);
    const float cosine = std::cos(w);
    const float a0 = 1.0f + alpha / a;
    out[0] = (1.0f + alpha * a) / a0;
    out[1] = -2.0f * cosine / a0;
    out[2] = (1.0f - alpha * a) / a0;
    out[3] = -2.0f * cosine / a0;
    out[4] = (1.0f - alpha / a) / a0;
}

float AnaloguePoly::Voice::doublingRead(float p) const
{
    // A position outside the buffer (never in steady playing) reads its start.
    if (!(p >= 0.0f && p < float(doublingLength))) p = 0.0f;
    // Interpolates between two neighbouring entries: position 2.25 gives three quarters of entry 2
    // and one quarter of entry 3. Entry i + 1 can be the one at doublingLength, so the buffer
    // needs that many entries plus one.
    const int32_t i = int32_t(p);
    const float f = p - float(i);
    return f * delay[1 + i] + (1.0f - f) * delay[i];
}

// ---- control tick -----------------------------------------------------------------------------

void AnaloguePoly::Voice::controlTick(TarnVoice& head)
{
    // The order matters here: envelopes come first, then envelope 3 writes its offsets, which the
    // LFO rates read, and then the LFOs fill the modulation slots that pitch, shapes, mixer,
    // filter and amp read below. Most settings move by 1 / period of their distance per tick,
    // which at 44 samples per tick is a time constant of roughly 44 ms.
    AnaloguePoly& e = *engine;
    const float k = inversePeriod;

    for (Lfo& l : lfo)
    {
        if (!l.fadeActive) continue;
        l.fade += l.fadeIncrement;
        const float end = l.fadeIncrement > 0.0f ? 1.0f : 0.0f;
        // When less than one step remains, the fade is set exactly on 0 or 1 and switched off, so
        // rounding cannot carry it past the end.
        if (std::fabs(l.fadeIncrement) > std::fabs(end - l.fade))
        {
            l.fade = end;
            l.fadeActive = false;
        }
    }

    for (int32_t n = 0; n < 2; ++n)
    {
        envValue[n] += (envTarget[n] - envValue[n]) * *envRate[n];
        // The value is cut back to the threshold, so the peak is exactly 1 however large the last
        // attack step was.
        if (envValue[n] > envThreshold[n])
        {
            envValue[n] = envThreshold[n];
            envThreshold[n] = afterAttack;
            envRate[n] = &e.envDecayRate[n];
            envTarget[n] = e.envSustain[n];
        }
    }

    // Envelope 3: a start segment, then a hold slope, then after release a release slope.
    const float startTicks = e.env3StartTicks;
    if (env3Stage == 0 && startTicks == 0.0f) env3Stage = 1;
    if (env3Stage == 0)
    {
        env3Accumulator += 1.0f / startTicks;
        const float a = env3Accumulator;
        // Two pieces that meet at 1/6 in the middle: 1 / (10a + 1) drops quickly from 1, and (1 -
        // a) / 3 runs in a straight line to 0 at a = 1. The start level scales both and may be
        // negative.
        env3Value = (a >= 0.5f ? (1.0f - a) / 3.0f : 1.0f / (10.0f * a + 1.0f)) * e.env3StartLevel;
        if (a >= 1.0f)
        {
            env3Stage = 1;
            env3Accumulator = 0.0f;
        }
    }
    else if (env3Stage == 1)
    {
        const float r = e.env3HoldSlope;
        // Slopes this slow count as flat and give 0 exactly.
        if (r >= 30000.0f)
            env3Value = 0.0f;
        else
        {
            // An exponential that starts from 0: with r = 1000 it has reached 0.075 * (e - 1),
            // about 0.13, after 1000 ticks, and it keeps accelerating. The down setting mirrors it
            // below zero.
            const float x = 0.075f * std::exp(env3Accumulator);
            env3Value = e.env3HoldDown ? 0.075f - x : x - 0.075f;
            // Growth ends at an exponent of 20, so on a long-held note the value stays finite and
            // then remains constant.
            if (std::fabs(env3Accumulator) < 20.0f) env3Accumulator += 1.0f / r;
        }
    }
    else
    {
        const float r = e.env3ReleaseSlope;
        // From 10000 up the release has no slope, and the value stays where the key release found
        // it.
        if (r < 10000.0f)
        {
            const float x = 0.075f * std::exp(env3Accumulator);
            env3Value = env3ReleaseValue + (e.env3ReleaseDown ? 0.075f - x : x - 0.075f);
            if (std::fabs(env3Accumulator) < 20.0f) env3Accumulator += 1.0f / r;
        }
    }
    if (env3Destination > 0 && env3Destination <= 10)
    {
        std::fill(std::begin(block), std::end(block), 0.0f);
        static constexpr float scales[10] = {4.0f, 4.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 0.0f};
        const int32_t i = env3Destination - 1;
        // Destinations 1 to 10 fill entries 0 to 9: pitch of both oscillators, pitch of oscillator
        // 2, the two LFO rates, quad detune, the two shapes and three mixer levels. The mixer
        // entries are limited to -1 from below, because the level function squares m + 1 and would
        // grow louder again beneath that; their zeros in the scale table are therefore not used.
        block[i] = i >= 7 ? std::max(env3Value, -1.0f) : env3Value * scales[i];
    }

    // LFOs.
    for (int32_t n = 0; n < 2; ++n)
    {
        Lfo& l = lfo[n];
        const float r = std::clamp(e.lfoRate[n] + block[2 + n], 0.0f, 1.0f);
        if (l.shape == 6)
        {
            const float q = 1.0f - r;
            // Segment length in ticks, falling with the cube of 1 - r to 20 at the highest rate.
            const int32_t length = int32_t(e.driftScale * q * q * q + 20.0f);
            if (l.segmentCountdown <= 0)
            {
                l.segmentCountdown = length;
                l.previous = l.target;
                l.target = drift(l.counter);
                l.counter += 1.0f;
            }
            // A straight line from the previous random value to the target. In a segment of 20
            // ticks the first tick, with countdown 20, has gone 1/20 of the way and the last, with
            // countdown 1, arrives exactly, so the next segment joins without a step.
            l.output =
                2.0f *
                (l.previous +
                 (l.target - l.previous) * float(length - l.segmentCountdown + 1) / float(length) - 0.5f);
            --l.segmentCountdown;
            continue;
        }
        // The phase covers 2 per cycle. Unsynced, r = 0.5 is about 5 Hz; at 44100 Hz and 44
        // samples per tick this adds about 0.01 per tick, or 200 ticks per cycle. The range is
        // 0.01 to 20 Hz. With sync the step is divided by the cycle length in beats.
        const float o = l.sync ? e.tempoFactor * 32.0f / syncBeatsAt(r) * 0.001f
                               : (19.99f * r * r + 0.01f) * 2.0f * float(period) * e.inverseSampleRate;
        const float cph = l.phase;
        switch (l.shape)
        {
        case 0:
            // A parabola in place of a sine: 0 at phases -1, 0 and 1, with peaks of 1 at 0.5 and
            // -1 at -0.5.
            l.output = (1.0f - std::fabs(cph)) * 4.0f * cph;
            break;
        case 1:
            l.output = cph >= 0.0f ? 1.0f : -1.0f;
            break;
        case 2:
            l.output = cph;
            break;
        case 3:
            l.output = -cph;
            break;
        case 4:
            l.output = pumpShape(cph);
            break;
        default:
            l.output = e.randomTable[l.holdIndex & (randomTableSize - 1)];
            break;
        }
        l.phase += o;
        // Subtracting 2 instead of resetting keeps the overshoot, so the long-term rate stays
        // exact. The hold index moves on once per cycle, which gives the random shape one new
        // value per cycle.
        if (l.phase > 1.0f)
        {
            l.phase -= 2.0f;
            l.holdIndex = (l.holdIndex + 1) & (randomTableSize - 1);
        }
    }

    follow(lfo1DepthCopy, e.lfo1Depth, k);
    // The slots are rebuilt from zero in each tick and gather modulation by destination: 1 pitch
    // of both oscillators, 2 and 3 shapes, 4 and 5 single pitches, 6 cutoff, 7 quad detune, 8 and
    // 9 EQ frequency and gain, 10 ring level, 11 amplitude. Slots 0 and 12 are not read; panning
    // is set directly.
    std::fill(std::begin(slots), std::end(slots), 0.0f);

    const float b = lfo[0].output;
    const float depthNow = lfo1DepthCopy;
    if (e.lfo1Slot == 11)
    {
        // For tremolo the centre level is lowered by the depth, so the swing added below does not
        // push the note above its own level. With a depth of 0.3, a note level of 1 and a scale of
        // 1 the amplitude moves between 0.4 and 1.0.
        slots[11] = (1.0f - depthNow) * noteLevel;
        pan = 0.5f;
    }
    else if (e.lfo1Slot == 12)
    {
        slots[11] = noteLevel;
        pan = std::clamp(depthNow * b * e.lfo1Scale * 0.7f + 0.5f, 0.0f, 1.0f);
    }
    else
    {
        slots[11] = noteLevel;
        pan = 0.5f;
    }
    slots[e.lfo1Slot] += b * e.lfo1Scale * lfo1TotalDepth * lfo[0].fade;

    // Sources 1 and 2 are the envelopes and are added once per tick. Sources 3 and 4 are
    // oscillator outputs, too fast for this rate; beforeOscillators applies those per sample.
    if (e.modSource == 1 || e.modSource == 2)
        slots[std::clamp(e.modDestination, 0, 12)] += envValue[e.modSource - 1] * modDepthCopy;
    slots[std::clamp(e.lfo2Destination, 0, 12)] += lfo[1].output * lfo2DepthCopy * lfo[1].fade;

    // Oscillator-2 EQ.
    eqFrequencyTarget =
        analoguePolyEqFrequencyType.normalisedToValue(std::clamp(e.eqFreq + slots[8], 0.0f, 1.0f));
    const float gainPosition = std::clamp(e.eqGain + slots[9], 0.0f, 1.0f);
    // The gain knob covers 48 dB either way: 0.75 gives 24 dB, a factor of about 15.8. Within 0.02
    // of the middle the gain is exactly 1, so a knob or modulation resting near the centre leaves
    // the EQ flat.
    eqGainTick = std::fabs(gainPosition - 0.5f) < 0.02f
                     ? 1.0f
                     : std::pow(10.0f, (96.0f * gainPosition - 48.0f) * 0.05f);
    if (firstTick)
    {
        eqFrequency = eqFrequencyTarget;
        eqGainSmoothed = eqGainTick;
    }
    // The drive used by the saturator changes once per tick, although the value behind it is
    // smoothed per sample.
    osc2Drive = eqDriveSmoothed;

    follow(modDepthCopy, e.modDepth, k);
    follow(lfo2DepthCopy, e.lfo2Depth, k);

    // Pitch.
    if (head.state == 2 || head.state == 4) follow(currentPitch, targetPitch, e.glideCoefficient);
    follow(bend, e.pitchBend, 2.0f * k);
    follow(osc1Offset, e.osc1Pitch, k);
    follow(osc2Offset, e.osc2Pitch, k);
    // The note's pitch is left out here because oscillator 2 can run free of the keyboard; it is
    // added below where that is wanted.
    osc2LogFrequency = osc2Offset + bend + slots[1] + slots[5] + block[0] + block[1];

    // Oscillator pitches are renewed on each second tick, which halves the number of exponentials.
    // The countdown of 1 set by start and restart makes the first tick afterwards an updating one.
    if (--osc1Countdown <= 0)
    {
        osc1Countdown = 2;
        const float f = block[0] + osc1Offset + bend + slots[1] + slots[4] + currentPitch;
        osc1Increment[0] = std::min(0.15f, std::exp(f));
        if (quadMode)
        {
            const float q = e.quadDetune + block[4] + slots[7];
            // The detune amount grows with the square of q, from 0.5 at q = 0 to 8.5 at q = 1. At
            // q = 0.5 it is 2.5, so the first spread value shifts by 0.0126 in natural logarithm,
            // about 22 cents. Squaring also makes a negative modulated q act like a positive one.
            const float s = std::clamp(q * q * 8.0f + 0.5f, 0.5f, 8.5f);
            static constexpr float spread[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
            for (int32_t i = 0; i < 4; ++i)
                osc1Increment[1 + i] = std::min(0.15f, std::exp(f + s * spread[i]));
        }
    }
    if (--osc2Countdown <= 0)
    {
        osc2Countdown = 2;
        const bool lfoMode = e.osc2OctavePitch == 0.0f;
        // In LFO mode the key and its glide do not move oscillator 2. The noise rate then follows
        // the oscillator's increment, read here before the next line but one renews it.
        const float gLog = lfoMode ? osc2LogFrequency : currentPitch + osc2LogFrequency;
        osc2.setNoiseRate(lfoMode ? 4.0f * osc2Increment : 20000.0f * e.inverseSampleRate);
        osc2Increment = std::min(0.15f, std::exp(gLog));
    }

    // Shapes.
    const float curve = velocityCurve;
    const float shape1Target =
        std::clamp(e.osc1Shape + e.wheelToOsc1Shape * e.modWheel +
                       (e.velo1ToOsc1Shape + e.velo2ToOsc1Shape) * curve + e.pressureToOsc1Shape * pressure,
                   -1.0f, 1.99f);
    const float shape2Target =
        std::clamp(e.osc2Shape + e.wheelToOsc2Shape * e.modWheel +
                       (e.velo1ToOsc2Shape + e.velo2ToOsc2Shape) * curve + e.pressureToOsc2Shape * pressure,
                   -1.0f, 1.99f);
    follow(osc1ShapeCopy, shape1Target, k);
    follow(osc2ShapeCopy, shape2Target, k);
    follow(subShapeCopy, e.subOscShape, k);
    follow(envToShape[0], e.osc1EnvToShape, k);
    follow(envToShape[1], e.osc2EnvToShape, k);
    // Kept before clamping, because modulation at audio rate adds to this sum in beforeOscillators
    // and clamps the total there. Adding to the clamped value would make the modulation depart
    // from the wrong centre near the limits.
    osc1ShapeUnclamped = envToShape[0] * envValue[0] + osc1ShapeCopy + slots[2] + block[5];
    const float shape1 = std::clamp(osc1ShapeUnclamped, -1.0f, 1.99f);
    oscillators.setMainShape(shape1);
    oscillators.setSubShape(subShapeCopy);
    osc2.setShape(
        std::clamp(envToShape[1] * envValue[0] + osc2ShapeCopy + slots[3] + block[6], -1.0f, 1.99f));

    // Mixer levels.
    auto level = [](float m, float l)
    { return std::clamp((m > 0.0f ? m * m + l : (m + 1.0f) * (m + 1.0f) * l) + 1e-8f, 0.0f, 2.0f); };
    // With no modulation the level stays as set. A positive offset adds its square: 0.5 on a level
    // of 0.8 gives 1.05. A negative one scales by the square of m + 1: -0.5 on 0.8 gives 0.2, and
    // -1 silences the source apart from the tiny offset.
    const float targets[4] = {level(block[7], e.osc1Level), level(block[8], e.osc2Level),
                              std::clamp(2.0f * slots[10] + level(block[9], e.ringLevel), 0.0f, 2.0f),
                              e.subOscLevel};
    for (int32_t i = 0; i < 4; ++i)
    {
        // Levels jump on the first tick or when less than 1e-4 remains. Otherwise the ramp covers
        // a fifth of the remaining distance in one period, so a fader move settles over several
        // ticks without zipper noise.
        if (firstTick || std::fabs(targets[i] - mixLevel[i]) < 1e-4f)
        {
            mixLevel[i] = targets[i];
            mixIncrement[i] = 0.0f;
        }
        else
            mixIncrement[i] = 0.2f * (targets[i] - mixLevel[i]) * k;
    }

    if (std::fabs(e.mixerDrive - driveCopy) < 1e-6f)
        driveCopy = e.mixerDrive;
    else
        follow(driveCopy, e.mixerDrive, k);
    if (std::fabs(e.mixerDriveBias - biasCopy) < 1e-6f)
        biasCopy = e.mixerDriveBias;
    else
        follow(biasCopy, e.mixerDriveBias, k);
    follow(widthCopy, e.width, k);
    follow(cutoffCopy, e.cutoff, k);
    follow(filterEnvDepthCopy, e.filterEnvDepth, k);
    follow(keytrackCopy, e.keytrack, k);
    follow(wheelCutoff, ln2000 * e.modWheel * e.wheelToCutoff, k);
    follow(pressureCutoff, ln2000 * pressure * e.pressureToCutoff, k);

    // Filter coefficients.
    const float lambda = velocityLog * (e.velo1ToCutoff + e.velo2ToCutoff) + currentPitch * keytrackCopy +
                         cutoffCopy + envValue[0] * filterEnvDepthCopy + slots[6] + wheelCutoff +
                         pressureCutoff;
    // The limit of 20 keeps the exponential finite when several cutoff modulations add up.
    const float l = std::exp(std::min(lambda, 20.0f));
    damping = e.resonance;
    inputGain = (e.filterDrive - e.resonance) * 0.5f;
    gCap = 1.95f - 0.95f * e.resonance;
    // The cubic ends at 1.5 - 0.044 * 3.375 = 1.3515, the same value as the constant above it, so
    // the curve has no step. The cap falls as the damping rises, from 1.95 at 0 to 1 at 1.
    gTarget = std::min(l > 1.5f ? 1.3515f : l - 0.044f * l * l * l, gCap);
    // The cap may just have dropped with a new damping, and g only ramps toward its target, so it
    // is brought under the cap at once.
    g = std::min(g, gCap);
    float lc = l * e.filterDriveScale;
    // Close to 2 pi * x for small x, bending down to about 0.862 at 0.4, where the straight piece
    // takes over and reaches 1 near 1.03. A one-pole with coefficient 1 copies its input, and
    // anything above would overshoot, hence the limit on the next line.
    lc = lc > 0.4f ? (lc - 0.4f) * 0.22f + 0.862f : lc * ((lc * lc - lc) * 17.2f + twoPi);
    cTarget = std::min(lc, 1.0f);
    follow(slopeCopy, e.slope, k);
    slopeIndex = std::clamp(int32_t(slopeCopy), 0, 3);
    slopeFraction = slopeCopy - float(slopeIndex);
    if (e.filterSaturation > 0.0f) follow(saturationCopy, e.filterSaturation, k);

    // Amplitude.
    const float a = std::max(slots[11], 0.0f);
    follow(ampLevelCopy, startAmpLevel(), k);
    const float gain = ampLevelCopy * a * envValue[1];
    // Below this level the gain is set to exactly zero, so a finished note leaves no tiny ramp
    // running.
    if (gain < 1e-6f)
    {
        ampGain = 0.0f;
        ampIncrement = 0.0f;
    }
    else
    {
        // One tick's worth of steps ends on the wanted gain, since the samples add this value once
        // each for period samples.
        ampIncrement = (gain - ampGain) * k;
        if (std::fabs(ampIncrement) < 1e-8f)
        {
            ampGain = gain;
            ampIncrement = 0.0f;
        }
    }

    if (std::fabs(e.ampShape - ampShapeCopy) < 1e-6f)
        ampShapeCopy = e.ampShape;
    else
        follow(ampShapeCopy, e.ampShape, 0.3f * k);
    // The coefficient of the cubic in the amp shaper. At 2.0833 the curve t - k3 * t^3 has its
    // peak at t = 0.4, the value given to the amp clipper, so the curve goes flat where clipping
    // begins. Above a shape of 0.5 the cubic shrinks, to half at 0.75 and to none at 1.
    ampShapeK3 = ampShapeCopy > 0.5f ? (2.0f - 2.0f * ampShapeCopy) * 2.0833333f : 2.0833333f;
    // Chosen so that silence stays silent: with no input t rests at -0.1, its cubic is -0.001 *
    // k3, and offset, cubic and t cancel to 0.
    ampShapeOffset = ampShapeK3 * -0.001f + 0.1f;

    // Has to stay after the EQ and mixer steps, which read firstTick to decide whether to jump.
    // The filter coefficients take their targets directly here, so a note does not open with a
    // sweep from zero.
    if (firstTick)
    {
        osc2.setPhase(e.osc2Phase);
        g = gTarget;
        c = cTarget;
        gIncrement = cIncrement = 0.0f;
        firstTick = false;
    }
    else
    {
        gIncrement = (gTarget - g) * k;
        cIncrement = (cTarget - c) * k;
    }
}

// ---- render -----------------------------------------------------------------------------------

bool AnaloguePoly::Voice::render(TarnVoice& head, float* __restrict left, float* __restrict right, int32_t n,
                                 VoiceLanes& lanes)
{
    // Renders a single voice through the same lane code as a group. A voice that has not been
    // started has no engine and reports false. The start delay is used up here: a block that ends
    // before the start adds nothing and keeps the voice alive, otherwise the pointers move to the
    // first audible sample.
    if (engine == nullptr) return false;
    if (startDelay > 0)
    {
        if (n < startDelay)
        {
            startDelay -= n;
            return true;
        }
        head.outputLeft = head.outputRight = 0.0f;
        left += startDelay;
        right += startDelay;
        n -= startDelay;
        startDelay = 0;
    }
    // renderLanes reads its noise from this buffer and does not fill it, so whoever calls
    // renderLanes has to supply n values for each voice beforehand.
    fillRandomUnipolar(lanes.callNoise[0], n);
    TarnVoice* heads[1] = {&head};
    bool alive = true;
    renderLanes(heads, 1, left, right, n, lanes, &alive);
    return alive;
}

// Renders one to four voices and adds them to left and right without clearing them. The voices
// must have been started, belong to one engine and have no start delay left, because the rates and
// several settings are taken from the first voice and the delay is not looked at here.
void AnaloguePoly::Voice::renderLanes(TarnVoice* const* heads, int32_t count, float* __restrict left,
                                      float* __restrict right, int32_t n, VoiceLanes& lanes, bool* alive)
{
    Voice* voices[4];
    Carry carry[4];
    // Lanes without a voice point to the first one, so the vector loads read valid memory. Results
    // are written back for the first count lanes alone.
    for (int32_t j = 0; j < 4; ++j)
        voices[j] = voiceState(heads[j < count ? j : 0]);
    for (int32_t j = 0; j < count; ++j)
    {
        voices[j]->beginCall();
        // A restart position of -1 lies before the first sample, which later reads as no restart
        // in this call.
        carry[j] = {0.0f, 0.0f, voices[j]->osc1Increment[0], -1, {}};
    }
    // Four single oscillators 1 step side by side; a quad steps its own phases side by side.
    bool across = count == 4;
    for (int32_t j = 0; j < count; ++j)
        across = across && !voices[j]->quadMode;
    // Four voices whose doublings are all on or all off add their outputs side by side.
    bool fourAlike = count == 4;
    for (int32_t j = 1; j < count; ++j)
        fourAlike = fourAlike && voices[j]->doublingOn == voices[0]->doublingOn;
    for (int32_t from = 0; from < n; from += VoiceLanes::frames)
    {
        const int32_t frames = std::min(VoiceLanes::frames, n - from);
        // The held settings are recorded per chunk, so their counts and the saturation flag have
        // to be cleared before the voices generate.
        lanes.anySaturation = false;
        std::fill(std::begin(lanes.heldCount), std::end(lanes.heldCount), 0);
        if (across)
            generateFour(heads, voices, lanes, from, frames, carry);
        else
            for (int32_t j = 0; j < count; ++j)
                voices[j]->generate(*heads[j], lanes, j, from, frames, carry[j]);
        filterLanes(voices, count, lanes, frames);
        if (fourAlike)
            emitFour(heads, voices, lanes, from, frames, carry, left, right);
        else
            for (int32_t j = 0; j < count; ++j)
                voices[j]->emit(*heads[j], lanes, j, from, frames, carry[j], left, right);
    }
    for (int32_t j = 0; j < count; ++j)
        alive[j] = voices[j]->endCall(*heads[j], carry[j]);
}

// Runs once per render call, ahead of the samples. It removes the last remainders of the smoothed
// values, so they rest on their settings instead of creeping.
void AnaloguePoly::Voice::beginCall()
{
    AnaloguePoly& e = *engine;
    if (std::fabs(bend) < 1e-6f) bend = 0.0f;
    snap(currentPitch, targetPitch);
    snap(envToShape[0], e.osc1EnvToShape);
    snap(envToShape[1], e.osc2EnvToShape);
    snap(osc1Offset, e.osc1Pitch);
    snap(osc2Offset, e.osc2Pitch);
    snap(filterEnvDepthCopy, e.filterEnvDepth);
    snap(keytrackCopy, e.keytrack);
    snap(wheelCutoff, ln2000 * e.modWheel * e.wheelToCutoff);
    snap(pressureCutoff, ln2000 * pressure * e.pressureToCutoff);
    snap(saturationCopy, e.filterSaturation);
    snap(modDepthCopy, e.modDepth);
    snap(lfo2DepthCopy, e.lfo2Depth);
    snap(widthCopy, e.width);
    snap(eqFrequency, eqFrequencyTarget);
    snap(eqDriveSmoothed, e.eqDrive);
    // Lets a moved sustain knob reach a held note: the threshold above 1 says that the attack is
    // over, and a target above 0 that the voice is neither released nor stopped.
    for (int32_t i = 0; i < 2; ++i)
        if (envThreshold[i] > 1.0f && envTarget[i] > 0.0f) envTarget[i] = e.envSustain[i];
    lfo1TotalDepth =
        std::min(1.0f, lfo1DepthCopy + e.modWheel * e.wheelToLfo1Depth + pressure * e.pressureToLfo1Depth);
}

float AnaloguePoly::Voice::eqTrackedFrequency(float keytrack, float frequency) const
{
    // Blends between a fixed factor of 1 and one proportional to oscillator 2's increment. With
    // full tracking an increment of 0.002 leaves the frequency as set and 0.004 doubles it. The
    // limits match the range of the EQ frequency parameter.
    const float f = (1.0f - keytrack + osc2Increment * 500.0f * keytrack) * frequency;
    return std::clamp(f, 25.0f, 10000.0f);
}

void AnaloguePoly::Voice::beginStretch(TarnVoice& head, VoiceLanes& lanes, int32_t lane, int32_t from,
                                       Carry& carry, Stretch& st) const
{
    const AnaloguePoly& e = *engine;
    st.head = &head;
    st.carry = &carry;
    st.lane = lane;
    st.from = from;
    st.held = 0;
    st.shapeMoved = false;
    // Audio-rate modulation needs an oscillator as its source and a depth knob more than 0.005
    // away from the middle. It depends on engine settings alone, so voices of one engine agree on
    // it; generateFour relies on that by asking only its first lane.
    st.audioRate = (e.modSource == 3 || e.modSource == 4) && std::fabs(e.values[pMod1Depth] - 0.5f) > 0.005f;
    st.audioRateOsc2 = st.audioRate && (e.modDestination == 1 || e.modDestination == 5);
    st.eqKeytrack = e.eqKeytrack;
    st.sync = e.osc2Sync;
    st.destination = e.modDestination;
    st.fromOsc1 = e.modSource == 3;
    st.eqSmoothing = e.eqSmoothing;
    st.driveSmoothing = e.driveSmoothing;
    st.lastOsc1 = carry.lastOsc1;
    st.lastOsc2 = carry.lastOsc2;
    st.o1Increment = carry.o1Increment;
    st.noiseValues = lanes.callNoise[lane] + from;
    // The loop-carried EQ and tracker states live in the stretch's copy: the tick never touches
    // them.
    st.w1 = eqW1;
    st.w2 = eqW2;
    st.dc2 = osc2Dc;
}

// The settings so far are recorded for the samples before i ahead of the tick that changes them.
// In the opposite order the filter would apply the new values to samples generated under the old
// ones.
void AnaloguePoly::Voice::tick(VoiceLanes& lanes, int32_t i, Stretch& st)
{
    holdSettings(lanes, st.lane, st.held, i);
    st.held = i;
    controlTick(*st.head);
    st.shapeMoved = true;
    tickCountdown = period;
}

// EQ coefficients are computed once in eight samples and reached in a straight line. New targets
// set a step of one eighth and take the first step with the counter at 1; seven more steps bring
// the counter to 8 and the coefficients to their targets, and the next sample computes again. This
// spares a sine, cosine and root per sample.
void AnaloguePoly::Voice::eqStep(float frequency, float gain, Stretch& st)
{
    // The keytracked frequency: needed where the coefficients are computed, or every sample
    // where it is slowed toward the previous one; otherwise only the stretch's last is kept.
    float f = 0.0f;
    const bool newCoefficients = firstSample || eqRampCounter >= 8;
    if (newCoefficients || st.audioRateOsc2)
    {
        f = eqTrackedFrequency(st.eqKeytrack, frequency);
        if (st.audioRateOsc2)
        {
            // While oscillator 2 is modulated at audio rate, the tracked frequency moves by half a
            // percent of the distance per sample, so the EQ does not chase the modulation.
            const float slowed = eqPreviousFrequency + (f - eqPreviousFrequency) * 0.005f;
            if (std::fabs(slowed - f) >= 1e-6f) f = slowed;
            eqPreviousFrequency = f;
        }
    }
    if (firstSample)
    {
        eqTargets(f, gain, eqB);
        std::fill(std::begin(eqDelta), std::end(eqDelta), 0.0f);
        eqRampCounter = 1;
        firstSample = false;
    }
    else if (eqRampCounter < 8)
    {
        // The same five single-precision sums, four of them in one vector step.
        _mm_storeu_ps(eqB, _mm_add_ps(_mm_loadu_ps(eqB), _mm_loadu_ps(eqDelta)));
        eqB[4] += eqDelta[4];
        ++eqRampCounter;
    }
    else
    {
        float target[5];
        eqTargets(f, gain, target);
        for (int32_t j = 0; j < 5; ++j)
        {
            eqDelta[j] = (target[j] - eqB[j]) * 0.125f;
            eqB[j] += eqDelta[j];
        }
        eqRampCounter = 1;
    }
}

// Everything that has to be settled before the oscillators step: noise, a tick if due, the
// smoothed EQ values, the filter ramps and the audio-rate modulation. The tick comes first because
// it sets the targets and steps used after it.
void AnaloguePoly::Voice::beforeOscillators(VoiceLanes& lanes, int32_t i, Stretch& st)
{
    AnaloguePoly& e = *engine;
    st.noise = st.noiseValues[i] - 0.5f;
    if (--tickCountdown <= 0) tick(lanes, i, st);

    // EQ frequency, gain and drive follow their tick values per sample.
    eqFrequency += (eqFrequencyTarget - eqFrequency) * st.eqSmoothing;
    eqGainSmoothed += (eqGainTick - eqGainSmoothed) * st.eqSmoothing;
    eqDriveSmoothed += (e.eqDrive - eqDriveSmoothed) * st.driveSmoothing;
    eqStep(eqFrequency, eqGainSmoothed, st);

    g += gIncrement;
    c += cIncrement;

    // Modulation is applied to these copies, so the values set by the tick stay free of it and the
    // next sample starts from them again.
    for (int32_t j = 0; j < 5; ++j)
        st.x1[j] = osc1Increment[j];
    st.x2 = osc2Increment;
    st.gNow = g;
    st.cNow = c;
    if (st.audioRate)
    {
        const float source = st.fromOsc1 ? st.lastOsc1 : st.lastOsc2;
        // The last two source samples are averaged, which softens the modulation. A steady source
        // of 1 gives a quarter of the depth. The source is the oscillator's output from the sample
        // before, since the current one does not exist yet.
        const float u = (previousSource + source) * (modDepthCopy * 0.125f);
        previousSource = source;
        const float m = e.fastExp(u);
        switch (st.destination)
        {
        // Destination 1 moves both oscillators: it scales oscillator 2 here and falls through to
        // scale oscillator 1. The numbers agree with the modulation slots of the tick.
        case 1:
            st.x2 = std::min(0.15f, st.x2 * m);
            [[fallthrough]];
        case 4:
            for (float& x : st.x1)
                x = std::min(0.15f, x * m);
            break;
        case 2:
        {
            oscillators.setMainShape(std::clamp(u + osc1ShapeUnclamped, -1.0f, 1.99f));
            st.shapeMoved = true;
            break;
        }
        case 5:
            st.x2 = std::min(0.15f, st.x2 * m);
            break;
        case 6:
            // The limits are applied again after the modulation, because the tick limited only the
            // unmodulated coefficients.
            st.gNow = std::min(st.gNow * m, gCap);
            st.cNow = std::min(st.cNow * m, 1.0f);
            break;
        default:
            break;
        }
    }
}

float AnaloguePoly::Voice::oscillatorTwo(float syncPosition, Stretch& st)
{
    const float o2 = osc2.process(st.sync, st.x2, st.noise, st.sync ? syncPosition : -1.0f, st.x1[0]);
    stepMixLevels(st);
    return o2;
}

void AnaloguePoly::Voice::stepMixLevels(Stretch& st)
{
    // The mixer ramps advance here, after oscillator 2 and before the mix is formed. The increment
    // is remembered for endCall, which tests whether oscillator 1 has stopped.
    st.o1Increment = st.x1[0];
    for (int32_t j = 0; j < 4; ++j)
        mixLevel[j] += mixIncrement[j];
}

void AnaloguePoly::Voice::afterOscillators(VoiceLanes& lanes, int32_t i, float o1, float s,
                                           float syncPosition, Stretch& st)
{
    const float o2 = oscillatorTwo(syncPosition, st);

    // Oscillator 2: EQ, DC tracker and a saturator at twice the rate.
    const float w0 = o2 - eqB[3] * st.w1 - eqB[4] * st.w2;
    // The w values are the two past states of a direct form II biquad. The output then loses its
    // slowly tracked mean, so the saturator that follows clips both halves of the wave alike.
    const float y = eqB[0] * w0 + eqB[1] * st.w1 + eqB[2] * st.w2;
    st.w2 = st.w1;
    st.w1 = w0;
    const float z = y - st.dc2;
    st.dc2 += z * dcCoefficient;
    const float d = osc2Drive;
    // The saturator is evaluated midway between the last and the present input and again at the
    // present one. Dividing the sum by 3 gives two thirds of the driven input while it stays
    // small, and at most two thirds in all.
    const float p2 = (kneeClip(d * 0.5f * (osc2PreviousInput + z)) + kneeClip(d * z)) * (1.0f / 3.0f);
    osc2PreviousInput = z;
    st.lastOsc1 = o1;
    st.lastOsc2 = p2;
    // Sub, oscillator 2, ring product and oscillator 1 in one sum: o1 * p2 is the ring modulation,
    // weighted by mixLevel[2].
    lanes.mix[4 * i + st.lane] = s * mixLevel[3] + (mixLevel[1] + mixLevel[2] * o1) * p2 + mixLevel[0] * o1;
    finishSample(lanes, i, st);
}

// Passes on the inputs that the filter stage needs for this sample. The restart check comes last,
// so the sample just made still belongs to the old note.
void AnaloguePoly::Voice::finishSample(VoiceLanes& lanes, int32_t i, Stretch& st)
{
    ampGain += ampIncrement;

    // The filter and amp stage's other inputs for this sample.
    const int32_t at = 4 * i + st.lane;
    lanes.c[at] = st.cNow;
    lanes.g[at] = st.gNow;
    lanes.ampGain[at] = ampGain;
    lanes.noise[at] = st.noise;
    restartIfDue(lanes, i, st);
}

// Counts down a stored restart after each sample. A delay of 3 lets samples 0 to 2 pass under the
// old note, and sample 3 opens with the tick that the restart forces.
void AnaloguePoly::Voice::restartIfDue(VoiceLanes& lanes, int32_t i, Stretch& st)
{
    if (restartCountdown > 0 && --restartCountdown == 0)
    {
        holdSettings(lanes, st.lane, st.held, i + 1);
        st.held = i + 1;
        st.carry->restartAt = st.from + i;
        // The doubling stage runs after the whole chunk has been generated, when the restart has
        // already overwritten these values, so the old ones are kept for the samples up to and
        // including i.
        st.carry->before = {readRate, splice, jump, crossfadeIncrement};
        const TarnMidiEvent message = restartMessage;
        restart(*st.head, message, 0, restartRetrigger);
    }
}

// Closes the last run of held settings at the chunk's end, which spreadHeldSettings relies on, and
// puts the filter states back into the voice.
void AnaloguePoly::Voice::endStretch(VoiceLanes& lanes, int32_t count, Stretch& st)
{
    holdSettings(lanes, st.lane, st.held, count);
    eqW1 = st.w1;
    eqW2 = st.w2;
    osc2Dc = st.dc2;
    // Keeps the previous frequency current while it is not being slowed, so audio-rate modulation
    // switched on later starts from the right place.
    if (!st.audioRateOsc2 && count > 0) eqPreviousFrequency = eqTrackedFrequency(st.eqKeytrack, eqFrequency);
    st.carry->lastOsc1 = st.lastOsc1;
    st.carry->lastOsc2 = st.lastOsc2;
    st.carry->o1Increment = st.o1Increment;
}

namespace
{
/** The per-sample ramps of four voices, lane j voice j's, stepped side by side. */
struct RampLanes
{
    // The vector loads and stores used on these arrays require 16-byte alignment. Mixer values are
    // stored level first and voice second, so one load fetches the same level for four voices.
    alignas(16) float eqFrequency[4], eqFrequencyTarget[4], eqGain[4], eqGainTarget[4], eqDrive[4];
    alignas(16) float g[4], gIncrement[4], c[4], cIncrement[4], ampGain[4], ampIncrement[4];
    alignas(16) float mixLevel[4][4], mixIncrement[4][4];

    template <class V> void take(int32_t j, const V& v)
    {
        eqFrequency[j] = v.eqFrequency;
        eqFrequencyTarget[j] = v.eqFrequencyTarget;
        eqGain[j] = v.eqGainSmoothed;
        eqGainTarget[j] = v.eqGainTick;
        eqDrive[j] = v.eqDriveSmoothed;
        g[j] = v.g;
        gIncrement[j] = v.gIncrement;
        c[j] = v.c;
        cIncrement[j] = v.cIncrement;
        ampGain[j] = v.ampGain;
        ampIncrement[j] = v.ampIncrement;
        for (int32_t k = 0; k < 4; ++k)
        {
            mixLevel[k][j] = v.mixLevel[k];
            mixIncrement[k][j] = v.mixIncrement[k];
        }
    }
    /** The values the samples move back into the voice. */
    template <class V> void give(int32_t j, V& v) const
    {
        v.eqFrequency = eqFrequency[j];
        v.eqGainSmoothed = eqGain[j];
        v.eqDriveSmoothed = eqDrive[j];
        v.g = g[j];
        v.c = c[j];
        v.ampGain = ampGain[j];
        for (int32_t k = 0; k < 4; ++k)
            v.mixLevel[k] = mixLevel[k][j];
    }
    /** value += (target − value) · k, lane for lane. */
    static void follow(float* value, const float* target, __m128 k)
    {
        const __m128 x = _mm_load_ps(value);
        _mm_store_ps(value, _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(target), x), k)));
    }
    static void follow(float* value, __m128 target, __m128 k)
    {
        const __m128 x = _mm_load_ps(value);
        _mm_store_ps(value, _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(target, x), k)));
    }
    // Adds one sample's step in four lanes; the steps themselves change only when a tick has run
    // and take has loaded them again.
    static void step(float* value, const float* increment)
    {
        _mm_store_ps(value, _mm_add_ps(_mm_load_ps(value), _mm_load_ps(increment)));
    }
};

/** Four voices' EQ coefficients, their ramp steps and counters, coefficient k of lane j in
    b[k][j]. */
struct EqLanes
{
    alignas(16) float b[5][4], delta[5][4];
    alignas(16) int32_t counter[4];

    template <class V> void take(int32_t j, const V& v)
    {
        for (int32_t k = 0; k < 5; ++k)
        {
            b[k][j] = v.eqB[k];
            delta[k][j] = v.eqDelta[k];
        }
        counter[j] = v.eqRampCounter;
    }
    // Unlike the ramps, the steps go back too, because generateFour computes new ones itself
    // between ticks.
    template <class V> void give(int32_t j, V& v) const
    {
        for (int32_t k = 0; k < 5; ++k)
        {
            v.eqB[k] = b[k][j];
            v.eqDelta[k] = delta[k][j];
        }
        v.eqRampCounter = counter[j];
    }
};
} // namespace

// The four-lane counterpart of generate, for four voices of one engine without quad oscillators.
// State is gathered into lanes, stepped for count samples and handed back, so the voices can move
// to the scalar path with the next call.
void AnaloguePoly::Voice::generateFour(TarnVoice* const* heads, Voice* const* v, VoiceLanes& lanes,
                                       int32_t from, int32_t count, Carry* carry)
{
    // Oscillator 1 of voice j in lane j of the shared block, its sub in lane 4 + j; each voice's
    // rings are turned so that its current entry is the block's entry 0.
    OscillatorLanes& x = lanes.across;
    Stretch st[4];
    // Ticks and shape modulation write their shape values into the voice's own oscillator block.
    // They have to be copied over after each such change, or the shared block would go on with the
    // old shape.
    auto shapes = [&](int32_t j)
    {
        const OscillatorLanes& o = v[j]->oscillators;
        for (const int32_t k : {0, OscillatorLanes::subLane})
        {
            const int32_t to = k == 0 ? j : 4 + j;
            x.triangle[to] = o.triangle[k];
            x.saw[to] = o.saw[k];
            x.width[to] = o.width[k];
        }
    };
    x.index = 0;
    NoiseSyncLanes& two = lanes.osc2Across;
    two.index = 0;
    for (int32_t j = 0; j < 4; ++j)
    {
        v[j]->beginStretch(*heads[j], lanes, j, from, carry[j], st[j]);
        two.take(j, v[j]->osc2, true);
        const OscillatorLanes& o = v[j]->oscillators;
        for (const int32_t k : {0, OscillatorLanes::subLane})
        {
            const int32_t to = k == 0 ? j : 4 + j;
            for (int32_t t = 0; t < 16; ++t)
            {
                x.ringA[t][to] = o.ringA[(o.index + t) & 15][k];
                x.ringB[t][to] = o.ringB[(o.index + t) & 15][k];
            }
            x.phase[to] = o.phase[k];
            x.output[to] = o.output[k];
            x.square[to] = o.square[k];
            x.pulseHigh[to] = o.pulseHigh[k];
            x.halfCycle[to] = o.halfCycle[k];
        }
        shapes(j);
    }
    __m128 w1 = _mm_setr_ps(st[0].w1, st[1].w1, st[2].w1, st[3].w1);
    __m128 w2 = _mm_setr_ps(st[0].w2, st[1].w2, st[2].w2, st[3].w2);
    __m128 dc2 = _mm_setr_ps(st[0].dc2, st[1].dc2, st[2].dc2, st[3].dc2);
    __m128 previousInput = _mm_setr_ps(v[0]->osc2PreviousInput, v[1]->osc2PreviousInput,
                                       v[2]->osc2PreviousInput, v[3]->osc2PreviousInput);
    const __m128 dcCoefficient =
        _mm_setr_ps(v[0]->dcCoefficient, v[1]->dcCoefficient, v[2]->dcCoefficient, v[3]->dcCoefficient);
    // Without audio-rate modulation the per-sample ramps of the four voices (EQ smoothing, filter
    // coefficients, mixer levels and amp gain) step side by side too; around a voice's tick the
    // lanes hand their values to the voice and take them back.
    const bool ramped = !st[0].audioRate;
    RampLanes ramps;
    EqLanes eq;
    // Voices whose first sample is still to come set their coefficients at once. The tick
    // countdowns and the oscillator increments (which only the tick sets) live in the lanes too,
    // and the noise goes straight to the filter's input lanes.
    int32_t firstBits = 0;
    bool restarts = false;
    alignas(16) int32_t countdown[4];
    alignas(16) float increments[4], osc2Increments[4], p2Values[4];
    if (ramped)
    {
        for (int32_t j = 0; j < 4; ++j)
        {
            const Voice& w = *v[j];
            ramps.take(j, w);
            eq.take(j, w);
            if (w.firstSample) firstBits |= 1 << j;
            // Restarts are requested between calls, so one look at the chunk's start tells whether
            // the countdown has to be served after each sample.
            restarts = restarts || w.restartCountdown > 0;
            countdown[j] = w.tickCountdown;
            increments[j] = w.osc1Increment[0];
            osc2Increments[j] = w.osc2Increment;
        }
        const __m128 half = _mm_set1_ps(0.5f);
        int32_t i = 0;
        // Noise lies in one row per voice, while the filter wants the four voices of a sample
        // together; the transpose turns four samples at a time. Subtracting 0.5 centres it around
        // zero, as beforeOscillators does.
        for (; i + 4 <= count; i += 4)
        {
            __m128 n0 = _mm_loadu_ps(st[0].noiseValues + i), n1 = _mm_loadu_ps(st[1].noiseValues + i),
                   n2 = _mm_loadu_ps(st[2].noiseValues + i), n3 = _mm_loadu_ps(st[3].noiseValues + i);
            _MM_TRANSPOSE4_PS(n0, n1, n2, n3);
            _mm_store_ps(lanes.noise + 4 * i, _mm_sub_ps(n0, half));
            _mm_store_ps(lanes.noise + 4 * i + 4, _mm_sub_ps(n1, half));
            _mm_store_ps(lanes.noise + 4 * i + 8, _mm_sub_ps(n2, half));
            _mm_store_ps(lanes.noise + 4 * i + 12, _mm_sub_ps(n3, half));
        }
        for (; i < count; ++i)
            for (int32_t j = 0; j < 4; ++j)
                lanes.noise[4 * i + j] = st[j].noiseValues[i] - 0.5f;
    }
    const __m128 eqSmoothing = _mm_set1_ps(st[0].eqSmoothing),
                 driveSmoothing = _mm_set1_ps(st[0].driveSmoothing);
    const __m128 eqDrive = _mm_set1_ps(v[0]->engine->eqDrive);
    for (int32_t i = 0; i < count; ++i)
    {
        alignas(16) float noise[4];
        if (ramped)
        {
            const __m128i due =
                _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(countdown)), _mm_set1_epi32(1));
            _mm_store_si128(reinterpret_cast<__m128i*>(countdown), due);
            // One bit per voice whose countdown has run out. Clearing the lowest bit on each pass
            // visits the due voices alone, and most samples have none.
            for (int32_t bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(due, _mm_set1_epi32(1))));
                 bits != 0; bits &= bits - 1)
            {
                // The tick reads and sets the ramps and oscillator 2's state in the voice.
                const int32_t j = std::countr_zero(unsigned(bits));
                Voice& w = *v[j];
                two.give(j, w.osc2, false);
                // The tick works out its ramp steps from the present g, c, amp gain and mixer
                // levels, so these must be in the voice first; without that it would ramp from
                // values of an earlier tick.
                ramps.give(j, w);
                w.tickCountdown = countdown[j];
                w.tick(lanes, i, st[j]);
                countdown[j] = w.tickCountdown;
                ramps.take(j, w);
                two.take(j, w.osc2, false);
                shapes(j);
                // The shapes have just been copied, so the flag that the tick raised is already
                // served.
                st[j].shapeMoved = false;
                increments[j] = w.osc1Increment[0];
                osc2Increments[j] = w.osc2Increment;
            }
            ramps.follow(ramps.eqFrequency, ramps.eqFrequencyTarget, eqSmoothing);
            ramps.follow(ramps.eqGain, ramps.eqGainTarget, eqSmoothing);
            ramps.follow(ramps.eqDrive, eqDrive, driveSmoothing);
            // eqStep for the four: a lane at the end of its ramp computes its next coefficients
            // and steps, then every lane but a first sample's takes its step.
            const __m128i counter = _mm_load_si128(reinterpret_cast<const __m128i*>(eq.counter));
            int32_t keep = 0;
            if (const int32_t due =
                    _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(counter, _mm_set1_epi32(7)))) |
                    firstBits;
                due != 0)
                for (int32_t bits = due; bits != 0; bits &= bits - 1)
                {
                    const int32_t j = std::countr_zero(unsigned(bits));
                    Voice& w = *v[j];
                    float target[5];
                    // Oscillator 2's increment is read from the voice, which is current because in
                    // this path the tick alone sets it.
                    w.eqTargets(w.eqTrackedFrequency(st[j].eqKeytrack, ramps.eqFrequency[j]), ramps.eqGain[j],
                                target);
                    for (int32_t k = 0; k < 5; ++k)
                    {
                        if (w.firstSample)
                        {
                            eq.b[k][j] = target[k];
                            eq.delta[k][j] = 0.0f;
                        }
                        else
                            eq.delta[k][j] = (target[k] - eq.b[k][j]) * 0.125f;
                    }
                    if (w.firstSample) keep |= 1 << j;
                    w.firstSample = false;
                    // Zero here, where eqStep writes 1, because the common increment below adds 1
                    // to each counter in the same sample.
                    eq.counter[j] = 0;
                }
            firstBits = 0;
            // Almost all samples take this branch, where the four lanes step without a mask.
            if (keep == 0)
                for (int32_t k = 0; k < 5; ++k)
                    _mm_store_ps(eq.b[k], _mm_add_ps(_mm_load_ps(eq.b[k]), _mm_load_ps(eq.delta[k])));
            else
            {
                alignas(16) int32_t keepMask[4];
                for (int32_t j = 0; j < 4; ++j)
                    keepMask[j] = (keep >> j) & 1 ? -1 : 0;
                const __m128 kept = _mm_load_ps(reinterpret_cast<const float*>(keepMask));
                for (int32_t k = 0; k < 5; ++k)
                {
                    const __m128 b = _mm_load_ps(eq.b[k]);
                    _mm_store_ps(eq.b[k], select(kept, b, _mm_add_ps(b, _mm_load_ps(eq.delta[k]))));
                }
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(eq.counter),
                            _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(eq.counter)),
                                          _mm_set1_epi32(1)));
            ramps.step(ramps.g, ramps.gIncrement);
            ramps.step(ramps.c, ramps.cIncrement);
        }
        else
            for (int32_t j = 0; j < 4; ++j)
            {
                // The tick reads and sets oscillator 2's state in the voice.
                const bool ticking = v[j]->tickCountdown <= 1;
                if (ticking) two.give(j, v[j]->osc2, false);
                v[j]->beforeOscillators(lanes, i, st[j]);
                if (ticking) two.take(j, v[j]->osc2, false);
                if (st[j].shapeMoved)
                {
                    shapes(j);
                    st[j].shapeMoved = false;
                }
                increments[j] = st[j].x1[0];
                osc2Increments[j] = st[j].x2;
                noise[j] = st[j].noise;
            }
        alignas(16) float sync[4];
        x.processAcross(increments, sync);
        const __m128 noiseLanes = ramped ? _mm_load_ps(lanes.noise + 4 * i) : _mm_load_ps(noise);
        // Each lane receives the position at which its oscillator 1 restarts oscillator 2, or -1
        // when sync is off, the same value the scalar path passes.
        const __m128 in = AnaloguePolyDetail::stepNoiseSyncLanes(
            two, st[0].sync, _mm_load_ps(osc2Increments), noiseLanes,
            st[0].sync ? _mm_load_ps(sync) : _mm_set1_ps(-1.0f), _mm_load_ps(increments));
        __m128 m0, m1, m2, m3;
        if (ramped)
        {
            for (int32_t k = 0; k < 4; ++k)
                ramps.step(ramps.mixLevel[k], ramps.mixIncrement[k]);
            m0 = _mm_load_ps(ramps.mixLevel[0]);
            m1 = _mm_load_ps(ramps.mixLevel[1]);
            m2 = _mm_load_ps(ramps.mixLevel[2]);
            m3 = _mm_load_ps(ramps.mixLevel[3]);
        }
        else
        {
            for (int32_t j = 0; j < 4; ++j)
                v[j]->stepMixLevels(st[j]);
            m0 = _mm_loadu_ps(v[0]->mixLevel);
            m1 = _mm_loadu_ps(v[1]->mixLevel);
            m2 = _mm_loadu_ps(v[2]->mixLevel);
            m3 = _mm_loadu_ps(v[3]->mixLevel);
            _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
        }

        // Oscillator 2's EQ, DC tracker and saturator and the mixer, lane for lane the steps of
        // afterOscillators.
        __m128 b0, b1, b2, b3, b4;
        if (ramped)
        {
            b0 = _mm_load_ps(eq.b[0]);
            b1 = _mm_load_ps(eq.b[1]);
            b2 = _mm_load_ps(eq.b[2]);
            b3 = _mm_load_ps(eq.b[3]);
            b4 = _mm_load_ps(eq.b[4]);
        }
        else
        {
            b0 = _mm_loadu_ps(v[0]->eqB);
            b1 = _mm_loadu_ps(v[1]->eqB);
            b2 = _mm_loadu_ps(v[2]->eqB);
            b3 = _mm_loadu_ps(v[3]->eqB);
            _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
            b4 = _mm_setr_ps(v[0]->eqB[4], v[1]->eqB[4], v[2]->eqB[4], v[3]->eqB[4]);
        }
        // The products are grouped as in the scalar expressions. Floating-point sums depend on
        // their order, so regrouping them would make a voice sound slightly different here than on
        // the scalar path.
        const __m128 w0 = _mm_sub_ps(_mm_sub_ps(in, _mm_mul_ps(b3, w1)), _mm_mul_ps(b4, w2));
        const __m128 eq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, w0), _mm_mul_ps(b1, w1)), _mm_mul_ps(b2, w2));
        w2 = w1;
        w1 = w0;
        const __m128 z = _mm_sub_ps(eq, dc2);
        dc2 = _mm_add_ps(dc2, _mm_mul_ps(z, dcCoefficient));
        // Read from the voices, since the drive changes with ticks and is not among the ramps.
        const __m128 d = _mm_setr_ps(v[0]->osc2Drive, v[1]->osc2Drive, v[2]->osc2Drive, v[3]->osc2Drive);
        const __m128 p2 = _mm_mul_ps(_mm_add_ps(kneeClipLanes(_mm_mul_ps(_mm_mul_ps(d, _mm_set1_ps(0.5f)),
                                                                         _mm_add_ps(previousInput, z))),
                                                kneeClipLanes(_mm_mul_ps(d, z))),
                                     _mm_set1_ps(1.0f / 3.0f));
        previousInput = z;
        const __m128 o1 = _mm_load_ps(x.output), sub = _mm_load_ps(x.output + 4);
        _mm_store_ps(
            lanes.mix + 4 * i,
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(sub, m3), _mm_mul_ps(_mm_add_ps(m1, _mm_mul_ps(m2, o1)), p2)),
                       _mm_mul_ps(m0, o1)));
        _mm_store_ps(p2Values, p2);
        if (ramped)
        {
            // finishSample's steps, the stores side by side.
            ramps.step(ramps.ampGain, ramps.ampIncrement);
            const int32_t at = 4 * i;
            _mm_store_ps(lanes.c + at, _mm_load_ps(ramps.c));
            _mm_store_ps(lanes.g + at, _mm_load_ps(ramps.g));
            _mm_store_ps(lanes.ampGain + at, _mm_load_ps(ramps.ampGain));
            // The other ramps can stay in their lanes across a restart, because restart changes
            // none of them; it works on pitch, levels, envelopes and countdowns, which the
            // following tick turns into new ramps.
            if (restarts)
                for (int32_t j = 0; j < 4; ++j)
                {
                    // A restart sets the voice's tick countdown.
                    Voice& w = *v[j];
                    w.tickCountdown = countdown[j];
                    w.restartIfDue(lanes, i, st[j]);
                    countdown[j] = w.tickCountdown;
                }
        }
        else
            for (int32_t j = 0; j < 4; ++j)
            {
                // Stored for each sample because these outputs are the source of the next sample's
                // modulation. The ramped path has no such modulation and stores them once at the
                // end.
                st[j].lastOsc1 = x.output[j];
                st[j].lastOsc2 = p2Values[j];
                v[j]->finishSample(lanes, i, st[j]);
            }
    }
    if (ramped)
        for (int32_t j = 0; j < 4; ++j)
        {
            ramps.give(j, *v[j]);
            eq.give(j, *v[j]);
            v[j]->tickCountdown = countdown[j];
            st[j].lastOsc1 = x.output[j];
            st[j].lastOsc2 = p2Values[j];
            st[j].o1Increment = increments[j];
        }
    alignas(16) float state[4][4];
    _mm_store_ps(state[0], w1);
    _mm_store_ps(state[1], w2);
    _mm_store_ps(state[2], dc2);
    _mm_store_ps(state[3], previousInput);
    for (int32_t j = 0; j < 4; ++j)
    {
        st[j].w1 = state[0][j];
        st[j].w2 = state[1][j];
        st[j].dc2 = state[2][j];
        v[j]->osc2PreviousInput = state[3][j];
    }
    for (int32_t j = 0; j < 4; ++j)
    {
        // The rings go back as they stand in the shared block, starting at entry 0, so the voice
        // has to take over the block's index along with them.
        OscillatorLanes& o = v[j]->oscillators;
        for (const int32_t k : {0, OscillatorLanes::subLane})
        {
            const int32_t to = k == 0 ? j : 4 + j;
            for (int32_t t = 0; t < 16; ++t)
            {
                o.ringA[t][k] = x.ringA[t][to];
                o.ringB[t][k] = x.ringB[t][to];
            }
            o.phase[k] = x.phase[to];
            o.output[k] = x.output[to];
            o.square[k] = x.square[to];
            o.pulseHigh[k] = x.pulseHigh[to];
            o.halfCycle[k] = x.halfCycle[to];
        }
        o.index = x.index;
        two.give(j, v[j]->osc2, true);
        // Comes after the filter states have been put into the stretch copies, as it moves them
        // from there into the voice.
        v[j]->endStretch(lanes, count, st[j]);
    }
}

// The scalar path, used for quad oscillators and for groups of fewer than four voices. It handles
// one voice for the whole chunk before the next one.
void AnaloguePoly::Voice::generate(TarnVoice& head, VoiceLanes& lanes, int32_t lane, int32_t from,
                                   int32_t count, Carry& carry)
{
    Stretch st;
    beginStretch(head, lanes, lane, from, carry, st);
    for (int32_t i = 0; i < count; ++i)
    {
        beforeOscillators(lanes, i, st);
        float syncPosition = -1.0f;
        float s;
        const float o1 = oscillators.process(quadMode, st.x1, s, syncPosition);
        afterOscillators(lanes, i, o1, s, syncPosition, st);
    }
    endStretch(lanes, count, st);
}

// Records the present settings for the samples from from up to, but not including, to. An empty
// range adds no entry, which matters when a tick falls on the chunk's first sample or directly
// after a restart.
void AnaloguePoly::Voice::holdSettings(VoiceLanes& lanes, int32_t lane, int32_t from, int32_t to) const
{
    if (from >= to) return;
    // Set by the tick or a restart, not per sample: kept once for the samples they hold for.
    lanes.held[lane][lanes.heldCount[lane]++] = {
        to,           slopeIndex, driveCopy,      biasCopy, slopeFraction, inputGain, damping, saturationCopy,
        ampShapeCopy, ampShapeK3, ampShapeOffset, pan,      widthCopy};
    // One voice with saturation makes the filter run its longer variant for the group; the lanes
    // without it are masked there.
    if (saturationCopy > 0.0f) lanes.anySaturation = true;
}

namespace
{
/** Writes the held settings of four lanes (lanes without a voice take the first's) over the
    samples they hold for, four lanes in one store. */
void spreadHeldSettings(AnaloguePoly::VoiceLanes& lanes, int32_t count, int32_t frames)
{
    using Held = AnaloguePoly::VoiceLanes::HeldSettings;
    const Held* list[4];
    for (int32_t j = 0; j < 4; ++j)
        list[j] = lanes.held[j < count ? j : 0];
    for (int32_t from = 0; from < frames;)
    {
        const Held &a = *list[0], &b = *list[1], &c = *list[2], &d = *list[3];
        // Moves to the nearest end among the four lanes. If lane 0 changes at sample 10 and the
        // others hold to 64, the runs are 0 to 10 and 10 to 64.
        const int32_t to = std::min(std::min(a.to, b.to), std::min(c.to, d.to));
        auto lanesOf = [&](float Held::*field)
        { return _mm_setr_ps(a.*field, b.*field, c.*field, d.*field); };
        const __m128 drive = lanesOf(&Held::drive), bias = lanesOf(&Held::bias);
        const __m128 fraction = lanesOf(&Held::slopeFraction), gain = lanesOf(&Held::inputGain);
        const __m128 damping = lanesOf(&Held::damping), saturation = lanesOf(&Held::saturation);
        const __m128 shape = lanesOf(&Held::ampShape), k3 = lanesOf(&Held::ampShapeK3);
        const __m128 offset = lanesOf(&Held::ampShapeOffset), pan = lanesOf(&Held::pan);
        const __m128 width = lanesOf(&Held::width);
        const __m128i index = _mm_setr_epi32(a.slopeIndex, b.slopeIndex, c.slopeIndex, d.slopeIndex);
        for (int32_t i = from; i < to; ++i)
        {
            const int32_t at = 4 * i;
            _mm_store_ps(lanes.drive + at, drive);
            _mm_store_ps(lanes.bias + at, bias);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes.slopeIndex + at), index);
            _mm_store_ps(lanes.slopeFraction + at, fraction);
            _mm_store_ps(lanes.inputGain + at, gain);
            _mm_store_ps(lanes.damping + at, damping);
            _mm_store_ps(lanes.saturation + at, saturation);
            _mm_store_ps(lanes.ampShape + at, shape);
            _mm_store_ps(lanes.ampShapeK3 + at, k3);
            _mm_store_ps(lanes.ampShapeOffset + at, offset);
            _mm_store_ps(lanes.pan + at, pan);
            _mm_store_ps(lanes.width + at, width);
        }
        // Only lanes whose run has ended move on. The last entry of each lane ends at frames, so
        // the loop stops before an entry beyond the list is read.
        for (const Held*& entry : list)
            if (entry->to == to) ++entry;
        from = to;
    }
}
} // namespace

namespace
{
/** Four clippers side by side, lane for lane the steps of AnaloguePoly::Clipper. */
struct ClipperLanes
{
    // The state is kept relative to a sign, which makes the present input non-negative and leaves
    // a single level to clip against. The level is read but not stored back, as the steps do not
    // change it.
    __m128 sign, previous, level;

    template <class V> static ClipperLanes load(V* const* v, AnaloguePoly::Clipper V::*clipper)
    {
        auto get = [&](float AnaloguePoly::Clipper::*field)
        {
            return _mm_setr_ps((v[0]->*clipper).*field, (v[1]->*clipper).*field, (v[2]->*clipper).*field,
                               (v[3]->*clipper).*field);
        };
        return {get(&AnaloguePoly::Clipper::sign), get(&AnaloguePoly::Clipper::previous),
                get(&AnaloguePoly::Clipper::level)};
    }

    template <class V> void store(V* const* v, int32_t count, AnaloguePoly::Clipper V::*clipper) const
    {
        alignas(16) float s[4], p[4];
        _mm_store_ps(s, sign);
        _mm_store_ps(p, previous);
        // Spare lanes share the first voice's pointer, so writing them too would put their results
        // into that voice.
        for (int32_t j = 0; j < count; ++j)
        {
            (v[j]->*clipper).sign = s[j];
            (v[j]->*clipper).previous = p[j];
        }
    }

    /** One sample; lanes outside active keep their state (their result is not used). */
    __m128 operator()(__m128 x, __m128 active) { return step<false>(x, active); }
    /** One sample in every lane. */
    __m128 operator()(__m128 x) { return step<true>(x, _mm_setzero_ps()); }

    // Returns the average of the clipped signal along the straight line from the previous sample
    // to this one, which softens the aliasing of a hard clip. Below the level this is the plain
    // mean of both samples; with both at or above it, the level itself.
    template <bool everyLane> __m128 step(__m128 x, __m128 active)
    {
        const __m128 h = level;
        __m128 v = _mm_mul_ps(sign, x);
        const __m128 flip = _mm_cmplt_ps(v, _mm_setzero_ps());
        const __m128 newSign = select(flip, negate(sign), sign);
        // When the input changes sign, the previous value is expressed in the new sign and cannot
        // go below -h. The averages clip just at the upper level, so a previous value beyond the
        // opposite one has to be limited here.
        const __m128 p =
            select(flip, select(_mm_cmpgt_ps(previous, h), negate(h), negate(previous)), previous);
        v = select(flip, _mm_mul_ps(newSign, x), v);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 bothBelow = _mm_mul_ps(_mm_add_ps(p, v), half);
        const __m128 vUnder = _mm_cmplt_ps(v, h), pUnder = _mm_cmplt_ps(p, h);
        // The segment's averages across the level divide; no lane may need them.
        __m128 vBelow = h, pBelow = h;
        // For a line from p above the level to v below it, the average is h - (h - v)^2 / (2 (p -
        // v)). With h = 0.5, p = 1 and v = 0 this gives 0.5 - 0.125 = 0.375. In the lanes that use
        // it p is greater than v, so the divisor is positive; the results of the other lanes are
        // discarded by the selection below.
        if (_mm_movemask_ps(_mm_andnot_ps(pUnder, vUnder)) != 0)
            vBelow =
                _mm_add_ps(h, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(h, v), _mm_mul_ps(_mm_sub_ps(v, h), half)),
                                         _mm_sub_ps(p, v)));
        if (_mm_movemask_ps(_mm_andnot_ps(vUnder, pUnder)) != 0)
            pBelow =
                _mm_add_ps(h, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(h, p), _mm_mul_ps(_mm_sub_ps(p, h), half)),
                                         _mm_sub_ps(v, p)));
        const __m128 m = select(vUnder, select(pUnder, bothBelow, vBelow), select(pUnder, pBelow, h));
        if constexpr (everyLane)
        {
            sign = newSign;
            previous = v;
        }
        else
        {
            sign = select(active, newSign, sign);
            previous = select(active, v, previous);
        }
        return _mm_mul_ps(newSign, m);
    }
};

/** The resonant section's soft saturation, y = |x + 1| − |x − 1| shaped to (0.5 − y²/24)·y. */
inline __m128 resonantSaturationLanes(__m128 x)
{
    // The difference of absolute values is 2x between -1 and 1 and stays at 2 or -2 outside. Small
    // inputs pass almost unchanged, 0.5 gives about 0.458, and from 1 on the output stays at 2/3,
    // reached with slope 0.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 y = _mm_sub_ps(absolute(_mm_add_ps(x, one)), absolute(_mm_sub_ps(x, one)));
    return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_mul_ps(y, y), _mm_set1_ps(1.0f / 24.0f))),
                      y);
}

// The whole filter and amp stage for one chunk in four lanes. The states are loaded into locals,
// stepped and written back in the order that filterLanes uses to build and read the array, so the
// index lists have to be changed together. The template flag removes the saturation block when no
// voice needs it.
template <bool saturating>
inline void filterLoop(AnaloguePoly::VoiceLanes& lanes, int32_t frames, __m128* state, ClipperLanes& mixClip,
                       ClipperLanes& saturationClip, ClipperLanes& ampClip, __m128 driveCoefficient,
                       __m128 shapeCoefficient, __m128 dcCoefficient, float rate, float inverseRate)
{
    __m128 drive = state[0], st1 = state[1], st2 = state[2], st3 = state[3], st4 = state[4];
    __m128 bandState = state[5], lowState = state[6], shapeState = state[7], dcOut = state[8];
    __m128 follower = state[9], previousU = state[10], st0 = state[11];
    for (int32_t i = 0; i < frames; ++i)
    {
        const int32_t at = 4 * i;
        __m128 m = _mm_load_ps(lanes.mix + at);
        // A low-passed copy of the mix feeds the distortion. The added 1e-8 keeps the state from
        // decaying into denormal numbers, which are slow to compute with.
        drive = _mm_add_ps(
            drive, _mm_mul_ps(_mm_sub_ps(_mm_add_ps(m, _mm_set1_ps(1e-8f)), drive), driveCoefficient));
        const __m128 bias = _mm_mul_ps(_mm_load_ps(lanes.bias + at), drive);
        const __m128 xd = _mm_mul_ps(
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(drive, drive), bias), _mm_set1_ps(10.0f)), drive),
            _mm_load_ps(lanes.drive + at));
        // The driven part is added to the dry mix, with the bias term taken out again. The factor
        // 0.17 lowers the level ahead of the filter, and the 12 after it raises it.
        m = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(m, mixClip(xd)), bias), _mm_set1_ps(0.17f));

        // The four one-poles, each from the previous stage's new value.
        const __m128 c = _mm_load_ps(lanes.c + at);
        st0 = m;
        st1 = _mm_add_ps(st1, _mm_mul_ps(_mm_sub_ps(st0, st1), c));
        st2 = _mm_add_ps(st2, _mm_mul_ps(_mm_sub_ps(st1, st2), c));
        st3 = _mm_add_ps(st3, _mm_mul_ps(_mm_sub_ps(st2, st3), c));
        st4 = _mm_add_ps(st4, _mm_mul_ps(_mm_sub_ps(st3, st4), c));
        const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.slopeIndex + at));
        const __m128 is0 = _mm_castsi128_ps(_mm_cmpeq_epi32(index, _mm_setzero_si128()));
        const __m128 is1 = _mm_castsi128_ps(_mm_cmpeq_epi32(index, _mm_set1_epi32(1)));
        const __m128 is2 = _mm_castsi128_ps(_mm_cmpeq_epi32(index, _mm_set1_epi32(2)));
        // lower is stage slopeIndex, with stage 0 the unfiltered input, and upper the stage after
        // it. The blend between them makes the slope continuous, and the trace of noise keeps the
        // resonant section from being fed pure silence.
        const __m128 lower = select(is0, st0, select(is1, st1, select(is2, st2, st3)));
        const __m128 upper = select(is0, st1, select(is1, st2, select(is2, st3, st4)));
        __m128 cs = _mm_add_ps(
            _mm_add_ps(lower, _mm_mul_ps(_mm_sub_ps(upper, lower), _mm_load_ps(lanes.slopeFraction + at))),
            _mm_mul_ps(_mm_load_ps(lanes.noise + at), _mm_set1_ps(1e-5f)));

        // Resonant section, its integrator inputs saturated.
        const __m128 g = _mm_load_ps(lanes.g + at);
        const __m128 damping = _mm_load_ps(lanes.damping + at);
        const __m128 gi = _mm_mul_ps(_mm_load_ps(lanes.inputGain + at), cs);
        // The section is stepped twice per sample with the same input, once from the stored band
        // value and once from the new one. The smaller steps keep it steadier at high cutoff, and
        // the saturation after each limits the band value to 2/3 either way.
        __m128 b1 = _mm_add_ps(
            bandState, _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(gi, _mm_mul_ps(damping, bandState)), lowState), g));
        b1 = resonantSaturationLanes(b1);
        const __m128 gl = _mm_add_ps(_mm_mul_ps(g, b1), lowState);
        __m128 b2 = _mm_add_ps(b1, _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(gi, _mm_mul_ps(damping, b1)), gl), g));
        b2 = resonantSaturationLanes(b2);
        bandState = b2;
        lowState = _mm_add_ps(_mm_mul_ps(g, b2), gl);

        // Post-filter saturation, fed forward into the section's output, in the lanes that use it.
        __m128 saturation = _mm_setzero_ps();
        if constexpr (saturating)
        {
            const __m128 amount = _mm_load_ps(lanes.saturation + at);
            const __m128 active = _mm_cmpgt_ps(amount, _mm_setzero_ps());
            __m128 u = _mm_mul_ps(_mm_mul_ps(b2, amount), _mm_set1_ps(5.0f));
            // The follower tracks how steeply the signal moves per second. A constant signal
            // settles it near 0.5, which has no effect; a change of 0.001 per sample at 44100 Hz
            // pulls it toward about 44.6. Above 1 it divides the signal, so bright, loud input is
            // saturated less.
            const __m128 t = _mm_sub_ps(
                _mm_add_ps(_mm_mul_ps(_mm_mul_ps(absolute(_mm_sub_ps(u, previousU)), _mm_set1_ps(rate)),
                                      _mm_set1_ps(1.3e-4f)),
                           _mm_set1_ps(0.5f)),
                follower);
            follower = select(active,
                              _mm_add_ps(follower, _mm_mul_ps(_mm_mul_ps(t, _mm_set1_ps(300.0f)),
                                                              _mm_set1_ps(inverseRate))),
                              follower);
            previousU = select(active, u, previousU);
            u = select(_mm_cmpgt_ps(follower, _mm_set1_ps(1.0f)), _mm_div_ps(u, follower), u);
            // The offset of 0.2 moves the signal off centre, so its two halves clip differently;
            // it is taken out again afterwards.
            const __m128 clipped = saturationClip(_mm_add_ps(u, _mm_set1_ps(0.2f)), active);
            saturation =
                _mm_and_ps(active, _mm_mul_ps(_mm_sub_ps(clipped, _mm_set1_ps(0.2f)), _mm_set1_ps(0.2f)));
        }
        cs = _mm_mul_ps(_mm_add_ps(_mm_add_ps(cs, b2), saturation), _mm_set1_ps(12.0f));
        cs = _mm_mul_ps(cs, _mm_load_ps(lanes.ampGain + at));

        shapeState =
            _mm_add_ps(shapeState, _mm_mul_ps(_mm_sub_ps(_mm_add_ps(cs, _mm_set1_ps(1e-8f)), shapeState),
                                              shapeCoefficient));
        const __m128 t = ampClip(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(5.0f), shapeState), _mm_set1_ps(0.1f)));
        const __m128 cubic = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(lanes.ampShapeK3 + at), t), t), t);
        // The shaper replaces the low-passed part of the signal by its curved version, in
        // proportion to ampShape. At 0 the signal passes unchanged.
        cs = _mm_add_ps(
            cs,
            _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(_mm_load_ps(lanes.ampShapeOffset + at), cubic), t),
                                  shapeState),
                       _mm_load_ps(lanes.ampShape + at)));

        // The tracked mean is subtracted before it is updated. endCall also looks at this mean to
        // decide whether the voice has died away.
        const __m128 out = _mm_sub_ps(cs, dcOut);
        dcOut = _mm_add_ps(dcOut, _mm_mul_ps(out, dcCoefficient));
        _mm_store_ps(lanes.out + at, out);
    }
    state[0] = drive;
    state[1] = st1;
    state[2] = st2;
    state[3] = st3;
    state[4] = st4;
    state[5] = bandState;
    state[6] = lowState;
    state[7] = shapeState;
    state[8] = dcOut;
    state[9] = follower;
    state[10] = previousU;
    state[11] = st0;
}
} // namespace

void AnaloguePoly::Voice::filterLanes(Voice* const* v, int32_t count, VoiceLanes& lanes, int32_t frames)
{
    // Lanes without a voice repeat the first voice's inputs, so they compute finite values that
    // nobody stores.
    spreadHeldSettings(lanes, count, frames);
    // The generators have written nothing into the spare lanes of this chunk. Repeating lane 0
    // keeps leftovers there from producing infinities or denormals that would slow down the lanes
    // in use.
    if (count < 4)
    {
        float* fields[] = {lanes.mix, lanes.c, lanes.g, lanes.ampGain, lanes.noise};
        alignas(16) int32_t keep[4];
        for (int32_t j = 0; j < 4; ++j)
            keep[j] = j < count ? -1 : 0;
        const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(keep));
        auto spread = [&](float* field)
        {
            for (int32_t i = 0; i < frames; ++i)
            {
                const __m128 x = _mm_load_ps(field + 4 * i);
                _mm_store_ps(field + 4 * i, select(mask, x, _mm_shuffle_ps(x, x, 0)));
            }
        };
        for (float* field : fields)
            spread(field);
    }
    auto get = [&](float Voice::*field)
    { return _mm_setr_ps(v[0]->*field, v[1]->*field, v[2]->*field, v[3]->*field); };
    auto getAt = [&](float(Voice::*field)[5], int32_t k)
    { return _mm_setr_ps((v[0]->*field)[k], (v[1]->*field)[k], (v[2]->*field)[k], (v[3]->*field)[k]); };
    // The order is the one filterLoop unpacks, with the input stage last; the writeback below
    // counts on the same positions.
    __m128 state[12] = {get(&Voice::driveState),
                        getAt(&Voice::stage, 1),
                        getAt(&Voice::stage, 2),
                        getAt(&Voice::stage, 3),
                        getAt(&Voice::stage, 4),
                        get(&Voice::band),
                        get(&Voice::low),
                        get(&Voice::ampShapeState),
                        get(&Voice::outputDc),
                        get(&Voice::saturationFollower),
                        get(&Voice::saturationPrevious),
                        getAt(&Voice::stage, 0)};
    ClipperLanes mixClip = ClipperLanes::load(v, &Voice::mixClipper);
    ClipperLanes saturationClip = ClipperLanes::load(v, &Voice::saturationClipper);
    ClipperLanes ampClip = ClipperLanes::load(v, &Voice::ampClipper);
    // One rate for the group, which is why voices rendered together have to share an engine.
    const float rate = v[0]->engine->sampleRate, inverseRate = v[0]->engine->inverseSampleRate;
    if (lanes.anySaturation)
        filterLoop<true>(lanes, frames, state, mixClip, saturationClip, ampClip,
                         get(&Voice::driveCoefficient), get(&Voice::ampShapeCoefficient),
                         get(&Voice::dcCoefficient), rate, inverseRate);
    else
        filterLoop<false>(lanes, frames, state, mixClip, saturationClip, ampClip,
                          get(&Voice::driveCoefficient), get(&Voice::ampShapeCoefficient),
                          get(&Voice::dcCoefficient), rate, inverseRate);

    alignas(16) float values[12][4];
    for (int32_t k = 0; k < 12; ++k)
        _mm_store_ps(values[k], state[k]);
    for (int32_t j = 0; j < count; ++j)
    {
        Voice& w = *v[j];
        w.driveState = values[0][j];
        for (int32_t k = 1; k <= 4; ++k)
            w.stage[k] = values[k][j];
        w.band = values[5][j];
        w.low = values[6][j];
        w.ampShapeState = values[7][j];
        w.outputDc = values[8][j];
        w.saturationFollower = values[9][j];
        w.saturationPrevious = values[10][j];
        w.stage[0] = values[11][j];
    }
    mixClip.store(v, count, &Voice::mixClipper);
    saturationClip.store(v, count, &Voice::saturationClipper);
    ampClip.store(v, count, &Voice::ampClipper);
}

void AnaloguePoly::Voice::emit(TarnVoice& head, const VoiceLanes& lanes, int32_t lane, int32_t from,
                               int32_t count, const Carry& carry, float* __restrict left,
                               float* __restrict right)
{
    // By now a restart in this chunk has already set the new doubling values. The restart position
    // counts from the start of the call, as do from and to, so the comparison also ignores a
    // restart from an earlier chunk.
    const DoublingRates now = {readRate, splice, jump, crossfadeIncrement};
    const int32_t to = from + count;
    if (carry.restartAt >= from)
    {
        // The samples up to the restart's own read with the settings from before it.
        const int32_t split = std::min(carry.restartAt + 1, to);
        emitRange(head, lanes, lane, from, split, carry.before, left, right);
        from = split;
    }
    if (from < to) emitRange(head, lanes, lane, from, to, now, left, right);
}

void AnaloguePoly::Voice::emitRange(TarnVoice& head, const VoiceLanes& lanes, int32_t lane, int32_t from,
                                    int32_t to, const DoublingRates& rates, float* __restrict left,
                                    float* __restrict right)
{
    // Positions in the call are turned back into positions in the chunk. Chunks begin at multiples
    // of frames, while from may lie inside one after a restart split it.
    const int32_t base = from - from % VoiceLanes::frames;
    for (int32_t i = from; i < to; ++i)
    {
        const int32_t at = 4 * (i - base) + lane;
        const float out = lanes.out[at];
        const float p = lanes.pan[at];
        float dry;
        if (!doublingOn)
            dry = (1.0f - p) * out;
        else
        {
            // Samples live in entries 1 to doublingLength, and entry 0 repeats the last one so
            // that an interpolated read across the wrap finds its neighbour. The write comes
            // before the read, so a read close behind sees the newest sample.
            delay[1 + writeIndex] = out;
            delay[0] = delay[doublingLength];
            writeIndex = writeIndex + 1 >= doublingLength ? 0 : writeIndex + 1;
            float distance = float(writeIndex) - positionA;
            if (distance < 0.0f) distance += float(doublingLength);
            auto advance = [&rates](float& position)
            {
                position += rates.readRate;
                if (position >= float(doublingLength)) position -= float(doublingLength);
            };
            // The read position moves at readRate while writing moves one sample at a time. As
            // long as the gap stays below splice a single read is enough.
            if (!crossfading && distance < rates.splice)
            {
                advance(positionA);
                dry = (1.0f - p) * doublingRead(positionA);
            }
            else
            {
                if (!crossfading)
                {
                    crossfading = true;
                    // The gap has grown to the splice length, so a second read starts half that
                    // distance ahead and is faded in, which hides the jump. Both positions keep
                    // moving during the fade.
                    positionB = std::fmod(positionA + rates.jump, float(doublingLength));
                    crossfade = 0.0f;
                }
                advance(positionA);
                advance(positionB);
                const float xf = crossfade;
                dry = (1.0f - p) * (xf * doublingRead(positionB) + (1.0f - xf) * doublingRead(positionA));
                crossfade += rates.crossfadeIncrement;
                if (crossfade >= 1.0f)
                {
                    // The second position becomes the main one, the gap is smaller by the jump,
                    // and the cycle can begin again.
                    positionA = positionB;
                    crossfading = false;
                }
            }
        }

        // Half the sum of the two signals is the middle and half their difference the side, scaled
        // by the width. At width 1 the left channel is out * p and the right the delayed signal
        // times 1 - p; at width 0 both channels are the same.
        const float kk = (dry + out * p) * 0.5f;
        const float ww = (out * p - dry) * 0.5f * lanes.width[at];
        left[i] += kk + ww;
        right[i] += kk - ww;
        // Keeps the voice's own last output in its head, apart from the buffers that the other
        // voices add to.
        head.outputLeft = kk + ww;
        head.outputRight = kk - ww;
    }
}

namespace
{
/** Four voices' doubling reads at positions p, lane j from buffer[j], the steps of doublingRead. */
inline __m128 doublingReadLanes(float* const* buffer, __m128 p, __m128 length)
{
    // A position outside the buffer reads its start, as doublingRead does.
    p = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(p, _mm_setzero_ps()), _mm_cmplt_ps(p, length)), p);
    // Truncation equals the scalar version's cast for the non-negative positions left after the
    // masking, so fraction and index agree with doublingRead.
    const __m128i i = _mm_cvttps_epi32(p);
    const __m128 f = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    const __m128 below = _mm_setr_ps(buffer[0][at[0]], buffer[1][at[1]], buffer[2][at[2]], buffer[3][at[3]]);
    const __m128 above =
        _mm_setr_ps(buffer[0][at[0] + 1], buffer[1][at[1] + 1], buffer[2][at[2] + 1], buffer[3][at[3] + 1]);
    return _mm_add_ps(_mm_mul_ps(f, above), _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), f), below));
}
} // namespace

// The four-lane counterpart of emit, for voices whose doubling is on in all four or off in all
// four. The delay buffers belong to the voices and are written and read lane by lane, while
// positions, fades and the stereo mix are computed together.
void AnaloguePoly::Voice::emitFour(TarnVoice* const* heads, Voice* const* v, const VoiceLanes& lanes,
                                   int32_t from, int32_t count, const Carry* carry, float* __restrict left,
                                   float* __restrict right)
{
    const int32_t to = from + count;
    // Stretches within which no voice's restart changes its doubling: a voice reads with the
    // settings from before its restart up to the restart's own sample.
    int32_t cuts[6] = {from};
    int32_t cutCount = 1;
    for (int32_t j = 0; j < 4; ++j)
    {
        const int32_t at = carry[j].restartAt + 1;
        // Sorts the cuts while inserting them. Restarts at samples 9 and 4 of a chunk from 0 to 64
        // give 0, 5, 10 and 64. Equal cuts leave an empty stretch that does no work. Six entries
        // hold the start, four restarts and the end.
        if (carry[j].restartAt >= from && at < to)
        {
            int32_t k = cutCount++;
            for (; k > 1 && cuts[k - 1] > at; --k)
                cuts[k] = cuts[k - 1];
            cuts[k] = at;
        }
    }
    cuts[cutCount] = to;

    const bool doubling = v[0]->doublingOn;
    const float length = float(doublingLength);
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), lengthLanes = _mm_set1_ps(length);
    auto get = [&](float Voice::*field)
    { return _mm_setr_ps(v[0]->*field, v[1]->*field, v[2]->*field, v[3]->*field); };
    __m128 positionA = get(&Voice::positionA), positionB = get(&Voice::positionB);
    __m128 crossfade = get(&Voice::crossfade);
    // write: each voice's next entry, 1 + its writeIndex.
    alignas(16) int32_t fadingMask[4], write[4];
    float* buffer[4];
    for (int32_t j = 0; j < 4; ++j)
    {
        fadingMask[j] = v[j]->crossfading ? -1 : 0;
        write[j] = v[j]->writeIndex + 1;
        buffer[j] = v[j]->delay;
    }
    __m128 fading = _mm_load_ps(reinterpret_cast<const float*>(fadingMask));
    auto advance = [&](__m128 position, __m128 rate)
    {
        position = _mm_add_ps(position, rate);
        return select(_mm_cmpge_ps(position, lengthLanes), _mm_sub_ps(position, lengthLanes), position);
    };

    // The four voices' outputs of each sample, added into left and right at the end.
    alignas(16) float outLeft[VoiceLanes::size], outRight[VoiceLanes::size];
    for (int32_t s = 0; s < cutCount; ++s)
    {
        alignas(16) float rateValue[4], spliceValue[4], jumpValue[4], incrementValue[4];
        for (int32_t j = 0; j < 4; ++j)
        {
            const Voice& w = *v[j];
            // A voice whose restart lies at or after the beginning of this stretch still reads
            // with its old values. In the example, the voice restarting at 9 uses them in the
            // stretches from 0 and from 5, and the new ones from 10.
            const DoublingRates r = carry[j].restartAt >= cuts[s]
                                        ? carry[j].before
                                        : DoublingRates{w.readRate, w.splice, w.jump, w.crossfadeIncrement};
            rateValue[j] = r.readRate;
            spliceValue[j] = r.splice;
            jumpValue[j] = r.jump;
            incrementValue[j] = r.crossfadeIncrement;
        }
        const __m128 rate = _mm_load_ps(rateValue), splice = _mm_load_ps(spliceValue);
        const __m128 increment = _mm_load_ps(incrementValue);
        for (int32_t i = cuts[s]; i < cuts[s + 1]; ++i)
        {
            const int32_t at = 4 * (i - from);
            const __m128 out = _mm_load_ps(lanes.out + at);
            const __m128 p = _mm_load_ps(lanes.pan + at);
            __m128 read;
            if (!doubling)
                read = out;
            else
            {
                // The write, lane by lane; delay[0] repeats the buffer's last sample.
                alignas(16) float values[4];
                _mm_store_ps(values, out);
                buffer[0][write[0]] = values[0];
                buffer[1][write[1]] = values[1];
                buffer[2][write[2]] = values[2];
                buffer[3][write[3]] = values[3];
                // Past the buffer's end the writes start again.
                __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(write));
                const __m128i wrapped = _mm_cmpeq_epi32(next, _mm_set1_epi32(doublingLength));
                // Entry 0 is refreshed only when the last entry has been written, the one moment
                // at which its value can change.
                if (_mm_movemask_epi8(wrapped) != 0)
                    for (int32_t j = 0; j < 4; ++j)
                        if (write[j] == doublingLength) buffer[j][0] = values[j];
                next = _mm_andnot_si128(wrapped, next);
                _mm_store_si128(reinterpret_cast<__m128i*>(write), _mm_add_epi32(next, _mm_set1_epi32(1)));
                // The distance uses the write index after its advance, as in emitRange; taking the
                // older index would start the crossfades one sample late.
                __m128 distance = _mm_sub_ps(_mm_cvtepi32_ps(next), positionA);
                distance = select(_mm_cmplt_ps(distance, _mm_setzero_ps()), _mm_add_ps(distance, lengthLanes),
                                  distance);
                // Not less than, instead of greater or equal, mirrors the scalar test: a distance
                // that is not a number starts a crossfade in both.
                const __m128 starting = _mm_andnot_ps(fading, _mm_cmpnlt_ps(distance, splice));
                if (const int32_t bits = _mm_movemask_ps(starting); bits != 0)
                {
                    // Crossfades begin rarely, so the remainder is taken in scalar code for the
                    // lanes concerned, and the vectors are reloaded afterwards.
                    alignas(16) float a[4], b[4], x[4];
                    _mm_store_ps(a, positionA);
                    _mm_store_ps(b, positionB);
                    _mm_store_ps(x, crossfade);
                    for (int32_t j = 0; j < 4; ++j)
                        if ((bits >> j) & 1)
                        {
                            b[j] = std::fmod(a[j] + jumpValue[j], length);
                            x[j] = 0.0f;
                        }
                    positionB = _mm_load_ps(b);
                    crossfade = _mm_load_ps(x);
                    fading = _mm_or_ps(fading, starting);
                }
                positionA = advance(positionA, rate);
                read = doublingReadLanes(buffer, positionA, lengthLanes);
                if (_mm_movemask_ps(fading) != 0)
                {
                    // Lanes that are not fading keep their second position, fade and read as they
                    // are, which is what the scalar branch does by not touching them.
                    positionB = select(fading, advance(positionB, rate), positionB);
                    const __m128 mixed =
                        _mm_add_ps(_mm_mul_ps(crossfade, doublingReadLanes(buffer, positionB, lengthLanes)),
                                   _mm_mul_ps(_mm_sub_ps(one, crossfade), read));
                    read = select(fading, mixed, read);
                    crossfade = select(fading, _mm_add_ps(crossfade, increment), crossfade);
                    const __m128 done = _mm_and_ps(fading, _mm_cmpge_ps(crossfade, one));
                    // The main position takes over after this sample has been mixed, so the last
                    // faded sample still uses both reads.
                    positionA = select(done, positionB, positionA);
                    fading = _mm_andnot_ps(done, fading);
                }
            }
            const __m128 dry = _mm_mul_ps(_mm_sub_ps(one, p), read);
            const __m128 wet = _mm_mul_ps(out, p);
            const __m128 kk = _mm_mul_ps(_mm_add_ps(dry, wet), half);
            const __m128 ww =
                _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(wet, dry), half), _mm_load_ps(lanes.width + at));
            _mm_store_ps(outLeft + at, _mm_add_ps(kk, ww));
            _mm_store_ps(outRight + at, _mm_sub_ps(kk, ww));
        }
    }

    // Each sample adds voice 0, 1, 2 and 3 in turn: four samples at once, turned so that each
    // vector holds one voice's four samples.
    auto addVoices = [count, from](const float* lanesOut, float* __restrict out)
    {
        // Voices are added one after the other onto what the buffer already holds, in the same
        // order as four separate emit calls would use, so the rounding is the same. The transpose
        // turns four samples of four lanes into one vector per voice.
        int32_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            __m128 v0 = _mm_load_ps(lanesOut + 4 * i), v1 = _mm_load_ps(lanesOut + 4 * i + 4),
                   v2 = _mm_load_ps(lanesOut + 4 * i + 8), v3 = _mm_load_ps(lanesOut + 4 * i + 12);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            float* o = out + from + i;
            _mm_storeu_ps(o, _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(o), v0), v1), v2), v3));
        }
        for (; i < count; ++i)
        {
            float x = out[from + i];
            for (int32_t j = 0; j < 4; ++j)
                x += lanesOut[4 * i + j];
            out[from + i] = x;
        }
    };
    addVoices(outLeft, left);
    addVoices(outRight, right);
    // Refers to the chunk's final sample, so count has to be at least 1; renderLanes calls this
    // with chunks that are not empty.
    const int32_t last = 4 * (count - 1);

    alignas(16) float a[4], b[4], x[4];
    _mm_store_ps(a, positionA);
    _mm_store_ps(b, positionB);
    _mm_store_ps(x, crossfade);
    _mm_store_ps(reinterpret_cast<float*>(fadingMask), fading);
    for (int32_t j = 0; j < 4; ++j)
    {
        Voice& w = *v[j];
        heads[j]->outputLeft = outLeft[last + j];
        heads[j]->outputRight = outRight[last + j];
        // With doubling off the lanes hold untouched copies, and there is nothing to give back.
        if (!doubling) continue;
        w.positionA = a[j];
        w.positionB = b[j];
        w.crossfade = x[j];
        w.crossfading = fadingMask[j] != 0;
        w.writeIndex = write[j] - 1;
    }
}

// Closes a render call: reports the voice's level and steal priority to the manager's head and
// tells whether the voice still sounds.
bool AnaloguePoly::Voice::endCall(TarnVoice& head, const Carry& carry)
{
    AnaloguePoly& e = *engine;
    if (std::fabs(outputDc) < 1e-8f) outputDc = 0.0f;
    // During the attack the gain is reported as 1, so a voice that has barely begun does not look
    // quiet. The attack is recognised by the rate pointer, not by the level.
    head.gain = envRate[1] == &e.envAttackRate[1] ? 1.0f : envValue[1];
    head.stealPriority = envValue[1] + float(head.state) + head.priority;
    // Two increments that add up to almost nothing mean that neither oscillator moves. The voice
    // then reports a gain of 0 and leaves its envelope out of the priority.
    if (carry.o1Increment + osc2Increment < 1e-6f)
    {
        envRate[1] = &silentOscillatorRateValue;
        head.gain = 0.0f;
        head.stealPriority = float(head.state) + head.priority;
    }
    // The voice ends only when the envelope and the tracked mean have both died away, since
    // cutting a remaining offset would click. Its pitch is stored in the engine as lastGlidePitch.
    if (envValue[1] + std::fabs(outputDc) < 1e-6f)
    {
        e.lastGlidePitch = currentPitch;
        return false;
    }
    return true;
}

// envRate holds an address, so this rate needs storage that lasts as long as the voices that may
// point to it.
const float AnaloguePoly::Voice::silentOscillatorRateValue = silentOscillatorRate;
} // namespace Duzar::Ruzave
