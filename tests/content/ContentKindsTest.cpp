// The same content read as a folder, a zip and a container with every entry-flag
// combination lists and reads the same.
// plume-sanitize: address
#include "tests/content/ContentFixture.h"

#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"

#include <algorithm>
#include <gtest/gtest.h>

using ContentTests::ContentFixture;
using Strings = std::vector<std::string>;

namespace
{
// Sorts what enumerate reports, so the tests do not depend on the order in which a kind lists its
// files. The order is by bytes: capitals come before small letters, and "Kit.velmp" before
// "Kit/B.velmp" because '.' is one below '/'. Expected lists must be written in that order.
Strings listSorted(Reru::FileSystem& fileSystem, const std::string& folder, int depth)
{
    Strings found;
    fileSystem.enumerate([&](const std::string& path) { found.push_back(path); }, folder, depth);
    std::sort(found.begin(), found.end());
    return found;
}

class ContentKinds : public testing::TestWithParam<std::string>
{
protected:
    // googletest builds a new fixture object for each test, so every test opens its own file
    // system and no handle or state carries over. The files underneath are shared.
    std::unique_ptr<Reru::FileSystem> fileSystem = ContentFixture::open(GetParam());
};
} // namespace

TEST_P(ContentKinds, FactoryPicksTheKindByWhatIsAtThePath)
{
    ASSERT_NE(fileSystem, nullptr);
    const auto& kind = GetParam();
    // Only the concrete type tells which kind the factory chose, hence the casts; whatever is
    // neither "folder" nor "zip" counts as a container here.
    if (kind == "folder")
        EXPECT_NE(dynamic_cast<Reru::PhysicalFileSystem*>(fileSystem.get()), nullptr);
    else if (kind == "zip")
        EXPECT_NE(dynamic_cast<Reru::ZipFileSystem*>(fileSystem.get()), nullptr);
    else
        EXPECT_NE(dynamic_cast<Reru::VirtualFileSystem*>(fileSystem.get()), nullptr);
    if (kind != "folder")
    {
        EXPECT_EQ(fileSystem->rootPath(), ContentFixture::pathOf(kind));
    }
}

TEST_P(ContentKinds, ListsEveryFileOnceAndNoFolders)
{
    // A std::map walks its keys in byte order, the order listSorted gives, so the lists compare
    // directly. A file listed twice, or a folder among the names, would make them differ.
    Strings expected;
    for (const auto& entry : ContentFixture::files())
        expected.push_back(entry.first);
    EXPECT_EQ(listSorted(*fileSystem, "", -1), expected);
}

TEST_P(ContentKinds, ListingFollowsDepthAndPrefixRules)
{
    struct Case
    {
        std::string folder;
        int depth;
        Strings expected;
    };
    // Depth counts the folder levels below the given folder: 0 lists only its own files, and -1
    // sets no limit. Under "ui", "scripts/a/b/deep.js" lies three folders down, so depth 2 finds
    // nothing and depth 3 finds it. Paths come back relative to the folder, with or without its
    // trailing slash. A folder must match as a whole name: "pre" lists nothing, and "presets" does
    // not draw in "presets2".
    const Case cases[] = {
        {"", 0, {"a.json", "big.bin", "state.z", "xplain.txt"}},
        {"presets", 0, {"Alpha.velmp", "Kit.velmp", "beta.velmp", "x.VELMP"}},
        {"presets/", 1, {"Alpha.velmp", "Kit.velmp", "Kit/B.velmp", "beta.velmp", "x.VELMP"}},
        {"presets", -1, {"Alpha.velmp", "Kit.velmp", "Kit/B.velmp", "beta.velmp", "x.VELMP"}},
        {"scripts", 0, {"main.js"}},
        {"scripts", 1, {"lib/util.js", "main.js"}},
        {"ui", 2, {}},
        {"ui", 3, {"scripts/a/b/deep.js"}},
        {"ui/scripts", -1, {"a/b/deep.js"}},
        {"pre", -1, {}},
        {"presets2", -1, {"b.velmp"}},
        {"nowhere/at/all", -1, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder + " depth " + std::to_string(c.depth));
        EXPECT_EQ(listSorted(*fileSystem, c.folder, c.depth), c.expected);
    }
}

TEST_P(ContentKinds, ReadsEveryFileByteForByte)
{
    for (const auto& [name, bytes] : ContentFixture::files())
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fileSystem->isFile(name));
        // A zip stores zlib content inflated (what it adds is always the inflated form).
        const bool storedInflated = GetParam() == "zip" && name == "state.z";
        EXPECT_EQ(fileSystem->readWholeFile(name, false),
                  storedInflated ? ContentFixture::compressedText() : bytes);
        // readBytes has no choice about inflating and gives the stored form, so "state.z" has its
        // compressed size except in the zip.
        std::vector<std::uint8_t> raw;
        EXPECT_TRUE(fileSystem->readBytes(name, raw));
        EXPECT_EQ(raw.size(), storedInflated ? ContentFixture::compressedText().size() : bytes.size());
    }
}

