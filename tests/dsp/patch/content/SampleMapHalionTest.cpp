// plume-sanitize: address
// Halion programs built from the entry layout in both versions: zone fields, the entry walk on
// hostile sizes, the four places a zone's sample is looked for, and writing a map out.
#include "dsp/patch/content/SampleMapHalion.h"

#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/TarnFile.h"
#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::writeText;
using ContentTests::writeWave;
using Bytes = std::string;

// Overwrites four bytes in place, highest first, so b must already reach at + 4. The hostile size
// cases use it to falsify the size of a finished entry.
void putBig32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

Bytes big32(uint32_t v)
{
    Bytes b(4, 0);
    putBig32(b, 0, v);
    return b;
}

/** One zone's fields as a program stores them. */
struct HalionZone
{
    int32_t version = 4000;
    // Only the last part of this path exists: the fixture writes a.wav into the program's folder,
    // so an unchanged zone finds its sample there.
    std::string path = "C:\\Kit\\a.wav";
    std::string second = "zone";
    uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    // Any value but 0 makes the root key 0, whatever the root byte says.
    uint32_t rootWord = 0;
    int8_t rootByte = 60;
    // Octave 5, semitone 0 and fine 0.5 are the neutral settings: 0 + 12 × 0 + 2 × 0.5 - 1 gives a
    // tune of 0.
    int32_t octave = 5, semitone = 0;
    float fine = 0.5f;
    double gain = 1.0;
    /** The entry's size field; 0 for the payload's own size. */
    uint32_t declaredSize = 0;
    /** The payload's size; 0 for room enough for every field. */
    size_t payloadSize = 0;
    /** Bytes left off the payload's end. */
    size_t cut = 0;
};

Bytes entry(const char id[4], const Bytes& payload, uint32_t declaredSize)
{
    // A declared size of 0 stands for the payload's own size, so a false size must be nonzero.
    return Bytes(id, 4) + big32(declaredSize != 0 ? declaredSize : uint32_t(payload.size())) + payload;
}

/** A "HaSm" entry: version, four spare bytes, the path and the second text, then the fields at
    the offsets of the zone's version (those the payload has room for). */
Bytes zoneEntry(const HalionZone& z)
{
    // First byte after both texts with their closing zeros. With the default texts that is 8 + 13
    // + 5 = 26, which makes the payload 826 bytes in the earlier layout and 326 in the later one.
    const size_t e = 8 + z.path.size() + 1 + z.second.size() + 1;
    const bool later = z.version >= 4111;
    Bytes p(z.payloadSize != 0 ? z.payloadSize : later ? e + 300 : e + 800, 0);
    auto put = [&](int64_t at, const void* v, size_t n, bool big)
    {
        // A field that does not fit is left out, not an error, so that cases can ask for payloads
        // too small for their layout.
        if (at < 0 || size_t(at) + n > p.size()) return;
        // Reversing the bytes gives the stored big-endian order on a little-endian host, which
        // this helper takes for granted.
        for (size_t i = 0; i < n; ++i)
            p[size_t(at) + i] = static_cast<const char*>(v)[big ? n - 1 - i : i];
    };
    const uint32_t version = uint32_t(z.version);
    put(0, &version, 4, true);
    // These copies are not checked against the payload's size: a payloadSize must leave room for
    // both texts.
    std::memcpy(&p[8], z.path.c_str(), z.path.size() + 1);
    std::memcpy(&p[8 + z.path.size() + 1], z.second.c_str(), z.second.size() + 1);
    // The later layout counts the ranges from the entry's size: 155 to 143 bytes before its end.
    const int64_t keys = later ? int64_t(int16_t(uint16_t(p.size()))) - 155 : int64_t(e) + 687;
    put(keys, &z.lowKey, 1, false);
    put(keys + 4, &z.highKey, 1, false);
    put(keys + 8, &z.lowVelocity, 1, false);
    put(keys + 12, &z.highVelocity, 1, false);
    const int64_t fields = int64_t(e);
    put(fields + (later ? 52 : 764), &z.rootWord, 4, true);
    put(fields + (later ? 39 : 715), &z.rootByte, 1, false);
    put(fields + (later ? 40 : 700), &z.octave, 4, true);
    put(fields + (later ? 44 : 772), &z.semitone, 4, true);
    put(fields + (later ? 48 : 616), &z.fine, 4, true);
    put(fields + (later ? 0 : 584), &z.gain, 8, true);
    // Cut after the fields are written but before entry() takes the size, so the declared size
    // agrees with the shorter payload. With the default texts a cut of 30 leaves 796 of 826 bytes,
    // and the semitone, at 26 + 772 = 798, lies past the end.
    p.resize(p.size() - z.cut);
    return entry("HaSm", p, z.declaredSize);
}

