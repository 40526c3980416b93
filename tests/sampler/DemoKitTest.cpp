/*
 * Renders the demo drum hits in memory, loads them back through the sample loader and checks their
 * length, peak, pitch and repeatability, then writes a whole kit to a temporary folder and
 * resolves its notes through loadSampleKit. The hit tests go through the local load helper, so a
 * fault in either the renderer or the loader shows up there. Most expected values come from
 * DemoKit's own tables and functions; a few are fixed figures, such as the four pitches and the
 * count of 60 hits, and have to be changed together with the kit.
 */
#include "tools/DemoKit/DemoKit.h"
#include "content/FileSystem.h"
#include "sampler/SampleKit.h"

#include "sampler/SampleFileLoader.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

using DemoKit::Drum;

namespace
{
/** The frequency of a signal from its upward zero crossings between two times, with the
    crossing instants interpolated between samples. */
double zeroCrossingFrequency(const float* samples, std::int64_t frames, double from, double to)
{
    const auto first = static_cast<std::int64_t>(from * DemoKit::sampleRate);
    const auto last = std::min(frames, static_cast<std::int64_t>(to * DemoKit::sampleRate));
    double firstCrossing = -1.0, lastCrossing = -1.0;
    int crossings = 0;
    // The bound i + 1 < last keeps the right-hand neighbour inside the window. The end is clamped
    // to the frame count but the start is not, so from must not be negative.
    for (auto i = first; i + 1 < last; ++i)
        if (samples[i] < 0.0f && samples[i + 1] >= 0.0f)
        {
            // Places the crossing on the straight line between the two samples: with -0.25 at i
            // and 0.75 after it the quotient is -0.25 / -1.0 = 0.25, so the crossing is at i +
            // 0.25. The divisor cannot be zero, because the left sample is negative and the right
            // one is not.
            const double at = static_cast<double>(i) + samples[i] / (samples[i] - samples[i + 1]);
            if (crossings++ == 0) firstCrossing = at;
            lastCrossing = at;
        }
    if (crossings < 2) return 0.0;
    // Crossings mark the ends of periods, so n of them span n - 1 periods: 11 crossings over 4800
    // frames at 48000 Hz give 10 * 48000 / 4800 = 100 Hz. Fewer than two span no period, hence the
    // early return of 0.
    return (crossings - 1) * DemoKit::sampleRate / (lastCrossing - firstCrossing);
}

// The file name counts as much as the bytes, since the loader picks its decoder by extension and
// the kit mixes WAV and FLAC files.
Reru::SampleLoadResult load(const DemoKit::DrumSpec& spec, int velocity, int roundRobin,
                            std::uint32_t seed = 1)
{
    return Reru::SampleFileLoader::loadFromFile(DemoKit::renderFile(spec.drum, velocity, roundRobin, seed),
                                                DemoKit::fileName(spec, velocity, roundRobin));
}
} // namespace

TEST(DemoKitTest, EveryHitDecodesAtItsLengthAndVelocityLevel)
{
    for (const auto& spec : DemoKit::drums())
        for (int velocity = 1; velocity <= DemoKit::numVelocities; ++velocity)
            for (int roundRobin = 1; roundRobin <= DemoKit::numRoundRobins; ++roundRobin)
            {
                SCOPED_TRACE(DemoKit::fileName(spec, velocity, roundRobin));
                const auto loaded = load(spec, velocity, roundRobin);
                // ASSERT leaves the whole test, so the data is dereferenced only after a
                // successful load; the hits that would follow a failed one are not tried.
                ASSERT_TRUE(loaded) << loaded.error;
                const auto& data = *loaded.data;
                EXPECT_EQ(data.getNumChannels(), 1);
                EXPECT_EQ(data.getMetaData().getSampleRate(), 48000.0);
                EXPECT_EQ(data.getNumFrames(), std::lround(spec.seconds * DemoKit::sampleRate));
                const float* s = data.getChannelData(0);
                float peak = 0.0f;
                for (std::int64_t i = 0; i < data.getNumFrames(); ++i)
                    peak = std::max(peak, std::abs(s[i]));
                // The tolerance is two steps of a 24-bit sample, 2 / 8388608 or about 2.4e-7,
                // which leaves room for rounding but not for a wrong level.
                EXPECT_NEAR(peak, DemoKit::peakOfVelocity(velocity), 2.0 / (1 << 23));
                EXPECT_LT(std::abs(s[data.getNumFrames() - 1]), 1e-4f) << "the hit must fade out";
            }
}

