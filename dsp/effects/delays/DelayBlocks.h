#pragma once

#include "dsp/effects/common/CutCoefficient.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqDSP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

/** Small pieces the library's delays share, each identical wherever it stood. */
namespace Duzar::Ruzave::DelayBlocks
{
using Duzar::Ruzave::cutCoefficient;
using Duzar::Ruzave::finiteOrZero;
using Duzar::Ruzave::unitRange;

/** A filter state that has decayed below 1e-15 (far below hearing) becomes 0 at the end of a
    block, so that reading a stretch of emptied line never leaves it crawling through the slow
    subnormal range. */
inline float flushed(float x)
{
    return std::fabs(x) < 1e-15f ? 0.0f : x;
}

/** The per-sample step of a block's glide; 0, with the target in force, below 1e-6. */
inline float glideStep(float& current, float target, float rampStep)
{
    const float step = (target - current) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        current = target;
        return 0.0f;
    }
    return step;
}

/** What a delay's process checks first: false when the call names no channels or no frames, and
    false, with the dry signal copied through, before the first prepare (no line). */
inline bool readyToProcess(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset,
                           bool hasLine)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return false;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return false;
    if (!hasLine)
    {
        for (int c = 0; c < 2; ++c)
            if (inputs[c] != outputs[c]) std::copy_n(inputs[c] + offset, frames, outputs[c] + offset);
        return false;
    }
    return true;
}
} // namespace Duzar::Ruzave::DelayBlocks
