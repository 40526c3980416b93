/*
 * Keeps one peak level per channel in atomics, so a block can be measured on one thread while
 * another reads. A reset request travels through a shared bit mask, which the next measurement
 * swaps for 0 and applies as it walks the channels. The provider part counts its listeners to
 * switch measuring on and off, and turns a stored level into a position on a decibel range.
 */
#include "framework/modules/VuMeter.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
namespace
{
constexpr float silenceThreshold = 1e-7f;

std::uint64_t allChannelBits(std::int32_t channels)
{
    // Shifting a 64-bit value by 64 is undefined, hence the separate case; 2 channels give (1 <<
    // 2) - 1 = 3.
    return channels >= 64 ? ~0ull : (1ull << channels) - 1;
}

bool hasBit(std::uint64_t mask, std::int32_t channel)
{
    // Channels past the 64th share the last bit.
    return (mask >> std::min(channel, 63)) & 1u;
}
} // namespace

VuMeterProcessor::VuMeterProcessor(std::int32_t channels)
    : levels(new std::atomic<float>[static_cast<std::size_t>(std::max(channels, 0))]),
      channelCount(std::max(channels, 0)), resetMask(allChannelBits(std::max(channels, 0)))
{
    for (std::int32_t i = 0; i < channelCount; ++i)
        levels[i].store(0.0f, std::memory_order_relaxed);
}

VuMeterProcessor::~VuMeterProcessor()
{
    enabled.store(false);
    clearAll();
}

void VuMeterProcessor::clearAll()
{
    // The mask backs up the zeroing: a measurement already running may still store an old level
    // after it, and the next one then discards that level.
    resetMask.store(allChannelBits(channelCount), std::memory_order_release);
    for (std::int32_t i = 0; i < channelCount; ++i)
        levels[i].store(0.0f, std::memory_order_relaxed);
}

void VuMeterProcessor::measure(const float* const* buffers, std::int32_t start, std::int32_t frames)
{
    // Taken at once, so a reset asked for during this measurement is not lost.
    const std::uint64_t mask = resetMask.exchange(0, std::memory_order_acq_rel);
    const bool decaying = decay.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < channelCount; ++i)
    {
        float level = hasBit(mask, i) ? 0.0f : levels[i].load(std::memory_order_relaxed);
        // Applied once per call whatever the block length, so shorter blocks fall faster in time:
        // 0.5 reads 0.495 after one silent block.
        if (decaying) level *= 0.99f;
        if (buffers != nullptr && buffers[i] != nullptr && frames > 0)
        {
            const float* samples = buffers[i] + start;
            for (std::int32_t n = 0; n < frames; ++n)
            {
                const float x = std::fabs(samples[n]);
                // A NaN sample fails both comparisons and so never becomes the level.
                if (x > silenceThreshold && x > level) level = x;
            }
        }
        // Ends the decay at an exact 0 instead of letting it creep on through ever smaller values.
        if (level > 0.0f && level < silenceThreshold) level = 0.0f;
        levels[i].store(level, std::memory_order_relaxed);
    }
}

void VuMeterProcessor::reset(bool clearLevels)
{
    if (clearLevels)
        clearAll();
    else
        resetMask.store(allChannelBits(channelCount), std::memory_order_release);
}

void VuMeterProcessor::setEnabled(bool value)
{
    enabled.store(value, std::memory_order_release);
    // The flag drops first, so a process call that sees it down does not refill the cleared
    // levels.
    if (!value) clearAll();
}

float VuMeterProcessor::getRawLevel(std::int32_t channel) const
{
    return channel >= 0 && channel < channelCount ? levels[channel].load(std::memory_order_relaxed) : 0.0f;
}

void VuMeterProcessor::markRead(std::int32_t channel)
{
    if (channel < 0) return;
    // An atomic OR keeps the bits other readers have set since the last measurement.
    resetMask.fetch_or(std::uint64_t{1} << std::min(channel, 63), std::memory_order_acq_rel);
}

void VuMeterProvider::addClient()
{
    if (++listeners == 1) setEnabled(true);
}

void VuMeterProvider::removeClient()
{
    // A surplus call must not take the count below 0, or the next addClient would miss the step to
    // 1 that enables measuring.
    if (listeners <= 0) return;
    if (--listeners == 0) setEnabled(false);
}

void VuMeterProvider::setDecibelRange(float min, float max)
{
    dbMin = min;
    dbMax = max;
    // An empty or reversed range would divide by zero: every level then reads 0.
    inverseRange = max > min ? 1.0f / (max - min) : 0.0f;
}

float VuMeterProvider::getLevel(std::int32_t channel, float& raw) const
{
    if (channel < 0 || channel >= channelCount) return 0.0f;
    raw = levels[channel].load(std::memory_order_relaxed);
    if (!logarithmic) return raw;
    // The factor is 20 / ln(10), turning a natural logarithm into decibels: 0.5 is about -6.02 dB,
    // which on the default -96 to 0 range reads about 0.937.
    const float x = (std::log(raw) * 8.685889f - dbMin) * inverseRange;
    // A raw level of 0 has a logarithm of minus infinity; times an inverseRange of 0 that is NaN,
    // which clamp would let through.
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, 0.0f, 1.0f);
}

float VuMeterProvider::getDisplayLevel(std::int32_t channel) const
{
    float raw = 0.0f;
    return getLevel(channel, raw);
}
} // namespace Vuvazi
