// plume-sanitize: address thread
#include "sampler/SampleKit.h"
#include "content/FileSystem.h"
#include "framework/threads/Executionner.h"
#include "sampler/SampleRegistries.h"
#include "tests/sampler/SampleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>

#include <fstream>

using namespace SamplerFixtures;
using Reru::SampleKit;

namespace
{
/** A "smpl" chunk with a unity note and, when end > start, one forward loop over [start, end). */
Bytes samplerChunk(std::uint32_t unityNote, std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0)
{
    Bytes b;
    const std::uint32_t loops = loopEnd > loopStart ? 1 : 0;
    // Nine 32-bit fields make a header of 36 bytes; the fourth is the unity note and the eighth
    // the number of loops that follow.
    for (std::uint32_t v : {0u, 0u, 20833u, unityNote, 0u, 0u, 0u, loops, 0u})
        putU32(b, v);
    // A loop record is six more fields. Its end is stored as the last frame played, so the
    // half-open loop [100, 900) is written as 100 and 899.
    if (loops != 0)
        for (std::uint32_t v : {0u, 0u, loopStart, loopEnd - 1, 0u, 0u})
            putU32(b, v);
    return chunk("smpl", b);
}

/** A content folder of small samples and their descriptions, and its file system. */
class SampleKitTest : public ::testing::Test
{
protected:
    SampleKitTest()
    {
        const auto signal = testSignal(16, 1, 3000);
        write("samples/a.wav", pcmWav(signal, 1, 16));
        write("samples/b.flac", encodeFlac(testSignal(24, 2, 5000), 2, 24));
        // Carries its root key 50 and its loop in the WAV itself, for use without a description.
        write("samples/tagged.wav", riff({chunk("fmt ", formatBody(1, 1, 44100, 16)),
                                          samplerChunk(50, 100, 900), chunk("data", pcmBytes(signal, 16))}));
        // A RIFF header with no chunks after it, so there is neither a format nor data to decode.
        write("samples/broken.wav", Bytes{'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'A', 'V', 'E'});
        writeText("samples/a.vuduv", R"({"audio": "a.wav", "k": 40})");
        writeText("samples/b.vuduv", R"({"audio": "b.flac", "k": 41})");
        // The loop end lies far beyond the 3000 frames of a.wav, to exercise clipping.
        writeText("samples/looped.vuduv",
                  R"({"audio": "a.wav", "k": 42, "loops": [{"start": 10, "end": 99999}]})");
        // The audio path contains "..", and the tests expect it to be refused as leaving the
        // content, although the dots alone would not climb out of the folder.
        writeText("samples/sub/deep.vuduv", R"({"audio": "sub/../a.wav"})");
        fileSystem = Reru::FileSystem::create(folder.path().string(), true);
    }

    void write(const std::string& name, const Bytes& bytes)
    {
        const auto path = folder.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void writeText(const std::string& name, const std::string& text)
    {
        write(name, Bytes(text.begin(), text.end()));
    }

    // Overwrites the same multisample file on each call, so a test can load several kits in turn.
    // Samples a test adds must be written before the call. With streaming on, the 1024 head frames
    // set here are the lengths the streaming test expects.
    Reru::SampleKitResult load(const std::string& multisample, bool streaming = false,
                               Reru::SampleKitProgress* progress = nullptr)
    {
        writeText("multisamples/kit.velmm", multisample);
        Reru::SampleKitRequest request;
        request.fileSystem = fileSystem;
        request.path = "multisamples/kit.velmm";
        request.streaming = streaming;
        request.headFrames = 1024;
        return Reru::loadSampleKit(request, progress);
    }

    // Declared before the file system, so it is destroyed after it: the fixture lets go of the
    // file system while the folder still exists.
    TestSupport::TempFolder folder;
    std::shared_ptr<Reru::FileSystem> fileSystem;
};
} // namespace

TEST_F(SampleKitTest, RegionsCycleTheirRoundRobinAndShareAudio)
{
    // Two regions share key 36 and split the velocities between 64 and 65. The second sets its own
    // "k", and both use b.vuduv.
    const auto result = load(R"({"name": "Kit", "regions": [
        {"keyLow": 36, "keyHigh": 36, "velocityHigh": 64, "roundRobin": ["a.vuduv", "b.vuduv", "tagged.wav"]},
        {"keyLow": 36, "keyHigh": 36, "velocityLow": 65, "k": 30, "roundRobin": ["b.vuduv"]}]})");
    ASSERT_NE(result.kit, nullptr) << result.error;
    const SampleKit& kit = *result.kit;
    EXPECT_EQ(kit.name, "Kit");
    EXPECT_TRUE(kit.errors.empty());
    // b is listed twice and loaded once.
    ASSERT_EQ(kit.samples.size(), 3u);

