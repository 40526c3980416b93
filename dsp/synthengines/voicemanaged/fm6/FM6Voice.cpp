/*
 * Runs one voice of the four-operator FM engine, from the start of a note to the point where its
 * level has died away. noteOn prepares the modulation sources, targets, envelopes and glide;
 * render then cuts each block at the control ticks, and controlTick turns parameters and
 * modulation into targets which the sample loops approach smoothly. renderSpan passes each piece
 * through the attack sample, the operators with their filter, and the mix into the engine's buses.
 * The voice reads the engine's values and uses its scratch buffers, so the engine pointer must be
 * set before anything but setUp and the guarded entry points runs. Row values are normalised to 0
 * … 1 and get their real range where they are used.
 */
#include "dsp/synthengines/voicemanaged/fm6/FM6Voice.h"

#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace Duzar::Ruzave::FM6
{
namespace
{
using Vuvazi::Dsp::FourLanes;

constexpr int32_t rowTranspose = 1;
constexpr int32_t rowTune = 2;
constexpr int32_t rowGlobalPan = 3;
constexpr int32_t rowFirstBusPan = 4;
constexpr int32_t rowFirstFilter = 16; ///< Cutoff, Res, Drive; stride 3
// Seven rows, 92 to 98: scale j multiplies value j of all six envelopes in updateEnvelopes.
constexpr int32_t rowFirstEnvelopeScale = 92;
constexpr int32_t rowGlideLegato = 215;
constexpr int32_t rowGlideEnable = 216;
constexpr int32_t rowVelocityCurve2 = 435;
// Rows 430 and 433, the third setting of each LFO; at 0.5 or more the voice takes the engine's LFO
// instead of its own.
constexpr int32_t rowLfoGlobal[2] = {Row::firstLfoSettings + 2,
                                     Row::firstLfoSettings + Row::lfoSettingsStride + 2};
constexpr int32_t rowRampGlobal[2] = {Row::firstRamp + 2, Row::firstRamp + Row::rampStride + 2};
constexpr int32_t rowRampCurve[2] = {Row::firstRamp + 1, Row::firstRamp + Row::rampStride + 1};

// The operator bank's items.
constexpr int itemPulseWidth = 0;
constexpr int itemFormant = 1;
constexpr int itemLevel = 3;
// Three items in a row, one send level per bus.
constexpr int itemFirstMix = 4;

/** The peak of t(1 − t²) is 2/(3√3): this level brings it to 1. */
constexpr float operatorLevelScale = 2.598076f;

float noteFrequency(int32_t key)
{
    // Equal temperament around key 69: 69 gives 440 Hz, 57 gives 220 Hz and 81 gives 880 Hz.
    return 440.0f * std::exp2(float(key - 69) / 12.0f);
}

/** Whole samples in a time; 0 for a time that is not positive or not finite. */
int64_t samplesIn(double samples)
{
    // Written as a negated comparison so that NaN also ends here. Large values, infinity among
    // them, stop at 1e15, because casting a double beyond the range of int64_t is undefined.
    if (!(samples >= 1.0)) return 0;
    return samples < 1e15 ? int64_t(samples) : int64_t(1e15);
}

inline FourLanes load(const Lanes& l)
{
    return FourLanes::load(l.v);
}

/** x − floor(x) per lane, in [0, 1). */
inline FourLanes fraction(FourLanes x)
{
    // The conversion cuts towards zero, which for a negative x lies above it, and the mask then
    // takes one more off: −0.25 is cut to 0, its floor becomes −1 and the result is 0.75.
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x.v));
    const __m128 floor = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x.v), _mm_set1_ps(1.0f)));
    return _mm_sub_ps(x.v, floor);
}

/** The squared law of a type, min + (max − min) · x², as the type computes it, inline. */
inline float squared(const vqParameterTypeSquared& type, float x)
{
    // With limits 0 and 15000 an x of 0.5 gives 3750. The x is not clamped here.
    const float low = type.getMin(), high = type.getMax();
    return low + (high - low) * x * x;
}

/** x minus its whole part, for lanes known to be at least 0. */
inline FourLanes positiveFraction(FourLanes x)
{
    return _mm_sub_ps(x.v, _mm_cvtepi32_ps(_mm_cvttps_epi32(x.v)));
}

/** Lanes a little from their target land on it; false once every lane has. */
bool settleLanes(SmoothedGains& g)
{
    bool moving = false;
    for (int k = 0; k < 4; ++k)
    {
        float& c = g.current.v[k];
        // The sample loops cover a fixed share of the remaining distance per sample and so only
        // creep towards the target. Landing on it here lets the moving flag drop, and with it the
        // per-sample smoothing.
        if (std::fabs(c - g.target.v[k]) < LaneRampSet::settleDistance) c = g.target.v[k];
        moving = moving || c != g.target.v[k];
    }
    return moving;
}

void setItemTarget(SmoothedLanes& item, const Lanes& target)
{
    // The flag comes from the current values, not from the old target, so a target that returns to
    // where the item already stands stops the smoothing.
    bool differs = false;
    for (int k = 0; k < 4; ++k)
    {
        item.target.v[k] = target.v[k];
        differs = differs || item.current.v[k] != target.v[k];
    }
    item.moving = differs ? 1 : 0;
}
} // namespace

FM6Voice& FM6Voice::of(TarnVoice* voice)
{
    return *voice->engineState<FM6Voice>();
}

void FM6Voice::setUp(TarnVoice* voice, FM6* owner)
{
    FM6Voice& v = of(voice);
    v = FM6Voice{};
    v.engine = owner;
    v.modulation.clear();
    v.glideFactor = v.glideTarget = 1.0f;
    // A negative countdown means no glide is running: controlTick recomputes the factor only while
    // it is 0 or more.
    v.glideCountdown = -1;
    v.controlCountdown = controlTickFrames;
    for (Lfo& lfo : v.lfos)
        lfo = Lfo{};
    for (Ramp& ramp : v.ramps)
        ramp = Ramp{};
    const float rate = owner != nullptr ? owner->sampleRate() : 44100.0f;
    v.filter.reset(rate);
}

