// plume-sanitize: address
// Files that replace their target only once whole: the temporary is always a new file of its own.
#include "dsp/patch/io/ReplacingFile.h"
#include "dsp/patch/io/WavFileWriter.h"

#include "tests/support/TempFolder.h"
#include "tests/support/dsp/LosingFile.h"
#include "tests/support/dsp/PlantedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;

// Writes through ReplacingFile and WavFileWriter into a temporary folder and checks that the
// target changes only when the commit or close succeeds. The tests occupy the temporary name
// beforehand, take it during the open, lose bytes on the way or leave out the folder. Where a test
// needs its own file behaviour it swaps the process-wide factory, which the fixture puts back.
// readAll gives an empty text for a file it cannot open.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Commit is told how many bytes the file should hold. On an early return the ReplacingFile goes
// out of scope uncommitted, so the target stays as it was.
bool writeWhole(const std::string& target, const std::string& text)
{
    ReplacingFile out;
    if (!out.open(target)) return false;
    if (!out.get()->write(text.data(), int64_t(text.size()))) return false;
    return out.commit(int64_t(text.size()));
}

class ReplacingFileTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT leaves a test early, so a swapped factory cannot leak into the next
    // test.
    ~ReplacingFileTest() override { setFileFactory(nullptr); }
    fs::path at(const char* name) const { return folder.path() / name; }
    TestSupport::TempFolder folder;
};

TEST_F(ReplacingFileTest, WhateverHoldsTheTemporaryNameIsLeftAloneAndTheNextNameIsUsed)
{
    const fs::path target = at("song.wav");
    const fs::path temporary = at("song.wav.tmp");
    const fs::path victim = at("victim");
    for (const TestSupport::Dsp::PlantedFile& c : TestSupport::Dsp::plantedFiles())
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(temporary);
        fs::remove(victim);
        ASSERT_TRUE(c.make(temporary, victim));
        const bool victimWas = fs::exists(victim);
        // symlink_status does not follow links, so a planted link counts as a link and not as what
        // it points to.
        const auto kind = fs::symlink_status(temporary).type();
        const std::string before =
            fs::is_regular_file(fs::symlink_status(temporary)) ? readAll(temporary) : "";

        EXPECT_TRUE(writeWhole(target.string(), "new text"));
        EXPECT_EQ(readAll(target), "new text");
        EXPECT_EQ(fs::symlink_status(temporary).type(), kind);
        if (!before.empty())
        {
            EXPECT_EQ(readAll(temporary), before);
        }
        EXPECT_EQ(fs::exists(victim), victimWas);
        if (victimWas)
        {
            EXPECT_EQ(readAll(victim), "victim");
        }
        EXPECT_FALSE(fs::exists(at("song.wav.1.tmp"))) << "the second name was used and moved";
    }
}

/** Creates the file a writer asked for just before the writer can: as a second writer would. */
TarnFile* racingFactory(const char* path, int write)
{
    // The stream is closed at the end of the statement, so "raced" is on disk before the real
    // open. Names with .1.tmp are let through: map.bin.tmp is lost, map.bin.1.tmp succeeds.
    if (write == 2 && std::string(path).find(".1.tmp") == std::string::npos) std::ofstream(path) << "raced";
    return TarnFile_stdio::open(path, write);
}

TEST_F(ReplacingFileTest, ANameTakenBetweenTheSearchAndTheOpenIsNotOpened)
{
    setFileFactory(&racingFactory);
    EXPECT_TRUE(writeWhole(at("map.bin").string(), "mine"));
    setFileFactory(nullptr);
    EXPECT_EQ(readAll(at("map.bin")), "mine");
    EXPECT_EQ(readAll(at("map.bin.tmp")), "raced");
}

TEST_F(ReplacingFileTest, BytesLostUnseenLeaveTheTargetAsItWas)
{
    std::ofstream(at("old.wav")) << "precious";
    setFileFactory(&TestSupport::Dsp::LosingFile::factory);
    EXPECT_FALSE(writeWhole(at("old.wav").string(), "new text"));
    WavFileWriter wav;
    ASSERT_TRUE(wav.open(at("old.wav").c_str(), 44100, 16, 1));
    const int16_t samples[4] = {1, 2, 3, 4};
    // The write still answers true; the loss shows only when the file is closed.
    EXPECT_TRUE(wav.writeData16(samples, 4));
    EXPECT_FALSE(wav.close());
    setFileFactory(nullptr);
    EXPECT_EQ(readAll(at("old.wav")), "precious");
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename(), "old.wav") << "no temporary is left behind";
}

TEST_F(ReplacingFileTest, AFolderThatIsNotThereEndsTheSearchAtOnce)
{
    // Static, so the lambda needs no capture and still converts to a plain function pointer. It is
    // zeroed separately because a repeated run keeps the old count.
    static int opens = 0;
    opens = 0;
    setFileFactory(
        [](const char* path, int write) -> TarnFile*
        {
            ++opens;
            return TarnFile_stdio::open(path, write);
        });
    EXPECT_FALSE(writeWhole(at("none/x.bin").string(), "x"));
    setFileFactory(nullptr);
    // A missing folder is no taken name, so trying song after song of further names could not
    // help: one open and no more.
    EXPECT_EQ(opens, 1);
}
} // namespace
