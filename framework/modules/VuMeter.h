#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vuvazi
{
/** Measures the peak level of each channel of the blocks it is given, decaying slowly between blocks.
    Levels are written on the audio thread and may be read on any thread. */
class VuMeterProcessor
{
public:
    explicit VuMeterProcessor(std::int32_t channels);
    virtual ~VuMeterProcessor();
    VuMeterProcessor(const VuMeterProcessor&) = delete;
    VuMeterProcessor& operator=(const VuMeterProcessor&) = delete;

    /** Takes the peaks of buffers[i][start .. start + frames - 1] into the levels; null buffers are skipped.
     */
    void measure(const float* const* buffers, std::int32_t start, std::int32_t frames);
    /** Every level restarts from 0 at the next measurement; clearLevels zeroes them now as well. */
    void reset(bool clearLevels);
    void setEnabled(bool value);
    bool isEnabled() const { return enabled.load(std::memory_order_acquire); }
    void setDecay(bool value) { decay.store(value, std::memory_order_relaxed); }

    std::int32_t getNumChannels() const { return channelCount; }
    float getRawLevel(std::int32_t channel) const;
    /** A display has read channel: its next measurement starts again from 0, so each reading is
        the peak since the one before. Channels past the 64th share the last bit; a negative
        channel marks nothing. Any thread. */
    void markRead(std::int32_t channel);

protected:
    void clearAll();

    std::unique_ptr<std::atomic<float>[]> levels;
    const std::int32_t channelCount;
    std::atomic<bool> decay{true};
    std::atomic<std::uint64_t> resetMask;
    std::atomic<bool> enabled{false};
};

/** A meter for displays: measures only while a display listens, reads out linear or as a 0..1 position
    on a decibel range. */
class VuMeterProvider : public VuMeterProcessor
{
public:
    explicit VuMeterProvider(std::int32_t channels) : VuMeterProcessor(channels) {}

    /** Audio thread: measures when enabled; answers the levels either way. */
    const std::atomic<float>* process(const float* const* buffers, std::int32_t start, std::int32_t frames)
    {
        if (isEnabled()) measure(buffers, start, frames);
        return levels.get();
    }

    /** A display starts listening; the first one enables measuring. */
    void addClient();
    /** A display stops listening; the last one disables measuring and clears the levels. */
    void removeClient();
    std::int32_t getNumClients() const { return listeners; }
    /** Expires when the provider goes: a display that outlives its provider's module (a chunk
        replacing every module announces none of them) learns it from this without touching the
        freed provider. Message thread. */
    std::weak_ptr<const void> getLifetime() const { return lifetime; }

    void setLogarithmic(bool value) { logarithmic = value; }
    void setDecibelRange(float min, float max);

    /** The read-out of channel, with its linear level in raw; 0 (raw untouched) for a channel out of range.
     */
    float getLevel(std::int32_t channel, float& raw) const;
    float getDisplayLevel(std::int32_t channel) const;

private:
    std::shared_ptr<const void> lifetime = std::make_shared<int>(0);
    std::int32_t listeners = 0;
    bool logarithmic = false;
    float dbMin = -96.0f;
    float dbMax = 0.0f;
    float inverseRange = 1.0f / 96.0f;
};
} // namespace Vuvazi