// Needs the engine pointer. Each of the two curves bends the same velocity into its own source,
// leaving 0 and 127 at 0 and 1.
void FM6Voice::setVelocitySources(int32_t velocity)
{
    const float x = float(velocity) / 127.0f;
    const float* values = engine->values.get();
    const float curves[2] = {values[Row::velocityCurve1], values[rowVelocityCurve2]};
    for (int j = 0; j < 2; ++j)
    {
        // The curve row spans −20 … 20, with 0.5 as the straight line. The formula would divide 0
        // by 0 there, hence the linear branch near zero. A row at 0.55 gives c = 2, so velocity 64
        // (x ≈ 0.504) becomes (2^1.008 − 1) / 3 ≈ 0.337.
        const float c = (curves[j] * 2.0f - 1.0f) * 20.0f;
        modulation.sources[Source::firstVelocity + j] =
            std::fabs(c) < 0.01f ? x : (std::exp2(x * c) - 1.0f) / (std::exp2(c) - 1.0f);
    }
}

// The order matters: sources first, then the modulation they cause, then a control tick that
// computes all targets, then the jump onto those targets, and last the envelopes, ramps, glide and
// attack sample, which read the modulated values.
void FM6Voice::noteOn(TarnVoice* voice, const TarnMidiEvent& message, FM6* owner, int32_t delay)
{
    FM6Voice& v = of(voice);
    v.legatoPending = false;
    voice->eventQueued = false;
    v.engine = owner;
    FM6& e = *owner;
    const float sr = e.sampleRate();
    v.filter.reset(sr);

    v.startDelay = std::max(delay, 0);
    v.legatoCountdown = 0;
    voice->key = message.key;
    const float f = noteFrequency(message.key);
    // The outputs feed the FM matrix one sample later, so clearing them along with the phases
    // keeps the previous note from leaking into the new one.
    for (int k = 0; k < 4; ++k)
    {
        v.operators.base.v[k] = f;
        v.operators.phase.v[k] = 0.0f;
        v.operatorOutputs.v[k] = 0.0f;
        v.modulationInputs.v[k] = 0.0f;
    }
    const float* values = e.values.get();
    // The switches are copied at the start of the note, and controlTick multiplies the operator
    // levels by this copy rather than by the row.
    for (int k = 0; k < 4; ++k)
        v.operatorEnable.v[k] = values[Row::firstOperatorEnabled + k] < 0.5f ? 0.0f : 1.0f;

    // The control tick below copies these levels into the modulation sources before the envelopes
    // are triggered, so levels left from the last note have to be gone by then.
    for (StageEnvelope& env : v.envelopes)
    {
        env.level = 0.0f;
        env.step = 0.0f;
        env.remaining = 0;
    }
    for (Ramp& ramp : v.ramps)
    {
        ramp.value = 0.0f;
        ramp.countdown = 0;
        ramp.output = 0.0f;
    }

    v.filter1On = e.filter1Type != 0;
    v.filter2On = e.filter2Type != 0;
    // Type 0 means the filter is off, so the filter's own modes count from type 1: type 1 selects
    // mode 0.
    if (v.filter1On) v.filter.setMode(0, e.filter1Type - 1);
    if (v.filter2On) v.filter.setMode(1, e.filter2Type - 1);

    float* sources = v.modulation.sources;
    // Source 9 is pressure belonging to this voice and starts at 0, which is why the controller
    // loop further down leaves it out.
    sources[9] = 0.0f;
    v.polyPressure = 0.0f;
    sources[8] = e.controllers[8];
    sources[Source::note] = float(message.key) / 127.0f;
    v.setVelocitySources(message.value);
    sources[Source::firstRandom] = randomUnipolar();
    sources[Source::firstRandom + 1] = randomUnipolar();
    // The counters belong to the engine, so each voice start moves them on, a deferred retrigger
    // included, since it also comes through here.
    sources[Source::firstNoteCount] = e.noteCounters[0].advance();
    sources[Source::firstNoteCount + 1] = e.noteCounters[1].advance();
    for (int j = 1; j <= 10; ++j)
        if (j != 9) sources[j] = e.controllers[j];

    // The first evaluation knows only what the note and the controllers say; the amounts are the
    // rows' own until the first control tick modulates them.
    std::fill(std::begin(v.modulation.offsets), std::end(v.modulation.offsets), 0.0f);
    // Offset 0 and scale 1 are the neutral pair: values[row] * scale + offset is then the row
    // itself.
    std::fill(std::begin(v.modulation.scales), std::end(v.modulation.scales), 1.0f);
    for (int32_t i = 0; i < slotCount; ++i)
        v.modulation.amounts[i] = effectiveValue(values, v.modulation, Row::firstModulationAmount + i);
    evaluateModulation(v.modulation, e.modulation.slots, true, true, nullptr);

    const vqStreamInfo& info = *e.streamInfo;
    for (int32_t m = 0; m < 2; ++m)
    {
        Lfo& lfo = v.lfos[m];
        lfo.phase = 0.0f;
        lfo.phaseOffset = 0.0f;
        lfo.pendingPhaseStep = 0.0f;
        lfo.fade = 0.0f;
        lfo.updateParameters(values, v.modulation, m, info, e.types);
        lfo.setUpDelayFromRows(values, v.modulation, m, sr, e.types);
        // A global LFO or ramp is shared by the voices and read from the engine. The voice's own
        // LFO takes its first step here, while its own ramp starts at 0.
        sources[Source::firstLfo + m] =
            values[rowLfoGlobal[m]] >= 0.5f ? e.modulation.lfos[m].output : lfo.step();
        sources[Source::firstRamp + m] =
            values[rowRampGlobal[m]] >= 0.5f ? e.modulation.ramps[m].output : 0.0f;
    }
    // Evaluated again now that the LFO and ramp sources hold this note's values.
    evaluateModulation(v.modulation, e.modulation.slots, true, false, nullptr);

    // One tick runs at once so that the targets below exist, and the next follows after a full
    // interval.
    v.controlCountdown = controlTickFrames;
    v.controlTick(voice);

    // Current values jump to the targets; without this the note would slide from the levels, gains
    // and pitch the voice last had.
    v.fmScaling = v.fmScalingTarget;
    v.fmScalingMoving = false;
    v.operators.snapToTargets();
    v.leftGains.current = v.leftGains.target;
    v.rightGains.current = v.rightGains.target;
    v.leftGains.moving = v.rightGains.moving = false;

    // The tick above already computed the lengths without triggering; this call computes them
    // again and starts the stages.
    v.updateEnvelopes(true);
    Ramp::triggerFromRows(v.ramps, values, v.modulation, sr, e.types);
    // The shared ramps restart when exactly one note is held. More held notes count as legato for
    // the glide below and leave the ramps running.
    if (e.heldNotes.size() == 1)
        Ramp::triggerFromRows(e.modulation.ramps, values, e.modulation.buffers, sr, e.types);
    v.setUpGlide(e.heldNotes.size() > 1, false, f, 1.0f);
    v.attack.start(e, v.modulation, message.key, message.value, v.glideFactor);
}

