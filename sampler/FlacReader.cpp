/*
 * Decodes FLAC audio into float samples by pulling it through libFLAC, from memory or from a file
 * handle. The libFLAC callbacks are static functions that share one Stream with the reader's
 * methods: they fetch bytes, take the stream information and convert each decoded block. start()
 * must get through the metadata before any read or seek does work. The read methods then alternate
 * between emptying the leftovers of the last block and decoding one more. The first error recorded
 * is kept and closes the reader for good.
 */
#include "sampler/FlacReader.h"

#include "sampler/InMemorySampleData.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Reru
{
namespace
{
// The most channels a FLAC stream can carry; start() refuses a count outside 1 to 8.
constexpr unsigned maxChannels = 8;
} // namespace

struct FlacReader::Stream
{
    // The stream's bytes: in memory, or read through a file handle of a known size.
    std::span<const std::uint8_t> bytes;
    // Borrowed from the reader's ownedHandle; null means the stream is in memory, and read()
    // chooses its source by that.
    FileSystem::Handle* handle = nullptr;
    std::uint64_t size = 0;
    // Stays at or below size: seek() refuses more and read() advances by no more than what is
    // left. The subtraction in read() relies on this, being unsigned.
    std::uint64_t readPosition = 0;
    FLAC__StreamDecoder* decoder = nullptr;

    bool haveStreamInfo = false;
    bool endOfStream = false;
    // A seek may meet damaged-looking bytes while it searches; they say nothing of the audio.
    bool seeking = false;
    std::string error;
    int numChannels = 0;
    // Counted per channel, so one second at 44100 Hz is 44100 frames in mono and in stereo alike.
    std::int64_t numFrames = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    // The stream position just after the last decoded block, not a running total: seekToFrame()
    // sets it anew. It tells an early end from a normal one.
    std::int64_t framesDecoded = 0;

    // The interleaved floats of the last decoded FLAC frame not yet handed out; each frame writes
    // all of them, so growing it zeroes nothing.
    InMemorySampleData::Samples pending;
    // Index into pending in floats, not frames: after 100 stereo frames it is 200.
    std::size_t pendingRead = 0;

    // Where a planar read wants its frames: a decoded frame that fits goes there directly, as
    // floats, and leaves pending empty.
    float* const* direct = nullptr;
    std::int64_t directOffset = 0;
    std::int64_t directRoom = 0;
    // Set by write() when a block went straight to the caller's buffers; it stays 0 when the block
    // went to pending or none came.
    std::int64_t directWritten = 0;

    // Keeps the first reason, so a general message from a later step does not replace the specific
    // one from a callback.
    void fail(std::string reason)
    {
        if (error.empty()) error = std::move(reason);
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* size,
                                              void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        // Cuts the request at the end of the stream: with a size of 10000, a position of 8192 and
        // room for 4096 bytes, 1808 are read.
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(*size, s.size - s.readPosition));
        if (count > 0 && s.handle != nullptr)
        {
            // Seeks before each read, so the handle's own position need not match readPosition.
            // The cast holds because the constructor refuses sizes above 0x7FFFFFFF.
            if (!s.handle->seek(static_cast<std::int32_t>(s.readPosition), 0))
                count = 0;
            else
                count = static_cast<std::size_t>(s.handle->read(buffer, 1, count));
        }
        else if (count > 0)
        {
            std::memcpy(buffer, s.bytes.data() + s.readPosition, count);
        }
        // A failed seek or an empty read of the handle also lands here and counts as the end;
        // decodeNextFrame() then reports it if declared frames are still due.
        if (count == 0)
        {
            *size = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        s.readPosition += count;
        *size = count;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        if (offset > s.size) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        // Only notes the position; the handle itself moves at the next read().
        s.readPosition = offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<Stream*>(client)->readPosition;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* size,
                                                  void* client)
    {
        *size = static_cast<Stream*>(client)->size;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        return s.readPosition >= s.size;
    }

    // Receives one decoded block, one integer array per channel, and stores it as floats either in
    // the caller's planar buffers or interleaved in pending.
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        const unsigned count = frame->header.channels;
        const unsigned bits = frame->header.bits_per_sample;
        const unsigned blockSize = frame->header.blocksize;
        // The caller's buffers and the interleaving both go by numChannels, so a block with
        // another count would be written or read out of bounds.
        if (!s.haveStreamInfo || count != static_cast<unsigned>(s.numChannels))
        {
            s.fail("a FLAC frame does not match the stream's channel count");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Keeps the shift below in range: bits - 1 lies between 3 and 31.
        if (bits < 4 || bits > 32)
        {
            s.fail("a FLAC frame has an unsupported sample size");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Same scaling as WAV integers: full scale is 2^(bits - 1).
        const float scale = static_cast<float>(1.0 / static_cast<double>(1ull << (bits - 1)));
        // Only a whole block goes direct. With 1808 frames of room left, a block of 4096 goes to
        // pending, and takePending() hands out the part that fits.
        if (s.direct != nullptr && static_cast<std::int64_t>(blockSize) <= s.directRoom)
        {
            for (unsigned c = 0; c < count; ++c)
            {
                const FLAC__int32* in = channels[c];
                float* out = s.direct[c] + s.directOffset;
                for (unsigned i = 0; i < blockSize; ++i)
                    out[i] = static_cast<float>(in[i]) * scale;
            }
            s.directWritten = blockSize;
            s.pending.clear();
            s.pendingRead = 0;
            s.framesDecoded += blockSize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        // The exception is caught here because it must not travel through libFLAC's C code.
        try
        {
            s.pending.resize(static_cast<std::size_t>(blockSize) * count);
        }
        catch (const std::bad_alloc&)
        {
            s.fail("out of memory while decoding FLAC");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        for (unsigned c = 0; c < count; ++c)
        {
            const FLAC__int32* in = channels[c];
            // Channel c starts at float c and steps by the channel count: in stereo, the right
            // channel fills 1, 3, 5 and so on.
            float* out = s.pending.data() + c;
            for (unsigned i = 0; i < blockSize; ++i)
                out[static_cast<std::size_t>(i) * count] = static_cast<float>(in[i]) * scale;
        }
        s.pendingRead = 0;
        s.framesDecoded += blockSize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        // The first stream information block counts; a later one must not change the channel count
        // the buffers were sized for.
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO || s.haveStreamInfo) return;
        const auto& info = block->data.stream_info;
        s.haveStreamInfo = true;
        s.numChannels = static_cast<int>(info.channels);
        s.sampleRate = static_cast<double>(info.sample_rate);
        s.bitsPerSample = static_cast<int>(info.bits_per_sample);
        s.numFrames = static_cast<std::int64_t>(info.total_samples);
    }

    // Records damage libFLAC reports. libFLAC may carry on by itself after such an error, but the
    // recorded reason makes decodeNextFrame() stop.
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& s = *static_cast<Stream*>(client);
        if (s.seeking) return;
        // Bytes after the declared end (a trailing tag, say) are not an error in the audio.
        if (s.numFrames > 0 && s.framesDecoded >= s.numFrames) return;
        s.fail(std::string("the FLAC data is damaged (") + FLAC__StreamDecoderErrorStatusString[status] +
               ")");
    }
};

FlacReader::FlacReader(std::span<const std::uint8_t> bytes) : stream(std::make_unique<Stream>())
{
    start(bytes);
}

FlacReader::FlacReader(std::vector<std::uint8_t>&& bytes)
    : ownedBytes(std::move(bytes)), stream(std::make_unique<Stream>())
{
    // Passes the member, not the parameter, whose contents have been moved into it; the stream
    // keeps a view of these bytes.
    start(ownedBytes);
}

FlacReader::FlacReader(std::unique_ptr<FileSystem::Handle> handle, std::uint64_t size)
    : ownedHandle(std::move(handle)), stream(std::make_unique<Stream>())
{
    // Handles seek with 32-bit offsets.
    if (ownedHandle == nullptr || size > 0x7FFFFFFFu)
    {
        stream->fail("cannot read the FLAC file");
        // No decoder exists yet on this path, which is why the destructor tests for null.
        return;
    }
    stream->handle = ownedHandle.get();
    stream->size = size;
    std::uint8_t head[4] = {};
    // Reads just enough for the signature test in start(). This leaves readPosition at 0, so the
    // decoder still begins at the first byte.
    const auto got = ownedHandle->seek(0, 0) ? ownedHandle->read(head, 1, sizeof(head)) : 0;
    start(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got)));
}

