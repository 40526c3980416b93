// plume-sanitize: address
#include "content/PhysicalFileSystem.h"

#include "tests/content/ContentFixture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using ContentTests::writeDiskFile;
namespace fs = std::filesystem;

namespace
{
// Sorts what enumerate reports, so that the tests compare contents and do not depend on the order
// in which folders are walked.
std::vector<std::string> listSorted(Reru::FileSystem& fileSystem, const std::string& folder, int depth)
{
    std::vector<std::string> found;
    fileSystem.enumerate([&](const std::string& path) { found.push_back(path); }, folder, depth);
    std::sort(found.begin(), found.end());
    return found;
}
} // namespace

TEST(PhysicalFileSystem, ARelativeRootListsLikeItsAbsoluteForm)
{
    TestSupport::TempFolder temp;
    writeDiskFile((temp.path() / "content/a/b.txt").string(), "b");
    const auto previous = fs::current_path();
    // The working directory belongs to the whole process, so it is changed only around the
    // constructor. Once it is put back, "content" no longer leads to the test folder, and equal
    // roots show that the relative path was resolved during construction.
    fs::current_path(temp.path());
    Reru::PhysicalFileSystem relative("content");
    fs::current_path(previous);
    Reru::PhysicalFileSystem absolute((temp.path() / "content").string());
    EXPECT_EQ(relative.rootPath(), absolute.rootPath());
    EXPECT_EQ(listSorted(relative, "", -1), listSorted(absolute, "", -1));
    EXPECT_TRUE(relative.rootExists());
}

TEST(PhysicalFileSystem, ListingAMissingFolderCreatesOneLevelOnly)
{
    TestSupport::TempFolder temp;
    Reru::PhysicalFileSystem folder(temp.path().string());
    // Listing has a side effect: a missing "presets" is created and reported as empty.
    // "missing/child" would need two new levels, so nothing is made, not even "missing".
    EXPECT_TRUE(listSorted(folder, "presets", -1).empty());
    EXPECT_TRUE(fs::is_directory(temp.path() / "presets"));
    EXPECT_TRUE(listSorted(folder, "missing/child", -1).empty());
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

TEST(PhysicalFileSystem, UnreadableFilesAndFoldersAreLeftOut)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    writeDiskFile(root + "/visible.txt", "v");
    writeDiskFile(root + "/secret.txt", "s");
    writeDiskFile(root + "/locked/inner.txt", "i");
    writeDiskFile(root + "/open/inner.txt", "o");
    // With owner_write alone the file exists but no one has a read bit. It must stay off the list
    // even for the superuser, so the listing goes by the permission bits and not by trying to open
    // the file.
    fs::permissions(root + "/secret.txt", fs::perms::owner_write);
    fs::permissions(root + "/locked", fs::perms::none);
    Reru::PhysicalFileSystem folder(root);
    auto listed = listSorted(folder, "", -1);
    // Rights come back before the check, because without them an ordinary user could not look into
    // the folder or empty it afterwards.
    fs::permissions(root + "/locked", fs::perms::owner_all);
    // The superuser opens folders whatever their permissions say.
    if (::geteuid() == 0)
        listed.erase(std::remove(listed.begin(), listed.end(), "locked/inner.txt"), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"open/inner.txt", "visible.txt"}));
}

TEST(PhysicalFileSystem, HiddenMeansEmptyDotFirstOrReadableByNoOne)
{
    TestSupport::TempFolder temp;
    const auto file = (temp.path() / "f.txt").string();
    writeDiskFile(file, "f");
    Reru::PhysicalFileSystem folder(temp.path().string());
    EXPECT_TRUE(folder.isHidden(""));
    EXPECT_TRUE(folder.isHidden(".profile"));
    EXPECT_FALSE(folder.isHidden(file));
    fs::permissions(file, fs::perms::owner_write);
    EXPECT_TRUE(folder.isHidden(file));
    EXPECT_FALSE(folder.isHidden((temp.path() / "missing").string()));
}

TEST(PhysicalFileSystem, RemoveRenameAndFoldersStayUnderTheRoot)
{
    TestSupport::TempFolder temp;
    Reru::PhysicalFileSystem folder(temp.path().string());
    EXPECT_TRUE(folder.createFolder("a/b/c"));
    EXPECT_TRUE(fs::is_directory(temp.path() / "a/b/c"));
    EXPECT_TRUE(folder.writeTextFile("a/f.txt", "f", true));
    EXPECT_TRUE(folder.rename("a/f.txt", "a/g.txt"));
    EXPECT_TRUE(folder.isFile("a/g.txt"));
    EXPECT_FALSE(folder.isFile("a/b"));
    EXPECT_TRUE(folder.remove("a/g.txt"));
    // The file is already gone, and removing it again still succeeds. The folder "a" is refused.
    EXPECT_TRUE(folder.remove("a/g.txt"));
    EXPECT_FALSE(folder.remove("a"));
    EXPECT_FALSE(folder.rename("missing", "other"));
    // On Linux, fopen can open a folder for reading and only the reads fail, so a null handle
    // takes a check of its own.
    EXPECT_EQ(folder.openFile("a/b", Reru::FileSystem::Binary | Reru::FileSystem::Read), nullptr);
    EXPECT_EQ(folder.load("a/b"), "");
}

TEST(PhysicalFileSystem, OpenFlagsBecomeStdioModes)
{
    using FS = Reru::FileSystem;
    struct Case
    {
        unsigned flags;
        const char* mode;
    };
    // Binary adds "b" and Load changes nothing. Read with Write gives "w+b", which empties an
    // existing file, while Update gives "r+b", which keeps the contents and needs the file to
    // exist.
    const Case cases[] = {
        {FS::Binary | FS::Read | FS::Load, "rb"}, {FS::Binary | FS::Read, "rb"},
        {FS::Binary | FS::Write, "wb"},           {FS::Binary | FS::Read | FS::Write, "w+b"},
        {FS::Binary | FS::Update, "r+b"},         {0, "r"}};
    for (const auto& c : cases)
        EXPECT_EQ(Reru::PhysicalFileHandle::modeFor(c.flags), c.mode) << c.flags;
}
