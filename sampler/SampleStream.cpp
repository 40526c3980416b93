/*
 * Opens the file of a streamed sample at a given frame and reads on from there as interleaved
 * floats. SampleStreamReader::open checks the source and picks a reader by format: WAV frames have
 * a fixed size, so their byte offset is computed, while FLAC frames are reached by the decoder's
 * seek or by decoding up to them. A reader comes back already positioned and each read moves it
 * forward; to start elsewhere, open another.
 */
#include "sampler/SampleStream.h"

#include "content/FileSystem.h"
#include "sampler/FlacReader.h"
#include "sampler/WavReader.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Reru
{
namespace
{
constexpr unsigned readFlags = FileSystem::Read | FileSystem::Binary | FileSystem::Load;
// File handles seek with signed 32-bit offsets.
constexpr std::uint64_t maxSeekable = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

class WavStreamReader : public SampleStreamReader
{
public:
    WavStreamReader(const SampleStreamSource& source, std::unique_ptr<FileSystem::Handle> file)
        : source(source), file(std::move(file)),
          bytesPerFrame(source.numChannels * (source.bitsPerSample / 8))
    {
    }

    bool seekTo(std::int64_t frame)
    {
        // Kept in step with the file, since read() uses it to tell how many frames are left.
        position = std::clamp<std::int64_t>(frame, 0, source.numFrames);
        const std::uint64_t offset = source.dataOffset + static_cast<std::uint64_t>(position) *
                                                             static_cast<std::uint64_t>(bytesPerFrame);
        // The offset is computed in 64 bits and checked before the narrowing cast, which could
        // otherwise turn it negative. Stereo 24-bit audio has 6 bytes a frame, so frame 1000 with
        // data starting at byte 44 lies at 6044.
        return bytesPerFrame > 0 && offset <= maxSeekable && file->seek(static_cast<std::int32_t>(offset), 0);
    }

    std::int64_t read(float* interleaved, std::int64_t frames) override
    {
        // Stops at the last frame of the audio, so that bytes which follow it in the file are not
        // played as sound.
        frames = std::min(frames, source.numFrames - position);
        if (frames <= 0) return 0;
        const auto bytes = static_cast<std::size_t>(frames) * static_cast<std::size_t>(bytesPerFrame);
        if (raw.size() < bytes) raw.resize(bytes);
        // Asks for items of one frame each, so got counts frames; the conversion below needs
        // single values, hence the factor of numChannels.
        const auto got = static_cast<std::int64_t>(file->read(
            raw.data(), static_cast<std::uint64_t>(bytesPerFrame), static_cast<std::uint64_t>(frames)));
        WavReader::convertSamples(raw.data(), interleaved,
                                  static_cast<std::size_t>(got) *
                                      static_cast<std::size_t>(source.numChannels),
                                  source.bitsPerSample, source.floatingPoint);
        position += got;
        return got;
    }

private:
    // A copy: the reader outlives the kit that described the sample.
    const SampleStreamSource source;
    // Declared after source and so destroyed before it: the handle closes while the copy still
    // shares ownership of the file system.
    std::unique_ptr<FileSystem::Handle> file;
    const int bytesPerFrame;
    std::int64_t position = 0;
    // Grows to the largest piece asked for and is then reused, so steady reading does not
    // allocate.
    std::vector<std::uint8_t> raw;
};

class FlacStreamReader : public SampleStreamReader
{
public:
    explicit FlacStreamReader(std::unique_ptr<FlacReader> reader) : reader(std::move(reader)) {}

    std::int64_t read(float* interleaved, std::int64_t frames) override
    {
        return reader->readFrames(interleaved, frames);
    }

private:
    std::unique_ptr<FlacReader> reader;
};

std::unique_ptr<FlacReader> openFlac(const SampleStreamSource& source)
{
    auto file = source.fileSystem->openFile(source.path, readFlags);
    if (file == nullptr) return nullptr;
    auto reader = std::make_unique<FlacReader>(std::move(file), source.fileSize);
    // Buffers are sized by the source's channel count, so a file that now has another count is
    // refused; its frames could overrun them.
    if (!reader->isOpen() || reader->getNumChannels() != source.numChannels) return nullptr;
    return reader;
}

std::unique_ptr<FlacReader> openFlacAt(const SampleStreamSource& source, std::int64_t frame)
{
    auto reader = openFlac(source);
    // When the seek fails, the decoder's position is not relied on; the file is opened again so
    // that counting starts at frame 0.
    if (reader == nullptr || frame == 0 || reader->seekToFrame(frame)) return reader;
    // A stream that cannot seek is decoded from its start and the frames before are dropped.
    reader = openFlac(source);
    if (reader == nullptr) return nullptr;
    std::vector<float> skipped(4096 * static_cast<std::size_t>(source.numChannels));
    for (std::int64_t left = frame; left > 0;)
    {
        // Reaching frame 10000 takes pieces of 4096, 4096 and 1808 frames. A piece may come back
        // shorter, so what was really read is subtracted; none at all means the start cannot be
        // reached.
        const std::int64_t got = reader->readFrames(skipped.data(), std::min<std::int64_t>(left, 4096));
        if (got <= 0) return nullptr;
        left -= got;
    }
    return reader;
}
} // namespace

std::unique_ptr<SampleStreamReader> SampleStreamReader::open(const SampleStreamSource& source,
                                                             std::int64_t startFrame, std::string* error)
{
    const auto failWith = [error](const char* reason) -> std::unique_ptr<SampleStreamReader>
    {
        if (error != nullptr) *error = reason;
        return nullptr;
    };
    if (source.fileSystem == nullptr || source.numChannels <= 0) return failWith("the sample has no file");
    // A start equal to numFrames is allowed: it is the end of the audio, where a WAV reader
    // returns 0 frames at once.
    if (startFrame < 0 || startFrame > source.numFrames) return failWith("the start lies outside the sample");
    if (source.format == SampleStreamSource::Format::flac)
    {
        auto reader = openFlacAt(source, startFrame);
        if (reader == nullptr) return failWith("cannot read the FLAC file");
        return std::make_unique<FlacStreamReader>(std::move(reader));
    }
    auto file = source.fileSystem->openFile(source.path, readFlags);
    if (file == nullptr) return failWith("cannot open the WAV file");
    auto reader = std::make_unique<WavStreamReader>(source, std::move(file));
    if (!reader->seekTo(startFrame)) return failWith("cannot seek in the WAV file");
    return reader;
}
} // namespace Reru
