// plume-sanitize: address
#include "content/ZipFileSystem.h"

#include "content/PhysicalFileSystem.h"
#include "content/ZipArchive.h"
#include "tests/content/ContentFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using ContentTests::writeDiskFile;

namespace
{
// Exercises ZipFileSystem on real archives in a temporary folder. In most tests makeZip writes an
// archive through a write-mode instance and hands back its path, which the test reopens in read
// mode (second constructor argument false) to check lookup, seeking or listing. The writer is
// always destroyed before its archive is reopened.
class Zip : public testing::Test
{
protected:
    TestSupport::TempFolder temp;
    // Members initialise in declaration order: root needs temp, and disk needs root, so keep this
    // order.
    std::string root = temp.path().string();
    Reru::PhysicalFileSystem disk{root};

    /** Writes a zip of the given files through the zip file system's write mode. */
    std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files)
    {
        const auto path = root + "/test.zip";
        Reru::ZipFileSystem zip(path, true);
        for (const auto& [name, bytes] : files)
        {
            // One source file is overwritten for every entry, so copyFrom must take the bytes
            // before it returns.
            writeDiskFile(root + "/source.bin", bytes);
            EXPECT_TRUE(zip.copyFrom(&disk, "source.bin", name, 0));
        }
        return path;
    }
};
} // namespace

TEST_F(Zip, OpensNamesWithoutRegardToCase)
{
    Reru::ZipFileSystem zip(makeZip({{"Presets/A.velmp", "preset"}}), false);
    EXPECT_TRUE(zip.isFile("presets/a.velmp"));
    EXPECT_EQ(zip.load("presets/a.velmp"), "preset");
    Reru::PhysicalFileSystem folder(root);
    writeDiskFile(root + "/Presets/A.velmp", "preset");
    EXPECT_FALSE(folder.isFile("presets/a.velmp"));
}

TEST_F(Zip, SeekReportsWhetherThePositionIsBeforeTheEnd)
{
    Reru::ZipFileSystem zip(makeZip({{"f", "0123456789"}}), false);
    auto handle = zip.openFile("f", Reru::FileSystem::Binary | Reru::FileSystem::Read);
    ASSERT_NE(handle, nullptr);
    // A false result does not mean the position stayed put: here it moves to 10, the end.
    EXPECT_FALSE(handle->seek(0, 2));
    EXPECT_EQ(handle->tell(), 10);
    EXPECT_TRUE(handle->eof());
    EXPECT_FALSE(handle->seek(-1, 0));
    EXPECT_EQ(handle->tell(), 0);
    EXPECT_TRUE(handle->seek(4, 1));
    // 4 + 100 is clamped to the size, 10.
    EXPECT_FALSE(handle->seek(100, 1));
    EXPECT_EQ(handle->tell(), 10);
    // With origin 2 the offset counts back from the end: 10 - 3 = 7, leaving "789". The read below
    // gets one whole two-byte item, "78".
    EXPECT_TRUE(handle->seek(3, 2));
    char buffer[8];
    EXPECT_EQ(handle->read(buffer, 2, 4), 1u);
    EXPECT_EQ(std::string(buffer, 2), "78");
    EXPECT_EQ(handle->write("x", 1, 1), 0u);
    EXPECT_FALSE(handle->seek(0, 7));
    EXPECT_EQ(zip.openFile("missing", Reru::FileSystem::Binary), nullptr);
}

TEST_F(Zip, WritingAddsEntriesAndFolderEntriesEveryTime)
{
    const auto path = makeZip({{"a/b/f.txt", "one"}, {"a/b/f.txt", "two"}});
    Reru::ZipReader reader(path);
    std::vector<std::string> names;
    for (const auto& entry : reader.entries())
        names.push_back(entry.name);
    // Parent folder entries are written again for each file, and a repeated name is appended, not
    // replaced: two copies give six entries.
    EXPECT_EQ(names, (std::vector<std::string>{"a/", "a/b/", "a/b/f.txt", "a/", "a/b/", "a/b/f.txt"}));
    Reru::ZipFileSystem zip(path, false);
    std::vector<std::string> listed;
    // The listing leaves out folder entries, gives names relative to "a" and keeps duplicates.
    zip.enumerate([&](const std::string& p) { listed.push_back(p); }, "a", -1);
    EXPECT_EQ(listed, (std::vector<std::string>{"b/f.txt", "b/f.txt"}));
}

TEST_F(Zip, WriteModeRefusesEmptySourcesAndReads)
{
    const auto path = root + "/w.zip";
    {
        // The scope ends the writer before the same path is opened for reading.
        Reru::ZipFileSystem zip(path, true);
        writeDiskFile(root + "/empty.bin", "");
        EXPECT_FALSE(zip.copyFrom(&disk, "empty.bin", "empty.bin", 0));
        EXPECT_EQ(zip.createHandle(), nullptr);
        EXPECT_FALSE(zip.isFile("empty.bin"));
        EXPECT_EQ(zip.load("empty.bin"), "");
        EXPECT_FALSE(zip.remove("x"));
        // zlib content is stored inflated.
        writeDiskFile(root + "/z.bin", ContentTests::deflateText("inflated"));
        EXPECT_TRUE(zip.copyFrom(&disk, "z.bin", "z.bin", 0));
    }
    Reru::ZipFileSystem zip(path, false);
    EXPECT_FALSE(zip.isFile("empty.bin"));
    EXPECT_EQ(zip.readWholeFile("z.bin", false), "inflated");
    // The source is not empty, so the refusal comes from read mode.
    writeDiskFile(root + "/z.bin", "x");
    EXPECT_FALSE(zip.copyFrom(&disk, "z.bin", "more", 0));
}

TEST_F(Zip, AFileThatIsNoZipListsAndFindsNothing)
{
    // The local header signature alone must not yield entries.
    writeDiskFile(root + "/fake.zip", "PK\x03\x04 but nothing more");
    Reru::ZipFileSystem zip(root + "/fake.zip", false);
    int listed = 0;
    zip.enumerate([&](const std::string&) { ++listed; }, "", -1);
    EXPECT_EQ(listed, 0);
    EXPECT_FALSE(zip.isFile("anything"));
    Reru::ZipFileSystem missing(root + "/missing.zip", false);
    EXPECT_EQ(missing.load("anything"), "");
}
