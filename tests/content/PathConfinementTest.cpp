// Paths that come from data never leave the folder they are meant for.
// plume-sanitize: address
#include "content/PathConfinement.h"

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

namespace
{
// The label goes into the failure trace, since some of the paths hold a NUL byte or a temp folder
// name that changes between runs.
struct Escape
{
    const char* label;
    std::string path;
};

// Each escape would name <temp>/victim.txt (or a path outside the root) if it were joined.
std::vector<Escape> escapes(const std::string& temp)
{
    // Paths are relative to <temp>/root, so "a/../../victim.txt" enters a, returns to root, then
    // climbs to <temp>/victim.txt. The NUL entry passes its length, 10 + 1 + 5 = 16, because
    // building the string from the literal alone would stop at "victim.txt" and lose the case.
    return {
        {"absolute", temp + "/victim.txt"},
        {"parent", "../victim.txt"},
        {"bare parent", ".."},
        {"climbing back out", "a/../../victim.txt"},
        {"trailing parent", "a/b/../../.."},
        {"NUL byte", std::string("victim.txt\0.json", 16)},
        {"backslash parent", "..\\victim.txt"},
        {"backslash", "a\\b.txt"},
    };
}

// Lists only the direct entries of the folder, without descending. Directory iteration has no
// specified order, so the names are sorted to let two snapshots be compared with ==.
std::vector<std::string> listOutside(const fs::path& temp)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(PathConfinement, RefusesWhatWouldLeaveTheRoot)
{
    struct Case
    {
        std::string path;
        bool confined;
    };
    // Parent components are refused wherever they stand, even when the path would resolve inside
    // the root: "a/.." is the root itself and "a/../b" is just b. Dots only count when they make
    // up a whole component, so "..a/b.." and "a/..." pass.
    const Case cases[] = {
        {"", true},        {"a.json", true}, {"a/b/c.json", true},
        {"./a", true},     {"a//b", true},   {"..a/b..", true},
        {"a/...", true},   {"/a", false},    {"..", false},
        {"../a", false},   {"a/..", false},  {"a/../../b", false},
        {"a/../b", false}, {"a\\b", false},  {std::string("a\0", 2), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Reru::PathConfinement::isConfined(c.path), c.confined);
        // join must give a value for exactly the paths that isConfined accepts, so callers can
        // rely on either one.
        EXPECT_EQ(Reru::PathConfinement::join("/root", c.path).has_value(), c.confined);
    }
    EXPECT_EQ(Reru::PathConfinement::join("/root", "a/b"), "/root/a/b");
    // A root that already ends in a slash gets no second one, and an empty path yields the root
    // unchanged.
    EXPECT_EQ(Reru::PathConfinement::join("/root/", "a"), "/root/a");
    EXPECT_EQ(Reru::PathConfinement::join("/root", ""), "/root");
}

TEST(PathConfinement, PlainFileNamesHaveNoSeparatorsOrParents)
{
    struct Case
    {
        std::string name;
        bool plain;
    };
    // Stricter than isConfined: the empty string is a confined path, as it names the root, but it
    // is no file name.
    const Case cases[] = {
        {"kit.velmp", true}, {".hidden", true}, {"a..b", true},
        {"", false},         {".", false},      {"..", false},
        {"a/b", false},      {"a\\b", false},   {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reru::PathConfinement::isPlainFileName(c.name), c.plain);
    }
}

TEST(PathConfinement, EveryFolderOperationRefusesEscapes)
{
    TestSupport::TempFolder temp;
    const auto outside = temp.path().string();
    writeDiskFile(outside + "/victim.txt", "untouched");
    writeDiskFile(outside + "/root/inside.txt", "inside");
    Reru::PhysicalFileSystem folder(outside + "/root");
    // Taken after both files are written, so it holds victim.txt and root. A new, missing or
    // renamed entry beside the root makes the final comparison fail.
    const auto before = listOutside(temp.path());

    for (const auto& escape : escapes(outside))
    {
        SCOPED_TRACE(escape.label);
        const auto& path = escape.path;
        // Opened anew for each escape, which also shows that no earlier rename moved inside.txt
        // away.
        auto source = folder.openFile("inside.txt", Reru::FileSystem::Binary | Reru::FileSystem::Read);
        ASSERT_NE(source, nullptr);
        EXPECT_FALSE(folder.writeFrom(*source, path, 0, nullptr));
        EXPECT_FALSE(folder.writeFrom(*source, path + "/x.txt", 0, nullptr));
        EXPECT_FALSE(folder.writeTextFile(path, "overwritten", true));
        EXPECT_FALSE(folder.writeTextFile(path, "overwritten", false));
        // The outcome of save is not checked here; a write that got out would show in the victim's
        // content or the folder listing after the loop.
        folder.save(path, "overwritten");
        EXPECT_FALSE(folder.copyFrom(&folder, "inside.txt", path, 0));
        EXPECT_FALSE(folder.createFolder(path));
        EXPECT_FALSE(folder.createFolder(path + "/made"));
        EXPECT_FALSE(folder.remove(path));
        EXPECT_FALSE(folder.rename("inside.txt", path));
        // The target is a plain name inside the root, so the refusal has to come from the source
        // path. Success would pull victim.txt into the root as stolen.txt, which is checked at the
        // end.
        EXPECT_FALSE(folder.rename(path, "stolen.txt"));
        EXPECT_FALSE(folder.isFile(path));
        EXPECT_EQ(folder.openFile(path, Reru::FileSystem::Binary | Reru::FileSystem::Write), nullptr);
        EXPECT_EQ(folder.openFile(path, Reru::FileSystem::Binary | Reru::FileSystem::Read), nullptr);
        EXPECT_EQ(folder.readWholeFile(path, false), "");
        int listed = 0;
        folder.enumerate([&](const std::string&) { ++listed; }, path, -1);
        folder.enumerate([&](const std::string&) { ++listed; }, path + "/made", -1);
        EXPECT_EQ(listed, 0);
    }
    EXPECT_EQ(readDiskFile(outside + "/victim.txt"), "untouched");
    EXPECT_EQ(listOutside(temp.path()), before);
    EXPECT_EQ(folder.load("inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(outside + "/root/stolen.txt"));
}

TEST(PathConfinement, ArchiveEntriesNamedOutsideAreListedButNeverExtractedOutside)
{
    TestSupport::TempFolder temp;
    const auto outside = temp.path().string();
    writeDiskFile(outside + "/payload.txt", "payload");
    Reru::PhysicalFileSystem disk(outside);
    const std::vector<std::string> names = {"good.txt", "../evil.txt", "a/../../evil2.txt"};
    {
        Reru::ZipFileSystem zip(outside + "/bad.zip", true);
        // The archive has to accept these names, otherwise the extraction below would have nothing
        // to refuse.
        for (const auto& name : names)
            ASSERT_TRUE(zip.copyFrom(&disk, "payload.txt", name, 0));
    }
    Reru::VirtualFileSystem container(outside + "/bad.zodod");
    ASSERT_TRUE(container.createEmpty());
    for (const auto& name : names)
        ASSERT_TRUE(container.copyFrom(&disk, "payload.txt", name, 0));

    for (const auto& archive : {outside + "/bad.zip", outside + "/bad.zodod"})
    {
        SCOPED_TRACE(archive);
        auto source = Reru::FileSystem::create(archive, true);
        std::vector<std::string> listed;
        source->enumerate([&](const std::string& path) { listed.push_back(path); }, "", -1);
        std::sort(listed.begin(), listed.end());
        // The extra parentheses keep the preprocessor from splitting the macro arguments at the
        // commas inside the braces.
        EXPECT_EQ(listed, (std::vector<std::string>{"../evil.txt", "a/../../evil2.txt", "good.txt"}));

        // Two levels deep, so that an escaping entry still lands inside the temp folder:
        // "../evil.txt" would become deep/evil.txt, and "a/../../evil2.txt" would become
        // deep/evil2.txt.
        fs::create_directories(outside + "/deep/target");
        Reru::PhysicalFileSystem target(outside + "/deep/target");
        target.copyAllFilesFrom(*source, nullptr);
        // The harmless entry must still arrive, so refusing its neighbours may not stop the whole
        // copy.
        EXPECT_EQ(target.load("good.txt"), "payload");
        EXPECT_FALSE(fs::exists(outside + "/deep/evil.txt"));
        EXPECT_FALSE(fs::exists(outside + "/evil2.txt"));
        EXPECT_FALSE(fs::exists(outside + "/deep/evil2.txt"));
        // Clears the target between archives; a good.txt left by the first would let the second
        // pass without extracting anything.
        fs::remove_all(outside + "/deep");
    }
}
