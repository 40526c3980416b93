// plume-sanitize: address
#include "sampler/FlacReader.h"
#include "sampler/WavReader.h"

#include "tests/sampler/SampleFixtures.h"

#include <gtest/gtest.h>

using namespace SamplerFixtures;
using Reru::FlacReader;
using Reru::WavReader;

namespace
{
// Reads from the current position to the end and returns the samples interleaved. A short read
// ends the loop for a finished stream and for a failed one alike, so callers look at getError() to
// tell them apart. A stream of 3000 frames read in pieces of 1000 takes a fourth call, which
// returns 0.
std::vector<float> readInPieces(FlacReader& reader, std::int64_t piece)
{
    std::vector<float> out;
    std::vector<float> buffer(static_cast<std::size_t>(piece * reader.getNumChannels()));
    for (;;)
    {
        const auto got = reader.readFrames(buffer.data(), piece);
        // Only got * channels floats are taken, since after a short read the rest of the buffer
        // still holds the previous piece.
        out.insert(out.end(), buffer.begin(), buffer.begin() + got * reader.getNumChannels());
        if (got < piece) return out;
    }
}

// The 36-bit total sample count of STREAMINFO, after "fLaC", the block header and 10 bytes of sizes.
void setDeclaredFrames(Bytes& flac, std::uint64_t frames)
{
    // Bytes 18 to 25 are gathered as one big-endian 64-bit number. Its upper 28 bits hold the
    // sample rate, channel count and sample size, its lower 36 bits the frame count.
    std::uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = (field << 8) | flac[18 + i];
    // The mask keeps the upper 28 bits as the encoder wrote them and cuts frames to 36 bits. For
    // 9000, which is 0x2328, byte 24 becomes 0x23 and byte 25 becomes 0x28.
    field = (field & ~((std::uint64_t(1) << 36) - 1)) | (frames & ((std::uint64_t(1) << 36) - 1));
    for (int i = 7; i >= 0; --i, field >>= 8)
        flac[18 + i] = static_cast<std::uint8_t>(field);
}

// The rate takes 20 bits: two whole bytes and the upper half of a third, whose lower half belongs
// to other fields and is kept. 44100 is 0xAC44, which gives 0x0A, 0xC4 and 0x4 in the upper half
// of byte 20.
void setSampleRate(Bytes& flac, std::uint32_t rate)
{
    flac[18] = static_cast<std::uint8_t>(rate >> 12);
    flac[19] = static_cast<std::uint8_t>(rate >> 4);
    flac[20] = static_cast<std::uint8_t>((flac[20] & 0x0F) | ((rate & 0x0F) << 4));
}
} // namespace

TEST(FlacReaderTest, DecodesToTheSameFloatsAsTheWavOfTheSameSamples)
{
    struct Case
    {
        int bits;
        int channels;
        std::int64_t piece;
    };
    // The pieces are chosen against 576-frame blocks and 3000 frames in all: 1 and 333 split a
    // block, 777 and 1000 run across block borders, 4096 and 5000 ask for more than there is.
    const Case cases[] = {{8, 1, 4096}, {16, 1, 333}, {16, 2, 1000}, {24, 1, 1}, {24, 2, 5000}, {32, 1, 777}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) +
                     " channels, pieces of " + std::to_string(c.piece));
        const int frames = 3000;
        const auto signal = testSignal(c.bits, c.channels, frames);
        FlacReader flac(encodeFlac(signal, c.channels, c.bits, 44100, 576));
        ASSERT_TRUE(flac.isOpen()) << flac.getError();
        EXPECT_EQ(flac.getNumChannels(), c.channels);
        EXPECT_EQ(flac.getNumFrames(), frames);
        EXPECT_EQ(flac.getSampleRate(), 44100.0);
        EXPECT_EQ(flac.getBitsPerSample(), c.bits);

        WavReader wav(pcmWav(signal, c.channels, c.bits));
        ASSERT_TRUE(wav.isOpen()) << wav.getError();
        std::vector<float> fromWav(static_cast<std::size_t>(frames * c.channels));
        wav.readFrames(fromWav.data(), frames);

        // The floats are compared exactly, so both readers have to scale integers by the same
        // factor and round 32-bit samples, which do not fit a float's precision, in the same way.
        EXPECT_EQ(readInPieces(flac, c.piece), fromWav);
        EXPECT_TRUE(flac.getError().empty()) << flac.getError();
    }
}

