#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/ReverbCoreControls.h"

namespace Duzar::Ruzave
{
/** The four gains a reverb with early reflections and a tail blends with: reflections against
    tail (the ER/tail share), then wet against dry (the mix), each pair on the ambience curve
    0.35u³ − 1.35u² + 1 of the share and of its complement, every gain gliding per block. */
struct ReverbBlend
{
    /** Dry on the curve of x, wet on the curve of 1 − x. */
    void setMix(float x)
    {
        dry.target = ambienceGain(x);
        wet.target = ambienceGain(1.0f - x);
    }
    /** Reflections on the curve of x, tail on the curve of 1 − x. */
    void setReflectionShare(float x)
    {
        reflections.target = ambienceGain(x);
        tail.target = ambienceGain(1.0f - x);
    }
    /** Every gain on its target, as after a prepare. */
    void land()
    {
        for (BlockRamp* gain : {&dry, &wet, &reflections, &tail})
            gain->current = gain->target;
    }
    /** The per-sample step of a gain for this block; a tiny one lands the gain on its target. */
    static float stepOf(BlockRamp& gain, float rampStep)
    {
        gain.startBlock(rampStep);
        return gain.step;
    }

    BlockRamp dry, wet, reflections, tail;
};
} // namespace Duzar::Ruzave
