#pragma once

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

namespace Duzar::Ruzave
{
/** The type objects the library's effects share, constant once built. */
struct SharedParameterTypes
{
    SharedParameterTypes();

    vqParameterTypeString inputOutputSwitch; ///< "Out|In"
    vqParameterTypeDelayRatio delayRatio;    ///< 0 … 100
    vqParameterTypeLfoRate lfoRate;          ///< 0.01 … 10 Hz
    vqParameterTypeExp lowFrequency;         ///< 20 … 1000 Hz
    vqParameterTypeExp highFrequency;        ///< 1000 … 20000 Hz
    vqParameterInterpolated<vqParameterTypeExp> lowFrequencyTabled;
    vqParameterInterpolated<vqParameterTypeExp> highFrequencyTabled;
    vqParameterInterpolated<vqParameterTypedB> levelTabled;      ///< −100 … 0 dB
    vqParameterInterpolated<vqParameterTypedB> levelBoostTabled; ///< −100 … 12 dB
};

/** The shared type objects, built once (thread-safely) by the first caller. */
const SharedParameterTypes& sharedParameterTypes();
} // namespace Duzar::Ruzave
