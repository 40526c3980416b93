// plume-sanitize: address
// Content lists: what saveList writes, what restoreItem takes back, and lists that are cut
// short, oversized, unterminated or name something other than a sample.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/PitchAnalysis.h"

#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::floatSample;

// The division is an integer one: 700 ÷ 256 gives 2. An entry is a pair of floats, so a whole
// track is 8 floats or 32 bytes, which is what track() returns.
constexpr int framesPerSample = 700; // a stored track of 700 ÷ 256 + 2 = 4 entries

/** Builds a list block entry by entry, in the machine's byte order. */
struct ListBuilder
{
    ListBuilder& entry(const char id[5], const void* bytes, int32_t length)
    {
        // The first character goes in the top byte, so "PitA" becomes 0x50697441, the number that
        // the damaged lists write directly through word().
        int32_t code = int32_t(uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 |
                               uint32_t(uint8_t(id[2])) << 8 | uint8_t(id[3]));
        word(code);
        word(length);
        const auto* b = static_cast<const uint8_t*>(bytes);
        // The length word is written as given, but a negative one copies no bytes. With length 0,
        // bytes may be null.
        block.insert(block.end(), b, b + std::max(length, 0));
        return *this;
    }
    ListBuilder& name(const std::string& n)
    {
        // Rounds up to a multiple of four and always leaves at least one zero byte: 6 characters
        // take 8 bytes, 13 take 16, and 8 would take 12.
        std::vector<uint8_t> padded((n.size() + 4) & ~size_t(3), 0);
        std::memcpy(padded.data(), n.data(), n.size());
        return entry("samp", padded.data(), int32_t(padded.size()));
    }
    // Also serves on its own for a bare word: the terminating 0, or an entry head with a length
    // that does not match what follows.
    ListBuilder& word(int32_t v)
    {
        const auto* b = reinterpret_cast<const uint8_t*>(&v);
        block.insert(block.end(), b, b + 4);
        return *this;
    }
    std::vector<uint8_t> block;
};

std::vector<float> track(float period)
{
    return {period, 0.9f, period + 1, -0.5f, period + 2, 0.25f, period + 2, 0.25f};
}

class ContentListTest : public ::testing::Test
{
protected:
    // Added as a preload, so it is listed without a notice. The reference from add stays with the
    // test, which matters for saving, since unheld items are left out.
    Sample* addSample(content& m, const char* name)
    {
        return static_cast<Sample*>(
            m.add(floatSample(name, 1, std::vector<float>(framesPerSample), 44100.0f).release(), true, true));
    }

    /** Restores every entry of a block; the cursor must reach the end. */
    std::vector<TarnContentItem*> restoreAll(content& m, const std::vector<uint8_t>& block)
    {
        std::vector<TarnContentItem*> items;
        const uint8_t* cursor = block.data();
        const uint8_t* end = block.data() + block.size();
        // Every call must consume at least one byte, so a block can never need more calls than it
        // has bytes. Beyond that the loop breaks off, because a failed EXPECT would not stop it
        // from spinning forever.
        for (size_t guard = 0; cursor < end; ++guard)
        {
            EXPECT_LT(guard, block.size()) << "no progress";
            if (guard >= block.size()) break;
            const uint8_t* before = cursor;
            // A null result is not the end of the list: entries can be skipped, and the walk goes
            // on for as long as the cursor is short of the end. A returned item carries a
            // reference that the caller must release.
            if (TarnContentItem* item = m.restoreItem(&cursor, end)) items.push_back(item);
            EXPECT_GT(cursor, before);
            EXPECT_LE(cursor, end);
        }
        return items;
    }

    static void releaseAll(const std::vector<TarnContentItem*>& items)
    {
        for (auto* i : items)
            i->release();
    }

    TestSupport::TempFolder folder;
};

TEST_F(ContentListTest, SavedNamesAndPitchTracksComeBack)
{
    content saved;
    Sample* kick = addSample(saved, "/kit/kick.wav");
    Sample* snare = addSample(saved, "/kit/snare with a longer name.wav");
    const auto kickTrack = track(100.0f);
    ASSERT_TRUE(kick->addMetadata(metadataPitchAnalysis, int(kickTrack.size() * 4), kickTrack.data(), false));
    // Not saved: an item nobody holds, and an item that is not a sample.
    addSample(saved, "/kit/released.wav")->release();
    saved.add(new TarnContentItem("/kit/notes.txt", std::make_unique<uint8_t[]>(1), 1, nullptr), true, true);

    size_t size = 0;
    auto block = saved.saveList(&size);
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> bytes(block.get(), block.get() + size);
    // snare: name entry; kick: name entry and a 32-byte track; the terminator.
    EXPECT_EQ(size, (8 + 36) + (8 + 16 + 8 + 32) + 4);

    // A second manager stands for a later session. Its samples are listed beforehand because
    // neither path has a file, so restoring must find these very objects.
    content restored;
    Sample* kick2 = addSample(restored, "/kit/kick.wav");
    Sample* snare2 = addSample(restored, "/kit/snare with a longer name.wav");
    const auto items = restoreAll(restored, bytes);
    ASSERT_EQ(items.size(), 2u);
    // snare comes first although kick was added first: the list is written from the newest item
    // back.
    EXPECT_EQ(items[0], snare2);
    EXPECT_EQ(items[1], kick2);
    // One reference comes from add and one from restoreItem.
    EXPECT_EQ(kick2->getReferenceCount(), 2);
    auto* pitch = static_cast<PitchAnalysis*>(kick2->findMetadata(metadataPitchAnalysis));
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(std::memcmp(pitch->getTrack(), kickTrack.data(), kickTrack.size() * 4), 0);
    EXPECT_EQ(snare2->findMetadata(metadataPitchAnalysis), nullptr);
    releaseAll(items);
    (void)snare;
}

