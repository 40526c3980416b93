#pragma once

namespace Duzar::Ruzave
{
/** An exponential glide toward a target that snaps onto it once it has covered 99 % of its jump (or is
    within a couple of float steps of it). */
class SnappingSmoother
{
public:
    /** Starts settled at value: 30 ms at 44100 Hz, no tolerance. */
    void init(float value);
    /** Settles at value, keeping the time and the rate. */
    void reinit(float value);

    void setSampleRate(float sr);
    void setTimeMs(float ms);
    /** The fraction of the remaining distance covered per step: 1 / (time x rate), and 1 (a jump) when
        time x rate is below one sample. */
    void recomputeCoefficient();

    /** Starts a glide toward value (nothing when value is the target already). */
    void setTarget(float value);
    /** One step of the glide; nothing when settled. */
    void step()
    {
        // The step in use, called directly so that it inlines into the processing loops.
        if (stepFunction == &SnappingSmoother::activeStep)
            activeStep();
        else
            (this->*stepFunction)();
    }

    void recomputeTolerance();
    void checkSettled() { settled = distance() <= tolerance; }

    float current() const { return currentValue; }
    float target() const { return targetValue; }
    bool isSettled() const { return settled; }

private:
    void idleStep() {}
    void activeStep()
    {
        const float next = currentValue + (targetValue - currentValue) * coefficient;
        // A step too small to change the value would leave the glide unsettled for ever.
        const bool stuck = next == currentValue;
        currentValue = next;
        checkSettled();
        if (settled || stuck) settle();
    }
    void settle()
    {
        currentValue = targetValue;
        settled = true;
        stepFunction = &SnappingSmoother::idleStep;
    }
    float distance() const
    {
        return targetValue > currentValue ? targetValue - currentValue : currentValue - targetValue;
    }

    void (SnappingSmoother::*stepFunction)() = &SnappingSmoother::idleStep;
    float currentValue = 0.0f;
    float targetValue = 0.0f;
    float tolerance = 0.0f;
    bool settled = true;
    float coefficient = 1.0f / 1323.0f;
    float timeMs = 30.0f;
    float sampleRate = 44100.0f;
};
} // namespace Duzar::Ruzave