/** A program: "HaPa" at 60, the first entry skip bytes after 68, the entries, then the 1,000
    bytes the walk leaves alone at the end. */
Bytes program(const std::vector<Bytes>& entries, uint32_t skip = 0, const char* magic = "HaPa")
{
    Bytes b(60, 0);
    // The magic sits at 60 and the skip count at 64, so the first entry starts at 68 + skip.
    b += Bytes(magic, 4) + big32(skip) + Bytes(skip, 'k');
    for (const Bytes& e : entries)
        b += e;
    return b + Bytes(1000, 0);
}

double tuneOf(const HalionZone& z)
{
    // Worked out apart from the reader, as the value to compare with. Semitone 3, octave 5 and
    // fine 0.25 give 3 + 0 + 0.5 - 1 = 2.5; semitone -2, octave 6 and fine 0 give -2 + 12 + 0 - 1
    // = 9.
    return double(z.semitone) + 12.0 * (z.octave - 5) + 2.0 * double(z.fine) - 1.0;
}

class SampleMapHalionTest : public ::testing::Test
{
protected:
    SampleMapHalionTest() { writeWave(at("a.wav")); }

    std::string at(const std::string& name) const { return (folder.path() / name).string(); }

    // The program is read from memory and no file of that name is written; the name matters for
    // its folder, where the samples are looked for. The map is given the fixture's manager, so it
    // must be destroyed before the fixture.
    std::unique_ptr<SampleMapHalion> read(const Bytes& bytes, const std::string& name = "prog.fxp")
    {
        return std::make_unique<SampleMapHalion>(
            at(name).c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &manager);
    }

    // The pointers belong to the map and are good only while it lives.
    static std::vector<const SampleMap::Zone*> zonesOf(const SampleMapHalion& map)
    {
        std::vector<const SampleMap::Zone*> zones;
        for (const SampleMap::Zone* z = map.getZones(); z != nullptr; z = z->next)
            zones.push_back(z);
        return zones;
    }

    TestSupport::TempFolder folder;
    // Declared before the manager and so destroyed after it, as the manager may still give notices
    // while it goes.
    ContentTests::RecordingObserver observer;
    content manager;
};

