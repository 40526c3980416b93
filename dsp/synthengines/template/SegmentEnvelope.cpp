#include "dsp/synthengines/template/SegmentEnvelope.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr float baseCurve[4] = {0.99f, 0.975f, 1.0f, 0.975f};
// Long segments keep the short one's overall shape: (1 − (100/n)·(1 − base))ⁿ stays near e^−1
// for the attack and e^−2.5 for decay and release.
constexpr float curveDepth[4] = {1.0f - 0.99f, 1.0f - 0.975f, 0.0f, 1.0f - 0.975f};

/** Truncated whole samples of a time (10 ms at 44.1 kHz is 441 in single precision). A stage's
    length never runs backwards, and a time that is no number plays as 0. */
int64_t wholeSamples(float seconds, float sampleRate)
{
    const float n = seconds * sampleRate;
    if (!(n > 0.0f)) return 0;
    return n < 4.0e18f ? int64_t(n) : int64_t(4.0e18);
}

constexpr int64_t sustainSegment = 1000000000;
constexpr int64_t tailSegment = 64;
} // namespace

float SegmentEnvelope::curveFactor(int64_t n, int32_t s)
{
    return n > 100 ? 1.0f - 100.0f / float(n) * curveDepth[s] : baseCurve[s];
}

void SegmentEnvelope::setSegment(float newTarget, int64_t n, float newCurve)
{
    target = newTarget;
    if (n != 0)
    {
        increment = (newTarget - current) / float(n);
    }
    else
    {
        current = newTarget;
        increment = 0.0f;
    }
    remaining = n;
    curve = newCurve;
}

void SegmentEnvelope::configure(const Settings& settings, float sampleRate, float samplePeriod)
{
    setStageLength(attack, wholeSamples(settings.attackTime, sampleRate));
    setStageLength(decay, wholeSamples(settings.decayTime, sampleRate));
    setSustainLevel(settings.sustainLevel);
    setStageLength(release, wholeSamples(settings.releaseTime, sampleRate));
    // 0.98 per sample at 44.1 kHz: a carried level is gone within a few milliseconds.
    carryDecay = 1.0f + (-44100.0f * 0.02f) * samplePeriod;
}

void SegmentEnvelope::setStageLength(int32_t s, int64_t n)
{
    if (s != attack && s != decay && s != release) return;
    n = std::max<int64_t>(n, 0);
    if (stage == s)
    {
        const int64_t r = std::max<int64_t>(1, remaining - stageLength[s] + n);
        increment = (target - current) / float(r);
        remaining = r;
        curve = curveFactor(r, s);
    }
    stageLength[s] = n;
    stageCurve[s] = curveFactor(n, s);
}

void SegmentEnvelope::setSustainLevel(float level)
{
    sustainLevel = level;
    if (stage == decay)
    {
        target = level;
        const int64_t r = remaining;
        if (r > 0)
        {
            increment = (level - current) / float(r);
            curve = r > 100 ? 1.0f - 100.0f / float(r) * 0.025f : baseCurve[decay];
        }
        else
        {
            current = level;
            increment = 0.0f;
            curve = baseCurve[decay];
        }
    }
    else if (stage == sustain)
    {
        setSegment(level, tailSegment, 1.0f);
    }
}

void SegmentEnvelope::trigger(bool keepLevel)
{
    held = true;
    finished = false;
    carriedLevel = keepLevel ? current : 0.0f;
    current = 0.0f;
    stage = attack;
    setSegment(1.0f, stageLength[attack], stageCurve[attack]);
}

void SegmentEnvelope::retriggerFromLevel()
{
    held = true;
    finished = false;
    if (stage == attack) return;
    stage = attack;
    const int64_t n = int64_t(float(stageLength[attack]) * (1.0f - current - carriedLevel));
    if (n != 0)
    {
        target = 1.0f;
        increment = (1.0f - current) / float(n);
        remaining = n;
        curve = stageCurve[attack];
    }
    carriedLevel = 0.0f;
}

void SegmentEnvelope::enterRelease(bool keepHeld)
{
    stage = release;
    setSegment(0.0f, stageLength[release], stageCurve[release]);
    if (!keepHeld) held = false;
}

void SegmentEnvelope::quickRelease(int32_t n)
{
    stage = release;
    setSegment(0.0f, n, 0.995f);
    held = false;
}

void SegmentEnvelope::advanceStage()
{
    switch (stage)
    {
    case attack:
        stage = decay;
        setSegment(sustainLevel, stageLength[decay], stageCurve[decay]);
        break;
    case decay:
    case sustain:
        // A segment long enough to be endless; it re-arms itself when it does run out.
        stage = sustain;
        target = sustainLevel;
        increment = (sustainLevel - current) / float(sustainSegment);
        remaining = sustainSegment;
        curve = 1.0f;
        break;
    default:
        if (current < 1e-5f && !held) finished = true;
        target = 0.0f;
        increment = (0.0f - current) / float(tailSegment);
        remaining = tailSegment;
        curve = 1.0f;
        break;
    }
}

void SegmentEnvelope::render(float* out, int64_t frames)
{
    while (frames > 0)
    {
        const int64_t k = std::min(remaining + 1, frames);
        if (k > 0)
        {
            // Counting down to the target makes the last sample of a segment land on it exactly.
            float inc = increment;
            int64_t left = remaining;
            for (int64_t i = 0; i < k; ++i)
            {
                out[i] = target - float(left) * inc;
                inc *= curve;
                --left;
            }
            increment = inc;
            remaining = left;
            current = out[k - 1];

            if (carriedLevel != 0.0f)
            {
                float carried = carriedLevel;
                for (int64_t i = 0; i < k; ++i)
                {
                    carried *= carryDecay;
                    out[i] += carried;
                }
                // Adding and taking away 1 flushes the last tiny remainder to 0.
                carriedLevel = (carried + 1.0f) - 1.0f;
            }
            out += k;
            frames -= k;
        }
        if (remaining < 0)
        {
            advanceStage();
            if (finished)
            {
                std::fill(out, out + frames, 0.0f);
                return;
            }
        }
    }
}
} // namespace Duzar::Ruzave
