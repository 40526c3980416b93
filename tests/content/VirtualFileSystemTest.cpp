// plume-sanitize: address
#include "content/VirtualFileSystem.h"

#include "content/FormatObfuscation.h"
#include "content/PhysicalFileSystem.h"
#include "tests/content/ContentFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using ContentTests::readDiskFile;
using ContentTests::writeDiskFile;
namespace fs = std::filesystem;

namespace
{
/** A container in a fresh folder, filled from texts through a folder file system. */
class Container : public testing::Test
{
protected:
    // Each member is built from ones above it, so their order matters; the tests share one
    // container path, data.zodod.
    TestSupport::TempFolder temp;
    std::string root = temp.path().string();
    std::string path = root + "/data.zodod";
    Reru::PhysicalFileSystem disk{root};

    // Starts data.zodod over, so a second call in a test discards what is on disk. The fixed mask
    // word makes the masked names the same on every run.
    std::unique_ptr<Reru::VirtualFileSystem> makeEmpty()
    {
        auto container = std::make_unique<Reru::VirtualFileSystem>(path);
        EXPECT_TRUE(container->createEmpty());
        container->setMaskWordSource([] { return 0x01020304u; });
        return container;
    }

    // source.bin is rewritten for every entry and copied in through the folder file system. In
    // flags, 1 masks the data and 2 substitutes its bytes; 0 stores them as they are.
    bool add(Reru::VirtualFileSystem& container, const std::string& name, const std::string& bytes,
             std::uint8_t flags = 0)
    {
        writeDiskFile(root + "/source.bin", bytes);
        return container.copyFrom(&disk, "source.bin", name, flags);
    }

    void appendRaw(const std::string& bytes) { writeDiskFile(path, readDiskFile(path) + bytes); }

    std::vector<std::string> list(Reru::FileSystem& fileSystem, const std::string& folder, int depth)
    {
        std::vector<std::string> found;
        fileSystem.enumerate([&](const std::string& p) { found.push_back(p); }, folder, depth);
        return found;
    }
};

// Lowest byte first: 0x01020304 in 4 bytes gives 04 03 02 01, and in 2 bytes just 04 03.
std::string littleEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

/** A hand-made entry header with a plain (unmasked, mask word 0) name. */
std::string entryHeader(const std::string& name, std::uint32_t size)
{
    // Three words, a two-byte name length, the name, one zero byte and a four-byte size make 19
    // bytes plus the name. An entry named "cut" thus has a 22-byte header, which the truncation
    // tests rely on.
    return littleEndian(0, 4) + littleEndian(0, 4) +
           littleEndian(Reru::FormatObfuscation::containerCheckWord, 4) +
           littleEndian(static_cast<std::uint32_t>(name.size()), 2) + name + std::string(1, '\0') +
           littleEndian(size, 4);
}
} // namespace

// Entries go in as b, a, presets and come out sorted. Asking for "pre" finds nothing, since a
// folder has to match as a whole name. The reopened container has only the file to go by and must
// agree.
TEST_F(Container, ListsInByteOrderWithDepthAndPrefix)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "b/c.json", "c"));
    ASSERT_TRUE(add(*container, "a.json", "a"));
    ASSERT_TRUE(add(*container, "presets/x.velmp", "x"));
    using S = std::vector<std::string>;
    EXPECT_EQ(list(*container, "", -1), (S{"a.json", "b/c.json", "presets/x.velmp"}));
    EXPECT_EQ(list(*container, "b", -1), (S{"c.json"}));
    EXPECT_EQ(list(*container, "b", 0), (S{"c.json"}));
    EXPECT_EQ(list(*container, "", 0), (S{"a.json"}));
    EXPECT_EQ(list(*container, "pre", -1), S{});
    Reru::VirtualFileSystem reopened(path);
    EXPECT_EQ(list(reopened, "", -1), list(*container, "", -1));
}