TEST_F(SampleMapHalionTest, BothLayoutsGiveRangesRootTuneAndGain)
{
    struct Case
    {
        const char* what;
        HalionZone zone;
        int root;
    };
    auto zone = [](int32_t version, uint32_t rootWord, int8_t rootByte, int32_t octave, int32_t semitone,
                   float fine, double gain)
    {
        HalionZone z;
        z.version = version;
        // Four different values, so that two ranges read from each other's place cannot pass.
        z.lowKey = 10;
        z.highKey = 20;
        z.lowVelocity = 30;
        z.highVelocity = 40;
        z.rootWord = rootWord;
        z.rootByte = rootByte;
        z.octave = octave;
        z.semitone = semitone;
        z.fine = fine;
        z.gain = gain;
        return z;
    };
    // 4110 is the last version of the earlier layout and 4111 the first of the later one. The root
    // words 7 and 0x01000000 set only the lowest and only the highest byte, so the whole word must
    // be read for both to give root 0.
    const Case cases[] = {
        {"earlier layout", zone(4000, 0, 48, 5, 3, 0.25f, 0.5), 48},
        {"earlier layout, root word set", zone(4110, 7, 48, 6, -2, 0.0f, 2.0), 0},
        {"earlier layout, signed root", zone(1, 0, -3, 4, 1, -0.5f, 0.125), -3},
        {"later layout", zone(4111, 0, 72, 5, 3, 0.25f, 0.5), 72},
        {"later layout, root word set", zone(5000, 0x01000000, 72, 7, 0, 0.75f, 3.0), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The zone comes after 12 skipped bytes and an entry of another kind, so it is found only
        // if the walk honours the skip count and steps over unknown entries by their size.
        auto map = read(program({entry("Junk", Bytes(50, 'j'), 0), zoneEntry(c.zone)}, 12));
        const auto zones = zonesOf(*map);
        ASSERT_EQ(zones.size(), 1u);
        const SampleMap::Zone& z = *zones[0];
        EXPECT_EQ(std::string(z.sample->getName()), at("a.wav"));
        EXPECT_EQ(z.lowKey, 10);
        EXPECT_EQ(z.highKey, 20);
        EXPECT_EQ(z.lowVelocity, 30);
        EXPECT_EQ(z.highVelocity, 40);
        EXPECT_EQ(z.rootKey, c.root);
        // The tune is compared with a tolerance because the zone holds it as a float; the gains
        // used here are exact in a float, so they must match exactly.
        EXPECT_NEAR(z.tune, tuneOf(c.zone), 1e-6);
        EXPECT_EQ(z.gain, float(c.zone.gain));
    }
}

TEST_F(SampleMapHalionTest, ZonesSortAndFindLikeAnyMap)
{
    HalionZone high, low;
    high.lowKey = 60;
    low.highKey = 59;
    low.version = 4111;
    // The higher zone comes first in the file and the layouts are mixed, so the order seen below
    // comes from the map's sorting. Keys 59 and 60 test both sides of the border between the
    // zones.
    auto map = read(program({zoneEntry(high), zoneEntry(low)}));
    const auto zones = zonesOf(*map);
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0]->lowKey, 0);
    EXPECT_EQ(zones[1]->lowKey, 60);
    EXPECT_EQ(map->findZone(59, 100), zones[0]);
    EXPECT_EQ(map->findZone(60, 0), zones[1]);
}

