#pragma once

#include <algorithm>
#include <cmath>

namespace Vuvazi::Dsp
{
/** A one-pole glide of one parameter value towards its target, tested for its end once per
    block: the cutoff, resonance and cross-fade glides of the filter voices. */
struct Dezipper
{
    /** Retention per sample; 0 jumps to the target at the next sample. */
    float coefficient = 0.0f;
    /** The value in use while gliding. */
    float current = 0.0f;
    float target = 0.0f;
    /** The distance below which the glide ends at a block end. */
    float threshold = 1e-6f;
    /** No glide running: the value in use is the target. */
    bool settled = true;

    /** exp(-2 pi / (t ms at the rate)), 0 for a time of 0. A negative (or not a number) time
        would give a coefficient above 1 and a glide running away from its target: it counts as 0. */
    static float coefficientFor(float milliseconds, float sampleRate)
    {
        const float samples = milliseconds * 0.001f * sampleRate;
        if (!(samples > 0.0f)) return 0.0f;
        return std::exp(-6.28318548f / samples);
    }

    void setTime(float milliseconds, float sampleRate)
    {
        coefficient = coefficientFor(milliseconds, sampleRate);
    }

    /** A new target: the glide ends within 0.002 of its distance (at least 1e-6). */
    void setTarget(float value)
    {
        target = value;
        threshold = std::max(std::fabs(value - current) * 0.002f, 1e-6f);
        settled = value == current;
    }

    /** One sample of a running glide. */
    void step() { current = target + (current - target) * coefficient; }

    /** After a block that ran the glide: ends it when close enough, else flushes a denormal. */
    void endBlock()
    {
        settled = threshold > std::fabs(target - current);
        if (settled)
        {
            current = target;
            return;
        }
        current = (current + 1e-24f) - 1e-24f;
    }

    void snap()
    {
        current = target;
        settled = true;
    }

    float value() const { return settled ? target : current; }
};
} // namespace Vuvazi::Dsp
