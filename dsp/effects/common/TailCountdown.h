#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The silence rule of the effect base on one flags word. Returns true when the tail is spent:
    the output-silent bit is then set and the caller clears its state and returns without
    writing. Otherwise the output-silent bit is cleared and the caller processes the block. */
inline bool tailIsSpent(int64_t& flags, int64_t& countdown, int64_t tailLength, int64_t frames)
{
    return TarnEffect::tailRunOut(flags, frames, countdown, tailLength);
}
} // namespace Duzar::Ruzave
