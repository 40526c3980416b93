#pragma once

#include <cmath>

namespace Duzar::Ruzave
{
/** This block's per-sample step of a value gliding to target: rampStep times the distance left,
    or 0 with the value landed on its target once that step would be below 1e-6 (the law of
    BlockRamp, for an effect that keeps its value and target apart). */
inline float blockRampStep(float& current, float target, float rampStep)
{
    const float step = (target - current) * rampStep;
    if (std::fabs(step) < 0.000001f)
    {
        current = target;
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
        step = (target - current) * rampStep;
        if (std::fabs(step) < snapThreshold)
        {
            current = target;
            step = 0.0f;
            return false;
        }
        return true;
    }

    /** One sample along the line; answers the new value. */
    float advance() { return current += step; }

    void jumpToTarget()
    {
        current = target;
        step = 0.0f;
    }

    static constexpr float snapThreshold = 0.000001f;

    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
};
} // namespace Duzar::Ruzave
