#include "dsp/foundation/SnappingSmoother.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
void SnappingSmoother::init(float value)
{
    tolerance = 0.0f;
    timeMs = 30.0f;
    sampleRate = 44100.0f;
    coefficient = 1.0f / 1323.0f;
    reinit(value);
}

void SnappingSmoother::reinit(float value)
{
    currentValue = targetValue = value;
    settle();
}

void SnappingSmoother::setSampleRate(float sr)
{
    sampleRate = sr;
    recomputeCoefficient();
}

void SnappingSmoother::setTimeMs(float ms)
{
    timeMs = ms;
    recomputeCoefficient();
}

void SnappingSmoother::recomputeCoefficient()
{
    // Below one sample (a time or a rate of 0 included) the glide is a jump; a larger coefficient would
    // overshoot, and beyond 2 it would diverge.
    const float samples = timeMs / 1000.0f * sampleRate;
    coefficient = samples > 1.0f ? 1.0f / samples : 1.0f;
}

void SnappingSmoother::setTarget(float value)
{
    if (value == targetValue) return;
    targetValue = value;
    recomputeTolerance();
    if (distance() <= tolerance)
        settle();
    else
    {
        settled = false;
        stepFunction = &SnappingSmoother::activeStep;
    }
}

void SnappingSmoother::recomputeTolerance()
{
    const float floatStep = std::fabs(std::nextafter(targetValue, 2.0f * targetValue) - targetValue);
    tolerance = std::max(2.0f * floatStep, 0.01f * distance());
}
} // namespace Duzar::Ruzave
