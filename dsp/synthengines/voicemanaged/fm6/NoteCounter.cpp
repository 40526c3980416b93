/*
 * Steps a position through count evenly spaced points from 0 to 1: advance returns the current
 * position and leaves the next in value, so the first call after setRange gives 0.
 */
#include "dsp/synthengines/voicemanaged/fm6/NoteCounter.h"

#include "dsp/foundation/Random.h"

#include <cmath>

namespace Duzar::Ruzave::FM6
{
void NoteCounter::setRange(int32_t newCount)
{
    // One position would make the step a division by zero.
    count = newCount < 2 ? 2 : newCount;
    value = 0.0f;
    step = 1.0f / float(count - 1);
}

float NoteCounter::advance()
{
    const float v = value;
    switch (mode)
    {
    case modeWrap:
        value = v + step;
        if (value > 1.0f) value = 0.0f;
        break;
    case modeRandom:
        value = step * std::round(float(count - 1) * randomUnipolar());
        break;
    case modePingPong:
    {
        const float u = v + step;
        // Reflects at the end: with a step of 0.5, leaving 1 gives u = 1.5, so value becomes 0.5.
        if (u > 1.0f)
        {
            value = 2.0f - u;
            step = -step;
        }
        else if (u < 0.0f)
        {
            value = -u;
            step = -step;
        }
        else
            value = u;
        break;
    }
    default:
        break;
    }
    return v;
}
} // namespace Duzar::Ruzave::FM6
