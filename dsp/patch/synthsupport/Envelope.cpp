/*
 * Computes an envelope whose level is position * span + target, with position running from 1 down
 * to 0 in each moving stage. start fixes the velocity-dependent peak and enters the attack;
 * enterStage then sets target, span and the step coefficients for each later stage. release leaves
 * from whatever level has been reached, and updateFromParams adapts a running stage when the
 * version number in the shared parameters changes. Times go through stageTicks and then
 * recurrence, which needs a tick count above zero.
 */
#include "dsp/patch/synthsupport/Envelope.h"

#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
// Applied as x = x * newMultiplier + newIncrement, the pair takes x from 1 to 0 in the given
// number of ticks. A curve below 0.5 falls fast and then slows down, one above 0.5 does the
// opposite.
void Envelope::recurrence(float ticks, float curve, float& newMultiplier, float& newIncrement)
{
    const float k = 2.0f * (0.5f - curve);
    // Near the middle the exponential form approaches 0 / 0, so curves from about 0.475 to 0.525
    // use a straight line; 4 ticks give an increment of -0.25.
    if (k >= -0.05f && k <= 0.05f)
    {
        newMultiplier = 1.0f;
        newIncrement = -1.0f / ticks;
        return;
    }
    const float a = -9.2103405f * k;
    newMultiplier = std::exp(a / ticks);
    newIncrement = (newMultiplier - 1.0f) / (std::exp(-a) - 1.0f);
}

// velocity is v - 1, so a full-velocity note gets the plain stage time and softer ones are shifted
// by the stage's vel amount.
float Envelope::stageTicks(int32_t record, float offset, bool withBeatTime)
{
    const EnvelopeStage& s = params->stages[record];
    float t = velocity * s.vel + s.time + offset;
    t = std::min(std::max(t, params->minTimeOverride), 1.0f);
    // The minimum applies once: it is cleared in the parameters themselves, so the first stage
    // computed after it is set uses it up.
    params->minTimeOverride = 0.0f;
    float T = keyFactor * params->timeScale * TarnEnvelopeTime::curve(100.0f, t);
    if (withBeatTime && params->sync) T *= params->beatTime;
    return T;
}

float Envelope::sustainTarget() const
{
    float s = params->sustainVel * velocity + params->sustainLevel;
    // Clamped first, then squared: a level of 0.5 with no velocity amount gives 0.25 of peak.
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s * s);
    return s * peak;
}

void Envelope::finish()
{
    stage = EnvelopeParams::finished;
    target = 0.0f;
    span = 0.0f;
    position = 1.0f;
    multiplier = 1.0f;
    increment = 0.0f;
}

// Requires a non-null p. The result is the level after the attack has been entered, which for an
// attack shorter than a tick already lies above or below the initial level.
float Envelope::start(EnvelopeParams* p, float v, float newKey)
{
    params = p;
    seenVersion = p->version;
    velocity = v - 1.0f;

    const float m = p->velSensMin;
    // Case 0 is inverted: peak falls from 1 at v = 0 to m at v = 1. Cases 1 to 4 rise from m to 1;
    // with m = 0.2 and v = 0.5 they give 0.6, 0.5, 0.4 and 0.3. An unlisted curve leaves peak as
    // it was.
    switch (p->velCurve)
    {
    case 0:
        peak = v * v * m + (1.0f - v * v);
        break;
    case 1:
        peak = (1.0f - v) * m + v;
        break;
    case 2:
    {
        const float c = (v * v + v) * 0.5f;
        peak = (1.0f - c) * m + c;
        break;
    }
    case 3:
        peak = (1.0f - v * v) * m + v * v;
        break;
    case 4:
        peak = (1.0f - v * v * v) * m + v * v * v;
        break;
    case 5:
        peak = std::exp((1.0f - v) * p->velSensExponent);
        break;
    default:
        break;
    }

    delayTicks = p->delayTicks;
    spare = 0.0f;
    keyFactor = std::exp(p->keytrack * newKey);
    key = newKey;
    oneShot = false;
    gate = 1.0f;
    // Must be set before enterStage, which takes the old target as the level the attack starts
    // from.
    target = peak * p->initLevel;
    enterStage(EnvelopeParams::attack);
    return position * span + target;
}