// Changes key and velocity of a sounding voice without touching its phases, envelopes or attack
// start, which is what makes the change legato. Does nothing before an engine is set.
void FM6Voice::retarget(TarnVoice* voice, int32_t key, int32_t velocity)
{
    FM6Voice& v = of(voice);
    if (v.engine == nullptr) return;
    voice->key = key;
    v.modulation.sources[Source::note] = float(key) / 127.0f;
    v.setVelocitySources(velocity);
    evaluateModulation(v.modulation, v.engine->modulation.slots, true, false, nullptr);
    const float f = noteFrequency(key);
    v.setUpGlide(true, true, f, v.glideFactor);
    for (float& b : v.operators.base.v)
        b = f;
    v.updatePitch();
    SmoothedLanes& increments = v.operators.increments();
    // The increments jump to the new pitch while glideFactor starts at the ratio of old to new, so
    // the product of the two has no step beyond what the glide asks for. Smoothing them as well
    // would bend the pitch twice.
    increments.current = increments.target;
    increments.moving = 0;
}

// Sets the factor that multiplies the operators' pitch and runs to 1. With forced set but glide
// switched off the time is 0 ms, so the factor ends at 1 straight away.
void FM6Voice::setUpGlide(bool legato, bool forced, float frequency, float start)
{
    FM6& e = *engine;
    const float* values = e.values.get();
    const bool on = effectiveValue(values, modulation, rowGlideEnable) >= 0.5f &&
                    (effectiveValue(values, modulation, rowGlideLegato) < 0.5f || legato);
    if (on || forced)
    {
        // Starts at the pitch now heard, even inside an unfinished glide: last note 440 Hz at
        // factor 0.75 sounds at 330 Hz, and a new note of 220 Hz therefore starts at 440 · 0.75 /
        // 220 = 1.5. A stored frequency of 0 means there is no earlier note to start from.
        const float from = e.lastNoteFrequency != 0.0f ? e.lastNoteFrequency * start / frequency : start;
        glideFactor = from;
        glideTarget = 1.0f;
        glideCountdown = 0;
        glideStep = 0.0f;
        const float ms =
            on ? e.types.ms0To2000Type.normalisedToValue(effectiveValue(values, modulation, Row::glideTime))
               : 0.0f;
        // The glide is counted in control ticks, since controlTick moves the factor once per tick.
        const int64_t ticks =
            samplesIn(double(e.sampleRate()) * 0.001 / double(controlTickFrames) * double(ms));
        // From 1.5 over 100 ticks the step is −0.005. controlTick computes 1 − countdown · step,
        // which is 1.5 at countdown 100 and exactly 1 at 0, with no rounding error building up.
        if (ticks > 0)
            glideStep = (1.0f - from) / float(ticks);
        else
        {
            glideFactor = 1.0f;
            glideStep = 0.0f;
        }
        glideCountdown = ticks;
    }
    else
    {
        glideFactor = glideTarget = 1.0f;
        glideStep = 0.0f;
        glideCountdown = 0;
    }
    // Remembered whether or not this note glides, because the next one may.
    e.lastNoteFrequency = frequency;
}

void FM6Voice::release(TarnVoice* voice)
{
    // The states are ordered, and those below released, fading among them, must not be lifted back
    // to released. A second release drops the event id but does not restart the envelopes.
    if (voice->state < stateReleased) return;
    voice->eventId = -1;
    if (voice->state == stateReleased) return;
    voice->state = stateReleased;
    FM6Voice& v = of(voice);
    for (StageEnvelope& env : v.envelopes)
        env.release();
    if (v.engine != nullptr) v.attack.release(*v.engine, v.modulation);
}

void FM6Voice::fadeOut(TarnVoice* voice)
{
    voice->eventId = -1;
    voice->state = stateFading;
    FM6Voice& v = of(voice);
    const float sr = v.engine != nullptr ? v.engine->sampleRate() : 44100.0f;
    // Ten milliseconds, 480 samples at 48 kHz. The four envelopes that scale the operators get the
    // short release; the other two act only as modulation sources.
    const int64_t length = samplesIn(double(sr) * 0.001 * 10.0);
    for (int n = 0; n < 4; ++n)
        v.envelopes[n].releaseOver(int32_t(length));
    v.attack.fadeOut(length);
}

void FM6Voice::updatePitch()
{
    FM6& e = *engine;
    const float* values = e.values.get();
    // In octaves: tune spans ±1/24, which is ±50 cents, and transpose ±4. A transpose row of 0.625
    // gives 0.25 · 4 = 1 octave up. The engine's pitch bend factor goes on top.
    const float c = std::exp2((effectiveValue(values, modulation, rowTune) * 2.0f - 1.0f) / 24.0f +
                              (effectiveValue(values, modulation, rowTranspose) * 2.0f - 1.0f) * 4.0f) *
                    e.pitchBendFactor;
    Lanes ratio, offset;
    for (int n = 0; n < 4; ++n)
    {
        const int32_t rows = Row::firstOperator + Row::operatorStride * n;
        // A row of 1/64 is a ratio of 1, and an offset row of 0.5 adds nothing. The common factor
        // multiplies the ratio but not the offset.
        ratio.v[n] = c * effectiveValue(values, modulation, rows) * 64.0f;
        offset.v[n] = (effectiveValue(values, modulation, rows + 1) * 2.0f - 1.0f) * 9999.0f;
    }
    const float period = e.sampleRate() > 0.0f ? 1.0f / e.sampleRate() : 0.0f;
    operators.setFrequencyTargets(period, ratio, offset);
    attack.update(e, modulation, c, glideFactor);
}

