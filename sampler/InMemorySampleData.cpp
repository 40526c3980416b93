/*
 * Keeps a sample's floats in one buffer of channels * (frames + 4) floats in either layout, so a
 * conversion rearranges them without changing the total. The planar flag says how the buffer is to
 * be read: the constructors set it, setDeinterleaved flips it, and zeroGuards and the accessors
 * choose by it. Mono data is planar and interleaved at once, so both kinds of accessor serve it.
 */
#include "sampler/InMemorySampleData.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
InMemorySampleData::InMemorySampleData(int channels, std::int64_t frames)
    : numChannels(std::max(0, channels)), numFrames(channels > 0 ? std::max<std::int64_t>(0, frames) : 0)
{
    // assign writes each zero itself; resize(n) with this allocator would leave the floats
    // indeterminate.
    samples.assign(static_cast<std::size_t>(numChannels * channelStride()), 0.0f);
}

InMemorySampleData::InMemorySampleData(int channels, std::int64_t frames, Unwritten)
    : numChannels(std::max(0, channels)), numFrames(channels > 0 ? std::max<std::int64_t>(0, frames) : 0)
{
    samples.resize(static_cast<std::size_t>(numChannels * channelStride()));
    zeroGuards();
}

InMemorySampleData::InMemorySampleData(int channels, Samples&& interleavedFrames)
    : numChannels(std::max(0, channels)), planar(channels <= 1), samples(std::move(interleavedFrames))
{
    // samples is declared after numFrames and so initialised later, which is why its size is read
    // here and not in the initialiser list.
    numFrames = numChannels > 0 ? static_cast<std::int64_t>(samples.size()) / numChannels : 0;
    // The guard zeros of an interleaved layout sit after the last frame, so the buffer already has
    // the planar size and converting needs no reallocation.
    samples.resize(static_cast<std::size_t>(numFrames * numChannels));
    // Only floats beyond the current size are zeroed, so the cut above must come first. Seven
    // stereo floats make 3 frames: cut to 6, then grown to 2 * (3 + 4) = 14. Without the cut the
    // seventh float would stay among the guards.
    samples.resize(static_cast<std::size_t>(numChannels * channelStride()), 0.0f);
}

InMemorySampleData::InMemorySampleData(int channels, const std::vector<float>& interleavedFrames)
    : InMemorySampleData(channels, Samples(interleavedFrames.begin(), interleavedFrames.end()))
{
}

void InMemorySampleData::zeroGuards()
{
    const auto frames = static_cast<std::size_t>(numFrames);
    const auto channels = static_cast<std::size_t>(numChannels);
    // For 3 stereo frames, planar guards are floats 3 to 6 and 10 to 13; interleaved ones are 6 to
    // 13 in one run.
    if (planar || channels <= 1)
    {
        const auto stride = static_cast<std::size_t>(channelStride());
        for (std::size_t c = 0; c < channels; ++c)
            std::fill_n(samples.data() + c * stride + frames, numGuardSamples, 0.0f);
    }
    else
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(frames * channels), samples.end(), 0.0f);
}

// Pointers taken from the accessors before a conversion dangle after it, since the old buffer is
// freed on return.
void InMemorySampleData::setDeinterleaved(bool shouldBePlanar)
{
    if (shouldBePlanar == planar || numChannels <= 1) return;

    const auto frames = static_cast<std::size_t>(numFrames);
    const auto channels = static_cast<std::size_t>(numChannels);
    const auto stride = static_cast<std::size_t>(channelStride());
    // Every frame is written below, and the guards after.
    Samples converted(samples.size());
    if (shouldBePlanar)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            float* out = converted.data() + c * stride;
            const float* in = samples.data() + c;
            for (std::size_t f = 0; f < frames; ++f)
                out[f] = in[f * channels];
        }
    }
    else
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            const float* in = samples.data() + c * stride;
            float* out = converted.data() + c;
            for (std::size_t f = 0; f < frames; ++f)
                out[f * channels] = in[f];
        }
    }
    samples.swap(converted);
    planar = shouldBePlanar;
    // zeroGuards reads planar, so the flag must be flipped first.
    zeroGuards();
}

float* InMemorySampleData::getChannelData(int channel)
{
    return const_cast<float*>(static_cast<const InMemorySampleData*>(this)->getChannelData(channel));
}

const float* InMemorySampleData::getChannelData(int channel) const
{
    if (channel < 0 || channel >= numChannels || (!planar && numChannels > 1)) return nullptr;
    return samples.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(channelStride());
}

float* InMemorySampleData::getInterleavedData()
{
    return const_cast<float*>(static_cast<const InMemorySampleData*>(this)->getInterleavedData());
}

const float* InMemorySampleData::getInterleavedData() const
{
    if (numChannels == 0 || (planar && numChannels > 1)) return nullptr;
    return samples.data();
}
} // namespace Reru