// The second entry takes over in the live index as well as in one built from the file. It is
// stored with flag 2 and the first without, so its own flags must be used to read it back.
TEST_F(Container, ALaterEntryOfTheSameNameWins)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "a.json", "first"));
    ASSERT_TRUE(add(*container, "a.json", "second", 2));
    EXPECT_EQ(container->load("a.json"), "second");
    EXPECT_EQ(Reru::VirtualFileSystem(path).load("a.json"), "second");
    EXPECT_EQ(list(*container, "", -1).size(), 1u);
}

TEST_F(Container, EveryFlagCombinationReadsBackAndStoresTransformedBytes)
{
    std::string bytes(700, '\0');
    // 31 is odd, so i * 31 + 5 runs through all 256 byte values before it repeats, and 700 bytes
    // exercise the whole substitution table.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 5);
    for (std::uint8_t flags = 0; flags < 4; ++flags)
    {
        SCOPED_TRACE(int(flags));
        auto container = makeEmpty();
        ASSERT_TRUE(add(*container, "dir/file.bin", bytes, flags));
        EXPECT_EQ(Reru::VirtualFileSystem(path).readWholeFile("dir/file.bin", false), bytes);

        Reru::VirtualFileSystem::EntryRecord record;
        ASSERT_TRUE(container->findEntry("dir/file.bin", record));
        EXPECT_EQ(record.flags, flags);
        EXPECT_EQ(record.size, bytes.size());
        const auto stored = readDiskFile(path).substr(static_cast<std::size_t>(record.dataOffset));
        std::string expected = bytes;
        const auto table = Reru::VirtualFileSystem::substitutionTable("dir/file.bin", record.size);
        for (auto& b : expected)
        {
            // Flag 1 takes precedence: with flags 3 the data is only masked and the substitution
            // is left out.
            if (flags & 1)
                b = static_cast<char>(b ^ Reru::FormatObfuscation::containerDataMask);
            else if (flags & 2)
                b = static_cast<char>(table[static_cast<std::uint8_t>(b)]);
        }
        EXPECT_EQ(stored, expected);
        if (flags != 0)
        {
            EXPECT_NE(stored, bytes);
        }
    }
}

TEST_F(Container, NamesAreMaskedWithTheInjectedWord)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "plainname", "x"));
    const auto file = readDiskFile(path);
    EXPECT_EQ(file.find("plainname"), std::string::npos);
    // The container's own header takes the first 48 bytes, so the first entry begins at offset 48
    // with its mask word, stored in the clear because a reader needs it to unmask the name.
    EXPECT_EQ(file.substr(48, 4), littleEndian(0x01020304u, 4));
}

// An entry opens with three words, 12 bytes in all, and the reader moves on by that much when they
// do not fit. After 12 stray bytes its next try lands on the entry; after 4 it lands inside it and
// misses it.
TEST_F(Container, JunkBeforeAnEntryHidesItUnlessItKeepsTheStride)
{
    for (const std::size_t junk : {4u, 12u})
    {
        SCOPED_TRACE(junk);
        auto container = makeEmpty();
        ASSERT_TRUE(add(*container, "first", "1"));
        appendRaw(std::string(junk, '\x5a'));
        Reru::VirtualFileSystem appender(path);
        ASSERT_TRUE(add(appender, "second", "2"));
        Reru::VirtualFileSystem reader(path);
        EXPECT_TRUE(reader.isFile("first"));
        EXPECT_EQ(reader.isFile("second"), junk == 12);
    }
}

// The last entry is a 22-byte header and 100 bytes of data. Taking off 50 or 100 leaves the header
// whole, so the entry stays listed; taking off 110 leaves 12 header bytes and it is no longer a
// file. Partial data is not handed out in any of these cases.
TEST_F(Container, ATruncatedTailKeepsEveryEntryBeforeIt)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "whole", "complete"));
    ASSERT_TRUE(add(*container, "cut", std::string(100, 'c')));
    const auto full = fs::file_size(path);
    for (const std::uintmax_t cut : {50u, 100u, 110u})
    {
        SCOPED_TRACE(cut);
        fs::resize_file(path, full - cut);
        Reru::VirtualFileSystem reader(path);
        EXPECT_EQ(reader.load("whole"), "complete");
        EXPECT_EQ(reader.isFile("cut"), cut <= 100);
        EXPECT_EQ(reader.load("cut"), "");
    }
}

