// plume-sanitize: address
// WAV files as written: the header byte for byte, chunk sizes and padding, the acid chunk, what
// an independent reader makes of them, and an old file that survives a failed write.
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/foundation/Random.h"
#include "dsp/patch/content/Sample.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;

// Writes WAV files with WavFileWriter and writeSampleWav, then reads them back as raw bytes and
// through libsndfile. A file is 44 bytes of headers, the data, a pad byte if the data is odd, and
// an acid chunk of 32 bytes where one is written; the sizes are patched in last. The target is
// replaced only when all of that succeeded, which the failure tests check by refusing files or
// writes through a swapped factory. readAll gives an empty vector for a file it cannot open.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Joins the bytes one by one, so the result does not depend on the byte order of the machine. Each
// is widened before its shift, as a high byte shifted by 24 would not fit an int. The caller makes
// sure that at + 3 lies inside b.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Builds a sample of interleaved sine values with a peak of 0.8: 16-bit integers for format 16,
// floats otherwise. The phase moves on per value and not per frame, so the channels differ and a
// swap of channels would show.
std::unique_ptr<Sample> makeSample(int format, int channels, int frames, float rate)
{
    const size_t bytesPer = format == 16 ? 2 : 4;
    // One zeroed frame more than the sample claims: 2 channels of 1001 frames in 16 bits take 2 ·
    // 1002 · 2 = 4008 bytes.
    const size_t bytes = size_t(channels) * size_t(frames + 1) * bytesPer;
    auto block = std::make_unique<uint8_t[]>(bytes);
    std::memset(block.get(), 0, bytes);
    for (int i = 0; i < channels * frames; ++i)
    {
        const double v = std::sin(i * 0.05) * 0.8;
        if (format == 16)
        {
            const int16_t s = int16_t(std::lround(v * 32767));
            std::memcpy(block.get() + size_t(i) * 2, &s, 2);
        }
        else
        {
            const float f = float(v);
            std::memcpy(block.get() + size_t(i) * 4, &f, 4);
        }
    }
    auto s = std::make_unique<Sample>("orig.wav", std::move(block), uint32_t(bytes), nullptr);
    // Set by hand, as the writer goes by these fields for the layout and the rate in the header.
    s->format = int8_t(format);
    s->channels = channels;
    s->frames = frames;
    s->rate = rate;
    return s;
}

class WavFileWriterTest : public ::testing::Test
{
protected:
    // Puts the default factory back even when an ASSERT ends a test early.
    ~WavFileWriterTest() override { setFileFactory(nullptr); }
    std::string pathOf(const std::string& name) const { return (folder.path() / name).string(); }
    TestSupport::TempFolder folder;
};

