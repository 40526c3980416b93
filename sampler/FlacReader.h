#pragma once

#include "content/FileSystem.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Reru
{
/** Decodes FLAC audio held in memory through libFLAC. A stream it cannot read leaves it closed,
    or stops reading, with a reason in getError(); nothing is read past the bytes given. */
class FlacReader
{
public:
    /** Reads from bytes that must outlive the reader. */
    explicit FlacReader(std::span<const std::uint8_t> bytes);
    /** Reads from bytes it keeps. */
    explicit FlacReader(std::vector<std::uint8_t>&& bytes);
    /** Reads from an open file of a file system, size bytes long, through the handle it keeps;
        reads only as far as it decodes. */
    FlacReader(std::unique_ptr<FileSystem::Handle> handle, std::uint64_t size);
    ~FlacReader();

    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    /** True once the stream information was read, and while no decoding error occurred. */
    bool isOpen() const;
    const std::string& getError() const;

    int getNumChannels() const;
    /** The frame count the stream declares; 0 when it does not know. */
    std::int64_t getNumFrames() const;
    double getSampleRate() const;
    int getBitsPerSample() const;

    /** Reads up to numFrames interleaved frames as floats (integers scaled by 1 / 2^(bits - 1))
        and returns how many it read: fewer at the end of the stream or on an error. */
    std::int64_t readFrames(float* buffer, std::int64_t numFrames);
    /** As readFrames(), into one buffer per channel (outputs[c][0..numFrames)): the frames that
        fit go there as they decode, without an interleaved copy on the way. */
    std::int64_t readPlanar(float* const* outputs, std::int64_t numFrames);

    /** Makes frame the next one readFrames() reads; false (and the reader stops) when the stream
        cannot seek there. */
    bool seekToFrame(std::int64_t frame);

    /** Internal state shared with libFLAC's callbacks. */
    struct Stream;

private:
    void start(std::span<const std::uint8_t> head);

    std::vector<std::uint8_t> ownedBytes;
    std::unique_ptr<FileSystem::Handle> ownedHandle;
    std::unique_ptr<Stream> stream;
};
} // namespace Reru
