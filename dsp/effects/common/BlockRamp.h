#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** Below this per-sample step a block glide lands on its target instead. */
inline constexpr float blockRampSnapThreshold = 0.000001f;

/** The per-sample step of one block's straight glide of value towards target: the ramp step's
    share of the distance left. A step below 1e-6 lands the value on its target instead and
    answers 0. */
inline float blockRampStep(float& value, float target, float rampStep)
{
    const float step = (target - value) * rampStep;
    if (std::fabs(step) < blockRampSnapThreshold)
    {
        value = target;
        return 0.0f;
    }
    return step;
}

/** A parameter value that glides to its target in one straight line per block. At the start of a
    block the per-sample step is the effect's ramp step times the distance left; a step below 1e-6
    lands the value on its target instead. The ramp step is at most 1 / block size, so a block never
    overshoots and the approach is geometric from block to block. */
struct BlockRamp
{
    /** Computes this block's step. False, with the value on its target, once the step would be
        below the snap threshold. */
    bool startBlock(float rampStep)
    {
        step = blockRampStep(current, target, rampStep);
        return step != 0.0f;
    }

    /** One sample along the line; answers the new value. */
    float advance() { return current += step; }

    void jumpToTarget()
    {
        current = target;
        step = 0.0f;
    }

    static constexpr float snapThreshold = blockRampSnapThreshold;

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
};
} // namespace Duzar::Ruzave