// Turns the rows into stage lengths in samples. controlTick calls this again on each tick, so
// modulated times take effect while a note sounds.
void FM6Voice::updateEnvelopes(bool trigger)
{
    FM6& e = *engine;
    const float* values = e.values.get();
    const ParameterTypes& t = e.types;
    const float sr = e.sampleRate();
    float scale[7];
    for (int j = 0; j < 7; ++j)
        scale[j] = effectiveValue(values, modulation, rowFirstEnvelopeScale + j);
    const float stretch = e.envelopeTimeStretch;
    for (int32_t n = 0; n < 6; ++n)
    {
        const int32_t rows = Row::firstEnvelope + Row::envelopeStride * n;
        auto eff = [&](int32_t j) { return effectiveValue(values, modulation, rows + j); };
        // The scale multiplies the normalised value before the squared law, so a scale of 0.5 on a
        // full delay gives a quarter of the time, 3750 of 15000 ms.
        const double delay = double(squared(t.ms0To15000Type, eff(0) * scale[0])) * stretch;
        const double attack = double(squared(t.ms0_5To10000Type, eff(1) * scale[1])) * stretch;
        const double decay1 = double(squared(t.ms1To10000Type, eff(2) * scale[2])) * stretch;
        const double decay2 = double(squared(t.ms1To10000Type, eff(4) * scale[4])) * stretch;
        const double release = double(squared(t.releaseType, eff(6) * scale[6])) * stretch;
        // Time scale of the whole envelope, from a tenth at 0 to the full length at 1.
        double a = double(eff(11)) * 0.9 + 0.1;
        StageEnvelope& env = envelopes[n];
        env.decay1Level = eff(3) * scale[3];
        env.sustainLevel = eff(5) * scale[5];
        env.mode = optionIndex(values[Row::firstEnvelopeMode + 2 * n], 2);
        const int32_t sync = optionIndex(values[Row::firstEnvelopeMode + 2 * n + 1], 17);
        if (env.mode == StageEnvelope::loopMode && sync != 0)
        {
            // One loop lasts the chosen note value.
            const double total = delay + attack + decay1 + decay2 + release;
            // Beat length in milliseconds: 24000 samples per beat at 48 kHz are 500 ms. With a
            // factor of 2 and stages adding up to 1000 ms, a becomes 500 / 2 / 1000 = 0.25. It
            // replaces the time scale, and a total of 0 gives lengths of 0.
            const double beat = double(e.streamInfo->samplesPerBeat) * 1000.0 / double(sr);
            a = total > 0.0 && std::isfinite(beat) ? beat / double(beatsFactors[sync]) / total : 0.0;
        }
        const double perMs = double(sr) * 0.001 * a;
        env.delayLength = samplesIn(delay * perMs);
        env.attackLength = samplesIn(attack * perMs);
        env.decay1Length = samplesIn(decay1 * perMs);
        env.decay2Length = samplesIn(decay2 * perMs);
        env.releaseLength = samplesIn(release * perMs);
        auto curve = [&](int32_t j, int64_t length)
        {
            // The curve multiplies the step once per sample, so the same factor would bend a long
            // segment far more sharply than a short one. Beyond 100 samples its distance from 1
            // shrinks with the length: 0.75 becomes 0.975 at 1000 samples.
            float c = 1.0f - 0.25f * eff(j);
            // A straight segment stays straight whatever its length.
            if (length > 100 && c != 1.0f) c = 1.0f - (100.0f / float(length)) * (1.0f - c);
            return c;
        };
        env.attackCurve = curve(7, env.attackLength);
        env.decay1Curve = curve(8, env.decay1Length);
        env.decay2Curve = curve(9, env.decay2Length);
        env.releaseCurve = curve(10, env.releaseLength);
        if (trigger) env.trigger();
    }
}