TEST_F(WavFileWriterTest, HeaderByteForByte)
{
    const std::string path = pathOf("one.wav");
    const uint8_t frame[6] = {1, 2, 3, 4, 5, 6};
    {
        WavFileWriter w;
        ASSERT_TRUE(w.open(path.c_str(), 44100, 24, 2));
        // The count is in values, not frames: two values of three bytes are one stereo frame.
        EXPECT_TRUE(w.writeData24Raw(frame, 2));
        EXPECT_TRUE(w.close());
    }
    // The RIFF size is 42: the file has 44 + 6 = 50 bytes, and the first 8 do not count.
    const std::vector<uint8_t> expected = {'R',  'I',  'F',  'F', 42,  0,  0, 0, 'W', 'A', 'V',
                                           'E',  'f',  'm',  't', ' ', 16, 0, 0, 0, // format chunk size
                                           1,    0,    2,    0,                     // PCM, two channels
                                           0x44, 0xAC, 0,    0,                     // 44100
                                           0x98, 0x09, 0x04, 0, // 44100 · 24 · 2 / 8 = 264600
                                           6,    0,    24,   0, // block align, bits
                                           'd',  'a',  't',  'a', 6,   0,  0, 0, 1,   2,   3,
                                           4,    5,    6}; // stereo frame: 6 bytes, no pad
    EXPECT_EQ(readAll(path), expected);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(WavFileWriterTest, OddDataIsPaddedAndTheAcidChunkCounts)
{
    const std::string path = pathOf("mono.wav");
    const float samples[3] = {0.5f, -0.5f, 0.25f};
    {
        // close is not called here: the end of the scope has to finish the file, so it is read
        // only after the brace.
        WavFileWriter w;
        ASSERT_TRUE(w.open(path.c_str(), 48000, 24, 1));
        EXPECT_TRUE(w.writeData24(samples, 3));
        EXPECT_TRUE(w.writeAcid(123.5f));
    }
    const auto b = readAll(path);
    // Headers, three values of three bytes, the pad byte and the acid chunk: 86 bytes.
    ASSERT_EQ(b.size(), 44u + 9u + 1u + 32u);
    EXPECT_EQ(le32(b, 40), 9u); // data size without the pad byte
    EXPECT_EQ(b[53], 0);        // the pad byte
    // Unlike the data size, the RIFF size counts the pad byte, and the acid chunk too: 78.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    // The chunk starts at 44 + 9 + 1 = 54. Without the pad byte it would start at an odd offset,
    // which RIFF does not allow.
    const std::vector<uint8_t> acidHead = {'a', 'c', 'i', 'd', 24, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 66), acidHead);
    EXPECT_EQ(le16(b, 54 + 24), 4); // meter 4/4
    EXPECT_EQ(le16(b, 54 + 26), 4);
    float tempo;
    // Copied, because offset 82 is not aligned for a float.
    std::memcpy(&tempo, &b[54 + 28], 4);
    EXPECT_EQ(tempo, 123.5f);
}

TEST_F(WavFileWriterTest, SamplesAsWavInEveryFormat)
{
    struct Case
    {
        int format;
        bool force24;
        int tag, bits, channels;
        int sndfileSubtype;
        double tolerance;
    };
    // Tag 1 is integer PCM and 3 is float. Forcing 24 bits turns float data into dithered
    // integers, so only those cases need a tolerance; the others must come back exactly.
    const Case cases[] = {
        {16, false, 1, 16, 2, SF_FORMAT_PCM_16, 0.0},
        {32, false, 3, 32, 1, SF_FORMAT_FLOAT, 0.0},
        {32, true, 1, 24, 2, SF_FORMAT_PCM_24, 2.5 / 8388608.0}, // dithered: within two steps
        {32, true, 1, 24, 1, SF_FORMAT_PCM_24, 2.5 / 8388608.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.format << (c.force24 ? " as 24" : "") << " x" << c.channels);
        // An odd number of frames, so that mono 24-bit data has 3003 bytes and needs the pad byte,
        // while stereo has 6006 and needs none.
        constexpr int frames = 1001;
        auto s = makeSample(c.format, c.channels, frames, 44099.6f);
        // With a slice count and a tempo set, the file is expected to end in an acid chunk.
        s->sliceCount = 1;
        s->tempo = 96.0f;
        const std::string path = pathOf("s" + std::to_string(c.format) + std::to_string(c.force24) +
                                        std::to_string(c.channels) + ".wav");
        ASSERT_TRUE(writeSampleWav(*s, path.c_str(), true, c.force24));
        // The third argument was true, so the sample takes the path as its name once the write has
        // succeeded.
        EXPECT_STREQ(s->getName(), path.c_str());

        const auto b = readAll(path);
        EXPECT_EQ(le16(b, 20), c.tag);
        EXPECT_EQ(le16(b, 34), c.bits);
        EXPECT_EQ(le32(b, 24), 44100u); // the rate rounded
        EXPECT_EQ(le32(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.end() - 32, b.end() - 28), "acid");

        // Zeroed because libsndfile wants the format field to be 0 before it opens a file for
        // reading.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, frames);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.sndfileSubtype);
        std::vector<double> back(size_t(frames * c.channels));
        // Counts frames, not values, so the buffer holds frames times channels.
        EXPECT_EQ(sf_readf_double(f, back.data(), frames), frames);
        sf_close(f);
        for (int i = 0; i < frames * c.channels; ++i)
        {
            // Repeats the sums of makeSample. The 16-bit values were scaled by 32767 but are read
            // back over 32768, hence the two numbers.
            const double original = c.format == 16 ? std::lround(std::sin(i * 0.05) * 0.8 * 32767) / 32768.0
                                                   : double(float(std::sin(i * 0.05) * 0.8));
            ASSERT_NEAR(back[size_t(i)], original, c.tolerance + 1e-9) << i;
        }
    }
}

