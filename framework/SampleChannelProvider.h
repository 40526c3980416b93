#pragma once

#include "framework/SampleProvider.h"

#include <cstdint>

namespace Vuvazi
{
/** One channel of an interleaved source: value i is the source's value at i * channel count +
    channel. The source is not owned and may be none, which reads as empty. A channel count of 0
    presents the single value at index channel. */
class SampleChannelProvider : public SampleProvider
{
public:
    std::uint64_t size() override;
    float getValue(std::uint64_t index) override;
    void beginRead() override;
    void endRead() override;
    int getNumChannels() override { return channelCount; }
    /** Keeps the current channel when channel is not below the channel count. */
    void setChannel(int newChannel) override;
    int getChannel() override { return channel; }
    void setPeakMode(int mode) override;
    /** The shared peak search, walking the source's memory when it offers it. */
    float getPeak(std::uint64_t start, float span) override;

    SampleProvider* source = nullptr;
    int channel = 0;
    int channelCount = 1;
};
} // namespace Vuvazi
