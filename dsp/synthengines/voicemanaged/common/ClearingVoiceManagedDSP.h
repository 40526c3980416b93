#pragma once

#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The base of the voice-managed engines that add their voices into the outputs: when the flags
    word asks for the outputs to be cleared (they may still hold anything), they are zeroed over
    the block's frames and the bit is taken off before any voice adds; otherwise the outputs are
    left as they are. */
class ClearingVoiceManagedDSP : public GROVOVoiceManagedDSP
{
public:
    using GROVOVoiceManagedDSP::GROVOVoiceManagedDSP;

    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
};
} // namespace Duzar::Ruzave