TEST(DemoKitTest, TonalDrumsSettleOnTheirPitch)
{
    struct Case
    {
        Drum drum;
        double hz;
    };
    const Case cases[] = {
        {Drum::kick, 55.0}, {Drum::lowTom, 100.0}, {Drum::midTom, 140.0}, {Drum::highTom, 200.0}};
    for (const auto& c : cases)
    {
        const auto& spec = DemoKit::specOf(c.drum);
        EXPECT_EQ(spec.pitchHz, c.hz);
        for (int velocity = 1; velocity <= DemoKit::numVelocities; ++velocity)
            for (int roundRobin = 1; roundRobin <= DemoKit::numRoundRobins; ++roundRobin)
            {
                SCOPED_TRACE(DemoKit::fileName(spec, velocity, roundRobin));
                const auto loaded = load(spec, velocity, roundRobin);
                ASSERT_TRUE(loaded) << loaded.error;
                // Measures from 0.2 s, past the start of the hit, to 20 ms before its end. One
                // period of the 55 Hz kick takes about 18 ms, so a hit has to run well beyond 0.22
                // s for the window to hold enough crossings.
                const double hz = zeroCrossingFrequency(
                    loaded.data->getChannelData(0), loaded.data->getNumFrames(), 0.2, spec.seconds - 0.02);
                // One percent is 0.55 Hz for the kick and 2 Hz for the high tom.
                EXPECT_NEAR(hz, c.hz, c.hz * 0.01);
            }
    }
}

TEST(DemoKitTest, SameSeedSameFilesAndStrokesDiffer)
{
    for (const auto& spec : DemoKit::drums())
    {
        SCOPED_TRACE(spec.name);
        // The arguments are drum, velocity, round robin and seed. The same four must repeat the
        // bytes exactly, so a render may not depend on state left by an earlier call, while
        // changing just the round robin or just the seed must change them.
        const auto first = DemoKit::renderFile(spec.drum, 2, 1, 7);
        EXPECT_EQ(first, DemoKit::renderFile(spec.drum, 2, 1, 7));
        EXPECT_NE(first, DemoKit::renderFile(spec.drum, 2, 2, 7));
        EXPECT_NE(first, DemoKit::renderFile(spec.drum, 2, 1, 8));
    }
}

TEST(DemoKitTest, WritesTheWholeKitWithItsDescriptionsAndMultisample)
{
    TestSupport::TempFolder folder;
    std::string error;
    int written = 0;
    ASSERT_TRUE(DemoKit::writeKit(folder.path(), 1, error, &written)) << error;
    EXPECT_EQ(written, 60);

    // 60 hits with one description each make 120 entries. The iterator counts whatever lies
    // directly in the folder, so a stray extra file fails the check as well.
    const auto samples = folder.path() / "samples";
    // A description beside every hit.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(samples), {}), 120);
    // One name per drum, written out by hand across velocities, round robins and both file types,
    // so a change of the naming scheme is noticed here. A file that cannot be opened gives an
    // empty byte vector and shows up at the load.
    for (const char* name : {"kick_v1_rr1.wav", "snare_v3_rr2.wav", "rim_v2_rr1.wav", "clap_v1_rr2.wav",
                             "hihat_closed_v3_rr1.wav", "hihat_open_v1_rr1.flac", "tom_low_v2_rr2.flac",
                             "tom_mid_v1_rr1.flac", "tom_high_v3_rr2.flac", "crash_v3_rr2.flac"})
    {
        SCOPED_TRACE(name);
        std::ifstream in(samples / name, std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        const auto loaded = Reru::SampleFileLoader::loadFromFile(bytes, name);
        EXPECT_TRUE(loaded) << loaded.error;
    }

    // The multisample maps every drum's note and velocity onto its layer's round robins.
    Reru::SampleKitRequest request;
    // The kit folder becomes the root of the file system, so the multisample path and the sample
    // paths inside it are relative to that folder.
    request.fileSystem = Reru::FileSystem::create(folder.path().string(), true);
    request.path = std::string("multisamples/") + DemoKit::multisampleFileName;
    const auto result = Reru::loadSampleKit(request);
    ASSERT_NE(result.kit, nullptr) << result.error;
    EXPECT_TRUE(result.kit->errors.empty());
    EXPECT_EQ(result.kit->name, DemoKit::multisampleName);
    EXPECT_EQ(result.kit->samples.size(), 60u);
    for (const auto& spec : DemoKit::drums())
        for (int velocity = 1; velocity <= DemoKit::numVelocities; ++velocity)
        {
            SCOPED_TRACE(DemoKit::descriptionName(spec, velocity, 1));
            const int note = DemoKit::noteOf(spec.drum);
            const auto [low, high] = DemoKit::velocityRange(velocity);
            // Both ends of the velocity range are tried, because a gap or overlap between
            // neighbouring layers would show there.
            for (const int v : {low, high})
            {
                const auto* region = result.kit->findRegion(note, v);
                ASSERT_NE(region, nullptr);
                // nextSample steps through the region's round robins and wraps. The two calls at
                // the low velocity use up both strokes, so the high velocity starts at round robin
                // 1 again; a third stroke per layer would break this expectation.
                const auto* first = result.kit->nextSample(*region);
                const auto* second = result.kit->nextSample(*region);
                EXPECT_EQ(first->path, "samples/" + DemoKit::descriptionName(spec, velocity, 1));
                EXPECT_EQ(second->path, "samples/" + DemoKit::descriptionName(spec, velocity, 2));
                EXPECT_EQ(Reru::SampleKit::rootKeyOf(*region, *first), note);
            }
        }

    // A file where the folder should be makes the kit fail with a reason, not a crash.
    std::ofstream(folder.path() / "blocked") << "x";
    // The unnamed stream above is destroyed at the end of its statement, so the file is on disk
    // before writeKit tries to use its path as a folder.
    EXPECT_FALSE(DemoKit::writeKit(folder.path() / "blocked", 1, error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}
