#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

// The OB synth's parameter types that its mapping uses beside its table: built once when the
// library loads and shared by every instance, which points at them and never owns them.
namespace Duzar::Ruzave::OBSynthTypes
{
/** Glide in seconds per octave (fixed rate) and in seconds (fixed time). */
extern const vqParameterTypeSquared glideRate;
extern const vqParameterTypeSquared glideTime;
extern const vqParameterTypeSquared glideThreshold;
/** The free LFO and arpeggiator rate, 0.022 … 500 Hz. */
extern const vqParameterInterpolated<vqParameterTypeVariableExp> rate;
/** The 18 tempo divisions, "8/4" … "32". */
extern const vqParameterTypeString syncDivision;
/** The cutoff, 40 … 20000 Hz. */
extern const vqParameterInterpolated<vqParameterTypeExp> cutoff;
/** Envelope and ramp times. */
extern const vqParameterInterpolated<vqParameterTypeVariableExp> attackTime;
extern const vqParameterTypeSquared delayTime;
extern const vqParameterTypeInt stepNumber;
extern const vqParameterTypeInt playbackLength;
extern const vqParameterTypeInt stepVelocity;
} // namespace Duzar::Ruzave::OBSynthTypes