    // Velocities 64 and 65 sit on either side of the border, which shows that both bounds are
    // inclusive.
    const SampleKit::Region* soft = kit.findRegion(36, 64);
    const SampleKit::Region* hard = kit.findRegion(36, 65);
    ASSERT_TRUE(soft != nullptr && hard != nullptr);
    EXPECT_EQ(kit.findRegion(37, 64), nullptr);

    struct Step
    {
        const char* path;
        int rootKey;
        int channels;
    };
    // The region's "k" wins over the description's, which wins over the file's own.
    const Step cycle[] = {{"samples/a.vuduv", 40, 1},
                          {"samples/b.vuduv", 41, 2},
                          {"samples/tagged.wav", 50, 1},
                          {"samples/a.vuduv", 40, 1}};
    // nextSample moves the region's cycle on with each call, so the steps depend on their order.
    // The fourth call wraps round to the first sample.
    for (const Step& step : cycle)
    {
        SCOPED_TRACE(step.path);
        const Reru::KitSample* sample = kit.nextSample(*soft);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->path, step.path);
        EXPECT_EQ(SampleKit::rootKeyOf(*soft, *sample), step.rootKey);
        EXPECT_EQ(sample->numChannels, step.channels);
        EXPECT_FALSE(sample->isStreamed());
    }
    // b.vuduv says 41 but this region says 30, and the region wins. The data pointer equals that
    // of the kit's second sample, so both regions play one copy of the audio.
    const Reru::KitSample* hardSample = kit.nextSample(*hard);
    EXPECT_EQ(SampleKit::rootKeyOf(*hard, *hardSample), 30);
    EXPECT_EQ(hardSample->data, kit.samples[1].data);
    EXPECT_EQ(hardSample->sampleRate, 48000.0);

    // The file's own loop plays; a loop past the audio is clipped to it.
    const Reru::KitSample& tagged = kit.samples[2];
    // The chunk stored 899 as the last frame; the kit reports the exclusive end, 900.
    EXPECT_TRUE(tagged.hasLoop);
    EXPECT_EQ(tagged.loopStart, 100);
    EXPECT_EQ(tagged.loopEnd, 900);
    EXPECT_EQ(tagged.sampleRate, 44100.0);
}

TEST_F(SampleKitTest, SamplesThatFailAreListedAndTheRestLoads)
{
    // Five different samples are named and only a.vuduv can load. The first region mixes a missing
    // sample with a good one, and the other three have nothing left to play.
    Reru::SampleKitProgress progress;
    const auto result = load(R"({"regions": [
        {"keyLow": 1, "keyHigh": 1, "roundRobin": ["missing.vuduv", "a.vuduv"]},
        {"keyLow": 2, "keyHigh": 2, "roundRobin": ["broken.wav"]},
        {"keyLow": 3, "keyHigh": 3, "roundRobin": ["notes.txt"]},
        {"keyLow": 4, "keyHigh": 4, "roundRobin": ["sub/deep.vuduv"]}]})",
                             false, &progress);
    ASSERT_NE(result.kit, nullptr) << result.error;
    // Failed samples count as loaded here, so the progress reaches its total even when four of
    // five fail.
    EXPECT_EQ(progress.total.load(), 5);
    EXPECT_EQ(progress.loaded.load(), 5);
    // Errors follow the order in which the multisample names the samples, so they can be checked
    // by index.
    ASSERT_EQ(result.kit->errors.size(), 4u);
    EXPECT_NE(result.kit->errors[0].find("missing.vuduv"), std::string::npos);
    EXPECT_NE(result.kit->errors[1].find("broken.wav"), std::string::npos);
    EXPECT_NE(result.kit->errors[2].find("notes.txt"), std::string::npos);
    EXPECT_NE(result.kit->errors[3].find("leaves the content"), std::string::npos);
    // Regions left without a sample answer no note.
    ASSERT_EQ(result.kit->regions.size(), 1u);
    // Region 1 survives on a.vuduv alone.
    EXPECT_NE(result.kit->findRegion(1, 100), nullptr);
    EXPECT_EQ(result.kit->findRegion(2, 100), nullptr);
}

