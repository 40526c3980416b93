// plume-sanitize: address
#include "content/FileSystem.h"

#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"
#include "tests/content/ContentFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

using ContentTests::readDiskFile;
using ContentTests::writeDiskFile;
namespace fs = std::filesystem;

TEST(FileSystem, NormalizePathTurnsBackslashesAndDropsDoubledSlashesOnly)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\\b//c.json", "a/b/c.json"}, {"//a", "/a"},      {"\\\\a", "/a"}, {"a/", "a/"},
        {"./a/../b", "./a/../b"},       {"a\\\\/b", "a/b"}, {"", ""},        {"/", "/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        std::string path = c.in;
        Reru::FileSystem::normalizePath(path);
        EXPECT_EQ(path, c.out);
    }
}

TEST(FileSystem, ExtensionIsTakenFromTheLastElement)
{
    struct Case
    {
        std::string path, extension;
    };
    const Case cases[] = {
        {"a.velmp", ".velmp"}, {"dir.d/file", ""}, {".velmp", ""},
        {"a/.hidden", ""},     {"..", ""},         {".", ""},
        {"a.b.c", ".c"},       {"a/b.", "."},      {".a.js", ".js"},
        {"kit.ZIP", ".ZIP"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Reru::FileSystem::extensionOf(c.path), c.extension);
    }
}

TEST(FileSystem, FactoryChoosesTheKindFromThePath)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    writeDiskFile(root + "/source/a.txt", "a");
    {
        Reru::ZipFileSystem zip(root + "/kit.zip", true);
        Reru::PhysicalFileSystem source(root + "/source");
        zip.copyAllFilesFrom(source, nullptr);
    }
    fs::copy_file(root + "/kit.zip", root + "/kit.ZIP");
    writeDiskFile(root + "/data.zodod", "not a container");

    EXPECT_NE(dynamic_cast<Reru::PhysicalFileSystem*>(Reru::FileSystem::create(root, true).get()), nullptr);
    EXPECT_NE(dynamic_cast<Reru::ZipFileSystem*>(Reru::FileSystem::create(root + "/kit.zip", true).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<Reru::VirtualFileSystem*>(Reru::FileSystem::create(root + "/kit.ZIP", true).get()),
              nullptr);
    auto foreign = Reru::FileSystem::create(root + "/data.zodod", true);
    ASSERT_NE(dynamic_cast<Reru::VirtualFileSystem*>(foreign.get()), nullptr);
    EXPECT_TRUE(foreign->scriptEnumerate("*").empty());
    EXPECT_EQ(Reru::FileSystem::create(root + "/missing", true), nullptr);
    EXPECT_EQ(Reru::FileSystem::create(root + "/missing", false), nullptr);
    EXPECT_EQ(Reru::FileSystem::create(root + "/kit.zip", true)->readWholeFile("A.TXT", false), "a");
}

TEST(FileSystem, TextWritesReportWhetherEveryByteWasWritten)
{
    TestSupport::TempFolder temp;
    Reru::PhysicalFileSystem folder(temp.path().string());
    EXPECT_TRUE(folder.writeTextFile("note.txt", "hello", true));
    EXPECT_EQ(folder.load("note.txt"), "hello");
    folder.save("note.txt", "bye");
    EXPECT_EQ(readDiskFile((temp.path() / "note.txt").string()), "bye");
    EXPECT_TRUE(folder.writeTextFile("note.txt", "HE", false));
    EXPECT_EQ(folder.load("note.txt"), "HEe");
    EXPECT_FALSE(folder.writeTextFile("missing-folder/note.txt", "x", true));

    Reru::PhysicalFileSystem missingRoot((temp.path() / "nothing").string());
    EXPECT_FALSE(missingRoot.writeTextFile("note.txt", "x", true));
    EXPECT_EQ(missingRoot.createHandle(), nullptr);
    EXPECT_EQ(missingRoot.load("note.txt"), "");
}

