#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/Sh101.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::SH101
{
namespace
{
/** Below this distance a smoothed cutoff or resonance lands on its target. */
constexpr float toneSnap = 1e-6f;
/** The filter's saturator level β and its inverse γ, and the share of stage 2's low-pass. */
constexpr float saturatorLevel = 0.5545f;
constexpr float saturatorInverse = 1.8034264f;
constexpr float stage2Mix = 0.74f;
/** The filter input's gain, and its inverse at the output. */
constexpr float inputGain = 2.65f;
constexpr float outputGain = 0.37735847f;

/** The polynomial band-limiting residual of a phase p for an increment d (1/d given): −(p/d − 1)²
    just after the wrap, ((p − 1)/d + 1)² just before it, 0 elsewhere. */
inline float residual(float p, float d, float inverseD)
{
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

inline float wrapped(float p)
{
    return p >= 1.0f ? p - 1.0f : p;
}

/** One filter sub-step with coefficients A, B, C, written as sums of products of the states
    s0 … s3 and w = v + e, the input plus the feedback term. Stage 1 (states s0, s1) takes
    v − s1 + e: t1 = B·s0 + A·(w − s1), t2 = A·s0 + C·(w − s1), low-pass s1 + t2; stage 2 (s2, s3)
    takes that low-pass less s3 the same way (t3, t4, band-pass s2 + t3, low-pass s3 + t4); each
    state moves on by twice its t. Every value is its state plus a small change, so a state keeps
    its own precision. */
struct SubStep
{
    SubStep() = default;
    SubStep(float a, float b, float c)
        : t2s0(a), t2s1(-c), t2w(c), t3s2(b), t3s3(-a), t4s2(a), t4s3(-c), u1s0(2.0f * b), u1s1(-2.0f * a),
          u1w(2.0f * a), u2s0(2.0f * a), u2s1(-2.0f * c), u2w(2.0f * c), u3s2(2.0f * b), u3s3(-2.0f * a),
          u4s2(2.0f * a), u4s3(-2.0f * c)
    {
        const float oneLessC = 1.0f - c;
        t3s0 = a * a;
        t3s1 = a * oneLessC;
        t3w = a * c;
        t4s0 = t3w;
        t4s1 = c * oneLessC;
        t4w = c * c;
        u3s0 = 2.0f * t3s0;
        u3s1 = 2.0f * t3s1;
        u3w = 2.0f * t3w;
        u4s0 = 2.0f * t4s0;
        u4s1 = 2.0f * t4s1;
        u4w = 2.0f * t4w;
    }
    float state0(float s0, float s1, float w) const { return (s0 + u1s0 * s0) + (u1s1 * s1 + u1w * w); }
    float state1(float s0, float s1, float w) const { return (s1 + u2s1 * s1) + (u2s0 * s0 + u2w * w); }
    /** Stage 1's low-pass, s1 + t2. */
    float low1(float s0, float s1, float w) const { return (s1 + t2s1 * s1) + (t2s0 * s0 + t2w * w); }
    /** Stage 2's band-pass, s2 + t3. */
    float band2(float s0, float s1, float s2, float s3, float w) const
    {
        return ((s2 + t3s2 * s2) + (t3s3 * s3 + t3s0 * s0)) + (t3s1 * s1 + t3w * w);
    }
    float state2(float s0, float s1, float s2, float s3, float w) const
    {
        return ((s2 + u3s2 * s2) + (u3s3 * s3 + u3s0 * s0)) + (u3s1 * s1 + u3w * w);
    }
    /** Stage 2's low-pass, s3 + t4. */
    float low2(float s0, float s1, float s2, float s3, float w) const
    {
        return ((s3 + t4s3 * s3) + (t4s2 * s2 + t4s0 * s0)) + (t4s1 * s1 + t4w * w);
    }
    float state3(float s0, float s1, float s2, float s3, float w) const
    {
        return ((s3 + u4s3 * s3) + (u4s2 * s2 + u4s0 * s0)) + (u4s1 * s1 + u4w * w);
    }

    // t: the parts of t2 … t4 by state and by w; u: those of twice t1 … t4.
    float t2s0 = 0.0f, t2s1 = 0.0f, t2w = 0.0f;
    float t3s2 = 0.0f, t3s3 = 0.0f;
    float t4s2 = 0.0f, t4s3 = 0.0f;
    float u1s0 = 0.0f, u1s1 = 0.0f, u1w = 0.0f, u2s0 = 0.0f, u2s1 = 0.0f, u2w = 0.0f;
    float u3s2 = 0.0f, u3s3 = 0.0f;
    float u4s2 = 0.0f, u4s3 = 0.0f;
    float t3s0 = 0.0f, t3s1 = 0.0f, t3w = 0.0f;
    float t4s0 = 0.0f, t4s1 = 0.0f, t4w = 0.0f;
    float u3s0 = 0.0f, u3s1 = 0.0f, u3w = 0.0f;
    float u4s0 = 0.0f, u4s1 = 0.0f, u4w = 0.0f;
};

/** z² inside −1 … 1, 2|z| − 1 outside: the parabola the feedback saturator is built from. */
inline float parabola(float z)
{
    const float a = std::fabs(z);
    return a < 1.0f ? z * z : 2.0f * a - 1.0f;
}

/** The filter's feedback term 0.25·γ·(F(u + β) − F(u − β)). Inside ±(1 − β) the two parabolas
    cancel to γ·β·u, which is u: most sub-steps take that way, without the saturator on their
    chain of dependent operations. */
inline float feedbackTerm(float u)
{
    if (__builtin_expect(std::fabs(u) <= 1.0f - saturatorLevel, 1)) return u;
    return 0.25f * saturatorInverse * (parabola(u + saturatorLevel) - parabola(u - saturatorLevel));
}
} // namespace

float Sh101::Voice::feedbackOf(float u)
{
    return feedbackTerm(u);
}

// ---- note operations ----------------------------------------------------------------------------

void Sh101::Voice::takeKey(const TarnNoteOn& n)
{
    key = n.key;
    frequency = 440.0f * std::exp2((float(key) + float(n.keyOffset) - 69.0f) / 12.0f);
}

void Sh101::Voice::setUpGlide(bool allowed)
{
    const Sh101& e = *engine;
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
    glideRatioStep = n != 0 ? (1.0f - glideRatio) / float(n) : 0.0f;
    glideSemitones = e.lastNotePosition - float(key);
    glideSemitoneStep = n != 0 ? -glideSemitones / float(n) : 0.0f;
}

void Sh101::Voice::gateAttack()
{
    gateState = 1.0f - gateLevel();
    gateFactor = engine->gateAttackFactor;
    gateOffset = 1.0f;
    gateScale = -1.0f;
}

void Sh101::Voice::gateRelease()
{
    gateState = gateLevel();
    gateFactor = engine->gateReleaseFactor;
    gateOffset = 0.0f;
    gateScale = 1.0f;
}

void Sh101::Voice::configureEnvelope()
{
    envelope.configure(engine->envelopeSettings, engine->sampleRate, engine->samplePeriod);
}

void Sh101::Voice::checkToneTargets()
{
    const float* target = engine->toneTargets;
    for (int c = 0; c < 2; ++c)
    {
        const float jump = toneTarget[c] - target[c];
        const float jump2 = jump * jump;
        // A larger jump glides faster.
        toneSpeed[c] = (jump2 * jump2 + 0.01f) * 0.990099f;
    }
    toneGliding = toneCurrent[0] != target[0] || toneCurrent[1] != target[1];
    toneTarget[0] = target[0];
    toneTarget[1] = target[1];
    if (!toneGliding) return;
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
    const float r = randomUnipolar() * 0.8f;
    sawPhase = pulsePhase = r;
    subPhase = r + 0.25f > 1.0f ? r + 0.25f - 1.0f : r + 0.25f;
    lastLeft = lastRight = 0.0f;
    configureEnvelope();
    envelope.trigger(false);
    gateState = 1.0f;
    gateFactor = e.gateAttackFactor;
    gateOffset = 1.0f;
    gateScale = -1.0f;
    // A new note starts at the knob values without gliding.
    checkToneTargets();
    toneCurrent[0] = toneTarget[0];
    toneCurrent[1] = toneTarget[1];
    toneGliding = false;
    std::fill(std::begin(filterState), std::end(filterState), 0.0f);
    filterFeedback = 0.0f;
    controlCountdown = 1;
}

void Sh101::Voice::retrigger(const TarnNoteOn& n)
{
    takeKey(n);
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
    float* inputs = e.voiceScratch.data();
    float* cutoffs = inputs + room;
    float* resonances = cutoffs + room;
    float* gains = resonances + room;
    float* coefA = gains + room;
    float* coefB = coefA + room;
    float* coefC = coefB + room;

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
    float glideSpeed0 = 1000.0f * period * toneSpeed[0];
    float glideSpeed1 = 1000.0f * period * toneSpeed[1];
    int32_t glideLeft = glideCountdown;
    float semis = glideSemitones, ratio = glideRatio;
    float state = gateState;
    const float gateF = gateFactor;
    float lastControl = std::nanf(""), hertz = 0.0f;
    float lastDt = -1.0f, d = 0.5f, inverseD = 2.0f;
    float m = 0.0f;

    for (int64_t i = 0; i < frames; ++i)
    {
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
            const int32_t j = std::clamp(int32_t(a), 0, pitchTableSize - 2);
            pitch = table[j] + (table[j + 1] - table[j]) * (a - float(j));
        }

        // The oscillator core: saw, pulse of width w and the sub pulse share one increment.
        const float dt = pitch * ratio * dt0;
        if (dt != lastDt)
        {
            lastDt = dt;
            d = dt < 0.5f ? dt : 0.5f;
            inverseD = 1.0f / d;
        }
        const float sawOut = (2.0f * saw - 1.0f) - residual(saw, d, inverseD);
        saw = wrapped(saw + d);
        const float q = wrapped(pulse + 1.0f - w);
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
        inputs[i] = ((osc + noise[i] * noiseGain + 1.0f) - 1.0f) * inputGain;

        if (toneGliding)
        {
            cutoff += (toneTarget[0] - cutoff) * glideSpeed0;
            resonance += (toneTarget[1] - resonance) * glideSpeed1;
        }
        const float p = envDepth * en + cutoff + mod * l + kbd * (keyBase + semis) / 131.58942f;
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
        state = (state + 1e-24f) * gateF;
    }

    // Sine and cosine of π·x from short polynomials, exact at x = 0 and 0.5; the filter runs four
    // sub-steps per sample.
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x = cutoffs[i] * period * 0.25f;
        const float y = 4.0f * x * x;
        const float s = (3.14159274f - (1.2831855f - 0.14159274f * y) * y) * x;
        const float c = 1.0f - (1.2146018f - 0.21460181f * y) * y;
        const float k = 2.0f - 2.0f * resonances[i];
        const float jj = 2.0f * s * c;
        const float kk = 1.0f / (k * jj + 2.0f);
        const float s2x2 = 2.0f * s * s;
        coefA[i] = jj * kk;
        coefB[i] = (-s2x2 - k * jj) * kk;
        coefC[i] = s2x2 * kk;
    }

    // The filter: four sub-steps on the held input, stage 2's band-pass fed back through the
    // saturator into stage 1. One sub-step as sums of products of the four states and w = v + e
    // (e the feedback term), so that a sub-step waits for a multiply and two or three adds rather
    // than a dozen operations in a row; worked out again when the coefficients change.
    float s0 = filterState[0], s1 = filterState[1], s2 = filterState[2], s3 = filterState[3];
    float feedback = filterFeedback;
    float ca = -1.0f, cb = 0.0f, cc = 0.0f;
    SubStep map;
    float out = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (coefA[i] != ca || coefB[i] != cb || coefC[i] != cc)
        {
            ca = coefA[i];
            cb = coefB[i];
            cc = coefC[i];
            map = SubStep(ca, cb, cc);
        }
        const float v = inputs[i];
        float low1 = 0.0f, low2 = 0.0f;
        for (int step = 0; step < 4; ++step)
        {
            const float in = v + feedbackTerm(feedback);
            const float band2 = map.band2(s0, s1, s2, s3, in);
            if (step == 3)
            {
                low1 = map.low1(s0, s1, in);
                low2 = map.low2(s0, s1, s2, s3, in);
            }
            const float n0 = map.state0(s0, s1, in);
            const float n1 = map.state1(s0, s1, in);
            const float n2 = map.state2(s0, s1, s2, s3, in);
            s3 = map.state3(s0, s1, s2, s3, in);
            s0 = n0;
            s1 = n1;
            s2 = n2;
            feedback = std::min(std::max(band2, -1.0f), 1.0f);
        }
        out = (low1 + stage2Mix * (low2 - low1)) * gains[i];
        left[i] += out;
        right[i] += out;
    }
    if (frames > 0)
    {
        filterDamping = 2.0f - 2.0f * resonances[frames - 1];
        filterCoefA = ca;
        filterCoefB = cb;
        filterCoefC = cc;
    }

    sawPhase = saw;
    pulsePhase = pulse;
    subPhase = sub;
    // Silent input lets the states decay into the denormal range; nothing audible is lost.
    auto flushed = [](float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; };
    filterState[0] = flushed(s0);
    filterState[1] = flushed(s1);
    filterState[2] = flushed(s2);
    filterState[3] = flushed(s3);
    filterFeedback = flushed(feedback);
    toneCurrent[0] = cutoff;
    toneCurrent[1] = resonance;
    glideCountdown = glideLeft;
    glideSemitones = semis;
    glideRatio = ratio;
    gateState = (state + 1.0f) - 1.0f;
    if (frames > 0) lastLeft = lastRight = out;

    bool ended = envGain != 0.0f ? envelope.finished : gateLevel() < 1e-6f;
    if (e.envTriggerMode == triggerLfo && keyHeld) ended = false;
    lastLevel = m + (keyHeld ? 1.0f : 0.0f);
    if (key == int32_t(e.lastKey))
    {
        e.lastFrequency = glideRatio * frequency;
        e.lastNotePosition = float(key) + glideSemitones;
    }
    return !ended;
}
} // namespace Duzar::Ruzave::SH101
