// Feeds arbitrary bytes to the WAV reader and the loader built on it.
#include "sampler/SampleFileLoader.h"
#include "sampler/WavReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    Reru::WavReader reader(bytes);
    if (reader.isOpen())
    {
        std::vector<float> buffer(static_cast<std::size_t>(reader.getNumChannels()) * 64);
        // Drains the audio 64 frames at a time into a buffer sized for the channel count. The loop
        // relies on readFrames returning 0 at the end.
        while (reader.readFrames(buffer.data(), 64) > 0)
        {
        }
    }
    auto loaded = Reru::SampleFileLoader::loadFromFile(bytes, "fuzz.wav");
    if (loaded)
    {
        const auto& d = *loaded.data;
        // Volatile keeps the compiler from dropping the reads, which touch the last guard sample
        // of each channel.
        volatile float sink = 0.0f;
        for (int c = 0; c < d.getNumChannels(); ++c)
            sink =
                sink + d.getChannelData(c)[d.getNumFrames() + Reru::InMemorySampleData::numGuardSamples - 1];
    }
    return 0;
}