// Read as a signed number, 0xFFFFFFF0 is -16, which gives no place to go on from, so the entries
// behind it are lost to the reader. 0x7FFFFFF0 is positive but far beyond the 4 bytes that follow:
// that entry stays listed and loads as an empty text.
TEST_F(Container, ANegativeOrOverrunningSizeStopsTheReader)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "before", "ok"));
    appendRaw(entryHeader("negative", 0xFFFFFFF0u) + "data");
    Reru::VirtualFileSystem appender(path);
    ASSERT_TRUE(add(appender, "after", "unreachable"));
    Reru::VirtualFileSystem reader(path);
    EXPECT_EQ(reader.load("before"), "ok");
    EXPECT_FALSE(reader.isFile("negative"));
    EXPECT_FALSE(reader.isFile("after"));

    auto again = makeEmpty();
    ASSERT_TRUE(add(*again, "before", "ok"));
    appendRaw(entryHeader("overrun", 0x7FFFFFF0u) + "data");
    Reru::VirtualFileSystem overrun(path);
    EXPECT_EQ(overrun.load("before"), "ok");
    EXPECT_TRUE(overrun.isFile("overrun"));
    EXPECT_EQ(overrun.load("overrun"), "");
}

TEST_F(Container, SaysWhatIsDamagedAndNothingForAWholeOne)
{
    struct Case
    {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> said; // all of these are in the description; none for a whole one
    };
    // The cuts follow the sizes of the last entry: 50 bytes off leaves 50 of its 100, and 110 off
    // reaches 10 bytes into its 22-byte header.
    const Case cases[] = {
        {"whole", [] {}, {}},
        {"cut inside the data of an entry",
         [&] { fs::resize_file(path, fs::file_size(path) - 50); },
         {"\"cut\"", "100 bytes", "50 are left", "cut short"}},
        {"cut inside the header of an entry",
         [&] { fs::resize_file(path, fs::file_size(path) - 110); },
         {"ends inside the header", "cut short"}},
        {"bytes that are not an entry", [&] { appendRaw(std::string(12, '\x5a')); }, {"are not an entry"}},
        {"an impossible size",
         [&] { appendRaw(entryHeader("negative", 0xFFFFFFF0u) + "data"); },
         {"\"negative\"", "impossible size"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto container = makeEmpty();
        ASSERT_TRUE(add(*container, "whole", "complete"));
        ASSERT_TRUE(add(*container, "cut", std::string(100, 'c')));
        c.damage();
        const Reru::VirtualFileSystem reader(path);
        const std::string said = reader.describeDamage();
        EXPECT_EQ(said.empty(), c.said.empty()) << said;
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << said;
        EXPECT_EQ(static_cast<const Reru::FileSystem&>(reader).describeDamage(), said);
    }
}

TEST_F(Container, HandlesSeekInsideTheEntryOnly)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "ten", "0123456789", 2));
    ASSERT_TRUE(add(*container, "next", "NEXT"));
    auto handle = container->openFile("ten", Reru::FileSystem::Binary | Reru::FileSystem::Read);
    ASSERT_NE(handle, nullptr);
    char buffer[16] = {};
    EXPECT_TRUE(handle->seek(0, 2));
    EXPECT_EQ(handle->tell(), 10);
    // From the end, the offset is counted backwards, unlike fseek: 5 gives 10 - 5 = 5, while -3
    // would give 13 and is held at 10.
    handle->seek(5, 2);
    EXPECT_EQ(handle->tell(), 5);
    EXPECT_EQ(handle->read(buffer, 1, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "56");
    handle->seek(-3, 2);
    EXPECT_EQ(handle->tell(), 10);
    // Positions are clamped to the entry: 7 + 10 is held at 10, and the read there returns nothing
    // instead of running into the entry behind it.
    handle->seek(7, 0);
    handle->seek(10, 1);
    EXPECT_EQ(handle->tell(), 10);
    EXPECT_EQ(handle->read(buffer, 1, 4), 0u);
    EXPECT_TRUE(handle->eof());
    handle->seek(-50, 1);
    EXPECT_EQ(handle->tell(), 0);
    handle->seek(-5, 0);
    EXPECT_EQ(handle->tell(), 0);
    // The result counts whole items: 5 items of 3 bytes are asked for, but the 10 bytes hold only
    // 3 of them.
    EXPECT_EQ(handle->read(buffer, 3, 5), 3u);
    EXPECT_EQ(std::string(buffer, 9), "012345678");
    EXPECT_EQ(handle->read(buffer, 0, 5), 0u);
    EXPECT_EQ(handle->write("x", 1, 1), 0u);
    handle->close();
    EXPECT_FALSE(handle->seek(0, 0));
    EXPECT_EQ(handle->read(buffer, 1, 1), 0u);
}