TEST_F(SampleKitTest, NoKitWhenNothingCanLoad)
{
    struct Case
    {
        const char* multisample;
        const char* error;
    };
    // Loading can fail while parsing the text, while loading the samples or while reading the
    // multisample. In the second case the JSON is valid, but its one sample fails, and a kit with
    // nothing to play is not returned.
    const Case cases[] = {
        {"not json", "not JSON"},
        {R"({"regions": [{"roundRobin": ["missing.wav"]}]})", "cannot read the file"},
        {"", "cannot read the multisample"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.multisample);
        const auto result = load(c.multisample);
        EXPECT_EQ(result.kit, nullptr);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }

    Reru::SampleKitProgress cancelled;
    // Set before the load begins. The sample itself is good, so cancellation is the one reason for
    // getting no kit.
    cancelled.cancelled = true;
    const auto result = load(R"({"regions": [{"roundRobin": ["a.vuduv"]}]})", false, &cancelled);
    EXPECT_EQ(result.kit, nullptr);
    EXPECT_NE(result.error.find("cancelled"), std::string::npos);
}

TEST_F(SampleKitTest, StreamingKeepsOnlyTheHeadsOfLongSamplesWithoutLoops)
{
    const auto result =
        load(R"({"regions": [{"roundRobin": ["a.vuduv", "b.vuduv", "looped.vuduv", "tagged.wav"]}]})", true);
    ASSERT_NE(result.kit, nullptr) << result.error;
    const auto& samples = result.kit->samples;
    ASSERT_EQ(samples.size(), 4u);
    struct Expect
    {
        bool streamed;
        std::int64_t head;
        std::int64_t frames;
    };
    // The first two are longer than the 1024 head frames and have no loop, so only their heads
    // stay in memory. The last two have loops and keep all 3000 frames. numFrames gives the full
    // length either way.
    const Expect expected[] = {
        {true, 1024, 3000}, {true, 1024, 5000}, {false, 3000, 3000}, {false, 3000, 3000}};
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE(samples[i].path);
        EXPECT_EQ(samples[i].isStreamed(), expected[i].streamed);
        EXPECT_EQ(samples[i].getHeadFrames(), expected[i].head);
        EXPECT_EQ(samples[i].numFrames, expected[i].frames);
    }
    EXPECT_TRUE(result.kit->streams());
    // The looped description plays from memory over the same file that streams elsewhere.
    EXPECT_NE(samples[2].data, samples[0].data);
    // A streamed sample carries what is needed to read the rest later: the format of its audio and
    // the same file system the request used.
    EXPECT_EQ(samples[1].stream->format, Reru::SampleStreamSource::Format::flac);
    EXPECT_EQ(samples[1].stream->fileSystem, fileSystem);
}

TEST_F(SampleKitTest, AudioInUseIsSharedAndFreedWithItsLastUser)
{
    // The registry is reached through a shared instance and may already hold audio, so the counts
    // are compared with this starting value and not with zero.
    auto* registry = Vuvazi::Executionner<Reru::InMemorySampleDataRegistry>::getInstance();
    const std::size_t before = registry->numSamplesInMemory();
    auto first = load(R"({"regions": [{"roundRobin": ["a.vuduv", "b.vuduv"]}]})");
    auto second = load(R"({"regions": [{"roundRobin": ["b.vuduv"]}]})");
    ASSERT_TRUE(first.kit && second.kit);
    EXPECT_EQ(first.kit->samples[1].data, second.kit->samples[0].data);
    // The two kits name three samples but hold two sets of audio, because b is shared. Dropping
    // the first kit frees a while the second keeps b, which leaves one; dropping the second frees
    // b as well.
    EXPECT_EQ(registry->numSamplesInMemory(), before + 2);
    first.kit.reset();
    EXPECT_EQ(registry->numSamplesInMemory(), before + 1);
    second.kit.reset();
    EXPECT_EQ(registry->numSamplesInMemory(), before);
}

