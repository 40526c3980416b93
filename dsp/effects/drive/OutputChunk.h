#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The output of a drive effect that gathers it in a 64-sample stereo chunk first: stores through
    the caller's pointers could alias the effect's state, which would keep every state value out
    of registers. */
struct OutputChunk
{
    OutputChunk(float* const* outputs, int64_t offset) : outL(outputs[0] + offset), outR(outputs[1] + offset)
    {
    }

    /** Copies the gathered chunk to the outputs after its last sample (every 64th of the block,
        and the block's last). i is the sample just written, at samples[channel][i & 63]. */
    void flush(int64_t i, int64_t frames)
    {
        if ((i & 63) != 63 && i + 1 != frames) return;
        const int64_t start = i & ~int64_t(63);
        const int64_t count = i - start + 1;
        std::copy(samples[0], samples[0] + count, outL + start);
        std::copy(samples[1], samples[1] + count, outR + start);
    }

    float* const outL;
    float* const outR;
    float samples[2][64];
};
} // namespace Duzar::Ruzave