TEST_F(WavFileWriterTest, UnwritableFormatsAndHugeDataAreRefused)
{
    auto packed = makeSample(32, 1, 10, 44100.0f);
    packed->format = 24; // packed 24-bit data straight from a reader
    EXPECT_FALSE(writeSampleWav(*packed, pathOf("p.wav").c_str(), true, false));
    EXPECT_STREQ(packed->getName(), "orig.wav");
    // The refusal leaves neither a file nor a new name on the sample.
    EXPECT_FALSE(fs::exists(pathOf("p.wav")));

    const std::string path = pathOf("huge.wav");
    WavFileWriter w;
    ASSERT_TRUE(w.open(path.c_str(), 44100, 32, 2));
    const float few[4] = {};
    // 2^30 floats are 4 GiB: the 32-bit size fields cannot hold them, and nothing is read.
    EXPECT_FALSE(w.writeData32(few, int64_t(1) << 30));
    // One refused write marks the writer as failed: the small acid chunk is refused too, and close
    // leaves no file at the path.
    EXPECT_FALSE(w.writeAcid(120.0f));
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(fs::exists(path));
}

// Files whose writes fail: refused outright in one folder, or failing after a byte budget.
std::string refusedFolder;
// Bytes that may still be written, shared by all BudgetFiles; below zero there is no limit. Global
// because a factory is a plain function and carries no state.
int64_t writeBudget = -1;

// Passes each call on to the file it owns and holds only the writes to the budget.
class BudgetFile : public TarnFile
{
public:
    explicit BudgetFile(std::unique_ptr<TarnFile> inner) : inner(std::move(inner)) {}
    int64_t getSize() override { return inner->getSize(); }
    int64_t getPosition() override { return inner->getPosition(); }
    bool seek(int64_t offset) override { return inner->seek(offset); }
    int64_t read(void* buffer, int64_t length) override { return inner->read(buffer, length); }
    bool write(const void* data, int64_t length) override
    {
        // A write that does not fit is refused whole and takes nothing from the budget.
        if (writeBudget >= 0 && length > writeBudget) return false;
        if (writeBudget >= 0) writeBudget -= length;
        return inner->write(data, length);
    }

private:
    std::unique_ptr<TarnFile> inner;
};

TarnFile* failingFactory(const char* path, int write)
{
    // True if the path starts with the refused folder. An empty folder name would match each path,
    // so it has to be set before the factory is installed.
    if (write != 0 && std::string(path).rfind(refusedFolder, 0) == 0) return nullptr;
    TarnFile* plain = TarnFile_stdio::open(path, write);
    // A failed open stays null, and files opened for reading are not wrapped.
    if (plain == nullptr || write == 0) return plain;
    return new BudgetFile(std::unique_ptr<TarnFile>(plain));
}

