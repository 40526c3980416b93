#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Re-assigns the six channels of a 5.1 bus: each output takes one input channel, bit for bit,
    or silence. The routing may swap channels of a bus processed in place, and the layout bits of
    the flags word follow what the outputs carry. Channels 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE; a
    null input pointer is a silent channel and a null output pointer is never written. */
class ChannelRouter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        outL,
        outR,
        outLs,
        outRs,
        outC,
        outLFE,
    };
    static constexpr int64_t parameterCount = 6;

    ChannelRouter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ChannelRouter() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** 0 for silence, 1 … 6 for input channel 0 … 5. */
    int32_t getSource(int output) const { return sources[output % 6]; }

    static const vqParameterDescriptor* parameterTable();

private:
    int32_t sources[6] = {1, 2, 3, 4, 5, 6};
};
} // namespace Duzar::Ruzave
