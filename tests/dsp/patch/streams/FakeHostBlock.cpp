/*
 * Builds the buffers of a pretend host block and the pointer tables onto them, and can trace a
 * pointer back to its output channel.
 */
#include "tests/dsp/patch/streams/FakeHostBlock.h"

#include <algorithm>

namespace StreamTests
{
FakeHostBlock::FakeHostBlock(int32_t layout, int32_t stereoOutputs, int32_t frameCount)
    : mainChannels(std::max(2, layout)), frames(frameCount)
{
    // Layout 1 with two stereo outputs gives 2 + 4 = 6 output channels, but only one input.
    outputData.assign(size_t(mainChannels + 2 * stereoOutputs), std::vector<float>(size_t(frames), 0.0f));
    for (auto& channel : outputData)
        outputPointers.push_back(channel.data());
    for (int32_t c = 0; c < std::max(layout, 1); ++c)
        inputData.emplace_back(size_t(frames), float(c + 1));
    for (auto& channel : inputData)
        inputPointers.push_back(channel.data());
}

int32_t FakeHostBlock::outputIndexOf(const float* pointer) const
{
    // Only a channel's first sample matches; a pointer further in gives −1.
    for (size_t c = 0; c < outputPointers.size(); ++c)
        if (outputPointers[c] == pointer) return int32_t(c);
    return -1;
}

void FakeHostBlock::fillOutputs(float value)
{
    for (auto& channel : outputData)
        std::fill(channel.begin(), channel.end(), value);
}
} // namespace StreamTests
