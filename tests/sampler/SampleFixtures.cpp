/*
 * Builds WAV and FLAC files in memory, so that tests know each sample value they wrote. Integer
 * samples come from testSignal; pcmWav turns them into bytes, wraps them in chunks and joins those
 * under a RIFF header, while encodeFlac passes them to libFLAC, which writes into a MemorySink.
 * The WAV helpers append to byte vectors in little-endian order and can be called one by one to
 * build unusual files. Samples are interleaved throughout, and expectedFloats gives the values a
 * reader should return for them.
 */
#include "tests/sampler/SampleFixtures.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace SamplerFixtures
{
// Appends the low byte first and drops anything above 16 bits: 0x1234 becomes 34 12.
void putU16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void putU32(Bytes& out, std::uint32_t value)
{
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

// Reads exactly four characters from id. The size field leaves out the pad byte: a body of 3 bytes
// has size 3 but takes 12 bytes in the file, 8 of header, 3 of body and 1 of padding.
Bytes chunk(const char* id, const Bytes& body, bool pad)
{
    Bytes out(id, id + 4);
    putU32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) out.push_back(0);
    return out;
}

Bytes formatBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 bool extensible)
{
    Bytes out;
    putU16(out, extensible ? 0xFFFE : tag);
    putU16(out, channels);
    putU32(out, rate);
    // Bytes per second, then bytes per frame. Stereo at 24 bits and 48000 Hz gives 288000 and 6.
    putU32(out, rate * channels * (bits / 8));
    putU16(out, static_cast<std::uint16_t>(channels * (bits / 8)));
    putU16(out, bits);
    if (extensible)
    {
        // Counts the extension bytes after this field: 2 + 4 + 2 + 14 = 22. The whole body is then
        // 40 bytes instead of 16.
        putU16(out, 22);
        putU16(out, bits);                      // valid bits
        putU32(out, channels == 2 ? 0x3 : 0x4); // speaker mask
        putU16(out, tag);
        const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        out.insert(out.end(), tail, tail + 14);
    }
    return out;
}

// The size counts "WAVE" and the chunks but not the first 8 bytes. For 3000 mono 16-bit frames
// that is 4 + 24 + 6008 = 6036, in a file of 6044 bytes.
Bytes riff(const std::vector<Bytes>& chunks)
{
    Bytes body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out{'R', 'I', 'F', 'F'};
    putU32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes pcmBytes(const std::vector<std::int32_t>& samples, int bits)
{
    Bytes out;
    for (auto s : samples)
    {
        // The conversion to unsigned keeps the two's complement bits, so the low bytes of a
        // negative value are right at each width: -1 at 24 bits gives FF FF FF. At 8 bits, -128
        // becomes 0 and 127 becomes 255.
        const auto u = static_cast<std::uint32_t>(bits == 8 ? s + 128 : s);
        for (int b = 0; b < bits / 8; ++b)
            out.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    return out;
}

std::vector<float> expectedFloats(const std::vector<std::int32_t>& samples, int bits)
{
    std::vector<float> out;
    // Divides in double and rounds to float once at the end, which matters at 32 bits, where a
    // float cannot hold each integer. At 16 bits, -32768 gives exactly -1.
    for (auto s : samples)
        out.push_back(static_cast<float>(static_cast<double>(s) / static_cast<double>(1ll << (bits - 1))));
    return out;
}

Bytes pcmWav(const std::vector<std::int32_t>& interleaved, int channels, int bits, std::uint32_t rate)
{
    // Format tag 1 is integer PCM. The format chunk goes before the data it describes.
    return riff({chunk("fmt ", formatBody(1, static_cast<std::uint16_t>(channels), rate,
                                          static_cast<std::uint16_t>(bits))),
                 chunk("data", pcmBytes(interleaved, bits))});
}

std::vector<std::int32_t> testSignal(int bits, int channels, int frames)
{
    // Held in 64 bits so that 2^31, the value for 32-bit samples, does not overflow.
    const std::int64_t full = std::int64_t(1) << (bits - 1);
    std::vector<std::int32_t> out;
    const std::int64_t fixed[] = {-full, full - 1, 0, -1, 1, full / 2, -full / 3};
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            const int i = f * channels + c;
            std::int64_t v;
            // The first seven values are the fixed extremes and small steps; later ones depend
            // only on the index and the bit depth, so equal arguments give equal signals. The
            // remainder is made signed before full is subtracted, or the result would wrap. At 16
            // bits, i = 7 leaves 21463, which becomes -11305.
            if (i < 7)
                v = fixed[i];
            else // a deterministic walk over the whole range
                v = static_cast<std::int64_t>((static_cast<std::uint64_t>(i) * 2654435761u) % (2 * full)) -
                    full;
            out.push_back(static_cast<std::int32_t>(v));
        }
    return out;
}

namespace
{
// Acts as a seekable file for the encoder. The position is kept apart from the size because
// libFLAC goes back at the end to rewrite its stream header.
struct MemorySink
{
    Bytes bytes;
    std::size_t position = 0;

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                size_t size, uint32_t, uint32_t, void* client)
    {
        auto& s = *static_cast<MemorySink*>(client);
        // Grows only when the write passes the end. With 100 bytes held, 20 bytes written at 10
        // overwrite in place, while 20 written at 95 grow the buffer to 115.
        if (s.position + size > s.bytes.size()) s.bytes.resize(s.position + size);
        std::memcpy(s.bytes.data() + s.position, buffer, size);
        s.position += size;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        static_cast<MemorySink*>(client)->position = static_cast<std::size_t>(offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<MemorySink*>(client)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};
} // namespace

Bytes encodeFlac(const std::vector<std::int32_t>& interleaved, int channels, int bits, std::uint32_t rate,
                 unsigned blockSize)
{
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, static_cast<uint32_t>(channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<uint32_t>(bits));
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // Zero leaves the block size to the encoder.
    if (blockSize != 0) FLAC__stream_encoder_set_blocksize(encoder, blockSize);
    MemorySink sink;
    if (FLAC__stream_encoder_init_stream(encoder, &MemorySink::write, &MemorySink::seek, &MemorySink::tell,
                                         nullptr, &sink) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    {
        FLAC__stream_encoder_delete(encoder);
        throw std::runtime_error("libFLAC refused the encoder settings");
    }
    // Takes a count of frames, not values: 10000 interleaved stereo values are 5000 frames.
    const bool ok = FLAC__stream_encoder_process_interleaved(
        encoder, interleaved.data(), static_cast<uint32_t>(interleaved.size() / channels));
    // Flushes the last partial block and updates the header through the sink, so the bytes are
    // complete only after this. It runs even when encoding failed, and the encoder is deleted
    // before the throw so that neither path leaks it.
    const bool finished = FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    if (!ok || !finished) throw std::runtime_error("libFLAC failed to encode");
    return sink.bytes;
}
} // namespace SamplerFixtures
