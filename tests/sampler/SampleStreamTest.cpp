// plume-sanitize: address
#include "sampler/SampleStream.h"
#include "content/FileSystem.h"
#include "sampler/FlacReader.h"
#include "sampler/SampleFileLoader.h"
#include "sampler/SampleRegistries.h"
#include "tests/sampler/SampleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace SamplerFixtures;

namespace
{
struct Format
{
    const char* name;
    int channels;
    int bits;
    bool flac;
};

// Two tests pick entries by position: the refusals take formats[0] as a WAV file and the seek test
// takes formats[4] as a two-channel FLAC file, so new entries belong at the end.
const Format formats[] = {
    {"mono.wav", 1, 16, false}, {"stereo.wav", 2, 24, false}, {"three.wav", 3, 32, false},
    {"mono.flac", 1, 16, true}, {"stereo.flac", 2, 24, true},
};

// At 1152 frames a block the FLAC files hold 17 full blocks and one of 416 frames, so the later
// starts used below fall well inside the stream.
constexpr int numFrames = 20000;

class SampleStreamTest : public ::testing::Test
{
protected:
    SampleStreamTest()
    {
        for (const Format& f : formats)
        {
            const auto signal = testSignal(f.bits, f.channels, numFrames);
            // Small FLAC blocks, so that a seek lands inside the stream rather than at its start.
            const Bytes bytes = f.flac ? encodeFlac(signal, f.channels, f.bits, 48000, 1152)
                                       : pcmWav(signal, f.channels, f.bits);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the file system is made over the folder.
            std::ofstream(folder.path() / f.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        fileSystem = Reru::FileSystem::create(folder.path().string(), true);
    }

    /** The source a kit would stream the file from, with its head of one frame. */
    std::shared_ptr<const Reru::SampleStreamSource> sourceOf(const Format& f)
    {
        Reru::InMemorySampleDataRegistry registry;
        return registry.getSampleData(fileSystem, f.name, 1).stream;
    }

    /** The whole file decoded in memory, interleaved. */
    std::vector<float> decoded(const Format& f)
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(fileSystem->readBytes(f.name, bytes));
        auto data = Reru::SampleFileLoader::loadFromFile(bytes, f.name).data;
        std::vector<float> frames;
        // Frame by frame, then channel by channel: channel c of frame i lands at i * channels + c,
        // which the tests rely on when they skip to a start.
        for (std::int64_t i = 0; i < data->getNumFrames(); ++i)
            for (int c = 0; c < data->getNumChannels(); ++c)
                frames.push_back(data->getChannelData(c)[i]);
        return frames;
    }

    TestSupport::TempFolder folder;
    std::shared_ptr<Reru::FileSystem> fileSystem;
};
} // namespace

TEST_F(SampleStreamTest, ReadsTheSameFramesAsTheWholeDecodeFromAnyStart)
{
    for (const Format& f : formats)
    {
        const auto source = sourceOf(f);
        ASSERT_NE(source, nullptr) << f.name;
        EXPECT_EQ(source->numFrames, numFrames);
        const std::vector<float> whole = decoded(f);
        // 4999 and 12345 lie inside FLAC blocks (391 frames into the fifth, 825 into the
        // eleventh), numFrames - 7 leaves less than one piece, and numFrames itself must open and
        // give no frames.
        for (const std::int64_t start :
             {std::int64_t(0), std::int64_t(1), std::int64_t(4999), std::int64_t(12345),
              std::int64_t(numFrames - 7), std::int64_t(numFrames)})
        {
            SCOPED_TRACE(testing::Message() << f.name << " from " << start);
            auto reader = Reru::SampleStreamReader::open(*source, start);
            ASSERT_NE(reader, nullptr);
            std::vector<float> got;
            std::vector<float> piece(777 * static_cast<std::size_t>(f.channels));
            for (;;)
            {
                const std::int64_t n = reader->read(piece.data(), 777);
                got.insert(got.end(), piece.begin(), piece.begin() + n * f.channels);
                // A short read is the end. From start 0 there are 25 full pieces and one of 575
                // frames (25 * 777 = 19425); had the frames divided evenly, a read of none would
                // end the loop.
                if (n < 777) break;
            }
            const std::vector<float> expected(whole.begin() + start * f.channels, whole.end());
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(SampleStreamTest, RefusesWhatItCannotRead)
{
    const auto source = sourceOf(formats[0]);
    ASSERT_NE(source, nullptr);
    struct Case
    {
        const char* name;
        std::function<void(Reru::SampleStreamSource&)> spoil;
        std::int64_t start;
    };
    // One past numFrames is the first start refused, since numFrames itself opens in the test
    // above. The last case declares a WAV file to be FLAC.
    const Case cases[] = {
        {"start past the end", [](auto&) {}, numFrames + 1},
        {"negative start", [](auto&) {}, -1},
        {"file gone", [](auto& s) { s.path = "gone.wav"; }, 0},
        {"no file system", [](auto& s) { s.fileSystem.reset(); }, 0},
        {"not a FLAC file", [](auto& s) { s.format = Reru::SampleStreamSource::Format::flac; }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Spoils a copy, as the cases share the source and must not inherit each other's damage.
        Reru::SampleStreamSource spoilt = *source;
        c.spoil(spoilt);
        std::string error;
        EXPECT_EQ(Reru::SampleStreamReader::open(spoilt, c.start, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SampleStreamTest, FlacThroughAFileHandleSeeksToAnyFrame)
{
    const Format& f = formats[4];
    const std::vector<float> whole = decoded(f);
    // 1151 is the last frame of the first block and 1152 the first of the second, so the read of
    // 100 frames from 1151 also crosses the boundary; 15000 lies 24 frames into the fourteenth
    // block.
    for (const std::int64_t frame :
         {std::int64_t(0), std::int64_t(1151), std::int64_t(1152), std::int64_t(15000)})
    {
        SCOPED_TRACE(frame);
        auto handle = fileSystem->openFile(f.name, Reru::FileSystem::Read | Reru::FileSystem::Binary);
        ASSERT_NE(handle, nullptr);
        // The reader takes the handle over, so each start frame needs a handle of its own.
        Reru::FlacReader reader(std::move(handle), std::filesystem::file_size(folder.path() / f.name));
        ASSERT_TRUE(reader.isOpen()) << reader.getError();
        ASSERT_TRUE(reader.seekToFrame(frame));
        std::vector<float> got(100 * 2);
        ASSERT_EQ(reader.readFrames(got.data(), 100), 100);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + frame * 2));
    }
    Reru::FlacReader none(nullptr, 10);
    EXPECT_FALSE(none.isOpen());
}
