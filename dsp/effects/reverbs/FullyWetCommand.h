#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The reverbs' "PTCC" command: the effect fully wet now, and fully wet the default its table's
    mix row gives every instance set up later. False, with nothing changed, for any other code. */
inline bool takeFullyWetCommand(uint32_t code, vqDSP& effect, vqParameterDescriptor& mixRow, int64_t mixIndex)
{
    if (code != fourCharCode("PTCC")) return false;
    mixRow.defaultValue = 1.0f;
    effect.setParameter(mixIndex, 1.0f);
    return true;
}
} // namespace Duzar::Ruzave