TEST(FileSystem, CopiesAreExactAcrossChunkBoundaries)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    Reru::PhysicalFileSystem source(root + "/from");
    Reru::PhysicalFileSystem target(root + "/to");
    for (const std::size_t size : {0u, 100u, 1023u, 1024u, 2048u, 5000u})
    {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        const auto name = "f" + std::to_string(size) + ".bin";
        writeDiskFile(root + "/from/" + name, bytes);
        EXPECT_TRUE(target.copyFrom(&source, name, "deep/er/" + name, 0));
        EXPECT_EQ(readDiskFile(root + "/to/deep/er/" + name), bytes);
    }
}

TEST(FileSystem, CopyCreatesFoldersOnlyUnderItsOwnRoot)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    writeDiskFile(root + "/from/a.txt", "a");
    Reru::PhysicalFileSystem source(root + "/from");
    Reru::PhysicalFileSystem target(root + "/to");
    fs::create_directories(root + "/cwd");
    const auto previous = fs::current_path();
    fs::current_path(root + "/cwd");
    EXPECT_TRUE(target.copyFrom(&source, "a.txt", "made/here/a.txt", 0));
    EXPECT_TRUE(target.copyFrom(&source, "a.txt", "plain.txt", 0));
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(root + "/to/made/here/a.txt"));
    EXPECT_TRUE(fs::exists(root + "/to/plain.txt"));
    EXPECT_TRUE(fs::is_empty(root + "/cwd"));
    EXPECT_FALSE(target.copyFrom(nullptr, "a.txt", "b.txt", 0));
    EXPECT_FALSE(target.copyFrom(&source, "missing.txt", "b.txt", 0));
}

TEST(FileSystem, ASourceThatEndsEarlyIsAFailedCopy)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    // A container whose last entry is cut short by the end of its file.
    const auto containerPath = root + "/cut.zodod";
    {
        Reru::VirtualFileSystem container(containerPath);
        ASSERT_TRUE(container.createEmpty());
        Reru::PhysicalFileSystem disk(root);
        writeDiskFile(root + "/long.bin", std::string(3000, 'q'));
        ASSERT_TRUE(container.copyFrom(&disk, "long.bin", "long.bin", 0));
    }
    fs::resize_file(containerPath, fs::file_size(containerPath) - 1000);
    Reru::VirtualFileSystem cut(containerPath);
    ASSERT_TRUE(cut.isFile("long.bin"));
    EXPECT_EQ(cut.readWholeFile("long.bin", false), "");
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(cut.readBytes("long.bin", bytes));

    Reru::PhysicalFileSystem target(root + "/to");
    EXPECT_FALSE(target.copyFrom(&cut, "long.bin", "long.bin", 0));
    Reru::VirtualFileSystem other(root + "/other.zodod");
    ASSERT_TRUE(other.createEmpty());
    const auto before = fs::file_size(root + "/other.zodod");
    EXPECT_FALSE(other.copyFrom(&cut, "long.bin", "long.bin", 0));
    EXPECT_EQ(fs::file_size(root + "/other.zodod"), before);
    EXPECT_FALSE(other.isFile("long.bin"));
}

TEST(FileSystem, CopyAllFilesLetsTheFilterSkipAndChooseFlags)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    writeDiskFile(root + "/from/keep.json", "{}");
    writeDiskFile(root + "/from/sub/skip.txt", "no");
    writeDiskFile(root + "/from/sub/keep.js", "js");
    Reru::PhysicalFileSystem source(root + "/from");
    Reru::VirtualFileSystem container(root + "/c.zodod");
    ASSERT_TRUE(container.createEmpty());
    container.copyAllFilesFrom(source,
                               [](const std::string& path, std::uint8_t& flags)
                               {
                                   flags = path == "sub/keep.js" ? 2 : 1;
                                   return Reru::FileSystem::extensionOf(path) != ".txt";
                               });
    Reru::VirtualFileSystem::EntryRecord record;
    ASSERT_TRUE(container.findEntry("sub/keep.js", record));
    EXPECT_EQ(record.flags, 2);
    ASSERT_TRUE(container.findEntry("keep.json", record));
    EXPECT_EQ(record.flags, 1);
    EXPECT_FALSE(container.isFile("sub/skip.txt"));
    EXPECT_EQ(Reru::VirtualFileSystem(root + "/c.zodod").load("sub/keep.js"), "js");
}
