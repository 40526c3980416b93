#pragma once

#include "dsp/foundation/FourLanes.h"
#include "modules/oscillators/WavetableOsc.h"

#include <array>

namespace Reru::Osc
{
/** Four values that move towards their targets by a share of the remaining distance per step.
    A lane counts as arrived within a thousandth of the distance it had to go; once all four have
    arrived a step costs a test. Audio thread. */
class WavetableOsc::VectorDezipper
{
public:
    using FourLanes = Vuvazi::Dsp::FourLanes;

    /** New targets; a lane already at its target has arrived. */
    void setTarget(const std::array<float, 4>& values);
    /** The share per step for a smoothing period of milliseconds; 1 (a jump) for 0. */
    void setTime(float milliseconds, float sampleRate);
    /** Every lane at its target at once. */
    void snap();

    /** Moves one step and gives the values to use: the target for arrived lanes. */
    FourLanes step()
    {
        if (allArrived) return FourLanes::load(target);
        const FourLanes goal = FourLanes::load(target);
        FourLanes now = FourLanes::load(current);
        now = now + (goal - now) * FourLanes::all(coefficient);
        // Keeps the values out of the denormal range as they settle.
        now = (now + FourLanes::all(1e-18f)) - FourLanes::all(1e-18f);
        now.store(current);
        // Smoothing only shrinks the distance, so a lane that arrived stays arrived.
        const __m128 arrived = _mm_cmple_ps((goal - now).abs().v, FourLanes::load(threshold).v);
        FourLanes(_mm_and_ps(arrived, _mm_set1_ps(1.0f))).store(mask);
        allArrived = _mm_movemask_ps(arrived) == 0xF;
        return FourLanes::select(arrived, now, goal);
    }

    bool isAllArrived() const { return allArrived; }
    const float* getCurrent() const { return current; }
    const float* getTarget() const { return target; }
    float getCoefficient() const { return coefficient; }

private:
    alignas(16) float current[4] = {};
    float coefficient = 1.0f;
    alignas(16) float target[4] = {};
    alignas(16) float threshold[4] = {};
    alignas(16) float mask[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool allArrived = true;
};
} // namespace Reru::Osc
