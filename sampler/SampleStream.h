#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
class FileSystem;

/** Where the frames of a sample that is not held whole in memory come from: its file in a
    content's file system (held by shared ownership, so a rescan of the content cannot take it
    away) and the layout a reader needs. Never changed once made. */
struct SampleStreamSource
{
    enum class Format
    {
        wav,
        flac
    };

    std::shared_ptr<FileSystem> fileSystem;
    std::string path;
    Format format = Format::wav;
    std::uint64_t fileSize = 0;
    /** WAV: where the first frame starts in the file. */
    std::uint64_t dataOffset = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    int numChannels = 0;
    std::int64_t numFrames = 0;
};

/** Reads the frames of a streamed sample from its file, from a start frame on, a piece at a time.
    Made and used on the streamer thread. */
class SampleStreamReader
{
public:
    /** A reader positioned at startFrame, or null (with a reason in error) when the file cannot
        be read there. */
    static std::unique_ptr<SampleStreamReader> open(const SampleStreamSource& source, std::int64_t startFrame,
                                                    std::string* error = nullptr);

    virtual ~SampleStreamReader() = default;

    /** Reads up to frames interleaved frames of all the file's channels; fewer at the end of the
        audio or when the file fails. */
    virtual std::int64_t read(float* interleaved, std::int64_t frames) = 0;
};
} // namespace Reru
