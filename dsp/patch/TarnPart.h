#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The empty part a patch document can name: it leaves the audio alone and counts as the place a
    signal passes through. */
class TarnPart : public vqDSP
{
public:
    TarnPart(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TarnPart() override;

    /** Leaves the buffers untouched; when a signal reached the part (input-silent bit clear) the
        output no longer counts as silent. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
};
} // namespace Duzar::Ruzave