// Gathers the sources, evaluates the slots once and then derives all targets from the result.
// Whatever is read before evaluateModulation (LFO settings, ramp shapes, macros, slot amounts)
// still sees the modulation of the tick before, which is also what lets these rows be targets
// themselves without a circular dependency.
void FM6Voice::controlTick(TarnVoice* voice)
{
    FM6& e = *engine;
    const float* values = e.values.get();
    const vqStreamInfo& info = *e.streamInfo;
    const float sr = e.sampleRate();
    float* sources = modulation.sources;
    for (int n = 0; n < 6; ++n)
        sources[Source::firstEnvelope + n] = envelopes[n].level;
    for (int r = 0; r < 2; ++r)
        sources[Source::firstRamp + r] =
            values[rowRampGlobal[r]] >= 0.5f ? e.modulation.ramps[r].output : ramps[r].advance();
    for (int j = 1; j <= 10; ++j)
        sources[j] = j == 9 ? polyPressure : e.controllers[j];
    for (int m = 0; m < 2; ++m)
        lfos[m].updateParameters(values, modulation, m, info, e.types);
    for (int r = 0; r < 2; ++r)
        ramps[r].shape = effectiveValue(values, modulation, rowRampCurve[r]) * 2.0f - 1.0f;
    for (int m = 0; m < 2; ++m)
        sources[Source::firstLfo + m] =
            values[rowLfoGlobal[m]] >= 0.5f ? e.modulation.lfos[m].output : lfos[m].step();
    for (int j = 0; j < 8; ++j)
        sources[Source::firstMacro + j] = effectiveValue(values, modulation, Row::firstMacro + j);
    // The amounts' rows are all modulation targets: one clamped multiply-add each, a vector at
    // a time.
    {
        const int32_t first = Row::firstModulationAmount;
        for (int32_t i = 0; i < slotCount; ++i)
        {
            // The comparisons are ordered so that NaN becomes 0.
            const float v = values[first + i] * modulation.scales[first + i] + modulation.offsets[first + i];
            modulation.amounts[i] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        }
    }
    evaluateModulation(modulation, e.modulation.slots, false, false, nullptr);

    const float level = effectiveValue(values, modulation, Row::globalLevel);
    // The level is squared, so half the range gives a quarter of the gain.
    const float t = level * level * e.volume;
    if (glideCountdown >= 0)
    {
        // The countdown goes from 0 to −1 after the last tick of a glide, and from then on the
        // factor stays put.
        glideFactor = glideTarget - float(glideCountdown) * glideStep;
        --glideCountdown;
    }

    const float w = effectiveValue(values, modulation, rowGlobalPan);
    // Pan law: left 1 − w² and right 1 − (1 − w)², so the centre gives 0.75 on both sides and the
    // ends give 1 and 0. The bus pans apply the same law once more on top.
    const float leftGlobal = (1.0f - w * w) * t, rightGlobal = (2.0f * w - w * w) * t;
    for (int b = 0; b < 4; ++b)
    {
        const float p = b < 3 ? effectiveValue(values, modulation, rowFirstBusPan + b) : w;
        leftGains.target.v[b] = (1.0f - p * p) * leftGlobal;
        rightGains.target.v[b] = (2.0f * p - p * p) * rightGlobal;
    }
    leftGains.moving = rightGains.moving = false;
    for (int b = 0; b < 4; ++b)
    {
        leftGains.moving = leftGains.moving || leftGains.current.v[b] != leftGains.target.v[b];
        rightGains.moving = rightGains.moving || rightGains.current.v[b] != rightGains.target.v[b];
    }

    updatePitch();

    Lanes pulseWidth, formant, levels, mixes[3];
    const float c1 = e.fmFilterK1, c2 = e.fmFilterK2;
    for (int n = 0; n < 4; ++n)
    {
        const int32_t rows = Row::firstOperator + Row::operatorStride * n;
        auto eff = [&](int32_t j) { return effectiveValue(values, modulation, rows + j); };
        const float pw = eff(2);
        const float pw2 = pw * pw;
        // Runs from 1 to 16 with most of the travel near the bottom: 0.5 gives 1.9375. The wave
        // fills 1/w of the cycle and is silent for the rest.
        pulseWidth.v[n] = 15.0f * pw2 * pw2 + 1.0f;
        formant.v[n] = 10.0f * eff(3);
        levels.v[n] = eff(4) * operatorEnable.v[n] * operatorLevelScale;
        for (int b = 0; b < 3; ++b)
            mixes[b].v[n] = eff(5 + b);
        // Column k holds how strongly operator k drives each of the four operators, from −1 to 1,
        // with a row of 0.5 meaning no connection.
        for (int k = 0; k < 4; ++k)
            fmColumns[k].v[n] = 2.0f * eff(8 + k) - 1.0f;
        fmShaping.v[n] = eff(12);
        const float c = 1.0f - 0.75f * eff(13);
        fmFilter.v[n] = 1.0f - (c1 + c2 * c) * c;
    }
    setItemTarget(operators.items[itemPulseWidth], pulseWidth);
    setItemTarget(operators.items[itemFormant], formant);
    setItemTarget(operators.items[itemLevel], levels);
    for (int b = 0; b < 3; ++b)
        setItemTarget(operators.items[itemFirstMix + b], mixes[b]);

    // A fading voice keeps the short release that fadeOut gave it; fresh lengths and curves would
    // work against it.
    if (voice->state != stateFading) updateEnvelopes(false);

    fmScalingTarget = effectiveValue(values, modulation, Row::fmScaling);
    // Same landing as for the lanes: once close enough, the value is set to the target, and
    // renderOperators can use its faster steady path.
    if (std::fabs(fmScaling - fmScalingTarget) < LaneRampSet::settleDistance)
    {
        fmScaling = fmScalingTarget;
        fmScalingMoving = false;
    }
    operators.settle();
    leftGains.moving = settleLanes(leftGains);
    rightGains.moving = settleLanes(rightGains);

    if (filter1On || filter2On)
    {
        float raw[2] = {}, resonance[2] = {}, drive[2] = {};
        const bool on[2] = {filter1On, filter2On};
        for (int f = 0; f < 2; ++f)
        {
            if (!on[f]) continue;
            const int32_t rows = rowFirstFilter + 3 * f;
            const float hz =
                e.types.cutoffType.vqParameterInterpolated<vqParameterTypeExp>::normalisedToValue(
                    effectiveValue(values, modulation, rows));
            // The cutoff goes to the filter as a share of the sample rate: 12000 Hz at 48 kHz is
            // 0.25. A filter that is off keeps zeros.
            raw[f] = sr > 0.0f ? hz / sr : 0.0f;
            resonance[f] = effectiveValue(values, modulation, rows + 1);
            drive[f] = effectiveValue(values, modulation, rows + 2);
        }
        filter.update(raw, resonance, drive, filter1On, filter2On);
    }
}

// Returns false once the voice is over. Pieces end where a control tick is due, so ticks keep
// their spacing whatever the block sizes are.
bool FM6Voice::render(TarnVoice* voice, int64_t frames)
{
    FM6Voice& v = of(voice);
    if (v.engine == nullptr) return false;
    int64_t position = 0;
    // A start delay of 100 with blocks of 64 uses up one whole block, and the note then begins at
    // position 36 of the second.
    if (frames < v.startDelay)
    {
        v.startDelay -= int32_t(frames);
        return true;
    }
    if (v.startDelay > 0)
    {
        voice->outputLeft = voice->outputRight = 0.0f;
        position = v.startDelay;
        frames -= v.startDelay;
        v.startDelay = 0;
    }
    while (frames > 0)
    {
        // The lower bound of 1 keeps the loop moving even if the countdown were already used up.
        const int64_t piece = std::min<int64_t>(std::max<int64_t>(v.controlCountdown, 1), frames);
        if (!v.renderSpan(voice, position, piece))
        {
            v.attack.stop();
            return false;
        }
        position += piece;
        frames -= piece;
        v.controlCountdown -= piece;
        if (v.controlCountdown <= 0)
        {
            v.controlCountdown = controlTickFrames;
            v.controlTick(voice);
        }
    }
    return true;
}