TEST_F(WavFileWriterTest, AFailedWriteKeepsTheOldFile)
{
    fs::create_directories(pathOf("locked"));
    refusedFolder = pathOf("locked");
    setFileFactory(&failingFactory);
    struct Case
    {
        const char* what;
        std::string path;
        int64_t budget;
        bool rename;
    };
    // 1000 mono floats are 4000 bytes. After 44 bytes of headers a budget of 100 leaves 56, too
    // few for the data. 4044 covers headers and data, so the acid chunk is the first to fail; 32
    // more let it through, and the patching of the sizes fails.
    const Case cases[] = {
        {"a folder that takes no files", pathOf("locked/old.wav"), -1, true},
        {"a disk that fills during the data", pathOf("old1.wav"), 100, true},
        {"a disk that fills at the acid chunk", pathOf("old2.wav"), 36 + 8 + 4000, false},
        {"a disk that fills at the size patch", pathOf("old3.wav"), 36 + 8 + 4000 + 32, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Written by a standard stream, so neither the factory nor the budget touches the old
        // file.
        std::ofstream(c.path, std::ios::binary) << "precious";
        auto s = makeSample(32, 1, 1000, 44100.0f);
        s->sliceCount = 1;
        s->tempo = 100.0f;
        writeBudget = c.budget;
        EXPECT_FALSE(writeSampleWav(*s, c.path.c_str(), c.rename, false));
        writeBudget = -1;
        // The name stays even where a rename was asked for, as the write failed.
        EXPECT_STREQ(s->getName(), "orig.wav");
        const auto kept = readAll(c.path);
        // Compared as a bool so that a failure prints the size and not the whole content.
        EXPECT_TRUE(std::string(kept.begin(), kept.end()) == "precious") << kept.size() << " bytes";
        // A leftover temporary would show here by its .tmp extension; the folder itself has none.
        for (const auto& entry : fs::directory_iterator(fs::path(c.path).parent_path()))
            EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".wav") << entry.path();
    }
    // A writer whose data failed reports it, and its acid write too.
    writeBudget = 36 + 8;
    // The budget covers the 44 bytes of headers and none of the 9 data bytes.
    WavFileWriter w;
    ASSERT_TRUE(w.open(pathOf("old1.wav").c_str(), 44100, 24, 1));
    const uint8_t bytes[9] = {};
    EXPECT_FALSE(w.writeData24Raw(bytes, 3));
    EXPECT_FALSE(w.writeAcid(120.0f));
    writeBudget = -1;
    // The budget is lifted first, so this false comes from the remembered failure and not from a
    // new one.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(readAll(pathOf("old1.wav")).size(), 8u);
}

TEST_F(WavFileWriterTest, AReadOnlyFolderKeepsTheOldFile)
{
    if (geteuid() == 0) GTEST_SKIP() << "the super-user writes into read-only folders";
    const fs::path dir = folder.path() / "ro";
    fs::create_directories(dir);
    const std::string path = (dir / "old.wav").string();
    std::ofstream(path, std::ios::binary) << "precious";
    // Without write permission on the folder no name can be created or replaced in it, though
    // old.wav itself could still be written. A false answer therefore shows that the writer goes
    // through a new file.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto s = makeSample(16, 2, 100, 44100.0f);
    const bool written = writeSampleWav(*s, path.c_str(), false, false);
    // Given back before the checks, because the temporary folder could not be emptied otherwise.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_FALSE(written);
    EXPECT_EQ(readAll(path).size(), 8u);
}

TEST_F(WavFileWriterTest, AWriterWithoutAFileAnswersFalse)
{
    // A failed open leaves the writer closed, and each later call, close included, has to answer
    // false without a file behind it.
    WavFileWriter w;
    EXPECT_FALSE(w.open(pathOf("missing/folder/x.wav").c_str(), 44100, 24, 2));
    EXPECT_FALSE(w.isOpen());
    const float f[2] = {};
    const int16_t s[2] = {};
    EXPECT_FALSE(w.writeData16(s, 2));
    EXPECT_FALSE(w.writeData24(f, 2));
    EXPECT_FALSE(w.writeData32(f, 2));
    EXPECT_FALSE(w.writeAcid(120.0f));
    EXPECT_FALSE(w.close());
}
} // namespace