// Sets up the decoder and reads the metadata, but no audio. For a stream in memory, bytes is all
// of it; for a handle it is only the first bytes, and source and size are already set.
void FlacReader::start(std::span<const std::uint8_t> bytes)
{
    auto& s = *stream;
    if (s.handle == nullptr)
    {
        s.bytes = bytes;
        s.size = bytes.size();
    }
    s.decoder = FLAC__stream_decoder_new();
    if (s.decoder == nullptr)
    {
        s.fail("cannot create a FLAC decoder");
        return;
    }
    // The callbacks get the address of the Stream, which sits on the heap and keeps that address
    // as long as the reader lives.
    if (FLAC__stream_decoder_init_stream(s.decoder, &Stream::read, &Stream::seek, &Stream::tell,
                                         &Stream::length, &Stream::eof, &Stream::write, &Stream::metadata,
                                         &Stream::errorCallback, &s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        s.fail("cannot start the FLAC decoder");
        return;
    }
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "fLaC", 4) != 0)
    {
        // libFLAC also skips an ID3v2 tag before the stream marker.
        if (bytes.size() < 3 || std::memcmp(bytes.data(), "ID3", 3) != 0)
        {
            s.fail("not a FLAC file");
            return;
        }
    }
    const bool read = FLAC__stream_decoder_process_until_end_of_metadata(s.decoder);
    if (!s.error.empty()) return;
    if (!read || !s.haveStreamInfo)
    {
        s.fail("the FLAC stream information is missing or damaged");
        return;
    }
    // takePending() and seekToFrame() divide by the channel count, so zero must close the reader
    // here.
    if (s.numChannels < 1 || s.numChannels > static_cast<int>(maxChannels))
        s.fail("unsupported FLAC channel count");
    else if (s.sampleRate <= 0.0)
        s.fail("the sample rate is 0");
}

