// plume-sanitize: address
#include "sampler/SampleFileLoader.h"

#include "tests/sampler/SampleFixtures.h"

#include <gtest/gtest.h>

using namespace SamplerFixtures;
using Reru::InMemorySampleData;
using Reru::SampleFileLoader;

namespace
{
// Copies the frames of one channel without the guards. The data must be planar, since otherwise
// the pointer may be null.
std::vector<float> channel(const InMemorySampleData& data, int c)
{
    const float* p = data.getChannelData(c);
    return std::vector<float>(p, p + data.getNumFrames());
}

// Picks every channels-th float starting at c: with two channels and c = 1 these are indexes 1, 3,
// 5 and so on.
std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int c)
{
    std::vector<float> out;
    for (std::size_t i = static_cast<std::size_t>(c); i < interleaved.size();
         i += static_cast<std::size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}
} // namespace

TEST(SampleFileLoaderTest, ChoosesTheDecoderByExtension)
{
    const auto wav = pcmWav(testSignal(16, 1, 20), 1, 16);
    const auto flac = encodeFlac(testSignal(16, 1, 20), 1, 16);
    struct Case
    {
        const char* name;
        const Bytes* bytes;
        bool sampleName;
        bool loads;
    };
    // The extension of the last path part decides, in all lower or all upper case; Kick.Wav is
    // refused, and the dot in folder.wav/kick belongs to the folder. The bytes are not used to
    // choose, so in the last two cases the name is accepted but the wrong decoder then refuses the
    // content.
    const Case cases[] = {
        {"kick.wav", &wav, true, true},          {"Kits/Kick.WAV", &wav, true, true},
        {"a\\b\\snare.flac", &flac, true, true}, {"tom.FLAC", &flac, true, true},
        {"Kick.Wav", &wav, false, false},        {"kick.wav.txt", &wav, false, false},
        {"folder.wav/kick", &wav, false, false}, {"wav", &wav, false, false},
        {"kick.flac", &wav, true, false},        {"kick.wav", &flac, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SampleFileLoader::isSampleFileName(c.name), c.sampleName);
        const auto result = SampleFileLoader::loadFromFile(*c.bytes, c.name);
        EXPECT_EQ(static_cast<bool>(result), c.loads) << result.error;
        if (!c.loads)
        {
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the message begins with the file name.
            EXPECT_EQ(result.error.rfind(std::string(c.name) + ": ", 0), 0u) << result.error;
        }
    }
}

TEST(SampleFileLoaderTest, LoadsPlanarDataWithItsDescription)
{
    const auto signal = testSignal(24, 2, 1200);
    const auto expected = expectedFloats(signal, 24);

    // Nine header words followed by six for one loop. The fourth word is the root key 40 and the
    // eighth the number of loops; within the loop, 100 and 899 are its start and end.
    Bytes smpl;
    for (std::uint32_t v : {0u, 0u, 0u, 40u, 0u, 0u, 0u, 1u, 0u, 0u, 1u, 100u, 899u, 0u, 0u})
        putU32(smpl, v);
    // The smpl chunk stands between the format and the audio, so the reader has to go from chunk
    // to chunk and cannot expect the audio right behind the format.
    const auto wav = riff({chunk("fmt ", formatBody(1, 2, 44100, 24)), chunk("smpl", smpl),
                           chunk("data", pcmBytes(signal, 24))});
    const auto flac = encodeFlac(signal, 2, 24, 44100);

    struct Case
    {
        const char* name;
        const Bytes* bytes;
        int rootKey;
        std::size_t loops;
    };
    // The FLAC stream is encoded without a root key or loops, so the loader falls back to key 60
    // and an empty list.
    const Case cases[] = {{"Kits/hat.wav", &wav, 40, 1}, {"Kits/hat.flac", &flac, 60, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = SampleFileLoader::loadFromFile(*c.bytes, c.name);
        ASSERT_TRUE(result) << result.error;
        const auto& data = *result.data;
        EXPECT_TRUE(data.isDeinterleaved());
        ASSERT_EQ(data.getNumChannels(), 2);
        ASSERT_EQ(data.getNumFrames(), 1200);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(channel(data, ch), channelOf(expected, 2, ch));
            for (int g = 0; g < InMemorySampleData::numGuardSamples; ++g)
                EXPECT_EQ(data.getChannelData(ch)[1200 + g], 0.0f);
        }
        const auto& meta = data.getMetaData();
        EXPECT_EQ(meta.getPath(), c.name);
        EXPECT_EQ(meta.getNumChannels(), 2);
        EXPECT_EQ(meta.getNumFrames(), 1200);
        EXPECT_EQ(meta.getSampleRate(), 44100.0);
        EXPECT_EQ(meta.getRootKey(), c.rootKey);
        EXPECT_EQ(meta.getLoops().size(), c.loops);
        // Values filled in by loading do not count as edits, although the setters of the
        // description mark it as changed.
        EXPECT_FALSE(meta.isChanged());
    }
}

TEST(SampleFileLoaderTest, RefusesFilesWithoutUsableAudio)
{
    // The lower half of byte 21 holds the top four bits of the frame count, so the 8 put there
    // adds 8 * 2^32 = 2^35 frames, and the upper half is kept for the sample size. Two channels of
    // 4-byte floats would need 2^38 bytes, or 256 GiB, so the length has to be refused before
    // memory is set aside for it.
    auto hugeFlac = encodeFlac(testSignal(16, 2, 100), 2, 16);
    // STREAMINFO's 36-bit total sample count: claim 2^35 frames.
    hugeFlac[21] = static_cast<std::uint8_t>((hugeFlac[21] & 0xF0) | 0x08);

    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The first case is a well-formed WAV file whose data chunk has no bytes: a file that decodes
    // without fault is still refused when it gives no frames.
    const Case cases[] = {
        {"empty.wav", riff({chunk("fmt ", formatBody(1, 1, 48000, 16)), chunk("data", {})}),
         "holds no audio"},
        {"broken.wav", Bytes{'R', 'I', 'F', 'F'}, "not a RIFF/WAVE file"},
        {"huge.flac", hugeFlac, "too long"},
        {"noise.flac", Bytes(100, 0x33), "not a FLAC file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = SampleFileLoader::loadFromFile(c.bytes, c.name);
        EXPECT_FALSE(result);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_EQ(result.error.rfind(std::string(c.name) + ": ", 0), 0u) << result.error;
    }
}
