#pragma once

#include <cmath>
#include <cstdint>

namespace Reru
{
/** Moves a filter's design value (a frequency, a gain, a normalised setting) to a new target in
    equal steps, one per sub-block, so a filter redesigned at each step changes its coefficients
    in small moves: one jump of a recursive section's coefficients turns the state it holds into
    a transient far louder than its signal. Frequencies glide in the logarithm, above a floor
    below which a split is no longer designed as such; the last step lands on the target itself,
    so a settled filter has exactly the coefficients a direct design gives. */
class CoefficientGlide
{
public:
    /** Frames between two redesigns while gliding. */
    static constexpr std::int32_t subBlock = 16;
    /** How long a move takes, whatever its size. */
    static constexpr float seconds = 0.02f;

    /** The number of sub-blocks a move takes at the rate (at least one). */
    static std::int32_t stepsAt(float rate)
    {
        const float steps = seconds * rate / static_cast<float>(subBlock);
        return steps >= 1.0f && steps < 1.0e6f ? static_cast<std::int32_t>(steps) : 1;
    }

    /** The value to reach. A first target after forget(), a jump request or a floor that is not
        positive takes effect at once. floor > 0 glides in the logarithm (the target held at or
        above the floor while moving); floor 0 glides linearly. */
    void setTarget(float value, float floor, std::int32_t steps, bool jump)
    {
        target = value;
        logarithmic = floor > 0.0f;
        const float position = positionOf(value, floor);
        if (jump || !primed || steps <= 1 || !std::isfinite(position))
        {
            primed = true;
            current = position;
            remaining = 0;
            return;
        }
        if (position == current)
        {
            remaining = 0;
            return;
        }
        goal = position;
        step = (goal - current) / static_cast<float>(steps);
        remaining = steps;
    }

    /** The next target takes effect at once (after a state clear or a new rate). */
    void forget()
    {
        primed = false;
        remaining = 0;
    }

    bool gliding() const { return remaining > 0; }

    /** One step on; the last lands on the target. */
    void advance()
    {
        if (remaining <= 0) return;
        if (--remaining == 0)
            current = goal;
        else
            current += step;
    }

    /** The value to design for now: the target itself once settled. */
    float value() const
    {
        if (remaining == 0) return target;
        return logarithmic ? std::exp(current) : current;
    }

private:
    float positionOf(float value, float floor) const
    {
        if (!logarithmic) return value;
        // A target under the floor (or not a number) glides to the floor, then lands on itself.
        return std::log(value > floor ? value : floor);
    }

    float target = 0.0f;
    float current = 0.0f;
    float goal = 0.0f;
    float step = 0.0f;
    std::int32_t remaining = 0;
    bool primed = false;
    bool logarithmic = false;
};
} // namespace Reru
