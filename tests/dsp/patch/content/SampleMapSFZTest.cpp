// plume-sanitize: address
// SFZ maps: headers, opcodes and their values, the sorted zone list, zone lookup, and zone paths
// that must stay inside the map's folder and name audio only.
#include "dsp/patch/content/SampleMapSFZ.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/content/Content.h"
#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::writeText;
using ContentTests::writeWave;

// Google Test builds a new fixture for each test, so a test starts with its own folder holding
// just these five waves and a manager with nothing loaded.
class SampleMapSFZTest : public ::testing::Test
{
protected:
    SampleMapSFZTest()
    {
        for (const char* name : {"a.wav", "b.wav", "c.wav", "My Piano C4.wav", "samples/s.wav"})
            writeWave(at(name));
    }

    // A zone's sample reports its name as this full path, so expected names go through at() before
    // they are compared.
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }

    /** The map of text as if read from map.sfz in the folder. */
    std::unique_ptr<SampleMapSFZ> read(const std::string& text, const std::string& mapName = "map.sfz")
    {
        // The size is passed along, so a zero byte inside the text reaches the parser. Nothing is
        // written to disk: mapName only sets the folder that sample names are resolved against.
        // The name and often the text are temporaries that die once read() returns, so the map
        // must be done with both by the end of its constructor.
        return std::make_unique<SampleMapSFZ>(
            at(mapName).c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), &manager);
    }

    // Members are destroyed in reverse order: the manager goes first, while the observer it may
    // point to and the folder with its files still exist. Keep this order.
    TestSupport::TempFolder folder;
    ContentTests::RecordingObserver observer;
    content manager;
};

// The field order is the order of the braces in the case table. Here tune is in semitones and gain
// is a linear factor.
struct ZoneWant
{
    std::string sample; // relative to the folder
    int lowKey, highKey, lowVelocity, highVelocity, root;
    double tune, gain;
};

