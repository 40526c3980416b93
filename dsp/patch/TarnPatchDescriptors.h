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
    /** One row with up to three types; the answer is the copy with the chosen type. The choice is
        made where the parameter that decides it is set (the audio thread) and read wherever a
        descriptor is asked for, so it is atomic. */
    struct ChoiceRow
    {
        void build(const vqParameterDescriptor& row, const vqParameterType* a, const vqParameterType* b,
                   const vqParameterType* c);
        const vqParameterDescriptor* get(int32_t choice) const { return &rows[choice]; }
        void choose(int32_t choice) { chosen.store(choice, std::memory_order_release); }
        int32_t choice() const { return chosen.load(std::memory_order_acquire); }

        vqParameterDescriptor rows[3] = {};
        std::atomic<int32_t> chosen{0};
    };

    TarnPatchDescriptors();

    ChoiceRow knobs[6];
    ChoiceRow rates[2];
    ChoiceRow depths[2];
    vqParameterTypeMacroKnobDisplay knobDisplays[6];
    /** Display mode of each knob: 0 "Value", 1 "Percent", 2 "Bipolar". */
    std::atomic<int32_t> knobModes[6] = {1, 1, 1, 1, 1, 1};
};
} // namespace Duzar::Ruzave