TEST_F(SampleMapHalionTest, UnplayableOrMisplacedZonesAreLeftOut)
{
    struct Case
    {
        const char* what;
        HalionZone zone;
    };
    auto with = [](auto change)
    {
        HalionZone z;
        z.lowKey = 50;
        change(z);
        return z;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The two overflow cases are finite as doubles: a gain of 1e300 and twice the largest float
    // for the tune turn infinite only when narrowed to float, so a check made before the narrowing
    // would let them through.
    const Case cases[] = {
        {"high velocity 0", with([](HalionZone& z) { z.highVelocity = 0; })},
        {"gain 0", with([](HalionZone& z) { z.gain = 0.0; })},
        {"negative gain", with([](HalionZone& z) { z.gain = -1.0; })},
        {"gain not a number", with([&](HalionZone& z) { z.gain = nan; })},
        {"gain beyond a float", with([](HalionZone& z) { z.gain = 1e300; })},
        {"gain of infinity", with([](HalionZone& z) { z.gain = std::numeric_limits<double>::infinity(); })},
        {"fine tune not a number",
         with([](HalionZone& z) { z.fine = std::numeric_limits<float>::quiet_NaN(); })},
        {"tune beyond a float", with([](HalionZone& z) { z.fine = std::numeric_limits<float>::max(); })},
        {"sample not found", with([](HalionZone& z) { z.path = "D:\\Kit\\gone.wav"; })},
        {"no path", with([](HalionZone& z) { z.path = ""; })},
        {"path climbing out", with([](HalionZone& z) { z.path = "..\\.."; })},
        {"earlier fields past the entry's end", with([](HalionZone& z) { z.cut = 30; })},
        {"later ranges before the entry's start", with(
                                                      [](HalionZone& z)
                                                      {
                                                          z.version = 4111;
                                                          // The ranges are counted back from the end: 100 -
                                                          // 155 = -55 lies before the payload, while the
                                                          // fields counted from the texts still fit (the last
                                                          // ends at 26 + 56 = 82).
                                                          z.payloadSize = 100;
                                                      })},
        {"later entry size with its sign bit", with(
                                                   [](HalionZone& z)
                                                   {
                                                       z.version = 4111;
                                                       // 32968 bytes read as a signed 16-bit number is
                                                       // -32568, which puts the ranges at -32723, far
                                                       // before the entry.
                                                       z.payloadSize = 0x8000 + 200;
                                                   })},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HalionZone good;
        good.highKey = 10;
        // The good zone follows the bad one, so a case passes only if the bad zone is dropped and
        // the walk still goes on. A high key of 10 tells which of the two was kept.
        auto map = read(program({zoneEntry(c.zone), zoneEntry(good)}));
        const auto zones = zonesOf(*map);
        ASSERT_EQ(zones.size(), 1u);
        EXPECT_EQ(zones[0]->highKey, 10);
    }
}

TEST_F(SampleMapHalionTest, TextsThatDoNotEndInsideTheEntryDropTheZone)
{
    HalionZone good;
    good.highKey = 10;
    // The first payload has no zero after its path, the second ends its path but not its second
    // text, and the third is too short even for the version. The length 12 is given because the
    // zero inside the literal would otherwise end it after a.wav.
    for (const Bytes& payload :
         {Bytes(4, 0) + Bytes(4, 0) + "a.wav", Bytes(8, 0) + Bytes("a.wav\0second", 12), Bytes(3, 0)})
    {
        SCOPED_TRACE(payload.size());
        auto map = read(program({entry("HaSm", payload, 0), zoneEntry(good)}));
        EXPECT_EQ(zonesOf(*map).size(), 1u);
    }
}

TEST_F(SampleMapHalionTest, HostileEntrySizesEndTheWalk)
{
    HalionZone good;
    const Bytes zone = zoneEntry(good);
    struct Case
    {
        const char* what;
        Bytes bytes;
        size_t zones;
    };
    Bytes runsPast = zoneEntry(good);
    // Byte 4 is the size field, right after the id.
    putBig32(runsPast, 4, 0xFFFFFF00u); // the fields still lie in the file
    Bytes lastEntry = program({zone});
    // Without the tail the file is 68 + 834 = 902 bytes, less than the 1,000 that the walk keeps
    // clear of, so even a whole zone is not read.
    lastEntry.resize(lastEntry.size() - 1000);
    // A zone entry inside the walk whose ranges lie past the end of the file.
    HalionZone large;
    large.version = 4111;
    large.payloadSize = 5000;
    // The file is cut to 2168 bytes: the entry at 68 starts before the walk's limit of 1168, but
    // its ranges would lie at 76 + 5000 - 155 = 4921.
    const Bytes nearEnd = program({zoneEntry(large)}).substr(0, 68 + 2100);
    // With its 8-byte header, a size of -8 makes a step of 0, which would keep a signed walk on
    // the same entry forever. The first entry's offset, 68 + 0xFFFFFFF0, wraps to 52 in 32 bits
    // and would point back into the file. The zone running past the file still counts because its
    // own fields can be read; it only ends the walk.
    const Case cases[] = {
        {"an entry size of -8", program({zone, entry("Loop", "", 0xFFFFFFF8u), zone}), 1},
        {"an entry size of -1", program({zone, entry("Loop", "", 0xFFFFFFFFu), zone}), 1},
        {"a zone entry running past the file", program({zone, runsPast}), 2},
        {"a first entry past the file", program({zone}, 0).replace(64, 4, big32(0xFFFFFFF0u)), 0},
        {"a zone's ranges past the file", nearEnd, 0},
        {"no room for the walk", lastEntry, 0},
        {"shorter than the magic", Bytes(63, 0), 0},
        {"magic but no offset", Bytes(60, 0) + "HaPa", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The bytes in a block of their own, so that the address checks see their exact end.
        std::vector<uint8_t> copy(c.bytes.begin(), c.bytes.end());
        // Bad input does not make the constructor fail: the map exists and simply has fewer zones
        // or none.
        SampleMapHalion map(at("prog.fxp").c_str(), copy.data(), copy.size(), &manager);
        EXPECT_EQ(map.countZones(), int(c.zones));
    }
}

TEST_F(SampleMapHalionTest, WithoutTheMagicContentLoadDropsTheProgramQuietly)
{
    manager.setObserver(&observer);
    HalionZone z;
    writeText(at("plain.fxp"), program({zoneEntry(z)}, 0, "HaPb"));
    // The extension in capitals shows that its case does not matter when a loader is chosen.
    writeText(at("good.FXP"), program({zoneEntry(z)}));
    EXPECT_EQ(manager.load(at("plain.fxp").c_str(), true, false), nullptr);
    // The sample a.wav is there to be found, so a program that was read in spite of its magic
    // would have left a notice of loading it.
    EXPECT_TRUE(observer.notices.empty());
    TarnContentItem* item = manager.load(at("good.FXP").c_str(), true, false);
    ASSERT_NE(dynamic_cast<SampleMapHalion*>(item), nullptr);
    item->release();
}

TEST_F(SampleMapHalionTest, TheCandidateThatFoundTheLastSampleIsTriedFirst)
{
    manager.setObserver(&observer);
    // Found only as the path's last two components: whatever was tried before, this one is next.
    writeWave(at("Lib/first.wav"));
    HalionZone first;
    first.path = "C:\\Lib\\first.wav";
    // The map is gone at the end of this statement, but the place where its sample was found is
    // remembered beyond it; the steps below depend on that and on their order.
    ASSERT_EQ(read(program({zoneEntry(first)}))->countZones(), 1);

    writeWave(at("samples/Piano/c4.wav"));
    writeWave(at("samples/Drums/kick.wav"));
    HalionZone piano;
    piano.path = "C:\\Library\\Piano\\c4.wav";
    // Cleared so that the exact list below holds the attempts of this map alone, in order: the
    // remembered place fails first, then the samples folder succeeds.
    observer.notices.clear();
    auto pianoMap = read(program({zoneEntry(piano)}), "piano.fxp");
    ASSERT_EQ(pianoMap->countZones(), 1);
    EXPECT_EQ(std::string(pianoMap->getZones()->sample->getName()), at("samples/Piano/c4.wav"));
    EXPECT_EQ(observer.notices, (std::vector<std::pair<int, std::string>>{
                                    {ContentObserver::openFailed, at("Piano/c4.wav")},
                                    {ContentObserver::loaded, at("samples/Piano/c4.wav")}}));

    // The next zone, of another map, starts where the last one was found.
    HalionZone kick;
    kick.path = "/Volumes/Samples/Drums/kick.wav";
    observer.notices.clear();
    auto drumMap = read(program({zoneEntry(kick)}), "drums.fxp");
    ASSERT_EQ(drumMap->countZones(), 1);
    // A single notice: had the search begun again from the start, a failed attempt at
    // Drums/kick.wav would come first.
    EXPECT_EQ(observer.notices, (std::vector<std::pair<int, std::string>>{
                                    {ContentObserver::loaded, at("samples/Drums/kick.wav")}}));

    // A leading "samples" of the last two components is not doubled.
    writeWave(at("samples/hat.wav"));
    HalionZone hat;
    // Put under the samples folder as it stands, this path would become samples/Samples/hat.wav.
    // The match ignores case, as the file found is samples/hat.wav.
    hat.path = "Samples\\hat.wav";
    observer.notices.clear();
    ASSERT_EQ(read(program({zoneEntry(hat)}))->countZones(), 1);
    EXPECT_EQ(observer.notices,
              (std::vector<std::pair<int, std::string>>{{ContentObserver::loaded, at("samples/hat.wav")}}));
}

/** Writes at most budget bytes, then refuses. */
class BudgetFile : public TarnFile
{
public:
    explicit BudgetFile(std::string path) : path(std::move(path)) {}
    // The bytes reach the disk only here, and also after a refused write, so a failed save leaves
    // a real partial file unless the writer removes it.
    ~BudgetFile() override { std::ofstream(path, std::ios::binary) << bytes; }
    int64_t getSize() override { return 0; }
    int64_t getPosition() override { return int64_t(bytes.size()); }
    bool seek(int64_t) override { return false; }
    int64_t read(void*, int64_t) override { return 0; }
    bool write(const void* data, int64_t length) override
    {
        // A write that would pass the budget is refused whole, and none of its bytes are kept.
        if (int64_t(bytes.size()) + length > budget) return false;
        bytes.append(static_cast<const char*>(data), size_t(length));
        return true;
    }
    // Static because the file factory takes a lambda without captures, which cannot hand a budget
    // to the file it makes.
    static inline int64_t budget = 0;

private:
    std::string path;
    std::string bytes;
};

TEST_F(SampleMapHalionTest, WriteGivesCountRecordsWithoutAddressesAndSampleData)
{
    writeWave(at("b.wav"), {5, 6});
    HalionZone a, b;
    a.lowKey = 1;
    a.highKey = 2;
    a.lowVelocity = 3;
    a.highVelocity = 4;
    a.rootByte = 61;
    a.gain = 0.25;
    b.lowKey = 9;
    b.path = "b.wav";
    b.version = 4111;
    // Zone b is stored first but has the higher low key, so a's record must come first in the
    // written file; the check of bytes 1 to 4 below relies on it.
    auto map = read(program({zoneEntry(b), zoneEntry(a)}));
    ASSERT_EQ(map->countZones(), 2);
    const auto zones = zonesOf(*map);

    const std::string out = at("out.bin");
    ASSERT_TRUE(map->write(out.c_str()));
    std::ifstream in(out, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The count takes four bytes, lowest first.
    Bytes expected(4, 0);
    expected[0] = 2;
    for (const SampleMap::Zone* z : zones)
    {
        // Bytes left at zero are part of the check: the first 8, 20 to 23 and 28 to 39 must be
        // written as zeros, so no pointer value gets into the file.
        Bytes record(40, 0);
        std::memcpy(&record[8], &z->rootKey, 4);
        std::memcpy(&record[12], &z->tune, 4);
        std::memcpy(&record[16], &z->gain, 4);
        record[24] = char(z->lowKey);
        record[25] = char(z->highKey);
        record[26] = char(z->lowVelocity);
        record[27] = char(z->highVelocity);
        expected += record;
    }
    // The sample data follows after all the records, in zone order: 8 bytes of a.wav, then 4 of
    // b.wav, which makes 4 + 80 + 12 = 96 in all.
    for (const SampleMap::Zone* z : zones)
        expected += Bytes(reinterpret_cast<const char*>(z->sample->getData()), z->sample->getSize());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.substr(4 + 24, 4), Bytes("\x01\x02\x03\x04", 4));

    // Every byte must land for the write to count.
    setFileFactory([](const char* path, int write) -> TarnFile*
                   { return write != 0 ? new BudgetFile(path) : TarnFile_stdio::open(path, 0); });
    // Each budget stops the write at another place: before the count, after it, one byte short of
    // the first record, after both records, and one byte short of the end. Only the full 96
    // succeeds.
    for (int64_t budget : {int64_t(0), int64_t(4), int64_t(43), int64_t(84), int64_t(expected.size()) - 1,
                           int64_t(expected.size())})
    {
        SCOPED_TRACE(budget);
        BudgetFile::budget = budget;
        EXPECT_EQ(map->write(at("budget.bin").c_str()), budget == int64_t(expected.size()));
    }
    // Back to ordinary files, or the checks below would fail for want of budget and not for their
    // own reasons.
    setFileFactory(nullptr);

    // Missing folders are not created by the write, unlike by the test helpers, and a map without
    // zones is refused as well.
    EXPECT_FALSE(map->write(at("no/such/folder/out.bin").c_str()));
    const Bytes empty = program({});
    EXPECT_FALSE(read(empty)->write(at("empty.bin").c_str()));
}
TEST_F(SampleMapHalionTest, AFailedWriteLeavesTheOldMapWholeAndNoTemporary)
{
    writeWave(at("b.wav"), {5, 6});
    HalionZone b;
    b.path = "b.wav";
    auto map = read(program({zoneEntry(b)}));
    ASSERT_EQ(map->countZones(), 1);
    const std::string out = at("map.bin");
    const Bytes old = "the map saved before";
    std::ofstream(out, std::ios::binary) << old;

    setFileFactory([](const char* path, int write) -> TarnFile*
                   { return write != 0 ? new BudgetFile(path) : TarnFile_stdio::open(path, 0); });
    // The whole map is 48 bytes, so these stop before the count, after it, after the record and
    // inside the sample data.
    for (int64_t budget : {int64_t(0), int64_t(4), int64_t(44), int64_t(45)})
    {
        SCOPED_TRACE(budget);
        BudgetFile::budget = budget;
        EXPECT_FALSE(map->write(out.c_str()));
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), old);
        // As BudgetFile puts its bytes on disk even after refusing, a temporary the writer did not
        // remove would be found here.
        EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    }
    setFileFactory(nullptr);
    // With ordinary files again the same map replaces the old contents, which shows that the
    // failures above came from the budget alone.
    ASSERT_TRUE(map->write(out.c_str()));
    EXPECT_EQ(std::filesystem::file_size(out), 4u + 40u + 4u) << "count, one record, two 16-bit samples";
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
}
} // namespace
