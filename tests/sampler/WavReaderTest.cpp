// plume-sanitize: address
#include "sampler/WavReader.h"

#include "tests/sampler/SampleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

using namespace SamplerFixtures;
using Reru::LoopMode;
using Reru::SampleLoop;
using Reru::WavReader;

namespace
{
// Reads from the current position and expects the full frame count, so the reader must still stand
// at frame 0. The result is interleaved: 50 stereo frames give 100 floats.
std::vector<float> readAll(WavReader& reader)
{
    std::vector<float> out(static_cast<std::size_t>(reader.getNumFrames() * reader.getNumChannels()));
    EXPECT_EQ(reader.readFrames(out.data(), reader.getNumFrames()), reader.getNumFrames());
    return out;
}

// Copies the samples in the host's own byte order, which is the order of a WAV file on a
// little-endian machine. NaN and infinity keep their bits.
Bytes floatBytes(const std::vector<float>& samples)
{
    Bytes out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

Bytes doubleBytes(const std::vector<double>& samples)
{
    Bytes out(samples.size() * 8);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}
} // namespace

TEST(WavReaderTest, ReadsEveryIntegerFormatAsScaledFloats)
{
    struct Case
    {
        int bits;
        int channels;
        bool extensible;
    };
    // Each row gives bits, channels and whether the format chunk takes the extensible layout. Rows
    // with several channels reveal a wrong frame stride, and extensible rows must read just like
    // plain ones.
    const Case cases[] = {{8, 1, false}, {16, 1, false}, {16, 2, false}, {24, 1, false},
                          {24, 2, true}, {32, 1, false}, {32, 3, true},  {16, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels" +
                     (c.extensible ? ", extensible" : ""));
        const auto signal = testSignal(c.bits, c.channels, 50);
        const auto bytes = riff({chunk("fmt ", formatBody(1, static_cast<std::uint16_t>(c.channels), 44100,
                                                          static_cast<std::uint16_t>(c.bits), c.extensible)),
                                 chunk("data", pcmBytes(signal, c.bits))});
        WavReader reader(bytes);
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        EXPECT_EQ(reader.getNumChannels(), c.channels);
        EXPECT_EQ(reader.getNumFrames(), 50);
        EXPECT_EQ(reader.getSampleRate(), 44100.0);
        EXPECT_EQ(reader.getBitsPerSample(), c.bits);
        EXPECT_FALSE(reader.isFloatingPoint());
        EXPECT_EQ(readAll(reader), expectedFloats(signal, c.bits));
    }
}

TEST(WavReaderTest, ReadsFloatFormatsAndSilencesNonFiniteValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight samples over two channels make four frames. A value beyond full scale such as 1.5 and
    // a tiny one such as 1e-30 must come through unchanged; the infinities and NaN turn into 0.
    const std::vector<float> floats = {0.0f, 0.5f, -1.0f, 1.5f, inf, -inf, nan, 1e-30f};
    const std::vector<float> expected = {0.0f, 0.5f, -1.0f, 1.5f, 0.0f, 0.0f, 0.0f, 1e-30f};
    std::vector<double> doubles(floats.begin(), floats.end());
    // Finite floats survive widening to double and back, so the same answers hold for 64-bit
    // input. This one value differs, which gives the double case an answer of its own.
    doubles[1] = 0.25;

    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<float> expected;
    };
    std::vector<float> expectedDoubles = expected;
    expectedDoubles[1] = 0.25f;
    const Case cases[] = {
        {"float 32", riff({chunk("fmt ", formatBody(3, 2, 48000, 32)), chunk("data", floatBytes(floats))}),
         expected},
        {"float 32 extensible",
         riff({chunk("fmt ", formatBody(3, 2, 48000, 32, true)), chunk("data", floatBytes(floats))}),
         expected},
        {"float 64", riff({chunk("fmt ", formatBody(3, 2, 48000, 64)), chunk("data", doubleBytes(doubles))}),
         expectedDoubles},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavReader reader(c.bytes);
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        EXPECT_TRUE(reader.isFloatingPoint());
        EXPECT_EQ(reader.getNumFrames(), 4);
        // NaN equals nothing, not even itself, so a NaN that slipped through would fail this
        // element-by-element comparison.
        EXPECT_EQ(readAll(reader), c.expected);
    }
}