void Envelope::enterStage(int32_t code)
{
    using P = EnvelopeParams;
    if (code == P::hold)
    {
        const EnvelopeStage& h = params->stages[P::hold];
        // A hold without any time is skipped here, before stageTicks could stretch it to the
        // minimum time.
        if (velocity * h.vel + h.time + timeOffset[P::hold] <= 0.0f) code = P::decay;
    }

    if (code <= P::decay)
    {
        stage = code;
        // Starts from the old target, not from the current level, so the preceding stage is taken
        // to have run to its end.
        float previous = target;
        const float newTarget = code == P::decay ? sustainTarget() : params->stages[code].level * peak;
        float T = stageTicks(code, timeOffset[code], true);
        if (T < 1.0f)
        {
            // A stage shorter than a tick: the attack lands most of the way at once, and every such
            // stage ends on the next tick.
            if (code == P::attack) previous += (newTarget - previous) * (1.0f - T) * (1.0f - T);
            // Just under one tick, so that a single step carries position past 0.
            T = 0.999f;
        }
        target = newTarget;
        span = previous - newTarget;
        position = 1.0f;
        recurrence(T, params->stages[code].curve, multiplier, increment);
        return;
    }

    if (code == P::sustain)
    {
        stage = code;
        const float fade = params->stages[P::sustain].level;
        // A one-shot never sustains, and a silent sustain with no fade has nothing left to play.
        if (oneShot || (target <= 0.0f && fade < 0.0f))
        {
            enterStage(P::release);
            return;
        }
        // The sign of the sustain level selects the mode: from 0 up, the envelope drifts to that
        // level, which is not scaled by peak; below 0, it stays at the sustain target.
        if (fade >= 0.0f)
        {
            span = target - fade;
            target = fade;
            position = 1.0f;
            const float T = std::max(stageTicks(P::sustain, timeOffset[P::decay], false), 1.0f);
            recurrence(T, params->stages[P::sustain].curve, multiplier, increment);
        }
        else
        {
            span = 0.0f;
            position = 1.0f;
            multiplier = 1.0f;
            increment = 0.0f;
        }
        return;
    }

    if (code == P::release || code == P::fadeOut)
    {
        stage = code;
        gate = 0.0f;
        position = std::max(position, 0.0f);
        // Folds the old stage into one level so that the release starts without a jump: position
        // 0.5, span 0.75 and target 0.25 give 0.625, which becomes the new span towards 0.
        const float level = position * span + target;
        // Written as a negation so that a NaN level also ends the envelope.
        if (!(level > 0.0f))
        {
            finish();
            return;
        }
        target = 0.0f;
        span = level;
        position = 1.0f;
        // From here on the release has its own key scaling, which later parameter updates keep
        // using.
        keyFactor = std::exp(key * params->releaseKey);
        const float T = std::max(stageTicks(code, timeOffset[code], true), 1.0f);
        recurrence(T, params->stages[code].curve, multiplier, increment);
        return;
    }
    finish();
}

// A one-shot ignores an ordinary release, since it releases itself on reaching sustain; only a
// forced one cuts it short.
void Envelope::release(bool forced)
{
    if (oneShot && !forced) return;
    if (params == nullptr) return;
    timeOffset[EnvelopeParams::fadeOut] = 0.0f;
    enterStage(forced ? EnvelopeParams::fadeOut : EnvelopeParams::release);
}

void Envelope::forceUpdate()
{
    // Makes the versions differ, so that the update runs even though the parameters have not
    // changed.
    --seenVersion;
    updateFromParams();
}

void Envelope::updateFromParams()
{
    using P = EnvelopeParams;
    if (params == nullptr || params->version == seenVersion) return;
    seenVersion = params->version;
    if (stage >= P::fadeOut) return;

    if (stage == P::sustain)
    {
        if (params->stages[P::sustain].level >= 0.0f) return;
        const float newTarget = sustainTarget();
        if (newTarget == target) return;
        // A changed sustain level is reached by going back into the decay stage, over a full decay
        // time.
        stage = P::decay;
        span = output() - newTarget;
        target = newTarget;
        position = 1.0f;
        const float T = std::max(stageTicks(P::decay, timeOffset[P::decay], true), 1.0f);
        recurrence(T, params->stages[P::decay].curve, multiplier, increment);
        return;
    }

    if (stage <= P::decay)
    {
        const float newTarget = stage == P::attack  ? target
                                : stage == P::decay ? sustainTarget()
                                                    : params->stages[P::hold].level * peak;
        // A new target restarts the stage from the present level with its full time. If the target
        // is unchanged, position stays and only the pace changes: halfway through a straight
        // stage, a new time of 100 ticks leaves 50.
        if (newTarget != target)
        {
            span = output() - newTarget;
            target = newTarget;
            position = 1.0f;
        }
        const float T = std::max(stageTicks(stage, timeOffset[stage], true), 1.0f);
        recurrence(T, params->stages[stage].curve, multiplier, increment);
        return;
    }

    // Release: the same level and span, a new pace.
    const float T = std::max(stageTicks(P::release, timeOffset[P::release], true), 1.0f);
    recurrence(T, params->stages[P::release].curve, multiplier, increment);
}
} // namespace Duzar::Ruzave