TEST_F(SampleKitTest, AKitOfManySamplesLoadsInItsOwnOrderOnSeveralThreads)
{
    // Enough samples for the load to share them among threads; every fifth one cannot load.
    std::string regions;
    std::vector<std::string> expected;
    std::vector<std::string> failing;
    for (int i = 0; i < 48; ++i)
    {
        // Indices 4, 9, 14 and so on up to 44 get a description name that is never written, so 9
        // samples fail and 39 load.
        const std::string name = "many/s" + std::to_string(i) + (i % 5 == 4 ? ".vuduv" : ".wav");
        if (i % 5 == 4)
            failing.push_back(name);
        else
        {
            // The length grows with the index, so a frame count tells which file was loaded even
            // if threads finish out of order.
            write("samples/" + name, pcmWav(testSignal(16, 1, 200 + i), 1, 16));
            expected.push_back("samples/" + name);
        }
        // One region per sample, each on its own key, with a comma before all but the first.
        regions += std::string(i == 0 ? "" : ",") + R"({"keyLow": )" + std::to_string(i) +
                   R"(, "keyHigh": )" + std::to_string(i) + R"(, "roundRobin": [")" + name + R"("]})";
    }
    Reru::SampleKitProgress progress;
    const auto result = load(R"({"regions": [)" + regions + "]}", false, &progress);
    ASSERT_NE(result.kit, nullptr) << result.error;
    // All 48 are counted, including the 9 that fail.
    EXPECT_EQ(progress.loaded.load(), 48);
    ASSERT_EQ(result.kit->samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.kit->samples[i].path, expected[i]);
        // Turns an index among the loaded samples back into the original one by adding the
        // failures skipped before it: 3 stays 3, 4 becomes 5, and 38 becomes 47, which has 247
        // frames.
        EXPECT_EQ(result.kit->samples[i].numFrames, 200 + static_cast<std::int64_t>(i + i / 4));
    }
    ASSERT_EQ(result.kit->errors.size(), failing.size());
    for (std::size_t i = 0; i < failing.size(); ++i)
        EXPECT_NE(result.kit->errors[i].find(failing[i]), std::string::npos) << result.kit->errors[i];
    // A region whose only sample failed is dropped, which leaves one region for each loaded
    // sample.
    EXPECT_EQ(result.kit->regions.size(), expected.size());

    // A cancelled load gives no kit.
    Reru::SampleKitProgress cancelled;
    cancelled.cancelled.store(true);
    const auto none = load(R"({"regions": [)" + regions + "]}", false, &cancelled);
    EXPECT_EQ(none.kit, nullptr);
    EXPECT_NE(none.error.find("cancelled"), std::string::npos);
}

