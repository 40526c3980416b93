#pragma once

#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
/** Parameter types the engines on the generic part share: the percent type of their own rows and
    the matrix destination list that adds "Detune" (code 19) to the generic part's nineteen. */
struct VoiceUserTypes
{
    vqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    vqParameterTypeString detuneDestinations{
        "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt "
        "Release|Amp Attack|Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 "
        "Rate|Bus A|Bus B|Detune",
        -1};
};

/** Built once, thread-safely, by the first caller. */
const VoiceUserTypes& voiceUserTypes();
} // namespace Duzar::Ruzave
