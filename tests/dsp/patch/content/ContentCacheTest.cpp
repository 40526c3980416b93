// plume-sanitize: address
// The content cache: sharing by path, the grace passes after the last release, plain files and
// their size limit, deferred notices, renaming, the hand-back queue and the manager's end.
#include "dsp/patch/content/Content.h"

#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::floatSample;
using Notices = std::vector<std::pair<int, std::string>>;
namespace fs = std::filesystem;

// The notice codes checked in these tests are 0 when an item becomes available, 1 when its name
// goes away by unloading or renaming, 2 when a file cannot be opened, and 4, with an empty path,
// when the manager ends.
class ContentCacheTest : public ::testing::Test
{
protected:
    ContentCacheTest() { manager.setObserver(&observer); }

    // Writes at most 16 'x' bytes and lets resize_file extend the file to its full size, so the
    // ten-million-byte cases need no buffer that large. A size of 0 leaves an empty file.
    std::string file(const std::string& name, int64_t size)
    {
        const std::string path = (folder.path() / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size_t(std::min<int64_t>(size, 16)), 'x');
        fs::resize_file(path, uintmax_t(size));
        return path;
    }

    /** A listed sample of 40 float bytes named name, with its one reference. */
    Sample* addSample(const char* name)
    {
        // Ten floats of 4 bytes make the 40 that the tests expect from getTotalBytes. The
        // release() here is unique_ptr's and passes ownership to the manager; it does not drop a
        // content reference.
        return static_cast<Sample*>(
            manager.add(floatSample(name, 1, std::vector<float>(10, 0.5f), 44100.0f).release(), true, false));
    }

    ContentTests::LogCapture log;
    TestSupport::TempFolder folder;
    ContentTests::RecordingObserver observer;
    // Declared last so that it is destroyed first: its destructor still logs and notifies, and
    // needs log and observer alive.
    content manager;
};

TEST_F(ContentCacheTest, OnePathTwiceIsOneSharedItem)
{
    Sample* item = addSample("/kits/snare.wav");
    EXPECT_EQ(observer.notices, (Notices{{0, "/kits/snare.wav"}}));
    EXPECT_EQ(manager.getTotalBytes(), 40);

    log.clear();
    // The test writes no file at this path, so the pointer can only come from the cache entry made
    // by add.
    EXPECT_EQ(manager.load("/kits/snare.wav", true, false), item);
    EXPECT_EQ(item->getReferenceCount(), 2);
    EXPECT_TRUE(log.contains("    content already loaded - will be shared"));
    // Backslashes are forward slashes to the cache.
    EXPECT_EQ(manager.load("\\kits\\snare.wav", true, false), item);
    EXPECT_EQ(item->getReferenceCount(), 3);
    EXPECT_EQ(observer.notices.size(), 1u);
    EXPECT_EQ(manager.getTotalBytes(), 40);
    for (int i = 0; i < 3; ++i)
        item->release();
}

TEST_F(ContentCacheTest, AnUnheldItemStaysFourPassesAndGoesInTheFifth)
{
    // Rounds 0 to 3 take the item back after that many passes; round 4 leaves it unheld. Each
    // round ends with the item unloaded, so the next addSample starts from an empty cache.
    for (int passes = 0; passes <= 4; ++passes)
    {
        SCOPED_TRACE(passes);
        observer.notices.clear();
        Sample* item = addSample("/a.wav");
        item->release();
        for (int p = 0; p < passes; ++p)
            manager.maintain();
        EXPECT_EQ(manager.getTotalBytes(), 40); // still listed
        if (passes < 4)
        {
            // Taken back at one reference, and kept from then on.
            EXPECT_EQ(manager.load("/a.wav", true, false), item);
            EXPECT_EQ(item->getReferenceCount(), 1);
            // Six passes are more than an unheld item survives, so this shows that a held item
            // does not age. The release below then starts a fresh count: after round 3, a count
            // carried over would unload the item on the second pass instead of the fifth.
            for (int p = 0; p < 6; ++p)
                manager.maintain();
            EXPECT_EQ(manager.getTotalBytes(), 40);
            item->release();
        }
        log.clear();
        // Round 4 has already spent four passes without a reload, so one is left and the loop
        // below does not run. The other rounds released the item just now and need all five.
        const int remaining = passes < 4 ? 5 : 1;
        for (int p = 0; p < remaining - 1; ++p)
            manager.maintain();
        EXPECT_EQ(manager.getTotalBytes(), 40);
        EXPECT_EQ(observer.notices.back().first, 0);
        manager.maintain(); // the fifth pass since the last release
        EXPECT_EQ(manager.getTotalBytes(), 0);
        EXPECT_EQ(observer.notices.back(), (std::pair<int, std::string>{1, "/a.wav"}));
        EXPECT_TRUE(log.contains("  unload shared content: /a.wav"));
    }
}

