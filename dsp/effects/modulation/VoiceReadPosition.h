#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A chorus voice's read position in a delay line written backwards (the write index counts down
    and wraps from 0 to the highest index, so older samples sit at higher indices). Once per control
    period the voice aims at a new delay and then glides there in a straight line, one slope step
    per sample; a slope of −1 keeps pace with the writing and so keeps the delay. */
struct VoiceReadPosition
{
    /** One sample's move: the fraction takes the slope; while it is below 0 it is raised by 1 and
        the index steps down, wrapping from 0 to highestIndex. */
    void advance(int32_t highestIndex)
    {
        fraction += slope;
        while (fraction < 0.0f)
        {
            fraction += 1.0f;
            if (--index < 0) index = highestIndex;
        }
    }

    /** Sets the slope that brings the voice to delay samples from the write index at the end of a
        period of 1 / inversePeriod samples. The distance is index − writeIndex, one ring length
        (highestIndex + 1) further when below nearestDistance (the distance of the newest
        sample). The slope is never above 0: the read position never moves back towards older
        samples, so a delay grows by at most one sample per sample. */
    void aim(float delay, int32_t writeIndex, int32_t highestIndex, int32_t nearestDistance,
             float inversePeriod)
    {
        int32_t distance = index - writeIndex;
        if (distance < nearestDistance) distance += highestIndex + 1;
        slope = std::min(((delay - fraction) - float(distance)) * inversePeriod - 1.0f, 0.0f);
    }

    void reset(int32_t startIndex)
    {
        index = startIndex;
        fraction = 0.0f;
        slope = -1.0f;
    }

    int32_t index = 0;
    float fraction = 0.0f;
    float slope = -1.0f;
};
} // namespace Duzar::Ruzave