TEST_P(ContentKinds, WholeFileReadsNormaliseSeparatorsAndInflateOnlyWhenAsked)
{
    // Backslashes and doubled slashes are both turned into single slashes, in a whole path as well
    // as in a folder and name passed apart.
    const auto& files = ContentFixture::files();
    EXPECT_EQ(fileSystem->readWholeFile("scripts\\lib//util.js", false), files.at("scripts/lib/util.js"));
    EXPECT_EQ(fileSystem->readWholeFile("scripts", "lib\\util.js", false), files.at("scripts/lib/util.js"));
    EXPECT_EQ(fileSystem->load("ui\\\\scripts/a//b/deep.js"), "deep");
    EXPECT_EQ(fileSystem->readWholeFile("state.z", true), ContentFixture::compressedText());
    EXPECT_EQ(fileSystem->load("state.z"), ContentFixture::compressedText());
    // The first byte looks like a zlib stream but the rest is not one: load must then return the
    // text unchanged, not an empty one.
    EXPECT_EQ(fileSystem->load("xplain.txt"), files.at("xplain.txt"));
    EXPECT_EQ(fileSystem->readWholeFile("missing.json", true), "");
    // The vector starts out filled, to show that a failed read empties it and leaves no old bytes
    // for the caller.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(fileSystem->readBytes("missing.json", bytes));
    EXPECT_TRUE(bytes.empty());
    // Other operations take the path as given.
    EXPECT_FALSE(fileSystem->isFile("scripts\\main.js"));
}

TEST_P(ContentKinds, OnlyTheZipKindFindsNamesWithoutRegardToCase)
{
    // One flag drives all three lookups: with the wrong case the zip finds the file, while the
    // folder and the containers report it missing, read it as empty and return no handle.
    const bool zip = GetParam() == "zip";
    EXPECT_EQ(fileSystem->isFile("PRESETS/alpha.VELMP"), zip);
    EXPECT_EQ(fileSystem->readWholeFile("PRESETS/alpha.VELMP", false), zip ? "alpha" : "");
    EXPECT_EQ(fileSystem->openFile("A.JSON", Reru::FileSystem::Binary | Reru::FileSystem::Read) != nullptr,
              zip);
}

TEST_P(ContentKinds, CollectsFilesOfOneTypeSortedByBytes)
{
    // The extension is compared with regard to case, so "x.VELMP" is missing here and is the only
    // match for "VELMP" below. The results are compared unsorted, since the byte order is part of
    // what collectFilesOfType must deliver.
    EXPECT_EQ(fileSystem->collectFilesOfType("velmp", "presets", -1),
              (Strings{"Alpha.velmp", "Kit.velmp", "Kit/B.velmp", "beta.velmp"}));
    EXPECT_EQ(fileSystem->collectFilesOfType("VELMP", "presets", 0), (Strings{"x.VELMP"}));
    // The predicate sees the path from the root. Only "a.json", "big.bin", "state.z" and
    // "xplain.txt" have no slash, which makes four.
    EXPECT_EQ(
        fileSystem->countFiles([](const std::string& p) { return p.find('/') == std::string::npos; }, "", -1),
        4);
}

TEST_P(ContentKinds, ScriptEnumerateListsByExtensionOrEverything)
{
    auto scripts = fileSystem->scriptEnumerate("js");
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(scripts, (Strings{"scripts/lib/util.js", "scripts/main.js", "ui/scripts/a/b/deep.js"}));
    EXPECT_EQ(fileSystem->scriptEnumerate("*").size(), ContentFixture::files().size());
}

TEST_P(ContentKinds, HandlesSeekReadAndReportTheirEnd)
{
    auto handle = fileSystem->openFile("big.bin", Reru::FileSystem::Binary | Reru::FileSystem::Read);
    ASSERT_NE(handle, nullptr);
    const auto& bytes = ContentFixture::files().at("big.bin");
    // The second argument works like the origin of fseek: 2 counts from the end, 0 from the start
    // and 1 from the current position.
    handle->seek(0, 2);
    EXPECT_EQ(handle->tell(), static_cast<std::int64_t>(bytes.size()));
    handle->seek(100, 0);
    char chunk[10];
    // As with fread, the arguments are item size and item count, and the result counts items: two
    // items of five bytes return 2 and move the position from 100 to 110.
    EXPECT_EQ(handle->read(chunk, 5, 2), 2u);
    EXPECT_EQ(std::string(chunk, 10), bytes.substr(100, 10));
    EXPECT_EQ(handle->tell(), 110);
    // Four bytes on from 110 is 114, the offset compared below. The one-byte read then stops at
    // 115 of 5000, so the end is not reported.
    handle->seek(4, 1);
    EXPECT_EQ(handle->read(chunk, 1, 1), 1u);
    EXPECT_EQ(chunk[0], bytes[114]);
    EXPECT_FALSE(handle->eof());
}

// The digit after "container" is the entry-flag value, so 0 to 3 covers both bits in every
// combination.
INSTANTIATE_TEST_SUITE_P(EveryKind, ContentKinds,
                         testing::Values("folder", "zip", "container0", "container1", "container2",
                                         "container3"));
