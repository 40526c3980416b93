/*
 * Carves one shared float block into per-channel buffers and points the channels at them again
 * whenever the block size changes.
 */
#include "framework/modules/IBlockSizeBuffers.h"

#include <algorithm>

namespace Vuvazi
{
IBlockSizeBuffers::IBlockSizeBuffers(std::int32_t numChannels, std::int32_t blockSize)
    : channels(static_cast<std::size_t>(std::max(numChannels, 0)), nullptr),
      numChannels(std::max(numChannels, 0)),
      clearedLengths(static_cast<std::size_t>(std::max(numChannels, 0)), 0)
{
    if (blockSize != 0) setBlockSize(blockSize);
}

std::int32_t IBlockSizeBuffers::strideFor(std::int32_t samples)
{
    // Adding 15 before the integer division rounds up: 100 gives 115 / 16 = 7, so 112, while 96
    // stays 96.
    return (std::max(samples, 0) + 15) / 16 * 16;
}

void IBlockSizeBuffers::setBlockSize(std::int32_t samples)
{
    samples = std::max(samples, 0);
    if (samples == blockSize) return;
    const std::int32_t stride = strideFor(samples);
    storage.assign(static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(stride), 0.0f);
    blockSize = samples;
    for (std::int32_t i = 0; i < numChannels; ++i)
    {
        // assign may have moved the storage, so pointers taken from channels before a size change
        // must not be kept.
        channels[i] = storage.data() + static_cast<std::size_t>(i) * stride;
        clearedLengths[i] = samples;
    }
}
} // namespace Vuvazi
