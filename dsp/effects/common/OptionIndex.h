#pragma once

#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The option a stored value picks from a list type: the value is held to 0 … 1 first (stored
    values are not checked, NaN counts as 0), and the answer to 0 … the type's step count. */
inline int32_t optionIndex(const vqParameterType& type, float value)
{
    return std::clamp(type.normalisedToIndex(unitRange(value)), 0, std::max(0, type.getStepCount()));
}
} // namespace Duzar::Ruzave
