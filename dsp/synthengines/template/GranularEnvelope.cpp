/*
 * Steps an envelope through its stages as straight lines, which are bent by a curve on the way
 * out. A line is held as target, increment and remaining, and the raw value is worked out
 * backwards from the target, so rounding does not pile up along a segment. A remaining below 0
 * marks a used-up segment, and nextStage then sets up its successor. restart has to come first,
 * since an envelope begins finished and render gives zeros until then.
 */
#include "dsp/synthengines/template/GranularEnvelope.h"

#include "dsp/synthengines/template/GranularModulation.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::Granular
{
namespace
{
/** Counts of a time, whole counts down; a non-finite or huge product (a synced cycle without a
    tempo) is held where a float to integer conversion stays defined. */
int64_t countsOf(float seconds, float scale, float countsPerSecond)
{
    const double c = std::floor(double(seconds) * double(scale) * double(countsPerSecond));
    // Written as a negation so that NaN also lands on 0.
    if (!(c > 0.0)) return 0;
    return c < 1e15 ? int64_t(c) : int64_t(1e15);
}
} // namespace

void VoiceEnvelope::applySettings(const EnvelopeSettings& s, float countsPerSecond)
{
    const int64_t lengths[4] = {
        countsOf(s.delay, s.timeScale, countsPerSecond), countsOf(s.attack, s.timeScale, countsPerSecond),
        countsOf(s.decay, s.timeScale, countsPerSecond), countsOf(s.release, s.timeScale, countsPerSecond)};
    // Same order as lengths and stages; sustain has no entry, so its glide is not re-timed here.
    int64_t* fields[4] = {&delayLength, &attackLength, &decayLength, &releaseLength};
    static constexpr int32_t stages[4] = {stageDelay, stageAttack, stageDecay, stageRelease};
    for (int i = 0; i < 4; ++i)
    {
        const int64_t old = *fields[i];
        *fields[i] = lengths[i];
        if (stage == stages[i] && lengths[i] != old && !finished)
        {
            // The counts already spent are kept: with 70 of 100 left, a new length of 60 leaves
            // 30. A new length of 20 would leave -10 and is held at 1, which also keeps the
            // division defined. The slope is redrawn from the current value, so the raw value does
            // not jump.
            const int64_t r = remaining + lengths[i] - old;
            remaining = r > 1 ? r : 1;
            increment = (target - value) / float(remaining);
        }
    }
    sustain = s.sustain;
    attackCurve = s.attackCurve;
    decayCurve = s.decayCurve;
    releaseCurve = s.releaseCurve;
    mode = s.mode;
}

void VoiceEnvelope::restart(const EnvelopeSettings& s, float countsPerSecond)
{
    applySettings(s, countsPerSecond);
    gate = true;
    finished = false;
    output = 0.0f;
    startCycle();
}

void VoiceEnvelope::startCycle()
{
    value = 0.0f;
    if (delayLength > 0)
    {
        stage = stageDelay;
        target = 0.0f;
        increment = 0.0f;
        remaining = delayLength;
        return;
    }
    stage = stageAttack;
    segment(1.0f, attackLength);
}

void VoiceEnvelope::segment(float to, int64_t length)
{
    target = to;
    if (length <= 0)
    {
        value = to;
        increment = 0.0f;
        remaining = 0;
        return;
    }
    // The first count repeats the starting value and the one at remaining 0 gives the target:
    // length 4 makes five counts.
    increment = (to - value) / float(length);
    remaining = length;
}

void VoiceEnvelope::nextStage()
{
    switch (stage)
    {
    case stageDelay:
        stage = stageAttack;
        segment(1.0f, attackLength);
        break;
    case stageAttack:
        stage = stageDecay;
        segment(0.0f, decayLength);
        break;
    case stageDecay:
        if (mode == EnvelopeSettings::modeLoop || mode == EnvelopeSettings::modeOneShot)
        {
            stage = stageRelease;
            // The release runs from 1 to 0 as a factor on output, which still holds the last decay
            // level, so the cycle fades from there and not from full level.
            value = 1.0f;
            segment(0.0f, releaseLength);
        }
        else
        {
            stage = stageSustain;
            value = target = sustain;
            increment = 0.0f;
            remaining = 128;
        }
        break;
    case stageSustain:
        // Sustain changes glide over 128 counts.
        target = sustain;
        // A new sustain is picked up when the running 129 counts are over: from 0.5 to 0.75 it
        // then moves by 1/512 per count.
        increment = (sustain - value) / 128.0f;
        remaining = 128;
        break;
    default:
        if (mode == EnvelopeSettings::modeLoop && gate)
        {
            startCycle();
            break;
        }
        // A release that reached its target ends here; otherwise what is left of value runs down
        // over 64 more counts before this test comes round again.
        if (value < 1e-4f) finished = true;
        target = 0.0f;
        increment = -value / 64.0f;
        remaining = 64;
        break;
    }
}

void VoiceEnvelope::noteOff()
{
    if (mode == EnvelopeSettings::modeOneShot) return;
    stage = stageRelease;
    value = 1.0f;
    segment(0.0f, releaseLength);
    gate = false;
}

void VoiceEnvelope::fastRelease(int64_t count)
{
    stage = stageRelease;
    // Stays in force until applySettings next copies the curve from its settings.
    releaseCurve = 1.0f;
    segment(0.0f, count);
    gate = false;
}

float VoiceEnvelope::shape()
{
    float y;
    switch (stage)
    {
    case stageDelay:
        y = 0.0f;
        break;
    case stageAttack:
        y = curveShape(value, 2.0f * attackCurve);
        break;
    case stageDecay:
        y = sustain + (1.0f - sustain) * curveShape(value, 2.0f * decayCurve);
        break;
    case stageSustain:
        y = value;
        break;
    default:
        // The level the release began from stays in output.
        return curveShape(value, 2.0f * releaseCurve) * output;
    }
    output = y;
    return y;
}

void VoiceEnvelope::render(float* gains, int64_t count)
{
    int64_t i = 0;
    // Segment by segment: within one the stage's rule holds, so the loop runs without a switch.
    while (i < count && !finished)
    {
        if (remaining < 0)
        {
            nextStage();
            if (finished)
            {
                // The count that ends the envelope still gives its value.
                value = target - float(remaining) * increment;
                --remaining;
                gains[i++] = shape();
                break;
            }
        }
        // The count at remaining 0 is still owed, hence the + 1.
        const int64_t run = std::min(remaining + 1, count - i);
        const float t = target, inc = increment;
        const float r0 = float(remaining);
        float* out = gains + i;
        switch (stage)
        {
        case stageDelay:
            for (int64_t j = 0; j < run; ++j)
                out[j] = 0.0f;
            break;
        case stageAttack:
        {
            const float k = 2.0f * attackCurve;
            for (int64_t j = 0; j < run; ++j)
                out[j] = curveShape(t - (r0 - float(j)) * inc, k);
            break;
        }
        case stageDecay:
        {
            const float k = 2.0f * decayCurve, s = sustain;
            for (int64_t j = 0; j < run; ++j)
                out[j] = s + (1.0f - s) * curveShape(t - (r0 - float(j)) * inc, k);
            break;
        }
        case stageSustain:
            for (int64_t j = 0; j < run; ++j)
                out[j] = t - (r0 - float(j)) * inc;
            break;
        default:
        {
            const float k = 2.0f * releaseCurve, from = output;
            for (int64_t j = 0; j < run; ++j)
                out[j] = curveShape(t - (r0 - float(j)) * inc, k) * from;
            break;
        }
        }
        remaining -= run;
        // The value of the last count written, as step would leave it: 4 counts from remaining 10
        // use 10, 9, 8 and 7, so remaining is now 6 and value belongs to 7.
        value = t - float(remaining + 1) * inc;
        // Storing a release's output would multiply the fade into itself at the next run.
        if (stage != stageRelease) output = out[run - 1];
        i += run;
    }
    for (; i < count; ++i)
        gains[i] = 0.0f;
}

} // namespace Duzar::Ruzave::Granular