TEST_F(SampleMapSFZTest, TextsGiveTheirZonesInSortedOrder)
{
    // Decibels to a linear factor: 10^(-6/20) is about 0.501.
    const double minus6dB = std::pow(10.0, -6.0 * 0.05);
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<ZoneWant> zones;
    };
    // Zones sort by low key, then low velocity, then place in the text, so lokey=2 lovel=9 comes
    // before lokey=5 lovel=0. Note names count c-1 as 0 and c4 as 60: g3 is 12*4+7 = 55 and Bb2 is
    // 12*3+10 = 46. Cents and semitones add up, so tune=50 transpose=2 gives 0.5+2 = 2.5. The
    // missing-sample case works because the fixture writes no gone.wav.
    const std::vector<Case> cases = {
        {"group defaults for its regions",
         "<group> lovel=64\n<region> sample=b.wav lokey=10\n<region> sample=a.wav\n",
         {{"a.wav", 0, 127, 64, 127, 60, 0, 1}, {"b.wav", 10, 127, 64, 127, 60, 0, 1}}},
        {"a new group starts from the defaults",
         "<group> lovel=64\n<region> sample=a.wav\n<group> hikey=50\n<region> sample=b.wav\n",
         {{"b.wav", 0, 50, 0, 127, 60, 0, 1}, {"a.wav", 0, 127, 64, 127, 60, 0, 1}}},
        {"spaces in the sample's name, then an opcode",
         "<region> sample=My Piano C4.wav lokey=60\n",
         {{"My Piano C4.wav", 60, 127, 0, 127, 60, 0, 1}}},
        {"key= names a note three times",
         "<region> key=c#4 sample=a.wav",
         {{"a.wav", 61, 61, 0, 127, 61, 0, 1}}},
        {"note names and numbers",
         "<region>sample=a.wav lokey=c-1 hikey=g3 pitch_keycenter=Bb2 lovel=5",
         {{"a.wav", 0, 55, 5, 127, 46, 0, 1}}},
        {"no key tracking plays at root 0",
         "<region> sample=a.wav pitch_keycenter=48 pitch_keytrack=0",
         {{"a.wav", 0, 127, 0, 127, 0, 0, 1}}},
        {"volume, tune and transpose",
         "<region> sample=a.wav volume=-6 tune=50 transpose=2",
         {{"a.wav", 0, 127, 0, 127, 60, 2.5, minus6dB}}},
        {"equal sort keys keep file order",
         "<region> sample=b.wav lokey=5\n<region> sample=c.wav lokey=5\n<region> sample=a.wav lokey=2 "
         "lovel=9\n"
         "<region> sample=a.wav lokey=5 lovel=1\n",
         {{"a.wav", 2, 127, 9, 127, 60, 0, 1},
          {"b.wav", 5, 127, 0, 127, 60, 0, 1},
          {"c.wav", 5, 127, 0, 127, 60, 0, 1},
          {"a.wav", 5, 127, 1, 127, 60, 0, 1}}},
        {"comments, tabs and CR LF",
         "// a kit\r\n<region>\tsample=a.wav\r\n\tlokey=3 // lowest\r\n/ hikey=9\r\n<region> "
         "sample=b.wav\r\n",
         {{"b.wav", 0, 127, 0, 127, 60, 0, 1}, {"a.wav", 3, 127, 0, 127, 60, 0, 1}}},
        {"backslashes and a samples folder",
         "<region> sample=samples\\s.wav",
         {{"samples/s.wav", 0, 127, 0, 127, 60, 0, 1}}},
        {"a sample's trailing spaces", "<region> sample=a.wav   \n", {{"a.wav", 0, 127, 0, 127, 60, 0, 1}}},
        {"keys out of range are refused, not wrapped",
         "<region> sample=a.wav lokey=300 hikey=-1",
         {{"a.wav", 0, 127, 0, 127, 60, 0, 1}}},
        {"a missing sample makes no zone",
         "<region> sample=gone.wav\n<region> sample=a.wav",
         {{"a.wav", 0, 127, 0, 127, 60, 0, 1}}},
        {"other headers and opcodes are passed over",
         "<control> default_path=x <global> <region> sample=a.wav loop_mode=one_shot xy=3 ampeg_release=1",
         {{"a.wav", 0, 127, 0, 127, 60, 0, 1}}},
        {"a region without a sample, and text after a zero byte",
         std::string("<region> lokey=3 <region> sample=a.wav") + '\0' + "<region> sample=b.wav",
         {{"a.wav", 0, 127, 0, 127, 60, 0, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto map = read(c.text);
        std::vector<const SampleMap::Zone*> zones;
        for (const SampleMap::Zone* z = map->getZones(); z != nullptr; z = z->next)
            zones.push_back(z);
        // The sizes must agree before the loop, which indexes c.zones by the position in the list.
        // A failed ASSERT leaves the whole test, so later cases do not run.
        ASSERT_EQ(zones.size(), c.zones.size());
        for (size_t i = 0; i < zones.size(); ++i)
        {
            SCOPED_TRACE(i);
            const ZoneWant& want = c.zones[i];
            ASSERT_NE(zones[i]->sample, nullptr);
            EXPECT_TRUE(zones[i]->sample->isSample());
            EXPECT_EQ(std::string(zones[i]->sample->getName()), at(want.sample));
            EXPECT_EQ(zones[i]->lowKey, want.lowKey);
            EXPECT_EQ(zones[i]->highKey, want.highKey);
            EXPECT_EQ(zones[i]->lowVelocity, want.lowVelocity);
            EXPECT_EQ(zones[i]->highVelocity, want.highVelocity);
            EXPECT_EQ(zones[i]->rootKey, want.root);
            // Tune and gain are computed values, so they are compared with a tolerance, unlike the
            // integer fields above.
            EXPECT_NEAR(zones[i]->tune, want.tune, 1e-6);
            EXPECT_NEAR(zones[i]->gain, want.gain, 1e-6);
        }
        // The map keeps no copy of its text: once parsed, only the zone list is left.
        EXPECT_EQ(map->getData(), nullptr);
        EXPECT_EQ(map->getSize(), 0u);
    }
}

// The sink function receives nothing but the line, so what it collects has to live outside the
// test body. The test clears it before each case.
std::vector<std::string> loggedLines;
void keepLogLine(const char* line)
{
    // Builds a std::string from the characters, so the kept line does not depend on the logger's
    // buffer after the call.
    loggedLines.emplace_back(line);
}

TEST_F(SampleMapSFZTest, KeysAndVelocitiesOutOfRangeAreRefusedWithTheirLine)
{
    // The cases probe both ends of 0 to 127, in numbers and in note names: g9 is 12*10+7 = 127 and
    // accepted, c10 is 132 and c-2 is -12, both refused. A refused key= must leave low key, high
    // key and root alike. Each value is judged alone, so lokey=127 is taken even though hikey
    // stays 100.
    struct Case
    {
        std::string opcode;
        bool refused;
        int lowKey, highKey, lowVelocity, highVelocity, root;
    };
    // The group sets every field, so a refused value visibly leaves the group's in place.
    const std::vector<Case> cases = {
        {"key=300", true, 10, 100, 5, 120, 50},
        {"key=-1", true, 10, 100, 5, 120, 50},
        {"key=c-2", true, 10, 100, 5, 120, 50},
        {"key=g9", false, 127, 127, 5, 120, 127},
        {"key=0", false, 0, 0, 5, 120, 0},
        {"lokey=128", true, 10, 100, 5, 120, 50},
        {"lokey=c10", true, 10, 100, 5, 120, 50},
        {"lokey=127", false, 127, 100, 5, 120, 50},
        {"hikey=-1", true, 10, 100, 5, 120, 50},
        {"hikey=0", false, 10, 0, 5, 120, 50},
        {"lovel=-5", true, 10, 100, 5, 120, 50},
        {"lovel=0", false, 10, 100, 0, 120, 50},
        {"hivel=200", true, 10, 100, 5, 120, 50},
        {"hivel=127", false, 10, 100, 5, 127, 50},
        {"hivel=99999999999999", true, 10, 100, 5, 120, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.opcode);
        loggedLines.clear();
        setTarnLogSink(&keepLogLine);
        auto map =
            read("// a kit\n<group> lokey=10 hikey=100 lovel=5 hivel=120 pitch_keycenter=50\n\n<region> "
                 "sample=a.wav " +
                 c.opcode + " volume=0\n");
        // The sink is taken out before the first ASSERT, because a failed ASSERT returns at once
        // and would leave it installed for later tests.
        setTarnLogSink(nullptr);
        const SampleMap::Zone* z = map->getZones();
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->lowKey, c.lowKey);
        EXPECT_EQ(z->highKey, c.highKey);
        EXPECT_EQ(z->lowVelocity, c.lowVelocity);
        EXPECT_EQ(z->highVelocity, c.highVelocity);
        EXPECT_EQ(z->rootKey, c.root);
        // The message repeats the opcode as written, so key=c-2 is not turned into a number. An
        // accepted value expects an empty list, so a needless log line fails the case as well.
        const std::vector<std::string> expected =
            c.refused ? std::vector<std::string>{at("map.sfz") + ", line 4: " + c.opcode +
                                                 " is out of range (0 to 127) and ignored"}
                      : std::vector<std::string>{};
        EXPECT_EQ(loggedLines, expected);
    }
}

TEST_F(SampleMapSFZTest, HugeNumbersSaturateAndEveryGainStaysFinite)
{
    // 400 digits go beyond the range of a double, about 1.8e308, so a plain conversion would
    // overflow to infinity.
    const std::string nines(400, '9');
    auto map = read("<region> sample=a.wav volume=" + nines + " tune=-" + nines + " transpose=" + nines +
                    "\n<region> sample=b.wav volume=-" + nines + " lokey=c" + nines);
    const SampleMap::Zone* loud = nullptr;
    const SampleMap::Zone* quiet = nullptr;
    // The conditional picks which pointer is assigned, so the test does not depend on the order of
    // the two zones.
    for (const SampleMap::Zone* z = map->getZones(); z != nullptr; z = z->next)
        (std::string(z->sample->getName()) == at("a.wav") ? loud : quiet) = z;
    ASSERT_NE(loud, nullptr);
    ASSERT_NE(quiet, nullptr);
    // Volume is limited to 144 dB either way. The loud gain is about 1.58e7, too large for an
    // absolute tolerance of 1e-6, so the ratio is checked instead.
    EXPECT_NEAR(loud->gain / std::pow(10.0, 144.0 * 0.05), 1.0, 1e-6);
    // About 6.3e-8, well above the tolerance, so a gain that fell to zero would fail here.
    EXPECT_NEAR(quiet->gain, std::pow(10.0, -144.0 * 0.05), 1e-9);
    // Tune and transpose have opposite signs on purpose: as infinities they would add up to NaN.
    EXPECT_TRUE(std::isfinite(loud->tune));
    EXPECT_EQ(quiet->lowKey, 0); // the saturated note is no key: refused
}

TEST_F(SampleMapSFZTest, FindZoneAnswersTheFirstMatchOrNone)
{
    // The b.wav zone is written last but sorts before c.wav, since its low velocity is 0 against
    // 50. Both cover velocities 50 to 63 from key 60 up, so 60/55 must give b.wav, the first in
    // the list. Keys 41 to 59 belong to no zone.
    auto map = read("<region> sample=a.wav hikey=40\n"
                    "<region> sample=c.wav lokey=60 lovel=50\n"
                    "<region> sample=b.wav lokey=60 hivel=63\n");
    struct Case
    {
        int key, velocity;
        const char* sample; // null: no zone
    };
    const Case cases[] = {
        {0, 0, "a.wav"},   {40, 127, "a.wav"}, {41, 10, nullptr},  {60, 55, "b.wav"}, {127, 63, "b.wav"},
        {60, 64, "c.wav"}, {60, 127, "c.wav"}, {128, 64, nullptr}, {60, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.key << "/" << c.velocity);
        const SampleMap::Zone* zone = map->findZone(c.key, c.velocity);
        if (c.sample == nullptr)
        {
            EXPECT_EQ(zone, nullptr);
        }
        else
        {
            ASSERT_NE(zone, nullptr);
            EXPECT_EQ(std::string(zone->sample->getName()), at(c.sample));
        }
    }
}

TEST_F(SampleMapSFZTest, ZonesShareCachedSamplesAndReleaseThem)
{
    // The third region spells the same file as ./a.wav, which must resolve to the same cached item
    // and not to a second copy.
    const std::string text = "<region> sample=a.wav\n<region> sample=a.wav lokey=9\n<region> sample=./a.wav";
    auto first = read(text);
    auto second = read(text);
    TarnContentItem* sample = first->getZones()->sample;
    for (const SampleMap::Zone* z = second->getZones(); z != nullptr; z = z->next)
        EXPECT_EQ(z->sample, sample);
    // Each zone holds a reference of its own: three zones in each of two maps make 6.
    EXPECT_EQ(sample->getReferenceCount(), 6);
    first.reset();
    second.reset();
    // The item is still read here after its last reference is gone, so the manager has to keep it
    // at a count of zero and not delete it.
    EXPECT_EQ(sample->getReferenceCount(), 0);
}

TEST_F(SampleMapSFZTest, ZonePathsStayInsideTheMapsFolderAndNameAudioOnly)
{
    ContentTests::LogCapture log;
    // This file exists at the very place the climbing paths lead to, so those cases fail because
    // the path is refused and not because nothing is there.
    writeWave(at("x.wav"));
    writeWave(at("a/b/x.wav"));
    // The tuning and the other map lie inside the map's folder, so only their kind can rule them
    // out.
    writeText(at("a/b/tuning.scl"), "desc\n1\n2/1\n");
    writeText(at("a/b/other.sfz"), "<region> sample=x.wav");
    struct Case
    {
        std::string sample;
        bool loads;
    };
    // The map sits in a/b, so sub/../../../x.wav ends at the top folder and is refused, while
    // sub/../x.wav comes back to a/b and loads. No folder named sub is ever made, so the dots have
    // to be resolved in the text of the path.
    const Case cases[] = {
        {"../../x.wav", false},   {"sub/../../../x.wav", false},
        {"..\\..\\x.wav", false}, {at("x.wav"), false}, // absolute
        {"\\x.wav", false},       {"C:x.wav", false},
        {"sub/../x.wav", true},   {"./x.wav", true},
        {"tuning.scl", false},    {"other.sfz", false},
        {"sub/..", false},        {".", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sample);
        log.clear();
        auto map = read("<region> sample=" + c.sample, "a/b/map.sfz");
        ASSERT_EQ(map->getZones() != nullptr, c.loads);
        if (c.loads)
        {
            // Both accepted spellings give the same name, with the dots already removed.
            EXPECT_EQ(std::string(map->getZones()->sample->getName()), at("a/b/x.wav"));
        }
    }
    log.clear();
    // The map itself is dropped at once; only the line it logs matters. The log was cleared just
    // before, so the line must come from this read.
    read("<region> sample=../../x.wav", "a/b/map.sfz");
    EXPECT_TRUE(log.contains("Zone path refused: ../../x.wav"));
}

TEST_F(SampleMapSFZTest, MapsNamingMapsEndWithoutZones)
{
    manager.setObserver(&observer);
    // One map names itself, the next two name each other, and the last names a file that is not
    // audio. If a zone could load another map, the first three would never finish loading.
    writeText(at("self.sfz"), "<region> sample=self.sfz");
    writeText(at("one.sfz"), "<region> sample=two.sfz");
    writeText(at("two.sfz"), "<region> sample=one.sfz");
    writeText(at("halion.sfz"), "<region> sample=prog.fxp");
    writeText(at("prog.fxp"), std::string(2000, 'x'));
    for (const char* name : {"self.sfz", "one.sfz", "two.sfz", "halion.sfz"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager.load(at(name).c_str(), true, false), nullptr);
    }
    // After four failed loads no bytes may remain counted.
    EXPECT_EQ(manager.getTotalBytes(), 0);
}

TEST_F(SampleMapSFZTest, ContentLoadKeepsAMapWithZonesAndDropsAnEmptyOneQuietly)
{
    manager.setObserver(&observer);
    // The upper-case extension checks that the map type is chosen without regard to case.
    writeText(at("kit.SFZ"), "<region> sample=a.wav\n<region> sample=b.wav lokey=64");
    writeText(at("empty.sfz"), "// nothing here\n<region> lokey=3\n");

    TarnContentItem* item = manager.load(at("kit.SFZ").c_str(), true, false);
    ASSERT_NE(item, nullptr);
    auto* map = dynamic_cast<SampleMapSFZ*>(item);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->countZones(), 2);
    EXPECT_FALSE(item->isSample());
    // The second load returns the same item and takes another reference, which is why release() is
    // called twice below.
    EXPECT_EQ(manager.load(at("kit.SFZ").c_str(), true, false), item); // shared like any item
    item->release();

    // Drops whatever the first loads reported, so the check below sees only notices from the empty
    // map.
    observer.notices.clear();
    EXPECT_EQ(manager.load(at("empty.sfz").c_str(), true, false), nullptr);
    EXPECT_TRUE(observer.notices.empty());
    item->release();
}
} // namespace
