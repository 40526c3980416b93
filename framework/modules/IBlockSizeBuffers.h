#pragma once

#include <cstdint>
#include <vector>

namespace Vuvazi
{
/** Per-channel float scratch buffers sized to the processing block, in one zeroed block whose channels
    start 16 samples (64 bytes) apart. Resized outside processing only. */
class IBlockSizeBuffers
{
public:
    IBlockSizeBuffers(std::int32_t numChannels, std::int32_t blockSize);
    virtual ~IBlockSizeBuffers() = default;

    /** On a new size: zeroes every channel and marks it cleared for the whole block; nothing otherwise.
        A negative size counts as 0. */
    void setBlockSize(std::int32_t samples);

    /** Samples between channel starts: the smallest multiple of 16 not below the block size. */
    static std::int32_t strideFor(std::int32_t samples);

    std::vector<float> storage;
    std::vector<float*> channels;
    const std::int32_t numChannels;
    std::int32_t blockSize = 0;
    /** Per channel, the samples from its start known to hold zeros; its owners keep it up to date. */
    std::vector<std::int32_t> clearedLengths;
};
} // namespace Vuvazi
