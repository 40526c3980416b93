/*
 * Renders a delay, attack, decay, sustain and release envelope as a chain of segments, each a
 * curve value times a scale plus an offset. A segment counts its frames down in remaining; when
 * render takes the count below zero, advance picks the next segment by mode. Note-off and stealing
 * jump into a release from the current level. Once finished, the envelope gives zeros until it is
 * started again.
 */
#include "dsp/synthengines/template/OBEnvelope.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Running out is harmless, because advance enters the sustain again; the value only has to be
// long.
constexpr int64_t sustainLength = 1000000000;
} // namespace

int64_t OBEnvelope::lengthOf(int32_t s) const
{
    switch (s)
    {
    case stateDelay:
        return delayLength;
    case stateAttack:
        return attackLength;
    case stateDecay:
        return decayLength;
    case stateSustain:
        return sustainLength;
    default:
        return releaseLength;
    }
}

void OBEnvelope::enter(int32_t newState)
{
    state = newState;
    // A negative length counts as 0. Such a segment has step 0 and still renders one frame, at the
    // end of its curve.
    const int64_t n = std::max<int64_t>(0, lengthOf(newState));
    remaining = n;
    phase = 0.0f;
    phaseStep = n > 0 ? 1.0f / float(n) : 0.0f;
    switch (newState)
    {
    case stateDelay:
        scale = 0.0f;
        offset = 0.0f;
        break;
    case stateAttack:
        scale = 1.0f;
        offset = 0.0f;
        break;
    case stateDecay:
        // With sustain 0.25 the scale is −0.75, so a curve value of 0 gives 1 and a value of 1
        // gives 0.25.
        scale = sustainLevel - 1.0f;
        offset = 1.0f;
        break;
    case stateSustain:
        scale = 0.0f;
        offset = sustainLevel;
        break;
    // A release depends on the level it starts from, so startRelease sets its scale and offset.
    default:
        break;
    }
}

// The output becomes the starting level times one minus the curve, so a note released in
// mid-attack at 0.6 falls from 0.6 and not from the sustain level.
void OBEnvelope::startRelease(int64_t length)
{
    const float from = level;
    state = stateRelease;
    remaining = std::max<int64_t>(0, length);
    phase = 0.0f;
    phaseStep = remaining > 0 ? 1.0f / float(remaining) : 0.0f;
    scale = -from;
    offset = from;
}

void OBEnvelope::start()
{
    gate = true;
    finished = false;
    level = 0.0f;
    enter(delayLength > 0 ? stateDelay : stateAttack);
}

void OBEnvelope::noteOff()
{
    // A one-shot plays through whatever the key does. In the other modes, a call during the
    // release restarts it from the present level at full length.
    if (mode == modeOneShot || finished) return;
    gate = false;
    startRelease(releaseLength);
}

// Unlike noteOff this also cuts a one-shot short; a length of 0 or less falls back to the normal
// release.
void OBEnvelope::steal(int64_t length)
{
    if (finished) return;
    gate = false;
    startRelease(length > 0 ? length : releaseLength);
}

void OBEnvelope::advance()
{
    switch (state)
    {
    case stateDelay:
        enter(stateAttack);
        break;
    case stateAttack:
        enter(stateDecay);
        break;
    case stateDecay:
        if (mode == modeSustain)
            enter(stateSustain);
        else
        {
            // Without a sustain stage the release follows at once, from exactly the sustain level.
            level = sustainLevel;
            startRelease(releaseLength);
        }
        break;
    case stateSustain:
        enter(stateSustain);
        break;
    default:
        // The gate stays set through a loop's own releases, so only noteOff or steal lets the
        // cycle end.
        if (mode == modeLoop && gate)
        {
            level = 0.0f;
            enter(delayLength > 0 ? stateDelay : stateAttack);
        }
        else
        {
            finished = true;
            level = 0.0f;
        }
        break;
    }
}

void OBEnvelope::setLengths(int64_t delay, int64_t attack, int64_t decay, float sustain, int64_t release)
{
    // The old length has to be read before the fields are overwritten.
    const int64_t before = state == stateSustain ? sustainLength : lengthOf(state);
    delayLength = delay;
    attackLength = attack;
    decayLength = decay;
    releaseLength = release;
    sustainLevel = sustain;
    if (finished) return;
    if (state == stateDecay) scale = sustainLevel - 1.0f;
    if (state == stateSustain) offset = sustainLevel;
    const int64_t after = state == stateSustain ? sustainLength : lengthOf(state);
    if (after == before || state == stateSustain) return;
    // The frames already played are kept: with 400 left of 1000, a new length of 1500 leaves 900.
    // A new length of 500 would leave −100, so it is held at 1.
    remaining = std::max<int64_t>(1, remaining + (after - before));
    // The rest of the curve is spread over the new count, so the phase goes on from where it
    // stands.
    phaseStep = (phaseEnd - phase) / float(remaining);
}

void OBEnvelope::render(float* out, int64_t count)
{
    if (finished)
    {
        std::fill_n(out, std::max<int64_t>(count, 0), 0.0f);
        level = 0.0f;
        return;
    }
    // Segment by segment: next's arithmetic with the curve chosen once per run and the state in
    // registers (out could alias this record).
    int64_t i = 0;
    while (i < count)
    {
        if (finished)
        {
            std::fill(out + i, out + count, 0.0f);
            return;
        }
        // The extra frame is the one at remaining 0, where the phase reaches phaseEnd: 4 remaining
        // means 5 frames to render.
        const int64_t run = std::max<int64_t>(1, std::min<int64_t>(count - i, remaining + 1));
        const float end = phaseEnd, step = phaseStep, sc = scale, of = offset;
        int64_t r = remaining;
        float p = phase, value = level;
        if (sc == 0.0f && !std::signbit(of))
        {
            // A flat segment (sustain, delay): the curve's finite value times 0 added to a level
            // that is not −0 gives the level itself.
            std::fill(out + i, out + i + run, of);
            r -= run;
            p = end - float(r + 1) * step;
            value = of;
        }
        else if (model == 1)
            for (int64_t j = 0; j < run; ++j, --r)
            {
                // Deriving the phase from the frames left, and not by repeated adding, keeps
                // rounding errors from building up.
                p = end - float(r) * step;
                value = curve(1, p) * sc + of;
                out[i + j] = value;
            }
        else
            for (int64_t j = 0; j < run; ++j, --r)
            {
                p = end - float(r) * step;
                value = curve(0, p) * sc + of;
                out[i + j] = value;
            }
        i += run;
        // The working copies go back before advance runs, since it sets these fields for the next
        // segment.
        phase = p;
        level = value;
        remaining = r;
        if (remaining < 0) advance();
    }
}
} // namespace Duzar::Ruzave
