// The 64-sample output chunk: nothing reaches the outputs until a chunk's last sample or the
// block's last, and then exactly that chunk's samples land at their places.
#include "dsp/effects/drive/OutputChunk.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

TEST(OutputChunk, CopiesEachChunkOnceItsLastSampleIsWritten)
{
    for (int64_t frames : {1, 63, 64, 65, 150, 256})
    {
        SCOPED_TRACE(frames);
        std::vector<float> left(size_t(frames), -1.0f), right(size_t(frames), -1.0f);
        float chunk[2][64] = {};
        for (int64_t i = 0; i < frames; ++i)
        {
            chunk[0][i & 63] = float(i);
            chunk[1][i & 63] = -float(i);
            flushChunk(chunk, left.data(), right.data(), i, frames);
            const int64_t written = ((i & 63) == 63 || i + 1 == frames) ? i + 1 : i & ~int64_t(63);
            for (int64_t j = 0; j < frames; ++j)
            {
                ASSERT_EQ(left[size_t(j)], j < written ? float(j) : -1.0f) << i << ' ' << j;
                ASSERT_EQ(right[size_t(j)], j < written ? -float(j) : -1.0f) << i << ' ' << j;
            }
        }
    }
}
