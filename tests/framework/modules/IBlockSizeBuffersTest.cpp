/*
 * Checks how one flat storage block is divided among channels: each channel starts a whole number
 * of 16-sample strides after the first, and a new size clears the samples and resets the recorded
 * cleared lengths.
 */
#include "framework/modules/IBlockSizeBuffers.h"

#include <gtest/gtest.h>

using Vuvazi::IBlockSizeBuffers;

namespace
{
TEST(IBlockSizeBuffersTest, ChannelsStartOnSixteenSampleStrides)
{
    struct Case
    {
        int blockSize;
        int stride;
    };
    // The stride is the block size rounded up to a multiple of 16: 100 becomes 7 * 16 = 112, 16
    // stays, and 0 takes no storage.
    const Case cases[] = {{100, 112}, {512, 512}, {1, 16}, {16, 16}, {17, 32}, {0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blockSize);
        EXPECT_EQ(IBlockSizeBuffers::strideFor(c.blockSize), c.stride);
        IBlockSizeBuffers buffers(3, c.blockSize);
        EXPECT_EQ(buffers.blockSize, c.blockSize);
        EXPECT_EQ(buffers.storage.size(), static_cast<std::size_t>(3 * c.stride));
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(buffers.channels[i] - buffers.channels[0], i * c.stride);
            EXPECT_EQ(buffers.clearedLengths[i], c.blockSize);
        }
    }
}

TEST(IBlockSizeBuffersTest, OnlyANewSizeClearsTheChannels)
{
    IBlockSizeBuffers buffers(2, 64);
    buffers.channels[1][5] = 0.7f;
    // Neither this 0 nor the 0.7 is what a clear leaves, so both survive only if repeating the
    // size touches nothing.
    buffers.clearedLengths[1] = 0;
    buffers.setBlockSize(64);
    EXPECT_EQ(buffers.channels[1][5], 0.7f);
    EXPECT_EQ(buffers.clearedLengths[1], 0);

    buffers.setBlockSize(100);
    EXPECT_EQ(buffers.channels[1] - buffers.channels[0], 112);
    for (float sample : buffers.storage)
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(buffers.clearedLengths[0], 100);
    EXPECT_EQ(buffers.clearedLengths[1], 100);
}

TEST(IBlockSizeBuffersTest, NoChannelsAcceptAnySize)
{
    IBlockSizeBuffers buffers(0, 0);
    EXPECT_EQ(buffers.blockSize, 0);
    buffers.setBlockSize(4096);
    EXPECT_EQ(buffers.blockSize, 4096);
    EXPECT_TRUE(buffers.storage.empty());
    EXPECT_TRUE(buffers.channels.empty());
}

TEST(IBlockSizeBuffersTest, ChannelsStayAlignedToSixtyFourBytesFromTheStorage)
{
    // 33 samples take a stride of 48 floats, or 192 bytes, which is 3 * 64.
    IBlockSizeBuffers buffers(4, 33);
    for (auto* channel : buffers.channels)
        EXPECT_EQ(
            (reinterpret_cast<const char*>(channel) - reinterpret_cast<const char*>(buffers.storage.data())) %
                64,
            0);
}
} // namespace
