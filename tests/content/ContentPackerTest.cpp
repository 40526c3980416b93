/*
 * Packs small source trees into containers and zips, then checks the files on disk and what the
 * file systems read back from them. The tests cover repeatable output, which files are left out,
 * and failures, after which neither an output nor its ".partial" companion may remain. Each test
 * works in a temporary folder of its own, with the source under "src", so no test depends on
 * another's files.
 */
#include "tools/ContentPacker/ContentPacker.h"

#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"
#include "tests/content/ContentFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>

using ContentTests::readDiskFile;
using ContentTests::writeDiskFile;
namespace fs = std::filesystem;

TEST(ContentPacker, AFixedTimeWordGivesByteIdenticalContainers)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    for (const auto& [name, bytes] : ContentTests::ContentFixture::files())
        writeDiskFile(root + "/src/" + name, bytes);
    for (std::uint8_t flags = 0; flags < 4; ++flags)
    {
        SCOPED_TRACE(int(flags));
        // Both packs get the same flags and the same time word, so nothing but the packer itself
        // could make the two containers differ.
        const Reru::ContentPacker::Options options{flags, 99u};
        ASSERT_TRUE(Reru::ContentPacker::pack(root + "/src", root + "/one.zodod", options).ok);
        ASSERT_TRUE(Reru::ContentPacker::pack(root + "/src", root + "/two.zodod", options).ok);
        EXPECT_EQ(readDiskFile(root + "/one.zodod"), readDiskFile(root + "/two.zodod"));
        // Identical files could still both lack the flags, so one entry is looked up to see that
        // the requested value was stored with it.
        Reru::VirtualFileSystem container(root + "/one.zodod");
        Reru::VirtualFileSystem::EntryRecord record;
        ASSERT_TRUE(container.findEntry("presets/Kit/B.velmp", record));
        EXPECT_EQ(record.flags, flags);
    }
    // The zip is held to the same rule with default options, where no time is passed in.
    ASSERT_TRUE(Reru::ContentPacker::pack(root + "/src", root + "/one.zip", {}).ok);
    ASSERT_TRUE(Reru::ContentPacker::pack(root + "/src", root + "/two.zip", {}).ok);
    EXPECT_EQ(readDiskFile(root + "/one.zip"), readDiskFile(root + "/two.zip"));
}

TEST(ContentPacker, LeavesOutHiddenFilesAndItsOwnOutput)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    writeDiskFile(root + "/src/kit.json", "{}");
    writeDiskFile(root + "/src/.DS_Store", "junk");
    writeDiskFile(root + "/src/.git/config", "junk");
    writeDiskFile(root + "/src/empty.txt", "");
    // The output lies inside the folder being packed, so the packer must not take its own file as
    // input. The hidden file and the file in a hidden folder are skipped too, which leaves two:
    // "empty.txt" and "kit.json".
    const auto result = Reru::ContentPacker::pack(root + "/src", root + "/src/self.zodod", {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 2);
    Reru::VirtualFileSystem container(root + "/src/self.zodod");
    EXPECT_EQ(container.scriptEnumerate("*"), (std::vector<std::string>{"empty.txt", "kit.json"}));
    // This output lies outside the source, so the container from the step above is now an ordinary
    // file and gets packed. The empty file is in the container's listing but not in the zip's.
    const auto zipped = Reru::ContentPacker::pack(root + "/src", root + "/out.zip", {});
    ASSERT_TRUE(zipped.ok) << zipped.error;
    EXPECT_EQ(Reru::ZipFileSystem(root + "/out.zip", false).scriptEnumerate("*"),
              (std::vector<std::string>{"kit.json", "self.zodod"}));
}

TEST(ContentPacker, AFailedPackLeavesNoOutput)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    const auto missing = Reru::ContentPacker::pack(root + "/missing", root + "/out.zodod", {});
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    // With one good file in the source, the output path is the only reason left for the next two
    // packs to fail: first a folder that does not exist, then an empty path.
    writeDiskFile(root + "/src/a.txt", "a");
    EXPECT_FALSE(Reru::ContentPacker::pack(root + "/src", root + "/no/such/folder/out.zodod", {}).ok);
    EXPECT_FALSE(Reru::ContentPacker::pack(root + "/src", "", {}).ok);
    // A file the folder kind refuses to open fails the whole pack, and nothing is left.
    writeDiskFile(root + "/src/back\\slash.txt", "b");
    const auto refused = Reru::ContentPacker::pack(root + "/src", root + "/out.zodod", {});
    EXPECT_FALSE(refused.ok);
    // The message must name the refused file, so that it can be found in a large content folder.
    EXPECT_NE(refused.error.find("back"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/out.zodod"));
    EXPECT_FALSE(fs::exists(root + "/out.zodod.partial"));
}

// The container takes its output's place by a rename: a device or a folder there is refused before
// anything is packed, and stays. The device is reached through a link in the test's own folder, so
// that a regression replaces only the link.
TEST(ContentPacker, AnOutputThatIsNotARegularFileIsRefusedAndKept)
{
    TestSupport::TempFolder temp;
    const auto root = temp.path().string();
    for (const auto& [name, bytes] : ContentTests::ContentFixture::files())
        writeDiskFile(root + "/src/" + name, bytes);
    fs::create_symlink("/dev/null", root + "/null.zodod");
    // The two outputs differ in kind: one is a link that leads to a device, the other a real
    // folder. Both must give the same error.
    fs::create_directory(root + "/folder.zodod");
    for (const char* name : {"/null.zodod", "/folder.zodod"})
    {
        SCOPED_TRACE(name);
        const auto result = Reru::ContentPacker::pack(root + "/src", root + name, {});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("not a regular file"), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(root + name + ".partial"));
    }
    // symlink_status does not follow the link, so this proves that the link itself is still there.
    // A plain status would look at the device behind it, which the last check covers.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/null.zodod")));
    EXPECT_TRUE(fs::is_directory(root + "/folder.zodod"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}