TEST(FlacReaderTest, PlanarReadsGiveTheInterleavedReadsFloatsChannelByChannel)
{
    // Pieces below, at and above the 576-frame block, after a seek into the middle of a block
    // and after an interleaved read that leaves part of a block pending.
    struct Case
    {
        int channels;
        std::int64_t piece;
        std::int64_t seekTo;
        std::int64_t interleavedFirst;
    };
    // A seekTo of -1 means no seek and an interleavedFirst of 0 no leading read. Frame 1000 lies
    // inside the second block, frames 576 to 1151; a leading read of 250 leaves 326 frames of the
    // first block pending; seeking to 2990 leaves ten frames to be read one by one.
    const Case cases[] = {{1, 100, -1, 0},   {2, 576, -1, 0},   {2, 577, -1, 0}, {2, 5000, -1, 0},
                          {3, 700, 1000, 0}, {2, 300, -1, 250}, {1, 1, 2990, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, pieces of " + std::to_string(c.piece) +
                     ", seek to " + std::to_string(c.seekTo) + ", interleaved first " +
                     std::to_string(c.interleavedFirst));
        const int frames = 3000;
        const auto bytes = encodeFlac(testSignal(16, c.channels, frames), c.channels, 16, 44100, 576);
        FlacReader interleaved(bytes);
        FlacReader planar(bytes);
        ASSERT_TRUE(planar.isOpen()) << planar.getError();
        if (c.seekTo >= 0)
        {
            ASSERT_TRUE(interleaved.seekToFrame(c.seekTo));
            ASSERT_TRUE(planar.seekToFrame(c.seekTo));
        }
        std::vector<float> head(static_cast<std::size_t>(c.interleavedFirst * c.channels));
        if (c.interleavedFirst > 0)
        {
            // Both readers take the same leading read, so they stand at the same frame when the
            // comparison starts. The samples themselves are not compared.
            ASSERT_EQ(planar.readFrames(head.data(), c.interleavedFirst), c.interleavedFirst);
            ASSERT_EQ(interleaved.readFrames(head.data(), c.interleavedFirst), c.interleavedFirst);
        }
        const std::vector<float> expected = readInPieces(interleaved, c.piece);
        const auto expectedFrames = static_cast<std::int64_t>(expected.size()) / c.channels;

        // Each channel has one spare frame, and everything is filled with -7, which lies outside
        // the -1 to 1 range of decoded samples. After a seek to 1000 only 2000 frames arrive, so
        // the untouched value is looked for at index 2000.
        std::vector<std::vector<float>> channels(static_cast<std::size_t>(c.channels),
                                                 std::vector<float>(frames + 1, -7.0f));
        std::vector<float*> outputs;
        for (auto& channel : channels)
            outputs.push_back(channel.data());
        std::int64_t done = 0;
        for (;;)
        {
            // readPlanar writes from the pointers it is given, so they are moved on by the frames
            // already read before each call.
            std::vector<float*> at;
            for (float* output : outputs)
                at.push_back(output + done);
            // With a piece of 5000 the request is larger than the 3001 floats behind each pointer;
            // the test relies on the reader writing only the frames that exist.
            const auto got = planar.readPlanar(at.data(), c.piece);
            done += got;
            if (got < c.piece) break;
        }
        ASSERT_EQ(done, expectedFrames);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            for (std::int64_t i = 0; i < done; ++i)
                ASSERT_EQ(channels[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)],
                          expected[static_cast<std::size_t>(i * c.channels + ch)])
                    << "channel " << ch << ", frame " << i;
            // Nothing is written past what was read.
            EXPECT_EQ(channels[static_cast<std::size_t>(ch)][static_cast<std::size_t>(done)], -7.0f);
        }
        EXPECT_TRUE(planar.getError().empty()) << planar.getError();
    }
}

