// Feeds arbitrary bytes to the FLAC reader through the loader.
#include "sampler/SampleFileLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto loaded =
        Reru::SampleFileLoader::loadFromFile(std::span<const std::uint8_t>(data, size), "fuzz.flac");
    if (loaded)
    {
        const auto& d = *loaded.data;
        // Reads the last guard sample of each channel, the furthest one a channel should hold, so
        // a buffer allocated too short shows up under a sanitizer. The volatile sink keeps the
        // reads from being optimised away.
        volatile float sink = 0.0f;
        for (int c = 0; c < d.getNumChannels(); ++c)
            sink =
                sink + d.getChannelData(c)[d.getNumFrames() + Reru::InMemorySampleData::numGuardSamples - 1];
    }
    return 0;
}
