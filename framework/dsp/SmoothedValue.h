#pragma once

#include <algorithm>
#include <cmath>

namespace Vuvazi::Dsp
{
/** A one-pole glide towards a target that snaps to it once it is close: the gain and dry/wet
    smoothing of the engine's own effects. While settled a block uses the target directly. */
struct SmoothedValue
{
    float coefficient = 0.0f;
    float current = 0.0f;
    float target = 0.0f;
    float settleStep = 1e-6f;
    bool settled = true;

    /** exp(-2 pi / (t ms at the rate)); 0 (a jump) for a time of 0. A negative time would give a
        coefficient above 1 and a diverging value, so it counts as 0 as well. */
    static float coefficientFor(float milliseconds, float sampleRate)
    {
        const float samples = milliseconds * 0.001f * sampleRate;
        if (!(samples > 0.0f)) return 0.0f;
        return std::exp(-6.2831853f / samples);
    }

    void setTarget(float value)
    {
        target = value;
        settleStep = std::max(std::fabs(target - current) * 0.002f, 1e-6f);
        settled = current == target;
    }
    void jumpToTarget()
    {
        current = target;
        settled = true;
    }
    /** One sample of the glide (only while not settled). */
    float next()
    {
        current = target + (current - target) * coefficient;
        return current;
    }
    /** After a block that ran the glide. */
    void endBlock()
    {
        settled = settleStep > std::fabs(target - current);
        if (settled)
        {
            current = target;
            return;
        }
        // A value that sank into the denormal range becomes zero.
        current += 1e-24f;
        current -= 1e-24f;
    }
};
} // namespace Vuvazi::Dsp