TEST_F(ContentCacheTest, PlainFilesUpToTenMillionBytes)
{
    struct Case
    {
        const char* name;
        int64_t size;
        bool loads;
    };
    // The limit is inclusive: 10000000 bytes load and one more is refused. "scale.tu" ends in
    // "e.tu", which matches no reader's extension, so it loads as a plain file. An empty file
    // fails as unreadable, not as too big.
    const Case cases[] = {
        {"exact.bin", 10000000, true}, {"over.bin", 10000001, false},
        {"kit.sfz.txt", 12, true}, // only the last four characters choose a reader
        {"scale.tu", 12, true},        {"empty.bin", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        observer.notices.clear();
        const std::string path = file(c.name, c.size);
        TarnContentItem* item = manager.load(path.c_str(), true, false);
        if (!c.loads)
        {
            EXPECT_EQ(item, nullptr);
            EXPECT_TRUE(log.contains(c.size > 0 ? "File is too big" : "Could not read file"));
            // A file that opens but is refused gives no notice at all, unlike a missing file,
            // which gives code 2.
            EXPECT_TRUE(observer.notices.empty());
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), uint32_t(c.size));
        EXPECT_FALSE(item->isSample());
        EXPECT_EQ(item->getData()[0], 'x');
        EXPECT_EQ(observer.notices, (Notices{{0, path}}));
        item->release();
    }
}

TEST_F(ContentCacheTest, AFileThatDoesNotOpen)
{
    const std::string path = (folder.path() / "missing.wav").string();
    EXPECT_EQ(manager.load(path.c_str(), true, true), nullptr);
    EXPECT_TRUE(observer.notices.empty()); // a preload stays quiet
    // The failed preload must leave nothing behind that silences this second attempt, which
    // reports the same path with code 2.
    EXPECT_EQ(manager.load(path.c_str(), true, false), nullptr);
    EXPECT_EQ(observer.notices, (Notices{{2, path}}));
    EXPECT_TRUE(log.contains("Could not open file"));
    EXPECT_EQ(manager.load("", true, false), nullptr);
    EXPECT_EQ(manager.load(nullptr, true, false), nullptr);
}

