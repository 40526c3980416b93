#include "framework/SampleChannelProvider.h"

namespace Vuvazi
{
std::uint64_t SampleChannelProvider::size()
{
    if (!source) return 0;
    if (channelCount == 0) return 1;
    // A negative count has no stride to step by: nothing to show.
    if (channelCount < 0) return 0;
    return source->size() / static_cast<std::uint64_t>(channelCount);
}

float SampleChannelProvider::getValue(std::uint64_t index)
{
    if (!source || channel < 0) return 0.0f;
    if (channelCount == 0) return index >= 1 ? 0.0f : source->getValue(static_cast<std::uint64_t>(channel));
    if (channelCount < 0) return 0.0f;
    const auto stride = static_cast<std::uint64_t>(channelCount);
    if (index >= source->size() / stride) return 0.0f;
    return source->getValue(index * stride + static_cast<std::uint64_t>(channel));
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
