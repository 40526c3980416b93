// plume-sanitize: address
// plume-libs: plume_allocation_counter
// Region lists rendered into one sample and written into the session folder.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/ProToolsRegion.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"

#include "dsp/foundation/TarnLog.h"
#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Folder of the running test, set in SetUp and read by Session, line() and the tests. It is global
// because the factory lambda captures nothing, so the handlers it makes have no other way to learn
// the folder.
std::string sessionFolder;

class Session : public TarnPathHandler
{
public:
    int resolvePath(char*, unsigned) override { return 0; }
    std::unique_ptr<TarnFile> openForReading(const char* path) override { return openFile(path, false); }
    const char* extraQuery(const char* name) override
    {
        // The pointer leads into the global string, so it holds only until sessionFolder is next
        // changed.
        return std::string(name) == "%Session" ? sessionFolder.c_str() : nullptr;
    }
};

/** A mono 16-bit WAVE file whose frame i holds value(i). */
void writeWave(const std::string& path, int frames, int16_t (*value)(int))
{
    // Built by hand, byte by byte, so the expected samples do not depend on the library's own
    // writer.
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int n)
    {
        // Lowest byte first, as WAVE stores numbers: put(48000, 4) appends 80 BB 00 00.
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows its own field: 36 header bytes and 2 per frame, so 96036
    // for 48000 frames.
    put(uint32_t(36 + 2 * frames), 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(48000, 4);
    put(96000, 4);
    put(2, 2);
    put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(uint32_t(2 * frames), 4);
    for (int i = 0; i < frames; ++i)
        put(uint16_t(value(i)), 2);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The two sides differ in sign and in period (1000 and 700 frames), so swapped channels or a wrong
// offset show up: frame 1099 is 99 on the left and -399 on the right.
int16_t left(int i)
{
    return int16_t(i % 1000);
}
int16_t right(int i)
{
    return int16_t(-(i % 700));
}

class Regions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/plume_regions_XXXXXX";
        // mkdtemp writes the final name into the array, so it must be a writable local and not a
        // literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sessionFolder = pattern;
        setPathHandlerFactory([](void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> TarnPathHandler*
                              { return new Session; });
        writeWave(sessionFolder + "/take.L.wav", 48000, &left);
        writeWave(sessionFolder + "/take.R.wav", 48000, &right);
        writeWave(sessionFolder + "/plain.wav", 48000, &left);
    }
    void TearDown() override
    {
        setPathHandlerFactory(nullptr);
        std::system(("rm -rf '" + sessionFolder + "'").c_str());
    }
    std::string line(int position, int first, int end, const std::string& file)
    {
        // The tab ends the numbers and starts the path. The end is exclusive: 100 to 1100 renders
        // 1000 frames.
        return std::to_string(position) + " " + std::to_string(first) + " " + std::to_string(end) + "\t" +
               sessionFolder + "/" + file + "\n";
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

TEST_F(Regions, RenderedLayouts)
{
    struct Case
    {
        const char* name;
        std::string list;
        int channels;
        int frames;
        /** (sample index, expected value × 32768) */
        std::vector<std::pair<int, int>> values;
    };
    // Values are looked up by interleaved index: in stereo, 1998 is channel 0 of frame 999, which
    // comes from source frame 100 + 999 = 1099. The sequence starts at position 48000 yet has
    // 96000 frames, since the render begins at the first region and not at 0. The short source
    // asks for frames up to 49000 of a 48000-frame file; the missing 1000 come out as zeros and
    // still count. The mark stands in a literal of its own because a hex escape would swallow the
    // digits after it.
    const std::vector<Case> cases = {
        {"multi-mono",
         "\x01"
         "48000 take\n" +
             line(10, 100, 1100, "take.L.wav") + line(10, 100, 1100, "take.R.wav"),
         2,
         1000,
         {{0, left(100)}, {1, right(100)}, {1998, left(1099)}, {1999, right(1099)}}},
        {"unmarked pair",
         "\x01"
         "48000 pair\n" +
             line(0, 5, 505, "plain.wav") + line(0, 5, 505, "take.R.wav"),
         2,
         500,
         {{0, left(5)}, {1, right(5)}}},
        {"unmarked twins",
         "\x01"
         "48000 twins\n" +
             line(0, 5, 505, "plain.wav") + line(0, 5, 505, "plain.wav"),
         2,
         500,
         {{0, left(5)}, {1, left(5)}, {999, left(504)}}},
        {"sequence",
         "\x01"
         "48000 seq\n" +
             line(48000, 0, 48000, "plain.wav") + line(96000, 0, 48000, "plain.wav"),
         1,
         96000,
         {{0, left(0)}, {47999, left(47999)}, {48000, left(0)}, {95999, left(47999)}}},
        {"short source",
         "\x01"
         "48000 short\n" +
             line(0, 47000, 49000, "plain.wav"),
         1,
         2000,
         {{999, left(47999)}, {1000, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProToolsRegion region(nullptr, c.list.c_str());
        ASSERT_NE(region.getData(), nullptr);
        EXPECT_EQ(region.channels, c.channels);
        EXPECT_EQ(region.frames, c.frames);
        EXPECT_EQ(region.format, 32);
        for (auto [index, value] : c.values)
            EXPECT_FLOAT_EQ(region.getFloats()[index], float(value) / 32768.0f) << index;
    }
}

TEST_F(Regions, UnusableListsGiveNoData)
{
    // Each list breaks one rule: a rate too low or too high, no leading mark, no region lines, a
    // range whose end equals its start, one frame more than 1000 seconds at 48000 Hz, and a path
    // of 1101 characters.
    const std::vector<std::string> lists = {
        "\x01"
        "32000 low\n" +
            line(0, 0, 100, "plain.wav"),
        "\x01"
        "400000 high\n" +
            line(0, 0, 100, "plain.wav"),
        "48000 no mark\n" + line(0, 0, 100, "plain.wav"),
        "\x01"
        "48000 no lines\n",
        "\x01"
        "48000 backwards\n" +
            line(0, 100, 100, "plain.wav"),
        "\x01"
        "48000 too long\n" +
            line(0, 0, 48000 * 1000 + 1, "plain.wav"),
        "\x01"
        "48000 long path\n0 0 10\t/" +
            std::string(1100, 'a') + "\n",
    };
    for (const std::string& list : lists)
    {
        // Cut short because the last list would fill the trace with its long path.
        SCOPED_TRACE(list.substr(0, 30));
        ProToolsRegion region(nullptr, list.c_str());
        EXPECT_EQ(region.getData(), nullptr);
    }
}

// Static storage because the sink is a plain function and has no object to write to.
std::vector<std::string> loggedLines;
void keepLogLine(const char* line)
{
    loggedLines.emplace_back(line);
}

TEST_F(Regions, ListsLongerThanASampleHoldsAreRefusedWithAMessageAndAllocateNothing)
{
    struct Case
    {
        std::string list;
        const char* message;
    };
    const std::vector<Case> cases = {
        // 1000 s of stereo at the highest rate: 3 GB of floats.
        {"\x01"
         "384000 wide\n" +
             line(0, 0, 384000 * 1000, "take.L.wav") + line(0, 0, 384000 * 1000, "take.R.wav"),
         "Render PT regions: wide is too long (384000000 frames of 2 channels at 384000 Hz)"},
        {"\x01"
         "48000 long\n" +
             line(0, 0, 48000 * 1000 + 1, "plain.wav"),
         "Render PT regions: long is too long (48000001 frames of 1 channels at 48000 Hz)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // Cleared for each case, so the comparison below also proves that exactly one message was
        // logged.
        loggedLines.clear();
        setTarnLogSink(&keepLogLine);
        // Reset just before the region is made. The peak survives the region's destruction, so a
        // block that was allocated and freed again is still caught.
        TestSupport::resetPeakAllocatedBytes();
        {
            ProToolsRegion region(nullptr, c.list.c_str());
            EXPECT_EQ(region.getData(), nullptr);
        }
        // 64 KiB leaves room for parsing and for the message, but not for rendering: the mono case
        // alone would need 48000001 × 4 bytes, about 192 MB.
        EXPECT_LT(TestSupport::peakAllocatedBytes(), 64u * 1024u);
        setTarnLogSink(nullptr);
        EXPECT_EQ(loggedLines, std::vector<std::string>{c.message});
    }
}

TEST_F(Regions, ManagerWritesIntoTheSessionFolder)
{
    ContentTests::RecordingObserver observer; // outlives the manager, which tells it of unloads
    content manager;
    manager.setObserver(&observer);
    const std::string list = "\x01"
                             "48000 take\n" +
                             line(0, 0, 100, "take.L.wav") + line(0, 0, 100, "take.R.wav");
    // The list itself is passed where a path would go. The item is then named after the file
    // written for it, not after the list.
    TarnContentItem* first = manager.load(list.c_str(), true, false);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getName(), (sessionFolder + "/take.wav").c_str());
    ASSERT_FALSE(observer.notices.empty());
    EXPECT_EQ(observer.notices.back().first, ContentObserver::loaded);
    // The same list again while the first item is held: it is rendered anew under the next free
    // name, not answered with the first item.
    TarnContentItem* second = manager.load(list.c_str(), false, false);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->getName(), (sessionFolder + "/take.1.wav").c_str());
    second->release();

    // The slash in the list's name becomes an underscore, so the file stays inside the session
    // folder and is not written beside it.
    const std::string escape = "\x01"
                               "48000 ../x\n" +
                               line(0, 0, 100, "plain.wav");
    TarnContentItem* third = manager.load(escape.c_str(), false, false);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(exists(sessionFolder + "/.._x.wav"));
    third->release();

    EXPECT_EQ(manager.load(("\x01"
                            "32000 low\n" +
                            line(0, 0, 100, "plain.wav"))
                               .c_str(),
                           true, false),
              nullptr);
    first->release();
}

TEST_F(Regions, FailedWriteIsLogged)
{
    ContentTests::LogCapture log;
    content manager;
    // Session reads the global on each query, so the change takes effect at once, and the render
    // now has a folder that does not exist to write to.
    sessionFolder += "/missing-folder";
    const std::string list = "\x01"
                             "48000 take\n" +
                             line(0, 0, 100, "../take.L.wav");
    EXPECT_EQ(manager.load(list.c_str(), true, false), nullptr);
    EXPECT_TRUE(log.contains("Render PT regions: Could not create " + sessionFolder + "/take.wav"));
    // Put back before TearDown, which deletes whatever sessionFolder names; with the suffix left
    // on, the real folder would stay behind in /tmp.
    sessionFolder.resize(sessionFolder.size() - std::strlen("/missing-folder"));
}
} // namespace
