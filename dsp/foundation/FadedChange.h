#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A posted change that needs new gains or delays, made under a fade of the signal down to a floor
    and back, each way a ramp of about 20 ms (the same law as the equaliser's ramps). The owner
    posts changes, steps the fade once a sample, multiplies by level while fading, and finishes
    the fade once a block; the change itself is the owner's, applied at the floor. */
struct FadedChange
{
    /** floor: the level the fade goes down to and back up from, and span = 1 − floor as the owner
        writes it. The early reflections fade to silence; the reverb tails only to −100 dB, so that
        they go on ringing through the change. */
    FadedChange(float floor, float span) : floor(floor), span(span) {}

    /** No fade, nothing posted, changes not deferred, the ramp sized for sampleRate. */
    void reset(float sampleRate)
    {
        level = base = delta = 0.0f;
        fading = fadingOut = false;
        changeCount = appliedCount = 0;
        position = 0.0f;
        rate = 89.37601f / sampleRate;
        goal = -0.2f;
        hold = false;
        deferChanges = false;
    }

    /** A change posted: true when it waits for the next fade (changes are deferred), false when
        the owner applies it at once. */
    bool post()
    {
        if (!deferChanges) return false;
        hold = false;
        ++changeCount;
        return true;
    }
    /** While changes are deferred, a fade waits for the change being posted to be complete. */
    void holdIfDeferred()
    {
        if (deferChanges) hold = true;
    }
    /** The fade's gain at silence: for an owner that clears its signal. */
    void silence() { level = base = delta = 0.0f; }

    /** One sample of the fade. */
    [[gnu::always_inline]] void step()
    {
        if (fading)
        {
            position = std::max(0.0f, position + (goal - position) * rate);
            level = base + delta * position;
        }
    }

    /** At a block's end: starts a fade for a posted change, or, once faded out and not held,
        calls apply() and fades back in. */
    template <class Apply> void finishBlock(Apply&& apply)
    {
        if (fading)
        {
            if (position == 0.0f)
            {
                if (!fadingOut)
                    fading = false;
                else if (!hold)
                {
                    appliedCount = changeCount;
                    apply();
                    position = 1.0f;
                    base = 1.0f;
                    delta = -span;
                    fadingOut = false;
                }
            }
        }
        else if (changeCount != appliedCount && !hold)
        {
            fading = true;
            fadingOut = true;
            position = 1.0f;
            base = floor;
            delta = span;
        }
    }

    /** No change waits and no fade runs. */
    bool isIdle() const { return changeCount == appliedCount && !fading; }

    float level = 0.0f, base = 0.0f, delta = 0.0f;
    bool fading = false;
    bool fadingOut = false;
    std::int32_t changeCount = 0, appliedCount = 0;
    float position = 0.0f, rate = 0.0f, goal = -0.2f;
    bool hold = false, deferChanges = false;

private:
    float floor;
    float span;
};
} // namespace Duzar::Ruzave
