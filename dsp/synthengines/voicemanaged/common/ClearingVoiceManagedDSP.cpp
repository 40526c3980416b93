#include "dsp/synthengines/voicemanaged/common/ClearingVoiceManagedDSP.h"

namespace Duzar::Ruzave
{
int64_t ClearingVoiceManagedDSP::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                         int64_t* flags, int64_t offset)
{
    // The base clears only when the flags word asks, and the whole block at once: the frame
    // below renders it in pieces cut at the messages' offsets.
    vqDSP::process(inputs, outputs, frames, flags, offset);
    return GROVOVoiceManagedDSP::process(inputs, outputs, frames, flags, offset);
}
} // namespace Duzar::Ruzave