TEST_F(Container, EmptyEntriesAndRefusedOperations)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "empty", ""));
    auto handle = container->openFile("empty", Reru::FileSystem::Binary | Reru::FileSystem::Read);
    ASSERT_NE(handle, nullptr);
    char byte = 0;
    EXPECT_EQ(handle->read(&byte, 1, 1), 0u);
    EXPECT_TRUE(handle->eof());

    const auto before = readDiskFile(path);
    // None of these calls changes the file, which the byte comparison below checks. createFolder
    // reports success all the same.
    container->save("empty", "changed");
    EXPECT_FALSE(container->writeTextFile("empty", "changed", true));
    EXPECT_FALSE(container->remove("empty"));
    EXPECT_FALSE(container->rename("empty", "other"));
    EXPECT_TRUE(container->createFolder("folder"));
    EXPECT_FALSE(container->isHidden(".x"));
    EXPECT_EQ(readDiskFile(path), before);
    EXPECT_EQ(container->openFile("missing", Reru::FileSystem::Binary), nullptr);

    // The substitution table is made from the name, so flag 2 needs one, while an unnamed plain
    // entry is accepted. A name of 70000 characters does not fit the two-byte length, which ends
    // at 65535. Both refusals leave the file as it was.
    EXPECT_FALSE(add(*container, "", "scrambled needs a name", 2));
    EXPECT_FALSE(add(*container, std::string(70000, 'n'), "too long a name"));
    EXPECT_EQ(readDiskFile(path), before);
    EXPECT_TRUE(add(*container, "", "an unnamed plain entry"));
}

TEST_F(Container, CreateEmptyLeavesTheIndexAndForeignFilesAreEmpty)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "a", "a"));
    // The file is cut back to its 48-byte header but this container keeps its index, so it still
    // lists the entry while a fresh one does not.
    ASSERT_TRUE(container->createEmpty());
    EXPECT_TRUE(container->isFile("a"));
    EXPECT_FALSE(Reru::VirtualFileSystem(path).isFile("a"));
    EXPECT_EQ(fs::file_size(path), 48u);

    // A wrong opening mark, no file at all and a file shorter than the header each give an empty
    // listing.
    writeDiskFile(root + "/foreign.zodod", "!VLX" + std::string(100, '\0'));
    EXPECT_TRUE(list(*std::make_unique<Reru::VirtualFileSystem>(root + "/foreign.zodod"), "", -1).empty());
    EXPECT_TRUE(list(*std::make_unique<Reru::VirtualFileSystem>(root + "/missing.zodod"), "", -1).empty());
    writeDiskFile(root + "/short.zodod", "!VLM");
    EXPECT_TRUE(list(*std::make_unique<Reru::VirtualFileSystem>(root + "/short.zodod"), "", -1).empty());
}

TEST_F(Container, AppendingToAFileWithoutAHeaderMakesItUnreadable)
{
    // createEmpty is not called here, so the entry lands in a file without the 48-byte header. The
    // writing container knows it from its own index; a new one finds nothing.
    Reru::VirtualFileSystem container(root + "/headless.zodod");
    ASSERT_TRUE(add(container, "a", "a"));
    EXPECT_TRUE(container.isFile("a"));
    EXPECT_FALSE(Reru::VirtualFileSystem(root + "/headless.zodod").isFile("a"));
}