TEST(WavReaderTest, WalksChunkLayoutsWritersProduce)
{
    const auto signal = testSignal(16, 1, 9);
    const auto format = chunk("fmt ", formatBody(1, 1, 48000, 16));
    const auto data = chunk("data", pcmBytes(signal, 16));
    const Bytes oddBody = {1, 2, 3};

    auto riffTooLarge = riff({format, data});
    // Sizes are little-endian, so these are the two low bytes and the header now claims at least
    // 65535 bytes, far more than the file has.
    riffTooLarge[4] = 0xFF; // streaming writers leave a wrong RIFF size
    riffTooLarge[5] = 0xFF;

    auto oddData = riff({format, chunk("data", pcmBytes(signal, 16)), chunk("LIST", oddBody)});
    // Chunks start on even offsets, so a 3-byte body is normally followed by a pad byte. Passing
    // false leaves it out, which must not matter when nothing follows.
    auto unpaddedOddTail = riff({format, data, chunk("junk", oddBody, false)});

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // All layouts must yield the same nine frames. Without skipping the pad after the 3-byte LIST
    // body, the next chunk id would be read one byte off. With the data first, the samples cannot
    // be interpreted until the format turns up. The second data chunk holds 6 bytes, so using it
    // would give 3 frames, or 12 if it were appended.
    const Case cases[] = {
        {"odd-sized chunk padded before the audio",
         riff({chunk("LIST", oddBody), format, chunk("bext", {9}), data})},
        {"data before format", riff({data, format})},
        {"odd chunk after the audio", oddData},
        {"last odd chunk without its pad byte", unpaddedOddTail},
        {"RIFF size past the end", riffTooLarge},
        {"second data chunk ignored", riff({format, data, chunk("data", Bytes(6, 0x7F))})},
        {"stray bytes after the last chunk",
         [&]
         {
             auto b = riff({format, data});
             // Three bytes cannot hold the 8-byte id and size that open a chunk, so they must be
             // passed over and not reported as a broken one.
             b.insert(b.end(), {1, 2, 3});
             return b;
         }()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavReader reader(c.bytes);
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        EXPECT_EQ(reader.getNumFrames(), 9);
        EXPECT_EQ(readAll(reader), expectedFloats(signal, 16));
    }
}

TEST(WavReaderTest, DropsATrailingPartialFrame)
{
    // Four stereo 24-bit frames take 4 x 2 x 3 = 24 bytes. Without the last two, 22 remain: three
    // whole frames of 6 bytes and 4 bytes over. The chunk is built after the cut, so its size
    // field still agrees with its body.
    auto samples = pcmBytes(testSignal(24, 2, 4), 24);
    samples.resize(samples.size() - 2);
    WavReader reader(riff({chunk("fmt ", formatBody(1, 2, 48000, 24)), chunk("data", samples)}));
    ASSERT_TRUE(reader.isOpen()) << reader.getError();
    EXPECT_EQ(reader.getNumFrames(), 3);
}

TEST(WavReaderTest, ReadsFramesInPiecesFromAnyPosition)
{
    const auto signal = testSignal(16, 2, 10);
    const auto expected = expectedFloats(signal, 16);
    WavReader reader(pcmWav(signal, 2, 16));
    ASSERT_TRUE(reader.isOpen());

    // Ten stereo frames fill 20 of the 40 floats. The rest keep the marker -7, so a write past the
    // last frame shows at buffer[20].
    std::vector<float> buffer(40, -7.0f);
    EXPECT_EQ(reader.readFrames(buffer.data(), 4), 4);
    EXPECT_EQ(reader.getPosition(), 4);
    // The first read filled 4 x 2 = 8 floats, so this one continues there. Asked for 100 frames,
    // it returns the 6 that are left.
    EXPECT_EQ(reader.readFrames(buffer.data() + 8, 100), 6);
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 20), expected);
    EXPECT_EQ(buffer[20], -7.0f);
    EXPECT_EQ(reader.readFrames(buffer.data(), 1), 0);

    // Two of the ten frames remain from frame 8, and its first sample has index 8 x 2 = 16.
    // Positions out of range are clamped: -5 becomes 0 and 99 becomes 10, the end.
    reader.setPosition(8);
    EXPECT_EQ(reader.readFrames(buffer.data(), 5), 2);
    EXPECT_EQ(buffer[0], expected[16]);
    reader.setPosition(-5);
    EXPECT_EQ(reader.getPosition(), 0);
    reader.setPosition(99);
    EXPECT_EQ(reader.getPosition(), 10);
    EXPECT_EQ(reader.readFrames(nullptr, 4), 0);
    // Rewinding makes frames available again, so the 0 below must come from the negative count and
    // not from the end of the audio.
    reader.setPosition(0);
    EXPECT_EQ(reader.readFrames(buffer.data(), -1), 0);
}

