/*
 * Presents one channel of interleaved data by turning its own indices into source indices. Single
 * values go through the source's getValue; peaks walk its memory directly where possible and
 * otherwise use the base class search. A missing source reads as empty.
 */
#include "framework/SampleChannelProvider.h"

#include <cmath>

namespace Vuvazi
{
std::uint64_t SampleChannelProvider::size()
{
    if (!source) return 0;
    if (channelCount == 0) return 1;
    // A negative count has no stride to step by: nothing to show.
    if (channelCount < 0) return 0;
    // Division drops an incomplete last frame: 7 values in 2 channels give 3.
    return source->size() / static_cast<std::uint64_t>(channelCount);
}

float SampleChannelProvider::getValue(std::uint64_t index)
{
    if (!source || channel < 0) return 0.0f;
    if (channelCount == 0) return index >= 1 ? 0.0f : source->getValue(static_cast<std::uint64_t>(channel));
    if (channelCount < 0) return 0.0f;
    const auto stride = static_cast<std::uint64_t>(channelCount);
    if (index >= source->size() / stride) return 0.0f;
    // With 2 channels, index 2 of channel 1 reads source value 5.
    return source->getValue(index * stride + static_cast<std::uint64_t>(channel));
}

float SampleChannelProvider::getPeak(std::uint64_t start, float span)
{
    const bool inStride = channelCount > 0 && channel >= 0 && channel < channelCount;
    const float* data = source && inStride ? source->getContiguousValues() : nullptr;
    // Written as a negation so that a NaN span also takes the shared search.
    if (!data || !(span >= 1.0f)) return SampleProvider::getPeak(start, span);
    const std::uint64_t count = size();
    const std::uint64_t available = start < count ? count - start : 0;
    const double wanted = std::trunc(static_cast<double>(span));
    // Compared as doubles before the cast, since a huge span would not fit the integer.
    const std::uint64_t n =
        wanted < static_cast<double>(available) ? static_cast<std::uint64_t>(wanted) : available;
    const auto stride = static_cast<std::uint64_t>(channelCount);
    return peakOver(data + start * stride + static_cast<std::uint64_t>(channel), n, stride);
}

void SampleChannelProvider::beginRead()
{
    if (source) source->beginRead();
}

void SampleChannelProvider::endRead()
{
    if (source) source->endRead();
}

void SampleChannelProvider::setChannel(int newChannel)
{
    if (newChannel < channelCount) channel = newChannel;
}

void SampleChannelProvider::setPeakMode(int mode)
{
    peakMode = mode;
    if (source) source->setPeakMode(mode);
}
} // namespace Vuvazi
