/*
 * Plays one synth voice: the note operations set pitch, glide, envelope and gate, and render turns
 * them into samples added to the left and right buffers. A note operation takes the key before it
 * sets up the glide, because the glide is measured against the new frequency. render reads LFO and
 * noise buffers that must already be filled, and works in buffers owned by the engine, so voices
 * have to render one after another. After a block, the voice on the engine's last key writes its
 * current pitch back, and the next glide starts from there.
 */
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/Sh101.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::SH101
{
namespace
{
using Filter = Sh101Filter<float, 4, true>;

/** Below this distance a smoothed cutoff or resonance lands on its target. */
constexpr float toneSnap = 1e-6f;
/** The filter's saturator level β and its inverse γ, and the share of stage 2's low-pass. */
constexpr float saturatorLevel = 0.5545f;
// Equals 1 / 0.5545, so it has to change together with saturatorLevel.
constexpr float saturatorInverse = 1.8034264f;
constexpr float stage2Mix = 0.74f;
/** The filter input's gain, and its inverse at the output. */
constexpr float inputGain = 2.65f;
constexpr float outputGain = 0.37735847f;

/** The polynomial band-limiting residual of a phase p for an increment d (1/d given): −(p/d − 1)²
    just after the wrap, ((p − 1)/d + 1)² just before it, 0 elsewhere. */
inline float residual(float p, float d, float inverseD)
{
    // A saw shows the effect: at p = 0 the naive value is -1 and the residual -1, so subtracting
    // gives 0; just before the wrap it is 1 - 1 = 0. The jump becomes a smooth curve two
    // increments wide.
    if (p < d)
    {
        const float t = p * inverseD - 1.0f;
        return -(t * t);
    }
    if (p > 1.0f - d)
    {
        const float t = (p - 1.0f) * inverseD + 1.0f;
        return t * t;
    }
    return 0.0f;
}

// Subtracts one cycle at most, so p must stay below 2.
inline float wrapped(float p)
{
    return p >= 1.0f ? p - 1.0f : p;
}

} // namespace

float Sh101::Voice::feedbackOf(float u)
{
    return Filter::feedback(u, saturatorLevel, saturatorInverse);
}

// ---- note operations ----------------------------------------------------------------------------

void Sh101::Voice::takeKey(const TarnNoteOn& n)
{
    // keyOffset bends only the frequency; the filter's keyboard tracking in render uses the whole
    // key number. Key 69 with no offset gives 440 Hz, key 57 gives 220 Hz.
    key = n.key;
    frequency = 440.0f * std::exp2((float(key) + float(n.keyOffset) - 69.0f) / 12.0f);
}

// Needs key and frequency of the new note already set. The oscillator glides linearly in frequency
// ratio, the filter tracking linearly in semitones. From 220 to 440 Hz the ratio starts at 0.5 and
// the semitones at -12.
void Sh101::Voice::setUpGlide(bool allowed)
{
    const Sh101& e = *engine;
    // A last frequency of 0 gives no pitch to start from, so the note begins at its own.
    if (!allowed || e.lastFrequency == 0.0f)
    {
        glideSemitones = 0.0f;
        glideRatio = 1.0f;
        glideSemitoneStep = 0.0f;
        glideRatioStep = 0.0f;
        glideCountdown = 0;
        return;
    }
    const float seconds =
        e.getParameterDescriptor(pPortamentoTime)->type->normalisedToValue(e.valueOf(pPortamentoTime));
    const int32_t n = int32_t(seconds * e.sampleRate);
    glideCountdown = n;
    glideRatio = e.lastFrequency / frequency;
    // A glide time under one sample gives n = 0; the steps then stay 0 instead of dividing by
    // zero, and the first held frame in render lands on the target.
    glideRatioStep = n != 0 ? (1.0f - glideRatio) / float(n) : 0.0f;
    glideSemitones = e.lastNotePosition - float(key);
    glideSemitoneStep = n != 0 ? -glideSemitones / float(n) : 0.0f;
}

void Sh101::Voice::gateAttack()
{
    // render computes the gate as gateScale * state + gateOffset, here 1 - state. Starting from 1
    // - level avoids a click: at level 0.3 the state is 0.7 and the curve rises from 0.3 to 1.
    gateState = 1.0f - gateLevel();
    gateFactor = engine->gateAttackFactor;
    gateOffset = 1.0f;
    gateScale = -1.0f;
}

void Sh101::Voice::gateRelease()
{
    // With offset 0 and scale 1 the state is the level itself, decaying from wherever the gate
    // stood.
    gateState = gateLevel();
    gateFactor = engine->gateReleaseFactor;
    gateOffset = 0.0f;
    gateScale = 1.0f;
}

void Sh101::Voice::configureEnvelope()
{
    envelope.configure(engine->envelopeSettings, engine->sampleRate, engine->samplePeriod);
}

// Compares the voice's targets with the engine's, adopts the new ones and decides whether cutoff
// and resonance still have to glide. It works on the toneCurrent members, so render must store its
// local copies first.
void Sh101::Voice::checkToneTargets()
{
    const float* target = engine->toneTargets;
    for (int c = 0; c < 2; ++c)
    {
        const float jump = toneTarget[c] - target[c];
        // The fourth power keeps small moves slow: no jump gives a speed of about 0.0099, a jump
        // of 1 gives about 1.
        const float jump2 = jump * jump;
        // A larger jump glides faster.
        toneSpeed[c] = (jump2 * jump2 + 0.01f) * 0.990099f;
    }
    toneGliding = toneCurrent[0] != target[0] || toneCurrent[1] != target[1];
    toneTarget[0] = target[0];
    toneTarget[1] = target[1];
    if (!toneGliding) return;
    // The glide in render closes a fraction of the distance per frame and might never arrive
    // exactly; snapping lets toneGliding become false.
    for (int c = 0; c < 2; ++c)
        if (std::fabs(toneCurrent[c] - toneTarget[c]) < toneSnap) toneCurrent[c] = toneTarget[c];
    toneGliding = toneCurrent[0] != toneTarget[0] || toneCurrent[1] != toneTarget[1];
}

void Sh101::Voice::start(const TarnNoteOn& n)
{
    Sh101& e = *engine;
    if (e.envTriggerMode == triggerLfo) e.lfoPhase = -1.0f;
    takeKey(n);
    e.lastKey = uint8_t(key);
    setUpGlide(e.portamentoMode == portamentoAll ||
               (e.portamentoMode == portamentoLegato && e.getNoteStack().size() > 1));
    // The start phase is random between 0 and 0.8. The sub runs a quarter cycle ahead, wrapped
    // into range: 0.8 becomes 0.05.
    const float r = randomUnipolar() * 0.8f;
    sawPhase = pulsePhase = r;
    subPhase = r + 0.25f > 1.0f ? r + 0.25f - 1.0f : r + 0.25f;
    lastLeft = lastRight = 0.0f;
    configureEnvelope();
    envelope.trigger(false);
    // State 1 with offset 1 and scale -1 puts the gate at 0, unlike gateAttack, which carries on
    // from the current level.
    gateState = 1.0f;
    gateFactor = e.gateAttackFactor;
    gateOffset = 1.0f;
    gateScale = -1.0f;
    // A new note starts at the knob values without gliding.
    checkToneTargets();
    // Must follow checkToneTargets, which has just copied the engine's targets into toneTarget.
    toneCurrent[0] = toneTarget[0];
    toneCurrent[1] = toneTarget[1];
    toneGliding = false;
    filter.reset();
    // The first frame rendered counts this down to 0 and so runs the tone check at once.
    controlCountdown = 1;
}

void Sh101::Voice::retrigger(const TarnNoteOn& n)
{
    takeKey(n);
    // Allows a glide in legato mode and the modes numbered below it, without the test of the note
    // stack that start makes.
    setUpGlide(engine->portamentoMode <= portamentoLegato);
    configureEnvelope();
    envelope.retriggerFromLevel();
    gateAttack();
}

void Sh101::Voice::moveTo(const TarnNoteOn& n)
{
    Sh101& e = *engine;
    takeKey(n);
    e.lastKey = uint8_t(key);
    setUpGlide(e.portamentoMode <= portamentoLegato);
    // Only the LFO and gate-and-trigger modes restart the envelope here; in other modes it runs on
    // through the change of key. Gate-and-trigger leaves the gate curve alone.
    switch (e.envTriggerMode)
    {
    case triggerLfo:
        e.lfoPhase = -1.0f;
        if (envelope.held)
        {
            envelope.retriggerFromLevel();
            gateAttack();
        }
        break;
    case triggerGateAndTrig:
        configureEnvelope();
        envelope.retriggerFromLevel();
        break;
    default:
        break;
    }
}

void Sh101::Voice::returnTo(const TarnNoteOn& n)
{
    Sh101& e = *engine;
    key = n.key;
    e.lastKey = uint8_t(key);
    // Unlike moveTo, gate-and-trigger mode does not restart the envelope here.
    if (e.envTriggerMode == triggerLfo)
    {
        e.lfoPhase = -1.0f;
        if (envelope.held)
        {
            envelope.retriggerFromLevel();
            gateAttack();
        }
    }
    takeKey(n);
    setUpGlide(e.portamentoMode <= portamentoLegato);
}

void Sh101::Voice::release(const TarnNoteOn&)
{
    envelope.enterRelease(false);
    gateRelease();
}

void Sh101::Voice::fastRelease()
{
    // 50 ms in samples, about 2400 at 48 kHz. The gate still falls at its ordinary release rate.
    envelope.quickRelease(int32_t(engine->sampleRate * 0.001f * 50.0f));
    gateRelease();
}

// ---- rendering ----------------------------------------------------------------------------------

bool Sh101::Voice::render(float* left, float* right, int64_t frames)
{
    Sh101& e = *engine;
    float* env = e.envelopeBuffer.data();
    const float* lfo = e.lfoBuffer.data();
    const float* noise = e.noiseBuffer.data();
    envelope.render(env, frames);

    // Three passes over the block: the oscillators and controls, which never wait for the filter;
    // the filter's coefficients, frame by frame independent; then the filter, whose states carry
    // from frame to frame.
    const size_t room = e.voiceScratch.size() / scratchRows;
    // Seven rows of room frames each are laid end to end, so scratchRows must be at least 7 and
    // frames no more than room.
    float* inputs = e.voiceScratch.data();
    float* cutoffs = inputs + room;
    float* resonances = cutoffs + room;
    float* gains = resonances + room;
    float* coefA = gains + room;
    float* coefB = coefA + room;
    float* coefC = coefB + room;

    // The part of the phase increment, in cycles per sample, that holds for the whole block; the
    // loop multiplies in LFO pitch and glide.
    const float dt0 = frequency * e.bentPeriod * e.rangeFactor * e.transposeRatio;
    const float mod = 0.3f * e.valueOf(pVcfModAmount);
    const float kbd = e.valueOf(pVcfKbdAmount);
    const float keyBase = float(key) + e.transposeSemitones - 3.4868164f - 12.0f + e.bendSemitones;
    const float* table = pitchRatioTable();
    const float period = e.samplePeriod;
    const float sawGain = e.sawLevel, pulseGain = e.pulseLevel, subGain = e.subLevel;
    const float subRate = e.subRate, subRateInverse = e.subRateInverse, subWidth = e.subWidth;
    const float noiseGain = e.noiseLevel;
    const float lfoWidth = e.lfoWidthDepth, manualWidth = e.manualWidth, envWidth = e.envWidthDepth;
    const float pitchDepth = e.lfoPitchDepth;
    const float envDepth = e.filterEnvDepth;
    const float envGain = e.envGain, gateGain = e.gateGain;
    const bool held = keyHeld || sustained;

    // The per-frame state lives in locals: the output stores could otherwise alias every float
    // of the voice and force each one through memory in every frame.
    float saw = sawPhase, pulse = pulsePhase, sub = subPhase;
    float cutoff = toneCurrent[0], resonance = toneCurrent[1];
    // The share of the remaining distance covered per frame. At 48 kHz a speed of 1 gives about
    // 0.021, a time constant near 1 ms; the slowest speed gives about 100 ms.
    float glideSpeed0 = 1000.0f * period * toneSpeed[0];
    float glideSpeed1 = 1000.0f * period * toneSpeed[1];
    int32_t glideLeft = glideCountdown;
    float semis = glideSemitones, ratio = glideRatio;
    float state = gateState;
    const float gateF = gateFactor;
    // NaN differs from every number, so the first frame always computes the cutoff; lastDt = -1
    // does the same for the increment.
    float lastControl = std::nanf(""), hertz = 0.0f;
    float lastDt = -1.0f, d = 0.5f, inverseD = 2.0f;
    float m = 0.0f;

    for (int64_t i = 0; i < frames; ++i)
    {
        // The count carries over between blocks, so checks come 64 frames apart whatever the block
        // size. The locals go out to the members and back because the check may snap them.
        if (--controlCountdown <= 0)
        {
            controlCountdown = 64;
            toneCurrent[0] = cutoff;
            toneCurrent[1] = resonance;
            checkToneTargets();
            cutoff = toneCurrent[0];
            resonance = toneCurrent[1];
        }
        const float l = lfo[i];
        const float en = env[i];
        const float w = 0.5f + 0.4603f * (lfoWidth * (l + 1.0f) * 0.5f + manualWidth + envWidth * en);

        // The values come from the remaining count, not from a running sum, so they end exactly on
        // 0 and 1. An octave up over 100 frames has a ratio of 0.75 at 50 left. Once neither key
        // nor sustain holds the note, the glide freezes where it is.
        if (held && glideLeft >= 0)
        {
            const float n = float(glideLeft);
            semis = 0.0f - n * glideSemitoneStep;
            ratio = 1.0f - n * glideRatioStep;
            --glideLeft;
        }

        // Without LFO depth the ratio is the table's entry 488, exactly 1.
        float pitch = 1.0f;
        if (pitchDepth != 0.0f)
        {
            const float a = (pitchDepth * l + 1.0f) * 0.5f * 976.0f;
            // Leaves room for entry j + 1 in the interpolation.
            const int32_t j = std::clamp(int32_t(a), 0, pitchTableSize - 2);
            pitch = table[j] + (table[j + 1] - table[j]) * (a - float(j));
        }

        // The oscillator core: saw, pulse of width w and the sub pulse share one increment.
        const float dt = pitch * ratio * dt0;
        if (dt != lastDt)
        {
            lastDt = dt;
            // Capped at half a cycle so that the two zones of residual cannot overlap.
            d = dt < 0.5f ? dt : 0.5f;
            inverseD = 1.0f / d;
        }
        const float sawOut = (2.0f * saw - 1.0f) - residual(saw, d, inverseD);
        saw = wrapped(saw + d);
        // The phase counted from the pulse's falling edge: it is 0 when pulse equals w, which
        // places the second residual there.
        const float q = wrapped(pulse + 1.0f - w);
        // Subtracting 2w keeps the mean at 0 for any width: at w = 0.75 the levels are 0.5 and
        // -1.5, held for three quarters and one quarter of the cycle.
        const float pulseOut =
            (pulse < w ? 2.0f : 0.0f) - 2.0f * w + residual(pulse, d, inverseD) - residual(q, d, inverseD);
        pulse = wrapped(pulse + d);
        const float ds = d * subRate;
        const float inverseDs = inverseD * subRateInverse;
        const float qs = wrapped(sub + 1.0f - subWidth);
        const float subOut = (sub < subWidth ? 2.0f : 0.0f) - 2.0f * subWidth + residual(sub, ds, inverseDs) -
                             residual(qs, ds, inverseDs);
        sub = wrapped(sub + ds);
        // Pulse and sub enter inverted.
        const float osc = sawGain * sawOut - pulseGain * pulseOut - subGain * subOut;
        // Adding and subtracting 1 looks idle but rounds very small inputs to exactly 0; do not
        // simplify it.
        inputs[i] = ((osc + noise[i] * noiseGain + 1.0f) - 1.0f) * inputGain;

        if (toneGliding)
        {
            cutoff += (toneTarget[0] - cutoff) * glideSpeed0;
            resonance += (toneTarget[1] - resonance) * glideSpeed1;
        }
        const float p = envDepth * en + cutoff + mod * l + kbd * (keyBase + semis) / 131.58942f;
        // cutoffHertz runs again only when the control sum has moved, so a steady sound computes
        // it once a block.
        if (p != lastControl)
        {
            lastControl = p;
            hertz = cutoffHertz(p);
        }
        cutoffs[i] = hertz;
        resonances[i] = resonance;

        const float g = gateScale * state + gateOffset;
        m = en * envGain + g * gateGain;
        gains[i] = m * outputGain;
        // The tiny addition keeps the decaying state out of the slow denormal range.
        state = (state + 1e-24f) * gateF;
    }

    // The coefficients, frame by frame independent: four sub-steps per sample, the sine and
    // cosine from short polynomials.
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto c = Vuvazi::Dsp::SvfCoefficients::compute<4, true>(cutoffs[i] * period, resonances[i]);
        // The rows hold a1, a0 and a2 in the order in which Gains is filled below; change both
        // together.
        coefA[i] = c.a1;
        coefB[i] = c.a0;
        coefC[i] = c.a2;
    }

    // The filter: four sub-steps on the held input, stage 2's band-pass fed back through the
    // saturator into stage 1, its coefficients expanded again only when they change.
    Filter::State fs = filter.state();
    // expanded is built from these same start values, so the comparison in the loop holds from the
    // first frame on.
    float ca = -1.0f, cb = 0.0f, cc = 0.0f;
    Filter::Expanded expanded(Filter::Gains{ca, cb, cc});
    float out = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (coefA[i] != ca || coefB[i] != cb || coefC[i] != cc)
        {
            ca = coefA[i];
            cb = coefB[i];
            cc = coefC[i];
            expanded = Filter::Expanded(Filter::Gains{ca, cb, cc});
        }
        out = Filter::processSample(inputs[i], fs, expanded, saturatorLevel, saturatorInverse, stage2Mix) *
              gains[i];
        // Adds to the buffers instead of overwriting them, so what they already hold is kept.
        left[i] += out;
        right[i] += out;
    }
    if (frames > 0)
        filter.store(Vuvazi::Dsp::SvfCoefficients::compute<4, true>(cutoffs[frames - 1] * period,
                                                                    resonances[frames - 1]));

    sawPhase = saw;
    pulsePhase = pulse;
    subPhase = sub;
    // Silent input lets the states decay into the denormal range; nothing audible is lost.
    auto flushed = [](float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; };
    filter.setState({flushed(fs.s0), flushed(fs.s1), flushed(fs.s2), flushed(fs.s3), flushed(fs.fb)});
    toneCurrent[0] = cutoff;
    toneCurrent[1] = resonance;
    glideCountdown = glideLeft;
    glideSemitones = semis;
    glideRatio = ratio;
    // Rounds a tail such as 1e-8 to exactly 0, so a finished attack rests at 1 and a finished
    // release at 0.
    gateState = (state + 1.0f) - 1.0f;
    if (frames > 0) lastLeft = lastRight = out;

    // The envelope decides the end if it contributes to the loudness, otherwise the gate does. In
    // LFO trigger mode a held key keeps the voice alive in either case.
    bool ended = envGain != 0.0f ? envelope.finished : gateLevel() < 1e-6f;
    if (e.envTriggerMode == triggerLfo && keyHeld) ended = false;
    // The added 1 puts a held voice above any released one whose level is below 1.
    lastLevel = m + (keyHeld ? 1.0f : 0.0f);
    if (key == int32_t(e.lastKey))
    {
        // Stores the pitch actually reached: a glide to 440 Hz cut off at ratio 0.75 leaves 330 Hz
        // for the next note to start from.
        e.lastFrequency = glideRatio * frequency;
        e.lastNotePosition = float(key) + glideSemitones;
    }
    return !ended;
}
} // namespace Duzar::Ruzave::SH101
