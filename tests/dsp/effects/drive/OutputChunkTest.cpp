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
        // Written from offset 3 of each channel, as a block that starts inside the buffers.
        std::vector<float> leftBuffer(size_t(frames) + 3, -1.0f), rightBuffer(size_t(frames) + 3, -1.0f);
        float* const buffers[2] = {leftBuffer.data(), rightBuffer.data()};
        const float* const left = leftBuffer.data() + 3;
        const float* const right = rightBuffer.data() + 3;
        OutputChunk chunk(buffers, 3);
        for (int64_t i = 0; i < frames; ++i)
        {
            chunk.samples[0][i & 63] = float(i);
            chunk.samples[1][i & 63] = -float(i);
            chunk.flush(i, frames);
            const int64_t written = ((i & 63) == 63 || i + 1 == frames) ? i + 1 : i & ~int64_t(63);
            for (int64_t j = 0; j < frames; ++j)
            {
                ASSERT_EQ(left[size_t(j)], j < written ? float(j) : -1.0f) << i << ' ' << j;
                ASSERT_EQ(right[size_t(j)], j < written ? -float(j) : -1.0f) << i << ' ' << j;
            }
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(leftBuffer[size_t(k)] + rightBuffer[size_t(k)], -2.0f);
    }
}
