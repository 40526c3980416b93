/*
 * Implements a part that never touches the sample buffers; its block call at most clears the
 * output-silent bit, when input is not silent.
 */
#include "dsp/patch/TarnPart.h"

namespace Duzar::Ruzave
{
TarnPart::TarnPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info) {}

TarnPart::~TarnPart() = default;

int64_t TarnPart::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    if (flags != nullptr && (*flags & flagInputSilent) == 0) *flags &= ~flagOutputSilent;
    return 0;
}
} // namespace Duzar::Ruzave
