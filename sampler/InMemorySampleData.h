#pragma once

#include "sampler/SampleMetaData.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Reru
{
/** The whole audio of one sample in memory, shared by std::shared_ptr between the registry, the
    loader and the voices. Planar: each channel holds its frames followed by numGuardSamples zeros,
    so an interpolator may read a few samples past the last frame. Data handed over interleaved
    stays so until setDeinterleaved(true). */
class InMemorySampleData
{
public:
    static constexpr int numGuardSamples = 4;

    /** Allocates floats without zeroing them (a value given is still written): a decoder writes
        every frame once, straight into the memory where it stays. */
    template <class T> struct UnzeroedAllocator
    {
        using value_type = T;
        UnzeroedAllocator() = default;
        template <class U> UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept {}
        T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
        void deallocate(T* where, std::size_t count) noexcept
        {
            std::allocator<T>().deallocate(where, count);
        }
        template <class U> void construct(U* where) noexcept { ::new (static_cast<void*>(where)) U; }
        template <class U, class... Args> void construct(U* where, Args&&... args)
        {
            ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
        }
        template <class U> bool operator==(const UnzeroedAllocator<U>&) const noexcept { return true; }
    };
    /** Sample storage: resize() leaves new floats unwritten. */
    using Samples = std::vector<float, UnzeroedAllocator<float>>;

    /** Marks planar data whose frames the caller writes before sharing it. */
    struct Unwritten
    {
    };

    /** Silent planar data. */
    InMemorySampleData(int numChannels, std::int64_t numFrames);

    /** Planar data of which only the guard samples are set: the caller writes every frame of every
        channel before anything reads it. */
    InMemorySampleData(int numChannels, std::int64_t numFrames, Unwritten);

    /** Takes interleaved frames (a trailing partial frame is dropped); they stay interleaved
        until setDeinterleaved(true). */
    InMemorySampleData(int numChannels, Samples&& interleavedFrames);
    /** The same from a plain vector, whose floats are copied. */
    InMemorySampleData(int numChannels, const std::vector<float>& interleavedFrames);

    InMemorySampleData(const InMemorySampleData&) = delete;
    InMemorySampleData& operator=(const InMemorySampleData&) = delete;

    int getNumChannels() const { return numChannels; }
    std::int64_t getNumFrames() const { return numFrames; }

    bool isDeinterleaved() const { return planar; }

    /** True converts interleaved data to planar, false the other way; nothing happens when the
        data is laid out so already, or is mono. */
    void setDeinterleaved(bool shouldBePlanar);

    /** The floats of one channel (numFrames + numGuardSamples of them), or nullptr for a channel
        out of range or while multi-channel data is still interleaved. */
    float* getChannelData(int channel);
    const float* getChannelData(int channel) const;

    /** The frames, channel after channel within each frame, or nullptr once multi-channel data
        is planar. */
    float* getInterleavedData();
    const float* getInterleavedData() const;

    SampleMetaData& getMetaData() { return metaData; }
    const SampleMetaData& getMetaData() const { return metaData; }

    /** What of the file could not be decoded, when only a part of it plays; set once, before
        the data is shared. */
    const std::string& getDamage() const { return damage; }
    void setDamage(std::string text) { damage = std::move(text); }

private:
    std::int64_t channelStride() const { return numFrames + numGuardSamples; }

    int numChannels = 0;
    std::int64_t numFrames = 0;
    void zeroGuards();

    bool planar = true;
    Samples samples;
    SampleMetaData metaData;
    std::string damage;
};
} // namespace Reru
