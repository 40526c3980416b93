#pragma once

#include "sampler/SampleMetaData.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Reru
{
/** Reads RIFF/WAVE audio: integer PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or 64 bits,
    plain or WAVE_FORMAT_EXTENSIBLE, with loops and root key from a "smpl" chunk. A file it cannot
    read leaves it closed with a reason in getError(); nothing is read past the bytes given. */
class WavReader
{
public:
    /** Reads from bytes that must outlive the reader. */
    explicit WavReader(std::span<const std::uint8_t> bytes);
    /** Reads from bytes it keeps. */
    explicit WavReader(std::vector<std::uint8_t>&& bytes);
    /** Reads a whole file first. */
    explicit WavReader(const std::filesystem::path& path);

    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    bool isOpen() const { return open; }
    const std::string& getError() const { return error; }
    /** When the "data" chunk claims more than the file holds: what was left out. The frames the
        file holds still read. */
    const std::string& getDamage() const { return damage; }

    int getNumChannels() const { return numChannels; }
    std::int64_t getNumFrames() const { return numFrames; }
    double getSampleRate() const { return sampleRate; }
    int getBitsPerSample() const { return bitsPerSample; }
    bool isFloatingPoint() const { return floatingPoint; }

    /** Channels, frames, rate, and the root key and loops of a "smpl" chunk (loops clipped to the
        audio). The path is left empty. */
    const SampleMetaData& getMetaData() const { return metaData; }

    /** The next frame readFrames() reads. */
    std::int64_t getPosition() const { return position; }
    void setPosition(std::int64_t frame);

    /** Reads up to numFrames interleaved frames as floats and returns how many it read. Integers
        are scaled by 1 / 2^(bits - 1) into [-1, 1); non-finite float samples become 0. */
    std::int64_t readFrames(float* buffer, std::int64_t numFrames);

    /** Where the first frame's bytes start in the file, and how many bytes a frame takes: what a
        reader that fetches the audio in pieces needs. */
    std::uint64_t getDataOffset() const { return dataOffset; }
    int getBytesPerFrame() const { return bytesPerFrame; }

    /** Converts count samples of the file's encoding into floats, as readFrames does. */
    static void convertSamples(const std::uint8_t* in, float* out, std::size_t count, int bitsPerSample,
                               bool floatingPoint);

private:
    bool parse();
    bool parseFormat(std::span<const std::uint8_t> chunk);
    void parseSamplerChunk(std::span<const std::uint8_t> chunk);
    bool fail(std::string reason);

    std::vector<std::uint8_t> ownedBytes;
    std::span<const std::uint8_t> bytes;
    std::span<const std::uint8_t> audio;
    bool open = false;
    std::string error;
    std::string damage;
    int numChannels = 0;
    std::int64_t numFrames = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    int bytesPerFrame = 0;
    std::uint64_t dataOffset = 0;
    std::int64_t position = 0;
    SampleMetaData metaData;
};
} // namespace Reru