FlacReader::~FlacReader()
{
    if (stream->decoder != nullptr)
    {
        FLAC__stream_decoder_finish(stream->decoder);
        FLAC__stream_decoder_delete(stream->decoder);
    }
}

bool FlacReader::isOpen() const
{
    return stream->haveStreamInfo && stream->error.empty();
}

const std::string& FlacReader::getError() const
{
    return stream->error;
}

int FlacReader::getNumChannels() const
{
    return stream->numChannels;
}

std::int64_t FlacReader::getNumFrames() const
{
    return stream->numFrames;
}

double FlacReader::getSampleRate() const
{
    return stream->sampleRate;
}

int FlacReader::getBitsPerSample() const
{
    return stream->bitsPerSample;
}

namespace
{
/** Decodes the next FLAC frame; false once the stream ended or failed. */
bool decodeNextFrame(FlacReader::Stream& s);

/** Hands up to wanted frames left over from the last decoded frame to place(interleaved, frames)
    and takes them out; how many it handed (0 when none are left). */
template <class Place> std::size_t takePending(FlacReader::Stream& s, std::int64_t wanted, Place&& place);
} // namespace

// Each round first hands out leftovers and decodes only when there are none, so a block larger
// than the request is continued by the next call.
std::int64_t FlacReader::readFrames(float* buffer, std::int64_t framesWanted)
{
    auto& s = *stream;
    if (!isOpen() || buffer == nullptr || framesWanted <= 0) return 0;

    const auto channels = static_cast<std::size_t>(s.numChannels);
    std::int64_t done = 0;
    while (done < framesWanted)
    {
        const std::size_t taken =
            takePending(s, framesWanted - done,
                        [&](const float* in, std::size_t frames) {
                            std::memcpy(buffer + static_cast<std::size_t>(done) * channels, in,
                                        frames * channels * sizeof(float));
                        });
        if (taken > 0)
        {
            done += static_cast<std::int64_t>(taken);
            continue;
        }
        if (!decodeNextFrame(s)) break;
    }
    return done;
}