TEST_F(ContentListTest, ByteReversedMetadataAfterBigE)
{
    const auto plain = track(150.0f);
    std::vector<uint32_t> swapped(plain.size());
    // The floats are copied into integer words before swapping, so no reversed pattern is ever
    // handled as a float.
    std::memcpy(swapped.data(), plain.data(), plain.size() * 4);
    for (auto& w : swapped)
        w = __builtin_bswap32(w);
    const float tempo = 133.0f;
    uint32_t tempoWord;
    std::memcpy(&tempoWord, &tempo, 4);
    tempoWord = __builtin_bswap32(tempoWord);

    ListBuilder list;
    list.name("/loop.wav")
        .entry("bigE", nullptr, 0)
        .entry("PitA", swapped.data(), int32_t(swapped.size() * 4))
        .entry("B3ta", &tempoWord, 4)
        .word(0);

    content m;
    Sample* loop = addSample(m, "/loop.wav");
    const auto items = restoreAll(m, list.block);
    ASSERT_EQ(items.size(), 1u);
    auto* pitch = static_cast<PitchAnalysis*>(loop->findMetadata(metadataPitchAnalysis));
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(std::memcmp(pitch->getTrack(), plain.data(), plain.size() * 4), 0);
    EXPECT_EQ(loop->tempo, 133.0f);
    releaseAll(items);
}

TEST_F(ContentListTest, DamagedListsStopCleanly)
{
    const auto good = track(80.0f);
    // The block is 76 bytes: 16 for the first name, 40 for the track entry, 16 for the second name
    // and 4 for the terminator.
    const auto valid =
        ListBuilder().name("/s.wav").entry("PitA", good.data(), 32).name("/t.wav").word(0).block;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
        size_t items;
    };
    // A damaged entry does not take back the sample named before it, so most of these lists still
    // give one item. The unterminated name copies exactly 8 characters, leaving out the literal's
    // own zero.
    std::vector<Case> cases = {
        {"a length past the end", ListBuilder().name("/s.wav").word(0x50697441).word(1000).word(0).block, 1},
        {"a negative length", ListBuilder().name("/s.wav").word(0x50697441).word(-8).word(0).block, 1},
        {"a name without its terminator", ListBuilder().entry("samp", "/s.wavxx", 8).word(0).block, 0},
        {"an empty name", ListBuilder().entry("samp", nullptr, 0).word(0).block, 0},
        {"an entry head cut short", ListBuilder().name("/s.wav").word(0x50697441).block, 1},
        {"no terminator", ListBuilder().name("/s.wav").name("/t.wav").block, 2},
        {"metadata before any sample",
         ListBuilder().entry("PitA", good.data(), 32).name("/t.wav").word(0).block, 1},
        {"a sample that is not cached",
         ListBuilder().name("/missing.wav").entry("PitA", good.data(), 32).word(0).block, 0},
    };
    // Every cut of a valid list, too.
    for (size_t cut = 0; cut < valid.size(); ++cut)
        cases.push_back({"a cut list", std::vector<uint8_t>(valid.begin(), valid.begin() + ptrdiff_t(cut)),
                         cut >= 16 ? (cut >= 16 + 40 + 16 ? 2u : 1u) : 0u});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << c.block.size() << " bytes");
        // A new manager for each case, so that a track restored by an earlier list cannot be found
        // by the check below.
        content m;
        Sample* s = addSample(m, "/s.wav");
        addSample(m, "/t.wav");
        const auto items = restoreAll(m, c.block);
        EXPECT_EQ(items.size(), c.items);
        // A stored track only ever arrives whole.
        if (auto* p = static_cast<PitchAnalysis*>(s->findMetadata(metadataPitchAnalysis)))
            EXPECT_EQ(std::memcmp(p->getTrack(), good.data(), 32), 0);
        releaseAll(items);
    }
}

TEST_F(ContentListTest, AListNamesSamplesOnly)
{
    // Maps, tunings, plain files and region lists named by a saved state are not loaded: the
    // host would otherwise parse or render whatever a session names.
    const std::string map = (folder.path() / "kit.sfz").string();
    const std::string tuning = (folder.path() / "scale.tun").string();
    // Both files really exist, so their absence from the result cannot be put down to a failed
    // open.
    std::ofstream(map) << "<region> sample=a.wav\n";
    std::ofstream(tuning) << "[Tuning]\n";
    ContentTests::RecordingObserver observer;
    content m;
    m.setObserver(&observer);
    m.add(new TarnContentItem("/cached.bin", std::make_unique<uint8_t[]>(1), 1, nullptr), true, true);
    // The \x01 escape ends before "region" because 'r' is not a hexadecimal digit, so that name
    // starts with a byte of value 1.
    const std::vector<uint8_t> block =
        ListBuilder().name(map).name(tuning).name("/cached.bin").name("\x01region").word(0).block;
    EXPECT_TRUE(restoreAll(m, block).empty());
    // The one byte is the plain item added above; the map and the tuning have added nothing to the
    // cache.
    EXPECT_EQ(m.getTotalBytes(), 1);
    // Only the cached plain item's missing file is heard of: nothing was loaded.
    EXPECT_EQ(observer.notices, (std::vector<std::pair<int, std::string>>{{2, "/cached.bin"}}));
}
} // namespace