TEST_F(ContentCacheTest, APreloadDefersItsNoticeToAnOrdinaryLoad)
{
    const std::string path = file("pre.bin", 100);
    TarnContentItem* item = manager.load(path.c_str(), true, true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(manager.load(path.c_str(), true, true), item);
    EXPECT_TRUE(observer.notices.empty());
    // The first ordinary load delivers the notice held back by the two preloads, and the next one
    // adds none. Each of the four loads took a reference, hence four releases.
    EXPECT_EQ(manager.load(path.c_str(), true, false), item);
    EXPECT_EQ(manager.load(path.c_str(), true, false), item);
    EXPECT_EQ(observer.notices, (Notices{{0, path}}));
    for (int i = 0; i < 4; ++i)
        item->release();
}

TEST_F(ContentCacheTest, RenameNoticesTheOldThenTheNewName)
{
    Sample* item = addSample("/old.wav");
    observer.notices.clear();
    EXPECT_TRUE(manager.rename(content::NameChange("/old.wav", "/new.wav")));
    EXPECT_EQ(observer.notices, (Notices{{1, "/old.wav"}, {0, "/new.wav"}}));
    EXPECT_STREQ(item->getName(), "/new.wav");
    // The entry is now found under its new name, which has no file behind it. This load adds a
    // second reference, so the test releases twice.
    EXPECT_EQ(manager.load("/new.wav", true, false), item);
    // The old name is no longer listed, and a null new name is refused. Neither failure adds a
    // notice, so the count stays at two.
    EXPECT_FALSE(manager.rename(content::NameChange("/old.wav", "/other.wav")));
    EXPECT_FALSE(manager.rename(content::NameChange("/new.wav", nullptr)));
    EXPECT_EQ(observer.notices.size(), 2u);
    item->release();
    item->release();
}

TEST_F(ContentCacheTest, ItemsThatAreNotSharedGoWithTheirLastReference)
{
    const std::string path = file("own.bin", 10);
    TarnContentItem* first = manager.load(path.c_str(), false, false);
    TarnContentItem* second = manager.load(path.c_str(), false, false);
    ASSERT_NE(first, nullptr);
    // Without sharing, each load reads its own copy. It has no manager, counts towards no total
    // and gets no grace passes.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getManager(), nullptr);
    EXPECT_EQ(manager.getTotalBytes(), 0);
    EXPECT_TRUE(observer.notices.empty());
    first->release(); // deleted here: the address checks would see any later use
    second->release();
}

TEST_F(ContentCacheTest, HandedBackItemsAreReleasedByMaintenance)
{
    Sample* item = addSample("/hb.wav");
    ContentQueue voices;
    for (int i = 0; i < 3; ++i)
    {
        // The queue takes over a reference that the caller already holds; push adds none. One from
        // addSample and three from here make 4.
        item->addRef();
        voices.push(item);
    }
    voices.push(nullptr);
    EXPECT_EQ(voices.front(), item);
    // Popping with a manager only hands the reference over: the count stays at 4 until maintain()
    // drops both and leaves 2. Popping with nullptr releases at once, from 2 to 1.
    EXPECT_TRUE(voices.pop(&manager));
    EXPECT_TRUE(voices.pop(&manager));
    EXPECT_EQ(item->getReferenceCount(), 4);
    manager.maintain();
    EXPECT_EQ(item->getReferenceCount(), 2);
    EXPECT_TRUE(voices.pop(nullptr));
    // The fourth pop finds nothing, which also shows that the null pushed above took no place in
    // the queue.
    EXPECT_FALSE(voices.pop(nullptr));
    EXPECT_EQ(voices.front(), nullptr);
    EXPECT_EQ(item->getReferenceCount(), 1);
    // A queue's end releases what it still holds.
    {
        ContentQueue rest;
        item->addRef();
        rest.push(item);
    }
    EXPECT_EQ(item->getReferenceCount(), 1);
    item->release();
}

TEST(ContentManager, ItsEndUnloadsEverythingAndSaysSo)
{
    ContentTests::LogCapture log;
    ContentTests::RecordingObserver observer;
    {
        content manager;
        manager.setObserver(&observer);
        manager.add(floatSample("/held.wav", 1, std::vector<float>(4), 44100.0f).release(), true, false);
        manager.add(floatSample("/quiet.wav", 1, std::vector<float>(4), 44100.0f).release(), true, true);
        // Declared after manager, so the queue is gone before the manager ends. The popped
        // reference is still waiting for a maintain() that never comes.
        ContentQueue queue;
        queue.push(manager.load("/held.wav", true, false));
        queue.pop(&manager);
    }
    // Items unload newest first, even while references are outstanding. "/quiet.wav" was added as
    // a preload and so has no 0 notice, yet its unloading is still reported.
    EXPECT_EQ(observer.notices, (Notices{{0, "/held.wav"}, {1, "/quiet.wav"}, {1, "/held.wav"}, {4, ""}}));
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines().front().rfind("content 0x", 0), 0u);
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                            [](const std::string& l) { return l.rfind("~content 0x", 0) == 0; }));
}
} // namespace
