#pragma once

#include <cstdint>
#include <vector>

// A host block as the patch's host side hands it to the stream manager: the main channels (at
// least two, also for a mono host), then stereo pairs for further outputs; inputs of the layout's
// channel count, each holding its own channel number + 1 so a pointer shows where it came from.
namespace StreamTests
{
class FakeHostBlock
{
public:
    FakeHostBlock(int32_t layout, int32_t stereoOutputs, int32_t frames);

    float* const* outputs() { return outputPointers.data(); }
    float* const* inputs() { return inputPointers.data(); }
    std::vector<float>& output(int32_t c) { return outputData[size_t(c)]; }
    /** The host output channel a pointer addresses, or −1 for none of them. */
    int32_t outputIndexOf(const float* pointer) const;
    int32_t outputCount() const { return int32_t(outputData.size()); }
    /** Fills every output with a value, to show what beginBlock zeroes. */
    void fillOutputs(float value);

    int32_t mainChannels;
    int32_t frames;

private:
    std::vector<std::vector<float>> outputData;
    std::vector<float*> outputPointers;
    std::vector<std::vector<float>> inputData;
    std::vector<float*> inputPointers;
};
} // namespace StreamTests