// Each damaged part of a kit is named once, with its file, and costs only itself: the rest plays.
TEST_F(SampleKitTest, DamageCostsOnlyWhatIsDamagedAndIsNamed)
{
    const auto signal = testSignal(16, 1, 3000);
    auto lying = pcmWav(signal, 1, 16);
    // At 2 bytes a frame, 1000 bytes are 500 frames, which leaves 2500. The data chunk comes last,
    // so the cut takes nothing but samples.
    lying.resize(lying.size() - 1000); // the header still claims 3000 frames
    write("samples/lying.wav", lying);
    // Blocks of 1024 split the 20000 frames into 20, so the cut loses the later blocks and leaves
    // the earlier ones whole.
    auto cut = encodeFlac(testSignal(16, 2, 20000), 2, 16, 48000, 1024);
    cut.resize(cut.size() * 2 / 3 + 7); // cut inside a frame
    write("samples/cut.flac", cut);

    struct Case
    {
        const char* what;
        const char* sample;
        bool plays;
        const char* said; // in the kit's errors, or in its warnings when it plays
    };
    // The damaged sample always sits in the second region, and messages count regions from one,
    // hence "region 2". Damage that still leaves something to play is a warning; damage that
    // leaves nothing is an error.
    const Case cases[] = {
        {"a path that leaves the content", "../../outside.wav", false,
         "multisamples/kit.velmm: region 2: the sample path \"../../outside.wav\" leaves the content"},
        {"an absolute path", "/etc/passwd", false,
         "multisamples/kit.velmm: region 2: the sample path \"/etc/passwd\""},
        {"a loop outside its sample", "looped.vuduv", true,
         "samples/looped.vuduv: its loop [10, 99999) lies outside the sample's 3000 frames"},
        {"a WAV header that claims more than the file holds", "lying.wav", true,
         "samples/lying.wav: the file holds 2500 of the 3000 frames its header claims"},
        {"a FLAC cut inside a frame", "cut.flac", true, "samples/cut.flac: "},
        {"a sample that does not decode", "broken.wav", false, "broken.wav"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Key 36 holds a sound sample as a control, and key 38 holds the sample under test.
        const auto result = load(std::string(R"({"regions": [
            {"keyLow": 36, "keyHigh": 36, "roundRobin": ["a.vuduv"]},
            {"keyLow": 38, "keyHigh": 38, "roundRobin": [")") +
                                 c.sample + R"("]}]})");
        ASSERT_NE(result.kit, nullptr) << result.error;
        const auto& told = c.plays ? result.kit->warnings : result.kit->errors;
        ASSERT_EQ(told.size(), 1u);
        // The sum over both lists shows that the damage is told once, not repeated and not
        // reported as both error and warning.
        EXPECT_EQ(result.kit->errors.size() + result.kit->warnings.size(), 1u);
        EXPECT_NE(told.front().find(c.said), std::string::npos) << told.front();
        EXPECT_NE(result.kit->findRegion(36, 100), nullptr);
        // The damaged region answers its key exactly when its sample still plays.
        EXPECT_EQ(result.kit->findRegion(38, 100) != nullptr, c.plays);
    }
    // What decodes of the FLAC plays.
    const auto result = load(R"({"regions": [{"roundRobin": ["cut.flac"]}]})");
    ASSERT_NE(result.kit, nullptr);
    ASSERT_EQ(result.kit->samples.size(), 1u);
    // How many frames survive depends on how well each block compressed, so the test sets loose
    // bounds instead of an exact count.
    EXPECT_GT(result.kit->samples[0].numFrames, 5000);
    EXPECT_LT(result.kit->samples[0].numFrames, 20000);
}

TEST(SampleKitThreads, TheLoadingThreadsFollowTheCoresTheProcessMayUse)
{
    // A host or taskset that pins the process to one core gets one loading thread, whatever the
    // machine has: more would only take turns on that core.
    cpu_set_t original;
    // Saves the current mask so that it can be put back after the pinning below.
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    const int allowed = CPU_COUNT(&original);
    EXPECT_EQ(Reru::usableCores(), static_cast<unsigned>(allowed));
    // No samples still gives one thread, not zero.
    EXPECT_EQ(Reru::kitLoadingThreads(0), 1u);
    // For 60 samples the limit is the allowed cores or 4, whichever is smaller: 2 cores give 2
    // threads, and 16 give 4.
    EXPECT_EQ(Reru::kitLoadingThreads(60), std::min<std::size_t>({7, static_cast<std::size_t>(allowed), 4}));

    // Looks for the lowest core the process may use, since core 0 may not be among them. The loop
    // ends because a running thread has at least one allowed core.
    int first = 0;
    while (!CPU_ISSET(first, &original))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // Both values are read while pinned but checked after the mask is restored. Threads inherit
    // the mask of the thread that creates them, so leaving it narrowed would affect later tests in
    // this process.
    const unsigned pinnedCores = Reru::usableCores();
    const std::size_t pinnedThreads = Reru::kitLoadingThreads(60);
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
    EXPECT_EQ(pinnedCores, 1u);
    EXPECT_EQ(pinnedThreads, 1u);
}
