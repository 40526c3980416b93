#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/TarnPatchTypes.h"

#include <atomic>

namespace Duzar::Ruzave
{
/** A patch's own copies of the rows whose type follows its state (the knobs, the LFO rates and
    depths): two patches, or two threads asking for descriptors, never see each other's choice. */
class TarnPatchDescriptors
{
public:
    /** One row with up to three types; the answer is the copy with the chosen type. */
    struct ChoiceRow
    {
        void build(const vqParameterDescriptor& row, const vqParameterType* a, const vqParameterType* b,
                   const vqParameterType* c);
        const vqParameterDescriptor* get(int32_t choice) const { return &rows[choice]; }

        vqParameterDescriptor rows[3] = {};
    };

    TarnPatchDescriptors();

    ChoiceRow knobs[6];
    ChoiceRow rates[2];
    ChoiceRow depths[2];
    vqParameterTypeMacroKnobDisplay knobDisplays[6];
};
} // namespace Duzar::Ruzave
