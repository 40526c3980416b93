#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The drive effects that gather their output in a 64-sample stereo chunk: copies the gathered
    chunk to the outputs after its last sample (every 64th of the block, and the block's last).
    i is the sample just written, at chunk[channel][i & 63]. */
inline void flushChunk(const float (&chunk)[2][64], float* outL, float* outR, int64_t i, int64_t frames)
{
    if ((i & 63) != 63 && i + 1 != frames) return;
    const int64_t start = i & ~int64_t(63);
    const int64_t count = i - start + 1;
    std::copy(chunk[0], chunk[0] + count, outL + start);
    std::copy(chunk[1], chunk[1] + count, outR + start);
}
} // namespace Duzar::Ruzave