TEST(FlacReaderTest, ReportsBrokenStreams)
{
    const auto signal = testSignal(16, 2, 4000);
    const auto good = encodeFlac(signal, 2, 16, 48000, 1024);

    // The opens flag separates streams refused in the constructor from those whose header is sound
    // and whose fault is met only while the audio is read.
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool opens;
        const char* error;
    };
    const Case cases[] = {
        {"empty", {}, false, "not a FLAC file"},
        {"marker only", {'f', 'L', 'a', 'C'}, false, "stream information"},
        {"a WAV file", pcmWav(testSignal(16, 1, 10), 1, 16), false, "not a FLAC file"},
        {"cut inside the stream information", Bytes(good.begin(), good.begin() + 20), false,
         "stream information"},
        {"cut inside the audio", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3)),
         true, "the FLAC data"},
        {"damaged audio",
         [&]
         {
             auto b = good;
             // Flips four bits of a byte halfway through the stream, far behind the header, so the
             // reader still opens.
             b[b.size() / 2] ^= 0x5A;
             return b;
         }(),
         true, "damaged"},
        {"garbage after the marker",
         []
         {
             Bytes b{'f', 'L', 'a', 'C'};
             // The resize keeps the four marker bytes and adds 196 bytes of filler where the
             // stream information belongs.
             b.resize(200, 0xA7);
             return b;
         }(),
         false, "stream information"},
        {"sample rate 0",
         [&]
         {
             auto b = good;
             setSampleRate(b, 0);
             return b;
         }(),
         false, "sample rate is 0"},
        {"more frames declared than present",
         [&]
         {
             auto b = good;
             // The stream holds 4000 frames, so the reader runs out of data 5000 frames before the
             // declared end.
             setDeclaredFrames(b, 9000);
             return b;
         }(),
         true, "ends early"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlacReader reader(c.bytes);
        if (c.opens)
        {
            ASSERT_TRUE(reader.isOpen()) << reader.getError();
            // The samples are dropped; reading to the end is what makes the reader meet the fault.
            // From here both kinds of case must look alike: closed, with a reason, and giving 0
            // frames on a further read.
            readInPieces(reader, 512);
        }
        EXPECT_FALSE(reader.isOpen());
        EXPECT_NE(reader.getError().find(c.error), std::string::npos) << reader.getError();
        // Four frames of two channels need eight floats.
        float buffer[8];
        EXPECT_EQ(reader.readFrames(buffer, 4), 0);
    }
}

TEST(FlacReaderTest, AcceptsAStreamWithoutADeclaredLengthOrWithTrailingBytes)
{
    const auto signal = testSignal(24, 1, 2500);
    auto unknownLength = encodeFlac(signal, 1, 24);
    // A count of 0 means that the length is unknown, so the reader has to find the end from the
    // audio frames and must not report the missing count as an error.
    setDeclaredFrames(unknownLength, 0);
    auto trailing = encodeFlac(signal, 1, 24);
    // Twelve bytes behind the last audio frame, as some taggers leave them, must be neither
    // decoded nor taken for damage.
    const Bytes tag = {'T', 'A', 'G', 1, 2, 3, 4, 5, 6, 7, 8, 9};
    trailing.insert(trailing.end(), tag.begin(), tag.end());

    for (const auto* bytes : {&unknownLength, &trailing})
    {
        FlacReader reader(*bytes);
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        // For 2500 frames the third piece is short with 500 frames, which ends the loop.
        EXPECT_EQ(readInPieces(reader, 1000), expectedFloats(signal, 24));
        EXPECT_TRUE(reader.getError().empty()) << reader.getError();
    }
}
