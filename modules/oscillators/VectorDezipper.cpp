#include "modules/oscillators/VectorDezipper.h"

#include <cmath>

namespace Reru::Osc
{
void WavetableOsc::VectorDezipper::setTarget(const std::array<float, 4>& values)
{
    bool all = true;
    for (int i = 0; i < 4; ++i)
    {
        target[i] = values[i];
        threshold[i] = 0.001f * std::fabs(target[i] - current[i]);
        const bool there = target[i] == current[i];
        mask[i] = there ? 1.0f : 0.0f;
        all = all && there;
    }
    allArrived = all;
}

void WavetableOsc::VectorDezipper::setTime(float milliseconds, float sampleRate)
{
    // A time or rate that is not positive has no period to smooth over: the lanes jump.
    if (!(milliseconds > 0.0f) || !(sampleRate > 0.0f))
    {
        coefficient = 1.0f;
        return;
    }
    coefficient = 1.0f - std::exp(-6.2831854820251465f / (0.001f * milliseconds * sampleRate));
}

void WavetableOsc::VectorDezipper::snap()
{
    for (int i = 0; i < 4; ++i)
    {
        current[i] = target[i];
        mask[i] = 1.0f;
    }
}
} // namespace Reru::Osc