namespace
{
/** Bytes this process has read through read calls so far (the kernel's count). */
std::uint64_t bytesReadSoFar()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return 0;
    char line[128];
    std::uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "rchar: %lu", &bytes) == 1) break;
    std::fclose(io);
    return bytes;
}
} // namespace

// A sample container's index is read from the headers: the large entries between them are
// stepped over, not read, and the small entries that follow each other still come in blocks.
TEST_F(Container, TheIndexSkipsLargeEntriesWithoutReadingThem)
{
    // The 24 samples of about 300 KB make over 7 MB, of which indexing may read less than a
    // twentieth. The long names grow from 200 to 4340 characters, so headers end at varied places.
    auto container = makeEmpty();
    std::vector<std::pair<std::string, std::string>> written;
    for (int i = 0; i < 24; ++i)
    {
        // Large samples, each followed by small texts (one name long enough to cross a block).
        written.push_back(
            {"samples/s" + std::to_string(i) + ".wav", std::string(300000 + 97 * i, char('a' + i % 26))});
        written.push_back({"scripts/t" + std::to_string(i) + ".js", std::string(40 + i, 'x')});
        written.push_back(
            {std::string(static_cast<std::size_t>(200 + 180 * i), 'n') + std::to_string(i), "y"});
    }
    // The remainders that occur for these names are 1, 2 and 3, so each entry is stored masked or
    // substituted.
    for (const auto& [name, bytes] : written)
        ASSERT_TRUE(add(*container, name, bytes, static_cast<std::uint8_t>(name.size() % 4)));
    const auto containerSize = fs::file_size(path);
    const std::uint64_t before = bytesReadSoFar();
    Reru::VirtualFileSystem reopened(path);
    const std::uint64_t indexBytes = bytesReadSoFar() - before;
    EXPECT_TRUE(reopened.describeDamage().empty()) << reopened.describeDamage();
    for (const auto& [name, bytes] : written)
    {
        EXPECT_EQ(reopened.load(name), bytes) << name;
    }
    if (before != 0)
    {
        EXPECT_LT(indexBytes, containerSize / 20) << indexBytes << " of " << containerSize;
    }
}

// Every instance opens the same container several times, so its index is read once and kept; a
// container changed or replaced since, even by one of the same size, is read anew.
TEST_F(Container, AReopenedContainerShowsWhatTheFileHoldsNow)
{
    auto container = makeEmpty();
    ASSERT_TRUE(add(*container, "a.json", "first"));
    EXPECT_TRUE(Reru::VirtualFileSystem(path).isFile("a.json"));
    EXPECT_TRUE(Reru::VirtualFileSystem(path).isFile("a.json"));

    // Appended to: another size.
    ASSERT_TRUE(add(*container, "b.json", "second"));
    EXPECT_TRUE(Reru::VirtualFileSystem(path).isFile("b.json"));

    // Replaced by a file of the same size with other names (as an installer does, by renaming).
    std::string bytes = readDiskFile(path);
    const std::string replacement = root + "/replacement.zodod";
    {
        Reru::VirtualFileSystem other(replacement);
        ASSERT_TRUE(other.createEmpty());
        other.setMaskWordSource([] { return 0x01020304u; });
        // These names and texts are as long as the ones they replace, so the file size is equal
        // and cannot give the change away.
        ASSERT_TRUE(add(other, "c.json", "first"));
        ASSERT_TRUE(add(other, "d.json", "second"));
    }
    ASSERT_EQ(fs::file_size(replacement), bytes.size());
    fs::rename(replacement, path);
    Reru::VirtualFileSystem reopened(path);
    EXPECT_FALSE(reopened.isFile("a.json"));
    EXPECT_EQ(reopened.load("c.json"), "first");
    EXPECT_EQ(reopened.load("d.json"), "second");

    // Gone: no files.
    fs::remove(path);
    EXPECT_EQ(list(*std::make_unique<Reru::VirtualFileSystem>(path), "", -1).size(), 0u);
}
