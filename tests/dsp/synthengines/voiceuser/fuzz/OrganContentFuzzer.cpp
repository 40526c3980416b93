// Feeds arbitrary bytes to the organ's content check and reads every loop it accepts.
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using Duzar::Ruzave::TonewheelOrgan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A block of exactly the input's size, so that a read past it is caught.
    auto block = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(block.get(), data, size);
    TonewheelOrgan::ContentLayout layout;
    if (!TonewheelOrgan::readContentLayout(block.get(), size, layout)) return 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(block.get());
    volatile std::int64_t sink = 0;
    for (int i = 0; i < TonewheelOrgan::classCount; ++i)
    {
        const std::int16_t* loop = samples + layout.loopStart[i];
        // The first and the last frame of the loop, as the generator reads them.
        for (int j = 0; j < TonewheelOrgan::channelCount; ++j)
            sink = sink + loop[j] + loop[layout.loopLength[i] - TonewheelOrgan::channelCount + j];
    }
    return 0;
}
