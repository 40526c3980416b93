#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/synthsupport/ModulatorParams.h"

namespace Duzar::Ruzave
{
/** The LFO's parameter types, built once and never written afterwards. */
struct ModulatorParams::Types
{
    Types();

    vqParameterTypeString mode;      ///< "Ramp|Step"
    vqParameterTypeLfoRate rateHz;   ///< 0.01 ... 20 Hz
    vqParameterTypeString divisions; ///< "8/4" ... "16"
    vqParameterTypeSec seconds;      ///< delay and fade, 0 ... 10 s
    vqParameterTypeString trigger;   ///< "Off|1st|On"
    vqParameterTypeString shapes;    ///< the preset shapes
    /** Cycles per beat of each division, in list order. */
    double cyclesPerBeat[16];
};
} // namespace Duzar::Ruzave