// Renders up to the next control tick, split once more where a pending legato change falls, so
// that the change lands on its exact sample.
bool FM6Voice::renderSpan(TarnVoice* voice, int64_t position, int64_t frames)
{
    fmScalingTarget = effectiveValue(engine->values.get(), modulation, Row::fmScaling);
    fmScalingMoving = fmScaling != fmScalingTarget;
    while (frames > 0)
    {
        const int64_t part = legatoCountdown > 0 ? std::min<int64_t>(legatoCountdown, frames) : frames;
        // The attack sample comes first because the operator loop adds its sends to each frame,
        // ahead of the filter.
        const bool sampled = attack.render(engine->attack.scratch, part);
        renderOperators(part, sampled ? engine->attack.scratch : nullptr);
        mixIntoBuses(voice, position, part);
        position += part;
        frames -= part;
        if (legatoCountdown > 0)
        {
            legatoCountdown -= int32_t(part);
            if (legatoCountdown == 0)
            {
                legatoPending = false;
                voice->state = stateHeld;
                // A retrigger starts the note anew, with no further delay since this sample is the
                // moment itself; otherwise the sounding note only moves to the new key.
                if (deferredRetrigger)
                    noteOn(voice, deferredMessage, engine, 0);
                else
                    retarget(voice, deferredMessage.key, deferredMessage.value);
                if (deferredKeyUp)
                {
                    // Its key went up at the change's own offset: held by the pedal, or over.
                    deferredKeyUp = false;
                    if (engine->sustainPedal)
                        voice->state = statePedal;
                    else
                        release(voice);
                }
            }
        }
    }
    float m = attack.levelEstimate();
    // An envelope outside its release stage counts as 1, so a voice that is silent in its delay or
    // attack, or has a sustain level of 0, is not taken for finished.
    for (int n = 0; n < 4; ++n)
        m = std::max(m, envelopes[n].stage == StageEnvelope::releaseStage ? envelopes[n].level : 1.0f);
    voice->stealPriority = voice->priority + m;
    voice->gain = voice->state <= stateReleased ? m * 0.5f : m;
    // 1e-8 is −160 dB; the voice ends when the attack sample and all four operator envelopes have
    // fallen to it.
    return m > 1e-8f;
}

namespace
{
/** Four envelopes as lanes, stepped once a sample exactly as each steps alone: a lane in its
    sustain stage (or an unused lane) has step 0 and its level as target and stands still. */
struct EnvelopeLanes
{
    static constexpr int32_t longest = 1 << 30;

    /** Whether the lanes can count every stage the envelopes may enter: the 32-bit counts hold
        up to 2^30 samples (hours). Stage changes only ever take these lengths (or 2 or 64). */
    static bool fit(const StageEnvelope* source, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            const StageEnvelope& e = source[k];
            const int64_t lengths[6] = {e.remaining,    e.delayLength,  e.attackLength,
                                        e.decay1Length, e.decay2Length, e.releaseLength};
            for (int64_t n : lengths)
                if (n > longest || n < -longest) return false;
        }
        return true;
    }

    // A sustaining lane gets target = level with step, count and decrement 0, so its count stays
    // at 0 and cannot trigger a stage change. Unused lanes stand still the same way.
    void load(StageEnvelope* source, int count)
    {
        envelopes = source;
        lanes = count;
        alignas(16) float lv[4] = {}, tv[4] = {}, sv[4] = {}, cv[4] = {1, 1, 1, 1};
        alignas(16) int32_t rv[4] = {}, dv[4] = {};
        for (int k = 0; k < count; ++k)
        {
            const StageEnvelope& e = source[k];
            lv[k] = e.level;
            if (e.stage == StageEnvelope::sustainStage)
            {
                tv[k] = e.level;
                continue;
            }
            tv[k] = e.target;
            sv[k] = e.step;
            cv[k] = e.curve;
            rv[k] = int32_t(e.remaining);
            dv[k] = 1;
        }
        level = FourLanes::load(lv);
        target = FourLanes::load(tv);
        step = FourLanes::load(sv);
        curve = FourLanes::load(cv);
        remaining = _mm_load_si128(reinterpret_cast<const __m128i*>(rv));
        decrement = _mm_load_si128(reinterpret_cast<const __m128i*>(dv));
    }
    void store() const
    {
        alignas(16) float lv[4], sv[4];
        alignas(16) int32_t rv[4];
        level.store(lv);
        step.store(sv);
        _mm_store_si128(reinterpret_cast<__m128i*>(rv), remaining);
        for (int k = 0; k < lanes; ++k)
        {
            StageEnvelope& e = envelopes[k];
            if (e.stage == StageEnvelope::sustainStage) continue;
            e.level = lv[k];
            e.step = sv[k];
            e.remaining = rv[k];
        }
    }
    /** The next sample's levels; stages move on where a segment has run out. */
    FourLanes next()
    {
        // The sign bits of the four counts show at once whether any segment has run out.
        if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(remaining, _mm_setzero_si128()))) != 0)
            advance();
        // Counting back from the target makes the last sample of a segment hit it exactly. With
        // target 1, step 0.25 and curve 1, a count of 4 gives 0, then 0.25, 0.5, 0.75 and 1. A
        // curve below 1 shrinks the step and so brings the level to the target sooner.
        level = target - FourLanes(_mm_cvtepi32_ps(remaining)) * step;
        step = step * curve;
        remaining = _mm_sub_epi32(remaining, decrement);
        return level;
    }
    __attribute__((noinline)) void advance()
    {
        // The lanes hold newer levels and counts than the envelopes, so they are written back
        // before advanceStage works on the structs, and read again afterwards.
        store();
        for (int k = 0; k < lanes; ++k)
        {
            StageEnvelope& e = envelopes[k];
            if (e.stage != StageEnvelope::sustainStage && e.remaining < 0) e.advanceStage();
        }
        load(envelopes, lanes);
    }

    StageEnvelope* envelopes = nullptr;
    int lanes = 0;
    FourLanes level, target, step, curve;
    __m128i remaining, decrement;
};

/** One sample of an envelope on its own, as the lanes step it. */
inline void stepEnvelope(StageEnvelope& en)
{
    if (en.stage == StageEnvelope::sustainStage) return;
    if (en.remaining < 0) en.advanceStage();
    // Asked a second time because the stage change may just have entered sustain, where the level
    // holds.
    if (en.stage == StageEnvelope::sustainStage) return;
    en.level = en.target - float(en.remaining) * en.step;
    en.step *= en.curve;
    --en.remaining;
}

