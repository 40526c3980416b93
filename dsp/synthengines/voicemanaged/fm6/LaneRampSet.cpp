/*
 * Sets where a voice's per-operator values glide to and tidies them after a block; the gliding
 * itself is done by the owner, sample by sample.
 */
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"

#include <cmath>

namespace Duzar::Ruzave::FM6
{
void LaneRampSet::snapToTargets()
{
    for (SmoothedLanes& item : items)
    {
        item.current = item.target;
        item.moving = 0;
    }
}

void LaneRampSet::settle()
{
    for (SmoothedLanes& item : items)
    {
        if (item.moving == 0) continue;
        bool landed = true;
        for (int k = 0; k < 4; ++k)
        {
            float& c = item.current.v[k];
            const float t = item.target.v[k];
            // Repeated small steps may never hit the target exactly, so a close lane is put on it.
            if (std::fabs(c - t) < settleDistance) c = t;
            landed = landed && c == t;
        }
        item.moving = landed ? 0 : 1;
    }
    // Drops whole cycles: 2.25 becomes 0.25.
    for (float& p : phase.v)
        p -= std::trunc(p);
}

void LaneRampSet::setFrequencyTargets(float scale, const Lanes& ratio, const Lanes& offset)
{
    SmoothedLanes& item = items[incrementItem];
    bool differs = false;
    for (int k = 0; k < 4; ++k)
    {
        // With base 440, ratio 2, offset 1 and scale 1/48000 the target is 881/48000, about
        // 0.01835 cycles per sample.
        item.target.v[k] = scale * (base.v[k] * ratio.v[k] + offset.v[k]);
        differs = differs || item.current.v[k] != item.target.v[k];
    }
    item.moving = differs ? 1 : 0;
}
} // namespace Duzar::Ruzave::FM6