// Asking for 10000 frames of 4096-frame blocks puts two blocks directly in place (8192). The third
// exceeds the 1808 left, goes through pending, and leaves 2288 frames for the next read.
std::int64_t FlacReader::readPlanar(float* const* outputs, std::int64_t framesWanted)
{
    auto& s = *stream;
    if (!isOpen() || outputs == nullptr || framesWanted <= 0) return 0;

    const auto channels = static_cast<std::size_t>(s.numChannels);
    std::int64_t done = 0;
    while (done < framesWanted)
    {
        const std::size_t taken = takePending(s, framesWanted - done,
                                              [&](const float* in, std::size_t frames)
                                              {
                                                  for (std::size_t c = 0; c < channels; ++c)
                                                  {
                                                      float* out = outputs[c] + done;
                                                      for (std::size_t i = 0; i < frames; ++i)
                                                          out[i] = in[i * channels + c];
                                                  }
                                              });
        if (taken > 0)
        {
            done += static_cast<std::int64_t>(taken);
            continue;
        }
        s.direct = outputs;
        s.directOffset = done;
        s.directRoom = framesWanted - done;
        s.directWritten = 0;
        const bool more = decodeNextFrame(s);
        // The caller's buffers are valid only during this call; a later seek also decodes a block,
        // and it must land in pending.
        s.direct = nullptr;
        done += s.directWritten;
        if (!more) break;
    }
    return done;
}

namespace
{
template <class Place> std::size_t takePending(FlacReader::Stream& s, std::int64_t wanted, Place&& place)
{
    const auto channels = static_cast<std::size_t>(s.numChannels);
    // Divides floats by channels to get whole frames: 8192 floats with 3616 read leave 2288 stereo
    // frames.
    const std::size_t available = (s.pending.size() - s.pendingRead) / channels;
    if (available == 0 || wanted <= 0) return 0;
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(wanted, available));
    place(s.pending.data() + s.pendingRead, take);
    s.pendingRead += take * channels;
    return take;
}

// Runs libFLAC for one step, which may yield a block, an end or an error.
bool decodeNextFrame(FlacReader::Stream& s)
{
    if (s.endOfStream || !s.error.empty()) return false;
    s.pending.clear();
    s.pendingRead = 0;
    const bool ok = FLAC__stream_decoder_process_single(s.decoder);
    // The end is tested first, as it is a state of its own and no failure; the states from
    // OGG_ERROR upwards are libFLAC's failures.
    const auto state = FLAC__stream_decoder_get_state(s.decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
    {
        s.endOfStream = true;
        // With an unknown length numFrames is 0, so this cannot trigger.
        if (s.framesDecoded < s.numFrames) s.fail("the FLAC data ends early");
    }
    else if (!ok || state >= FLAC__STREAM_DECODER_OGG_ERROR)
        s.fail(std::string("the FLAC data is damaged (") + FLAC__StreamDecoderStateString[state] + ")");
    // True even when this step met the end or an error, so the caller still collects what it
    // delivered; the next call returns false.
    return true;
}
} // namespace

bool FlacReader::seekToFrame(std::int64_t frame)
{
    auto& s = *stream;
    if (!isOpen() || frame < 0 || (s.numFrames > 0 && frame > s.numFrames)) return false;
    // Leftovers belong to the old position and would otherwise be handed out before the target
    // frame.
    s.pending.clear();
    s.pendingRead = 0;
    s.endOfStream = false;
    // libFLAC refuses a target at or past the declared total, so the end is handled here: the
    // reader stays open, reads give 0 frames, and a later seek can go back.
    if (s.numFrames > 0 && frame == s.numFrames)
    {
        s.endOfStream = true;
        return true;
    }
    s.seeking = true;
    const bool sought = FLAC__stream_decoder_seek_absolute(s.decoder, static_cast<FLAC__uint64>(frame));
    s.seeking = false;
    // Failure is recorded even if libFLAC gave no reason, which closes the reader, since the
    // decoder's position is no longer known.
    if (!sought || !s.error.empty())
    {
        s.fail("cannot seek in the FLAC data");
        return false;
    }
    // The decoder hands over the frame holding the target, cut to start there.
    s.framesDecoded =
        frame + static_cast<std::int64_t>(s.pending.size() / static_cast<std::size_t>(s.numChannels));
    return true;
}
} // namespace Reru