inline FourLanes broadcast(FourLanes x, int lane)
{
    // The shuffle takes its pattern as a compile-time constant, so each lane needs its own case.
    switch (lane)
    {
    case 0:
        return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
        return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2:
        return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(2, 2, 2, 2));
    default:
        return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(3, 3, 3, 3));
    }
}
} // namespace

void FM6Voice::renderOperators(int64_t frames, const Lanes* sampleSends)
{
    if (filter1On || filter2On)
        renderOperatorsWith<true>(frames, sampleSends);
    else
        renderOperatorsWith<false>(frames, sampleSends);
}

// The sample loop, compiled with and without the filter so that the choice costs nothing per
// sample. State is worked on in local lanes and written back at the end; scratch receives one
// frame of bus sends per sample.
template <bool filtered> void FM6Voice::renderOperatorsWith(int64_t frames, const Lanes* sampleSends)
{
    Lanes* scratch = engine->voiceScratch;
    // Share of the remaining distance covered per sample, about 0.021 at 48 kHz, which makes the
    // time constant roughly one millisecond.
    const float rate = 1000.0f / engine->sampleRate();
    const FourLanes rateLanes = FourLanes::all(rate);
    const FourLanes one = FourLanes::all(1.0f), two = FourLanes::all(2.0f), sixteen = FourLanes::all(16.0f);
    const FourLanes columns[4] = {load(fmColumns[0]), load(fmColumns[1]), load(fmColumns[2]),
                                  load(fmColumns[3])};
    const FourLanes shaping = load(fmShaping), coefficient = load(fmFilter);
    const FourLanes glide = FourLanes::all(glideFactor);

    SmoothedLanes* items = operators.items;
    FourLanes current[LaneRampSet::itemCount];
    FourLanes targets[LaneRampSet::itemCount];
    bool anyMoving = false;
    for (int j = 0; j < LaneRampSet::itemCount; ++j)
    {
        current[j] = load(items[j].current);
        targets[j] = load(items[j].target);
        anyMoving = anyMoving || items[j].moving != 0;
    }
    FourLanes phase = load(operators.phase);
    FourLanes outputs = load(operatorOutputs);
    FourLanes inputs = load(modulationInputs);
    float scaling = fmScaling;
    const float scalingTarget = fmScalingTarget;

    const FourLanes pass = one - coefficient;
    const FourLanes shapeLinear = (one - shaping) * pass, shapeSquare = shaping * pass;
    // Formants of 1 or more fold the phase; without any the fold is left out.
    bool formants = false;
    // Both ends are checked because smoothing moves the formant between them, so no value on the
    // way can reach 1 if neither end does.
    for (int k = 0; k < 4; ++k)
        formants =
            formants || items[itemFormant].current.v[k] >= 1.0f || items[itemFormant].target.v[k] >= 1.0f;

    EnvelopeLanes heard, other;
    const bool lanes = EnvelopeLanes::fit(envelopes, 6);
    if (lanes)
    {
        heard.load(envelopes, 4);
        other.load(envelopes + 4, 2);
    }
    VoiceFilter::Running run(filter);

    // The waveform's phase needs a floor only where it can fall below 0: with rising phases
    // from at least −1 and modulation inputs of at least −4 it stays above 11.
    bool rising = glideFactor >= 0.0f;
    for (int k = 0; k < 4; ++k)
        rising = rising && operators.phase.v[k] >= -1.0f &&
                 items[LaneRampSet::incrementItem].current.v[k] >= 0.0f &&
                 items[LaneRampSet::incrementItem].target.v[k] >= 0.0f;
    bool shaped = false;
    for (float v : fmShaping.v)
        shaped = shaped || v != 0.0f;
    // A steady FM scaling is folded into the matrix.
    FourLanes scaled[4] = {columns[0], columns[1], columns[2], columns[3]};
    if (!fmScalingMoving)
        for (FourLanes& c : scaled)
            c = c * FourLanes::all(scaling);
    // The filter runs one sample behind the operators, so that the two chains of one sample to
    // the next are independent within one pass of the loop.
    FourLanes pending = FourLanes::zero();

    for (int64_t i = 0; i < frames; ++i)
    {
        FourLanes env;
        if (lanes)
        {
            env = heard.next();
            // The last two envelopes are not heard, but they must keep time because controlTick
            // reads their levels as sources.
            other.next();
        }
        else
        {
            for (StageEnvelope& en : envelopes)
                stepEnvelope(en);
            env = _mm_setr_ps(envelopes[0].level, envelopes[1].level, envelopes[2].level, envelopes[3].level);
        }
        if (fmScalingMoving) scaling += (scalingTarget - scaling) * rate;

        // The operators' feedback runs from one sample's outputs to the next: every step that
        // does not need the outputs is kept off that chain.
        FourLanes m;
        // The inputs come from the previous sample's outputs, which is what allows operators to
        // modulate themselves and each other in a loop.
        if (fmScalingMoving)
        {
            m = (columns[0] * broadcast(outputs, 0) + columns[1] * broadcast(outputs, 1)) +
                (columns[2] * broadcast(outputs, 2) + columns[3] * broadcast(outputs, 3));
            m = m * FourLanes::all(scaling);
        }
        else
            m = (scaled[0] * broadcast(outputs, 0) + scaled[1] * broadcast(outputs, 1)) +
                (scaled[2] * broadcast(outputs, 2) + scaled[3] * broadcast(outputs, 3));
        if (anyMoving)
            for (int j = 0; j < LaneRampSet::itemCount; ++j)
                if (items[j].moving != 0) current[j] += (targets[j] - current[j]) * rateLanes;
        phase += glide * current[LaneRampSet::incrementItem];

        // Shaped and through the input's one-pole: m·(1 − shaping)·(1 − c) + m²·shaping·(1 − c),
        // then what the one-pole keeps and the phase, both ready before m is.
        const FourLanes through = shaped ? m * shapeLinear + shapeSquare * (m * m) : m * pass;
        const FourLanes held = inputs * coefficient;
        // Adding 16 leaves the fraction as it is and lifts the sum above 0, where the cheaper
        // positiveFraction is valid.
        const FourLanes x = through + (held + (sixteen + phase));
        inputs = through + held;
        const FourLanes q = rising ? positiveFraction(x) : fraction(x);
        const FourLanes r = current[itemFormant];
        const FourLanes w = current[itemPulseWidth];
        const FourLanes levelEnvelope = current[itemLevel] * env;
        if (formants)
        {
            // Lanes with a formant r of 1 or more repeat the wave r times per cycle through the
            // fraction of r·q, under the window 1 − q². The others use q itself and the window 1 −
            // r·q², and both forms agree at r = 1.
            const FourLanes wide = _mm_cmpge_ps(r.v, one.v);
            const FourLanes rq = r * q;
            const FourLanes u = FourLanes::select(wide, q, fraction(rq)) * w;
            // As u goes from 0 to 1, t goes from −1 to 1, and t(1 − t²) is 0 at both ends, so the
            // wave meets the silence behind it without a jump.
            const FourLanes t = two * u - one;
            const FourLanes inside = _mm_cmplt_ps(u.v, one.v);
            const FourLanes sv = _mm_and_ps(inside.v, (t * (one - t * t)).v);
            const FourLanes window = one - FourLanes::select(wide, rq * q, q * q);
            outputs = (window * sv) * levelEnvelope;
        }
        else
        {
            // No formant of 1 or more: the wave's phase is q itself; the window and the levels
            // are ready before the wave is.
            const FourLanes t = q * (w + w) - one;
            const FourLanes inside = _mm_cmplt_ps((q * w).v, one.v);
            const FourLanes gain = _mm_and_ps(inside.v, ((one - r * (q * q)) * levelEnvelope).v);
            outputs = (t * (one - t * t)) * gain;
        }

        const FourLanes s1 = current[itemFirstMix] * outputs;
        const FourLanes s2 = current[itemFirstMix + 1] * outputs;
        const FourLanes s3 = current[itemFirstMix + 2] * outputs;
        __m128 a = s1.v, b = s2.v, c = s3.v, d = _mm_setzero_ps();
        // Before the turn each register holds one bus's share from the four operators; after it,
        // one operator's shares for the three buses. Adding the registers therefore sums the
        // operators into lanes 0 to 2.
        _MM_TRANSPOSE4_PS(a, b, c, d);
        FourLanes frame = _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d));
        if (sampleSends != nullptr) frame += load(sampleSends[i]);
        if constexpr (filtered)
        {
            // Each pass filters the frame of the pass before, so the result belongs at i − 1.
            if (i > 0) run.step(pending).store(scratch[i - 1].v);
            pending = frame;
        }
        else
            frame.store(scratch[i].v);
    }
    // The last frame is still waiting after the loop and is filtered here, so nothing carries over
    // into the next call.
    if constexpr (filtered)
        if (frames > 0) run.step(pending).store(scratch[frames - 1].v);
    if (lanes)
    {
        heard.store();
        other.store();
    }
    if constexpr (filtered) run.store(filter);
    for (int j = 0; j < LaneRampSet::itemCount; ++j)
        current[j].store(items[j].current.v);
    phase.store(operators.phase.v);
    outputs.store(operatorOutputs.v);
    inputs.store(modulationInputs.v);
    fmScaling = scaling;
}