TEST(WavReaderTest, TakesRootKeyAndLoopsFromTheSamplerChunk)
{
    // Builds one 24-byte loop record. Its end is the last frame played, while SampleLoop holds the
    // frame after it: 10 to 19 is expected as {10, 20}.
    auto loop = [](std::uint32_t type, std::uint32_t start, std::uint32_t end)
    {
        Bytes b;
        putU32(b, 0); // cue point id
        putU32(b, type);
        putU32(b, start);
        putU32(b, end);
        putU32(b, 0); // fraction
        putU32(b, 0); // play count
        return b;
    };
    // Writes nine 32-bit fields, 36 bytes, and then the loop records. The declared count is
    // independent of the records passed, so a case can claim 1000 loops and supply one.
    auto sampler = [&](std::uint32_t unityNote, std::uint32_t declaredLoops, const std::vector<Bytes>& loops)
    {
        Bytes b;
        for (std::uint32_t v : {0u, 0u, 20833u, unityNote, 0u, 0u, 0u, declaredLoops, 0u})
            putU32(b, v);
        for (const auto& l : loops)
            b.insert(b.end(), l.begin(), l.end());
        return chunk("smpl", b);
    };
    const auto format = chunk("fmt ", formatBody(1, 1, 48000, 16));
    const auto data = chunk("data", pcmBytes(testSignal(16, 1, 100), 16));

    struct Case
    {
        const char* name;
        Bytes smpl;
        int rootKey;
        std::vector<SampleLoop> loops;
    };
    // The audio has 100 frames, so a loop from 90 to 5000 is cut to end at 100. One that starts at
    // 100 has no frame to play and one from 30 to 10 ends before it starts, so both are dropped. A
    // unity note of 300, or a 20-byte chunk that cannot hold the 36 bytes of fixed fields, gives
    // root key 60.
    const Case cases[] = {
        {"forward, alternating and backward loops",
         sampler(36, 3, {loop(0, 10, 19), loop(1, 5, 49), loop(2, 0, 99)}),
         36,
         {{10, 20, LoopMode::forward}, {5, 50, LoopMode::alternating}, {0, 100, LoopMode::backward}}},
        {"more loops declared than present",
         sampler(72, 1000, {loop(0, 1, 2)}),
         72,
         {{1, 3, LoopMode::forward}}},
        {"loops past the audio clipped or dropped",
         sampler(60, 3, {loop(0, 90, 5000), loop(0, 100, 200), loop(0, 30, 10)}),
         60,
         {{90, 100, LoopMode::forward}}},
        {"manufacturer loop type plays forward",
         sampler(60, 1, {loop(33, 0, 9)}),
         60,
         {{0, 10, LoopMode::forward}}},
        {"unity note out of the MIDI range", sampler(300, 0, {}), 60, {}},
        {"chunk too short to read", chunk("smpl", Bytes(20, 0xFF)), 60, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sampler chunk stands before the audio, so in file order its loops come up before the
        // frame count they are clipped to.
        WavReader reader(riff({format, c.smpl, data}));
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        const auto& meta = reader.getMetaData();
        EXPECT_EQ(meta.getRootKey(), c.rootKey);
        EXPECT_EQ(meta.getLoops(), c.loops);
        EXPECT_EQ(meta.getNumChannels(), 1);
        EXPECT_EQ(meta.getNumFrames(), 100);
        EXPECT_EQ(meta.getSampleRate(), 48000.0);
        EXPECT_FALSE(meta.isChanged());
    }
}

TEST(WavReaderTest, RefusesMalformedFilesWithAReason)
{
    const auto signal = pcmBytes(testSignal(16, 1, 8), 16);
    const auto format = chunk("fmt ", formatBody(1, 1, 48000, 16));
    const auto data = chunk("data", signal);
    // Overwrites the little-endian size in bytes 4 to 7, after the four-letter id, and leaves the
    // body alone. It works on a copy, so the chunk passed in keeps its true size.
    auto withSize = [](Bytes c, std::uint32_t size)
    {
        c[4] = static_cast<std::uint8_t>(size);
        c[5] = static_cast<std::uint8_t>(size >> 8);
        c[6] = static_cast<std::uint8_t>(size >> 16);
        c[7] = static_cast<std::uint8_t>(size >> 24);
        return c;
    };
    // Flipping the last byte spoils the tail of the sub-format GUID while the format code at its
    // start stays valid, so looking at the code alone would accept this file.
    auto badGuid = formatBody(1, 1, 48000, 16, true);
    badGuid.back() ^= 0xFF;
    auto shortExtensible = formatBody(1, 1, 48000, 16, true);
    shortExtensible.resize(30);

    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // A first data chunk may overrun the file, as the next test shows, but a second one or a chunk
    // of another kind is refused. 0x7FFFFFF0 lies 16 below 2 to the power of 31, so adding an
    // offset to it in signed 32-bit arithmetic would overflow. Id bytes that cannot be printed
    // appear as question marks in the message.
    const Case cases[] = {
        {"empty", {}, "not a RIFF/WAVE file"},
        {"header only", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a RIFF/WAVE file"},
        {"big-endian RIFX",
         [&]
         {
             auto b = riff({format, data});
             b[3] = 'X';
             return b;
         }(),
         "not a RIFF/WAVE file"},
        {"AVI, not WAVE",
         [&]
         {
             auto b = riff({format, data});
             std::memcpy(b.data() + 8, "AVI ", 4);
             return b;
         }(),
         "not a RIFF/WAVE file"},
        {"no format chunk", riff({data}), "no \"fmt \" chunk"},
        {"no data chunk", riff({format}), "no \"data\" chunk"},
        {"format chunk too short", riff({chunk("fmt ", Bytes(14, 1)), data}), "\"fmt \" chunk is too short"},
        {"zero channels", riff({chunk("fmt ", formatBody(1, 0, 48000, 16)), data}), "no channels"},
        {"absurd channel count", riff({chunk("fmt ", formatBody(1, 65535, 48000, 16)), data}),
         "65535 channels"},
        {"zero sample rate", riff({chunk("fmt ", formatBody(1, 1, 0, 16)), data}), "sample rate is 0"},
        {"12-bit integer", riff({chunk("fmt ", formatBody(1, 1, 48000, 12)), data}),
         "unsupported sample format"},
        {"zero bits", riff({chunk("fmt ", formatBody(1, 1, 48000, 0)), data}), "unsupported sample format"},
        {"16-bit float", riff({chunk("fmt ", formatBody(3, 1, 48000, 16)), data}),
         "unsupported sample format"},
        {"ADPCM", riff({chunk("fmt ", formatBody(2, 1, 48000, 4)), data}), "unsupported sample format"},
        {"extensible with foreign sub-format", riff({chunk("fmt ", badGuid), data}), "extensible sub-format"},
        {"extensible too short", riff({chunk("fmt ", shortExtensible), data}),
         "extensible \"fmt \" chunk is too short"},
        {"a second data chunk past the end", riff({format, data, withSize(chunk("data", Bytes(4)), 1000)}),
         "chunk \"data\" runs past the end"},
        {"chunk size past the end", riff({format, withSize(chunk("LIST", Bytes(4)), 0x7FFFFFF0), data}),
         "chunk \"LIST\" runs past the end"},
        {"unprintable chunk id", riff({format, withSize(chunk("\x01\x02\x03\x04", Bytes(4)), 1000)}),
         "chunk \"????\" runs past the end"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavReader reader(c.bytes);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_NE(reader.getError().find(c.error), std::string::npos) << reader.getError();
        float buffer[16];
        EXPECT_EQ(reader.readFrames(buffer, 8), 0);
    }
}

// A file cut short, or whose header claims more audio than it holds, plays the frames it holds
// and says what is missing.
TEST(WavReaderTest, ADataChunkPastTheEndKeepsTheFramesTheFileHolds)
{
    const auto signal = testSignal(16, 1, 8);
    const auto format = chunk("fmt ", formatBody(1, 1, 48000, 16));
    const auto data = chunk("data", pcmBytes(signal, 16));
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::int64_t frames;
        const char* damage;
    };
    auto cut = riff({format, data});
    cut.resize(cut.size() - 5); // two and a half frames gone
    auto lying = riff({format, data});
    // The data chunk is the last one, so stepping back by its whole size lands on its id, and 4
    // bytes further is the size field.
    const std::size_t sizeField = lying.size() - data.size() + 4;
    lying[sizeField] = 0x10;
    lying[sizeField + 1] = 0x27; // 10000 bytes: 5000 frames
    const Case cases[] = {
        {"cut short", cut, 5, "holds 5 of the 8 frames its header claims"},
        {"a header that lies", lying, 8, "holds 8 of the 5000 frames its header claims"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavReader reader(c.bytes);
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        EXPECT_EQ(reader.getNumFrames(), c.frames);
        EXPECT_NE(reader.getDamage().find(c.damage), std::string::npos) << reader.getDamage();
        // The frames that survive must be the first ones, unchanged, so the full answer is just
        // shortened.
        auto expected = expectedFloats(signal, 16);
        expected.resize(static_cast<std::size_t>(c.frames));
        EXPECT_EQ(readAll(reader), expected);
    }
    WavReader whole(riff({format, data}));
    EXPECT_TRUE(whole.getDamage().empty());
}

TEST(WavReaderTest, OpensAFileByPath)
{
    TestSupport::TempFolder folder;
    const auto signal = testSignal(24, 1, 30);
    const auto bytes = pcmWav(signal, 1, 24);
    const auto path = folder.path() / "hit.wav";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the reader opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    WavReader reader(path);
    ASSERT_TRUE(reader.isOpen()) << reader.getError();
    EXPECT_EQ(readAll(reader), expectedFloats(signal, 24));

    WavReader missing(folder.path() / "absent.wav");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.getError(), "cannot open the file");
}