// Adds the voice to the engine's six runs, buses 0 to 2 for the left side and 3 to 5 for the
// right, on top of what other voices have put there. position + frames must stay within
// chunkFrames.
void FM6Voice::mixIntoBuses(TarnVoice* voice, int64_t position, int64_t frames)
{
    if (frames <= 0) return;
    const Lanes* scratch = engine->voiceScratch;
    float(*buses)[FM6::chunkFrames] = engine->busBuffers;
    FourLanes left = load(leftGains.current), right = load(rightGains.current);
    int64_t i = 0;
    if (!leftGains.moving && !rightGains.moving)
    {
        // Steady gains: four samples at a time, turned from frames into one run per bus.
        const FourLanes gl[3] = {broadcast(left, 0), broadcast(left, 1), broadcast(left, 2)};
        const FourLanes gr[3] = {broadcast(right, 0), broadcast(right, 1), broadcast(right, 2)};
        for (; i + 4 <= frames; i += 4)
        {
            // After the turn a, b and c each hold four successive samples of one bus, while the
            // fourth lane goes to no bus.
            __m128 a = _mm_load_ps(scratch[i].v), b = _mm_load_ps(scratch[i + 1].v);
            __m128 c = _mm_load_ps(scratch[i + 2].v), d = _mm_load_ps(scratch[i + 3].v);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            const FourLanes sends[3] = {a, b, c};
            const int64_t at = position + i;
            for (int k = 0; k < 3; ++k)
            {
                // The position can be any sample, so these addresses may be unaligned.
                float* l = buses[k] + at;
                float* r = buses[3 + k] + at;
                _mm_storeu_ps(l, (FourLanes::loadUnaligned(l) + gl[k] * sends[k]).v);
                _mm_storeu_ps(r, (FourLanes::loadUnaligned(r) + gr[k] * sends[k]).v);
            }
        }
    }
    const FourLanes rate = FourLanes::all(1000.0f / engine->sampleRate());
    const FourLanes leftTarget = load(leftGains.target), rightTarget = load(rightGains.target);
    alignas(16) float l[4], r[4];
    // Takes all samples while a gain is moving, and otherwise the up to three that the block of
    // four leaves over.
    for (; i < frames; ++i)
    {
        if (leftGains.moving) left += (leftTarget - left) * rate;
        if (rightGains.moving) right += (rightTarget - right) * rate;
        const FourLanes send = FourLanes::load(scratch[i].v);
        (left * send).store(l);
        (right * send).store(r);
        const int64_t at = position + i;
        for (int b = 0; b < 3; ++b)
        {
            buses[b][at] += l[b];
            buses[3 + b][at] += r[b];
        }
    }
    left.store(leftGains.current.v);
    right.store(rightGains.current.v);
    // The last frame of the piece, summed over the lanes, is kept as the voice's latest output;
    // the early return for an empty piece keeps this index valid.
    const FourLanes last = FourLanes::load(scratch[frames - 1].v);
    (left * last).store(l);
    (right * last).store(r);
    voice->outputLeft = l[0] + l[1] + l[2] + l[3];
    voice->outputRight = r[0] + r[1] + r[2] + r[3];
}
} // namespace Duzar::Ruzave::FM6
