// The sample player on its own, with a streamer thread of its own for the streamed cases.
// plume-sanitize: thread
#include "sampler/SamplerVoice.h"
#include "content/FileSystem.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SampleStreamerThread.h"
#include "tests/sampler/SampleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

using namespace SamplerFixtures;
using Reru::KitSample;
using Reru::SamplerVoice;

namespace
{
constexpr int ringBits = 10;
// Shorter than both test sounds (9000 and 11000 frames), so each leaves frames that only the
// streamer can bring.
constexpr std::int64_t headFrames = 1024;

/** Samples of a few layouts in a folder, loaded whole and as head plus stream. */
class SamplerVoiceTest : public ::testing::Test
{
protected:
    SamplerVoiceTest()
    {
        write("mono.wav", pcmWav(testSignal(16, 1, 9000), 1, 16));
        write("stereo.flac", encodeFlac(testSignal(24, 2, 11000), 2, 24, 48000, 1152));
        fileSystem = Reru::FileSystem::create(folder.path().string(), true);
    }

    void write(const std::string& name, const Bytes& bytes)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the file system is created over the folder.
        std::ofstream(folder.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    KitSample sample(const std::string& name, bool streamed)
    {
        // A head length of -1 asks for the whole sample in memory and no stream.
        Reru::SampleAudio audio = registry.getSampleData(fileSystem, name, streamed ? headFrames : -1);
        EXPECT_TRUE(audio) << audio.error;
        KitSample s;
        s.data = audio.data;
        s.stream = audio.stream;
        s.numChannels = audio.data->getNumChannels();
        // For a streamed sample data holds just the head, so the full length has to come from the
        // stream.
        s.numFrames = audio.stream != nullptr ? audio.stream->numFrames : audio.data->getNumFrames();
        s.sampleRate = 48000.0;
        return s;
    }

    // Both sides are equally long and made of whole blocks, so zeros may follow the sample's last
    // frame. ended tells a sample that finished from one stopped by the frame limit.
    struct Output
    {
        std::vector<float> left;
        std::vector<float> right;
        bool ended = false;
    };

    /** Plays the sample through in blocks; between runs after each block. */
    Output play(SamplerVoice& player, const KitSample& s, double rate, int block,
                const std::function<void()>& between = {}, int maxFrames = 100000)
    {
        Output out;
        player.start(s);
        std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
        // The limit stops a held loop, which would otherwise play on for ever. The player keeps
        // its position on return, so a test can go on rendering from there.
        while (static_cast<int>(out.left.size()) < maxFrames)
        {
            // The player adds to what the buffers hold, so the previous block must be cleared
            // first.
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            // The two gains differ so that swapped or shared channel gains would show in the
            // output.
            const bool playing = player.render(l.data(), r.data(), block, rate, 0.5f, 0.25f, nullptr);
            out.left.insert(out.left.end(), l.begin(), l.end());
            out.right.insert(out.right.end(), r.begin(), r.end());
            if (between) between();
            if (!playing)
            {
                out.ended = true;
                break;
            }
        }
        return out;
    }

    TestSupport::TempFolder folder;
    std::shared_ptr<Reru::FileSystem> fileSystem;
    Reru::InMemorySampleDataRegistry registry;
};
} // namespace

TEST_F(SamplerVoiceTest, PlaysTheSampleAtItsRateAndEnds)
{
    const KitSample s = sample("mono.wav", false);
    const float* frames = s.data->getChannelData(0);
    struct Case
    {
        double rate;
        int expectedLength;
        std::function<float(int)> expected;
    };
    // At half rate the odd frames fall midway between two sample frames: output frame 7 reads
    // position 3.5, which is frames[3] plus half the step to frames[4].
    const Case cases[] = {
        {1.0, 9000, [&](int i) { return frames[i]; }},
        {2.0, 4500, [&](int i) { return frames[2 * i]; }},
        {0.5, 18000,
         [&](int i)
         { return i % 2 == 0 ? frames[i / 2] : frames[i / 2] + 0.5f * (frames[i / 2 + 1] - frames[i / 2]); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        SamplerVoice player;
        const Output out = play(player, s, c.rate, 100);
        EXPECT_TRUE(out.ended);
        EXPECT_FALSE(player.isPlaying());
        // At least, not exactly: output comes in blocks of 100, and the player may report the end
        // one block after the last frame.
        ASSERT_GE(out.left.size(), static_cast<std::size_t>(c.expectedLength));
        int wrong = 0;
        for (int i = 0; i < c.expectedLength; ++i)
            if (out.left[i] != c.expected(i) * 0.5f || out.right[i] != c.expected(i) * 0.25f) ++wrong;
        EXPECT_EQ(wrong, 0);
        // Nothing after the last frame.
        for (std::size_t i = static_cast<std::size_t>(c.expectedLength); i < out.left.size(); ++i)
            ASSERT_EQ(out.left[i], 0.0f) << i;
    }
}

TEST_F(SamplerVoiceTest, ALoopPlaysWhileHeldAndTheTailAfterRelease)
{
    KitSample s = sample("mono.wav", false);
    s.hasLoop = true;
    s.loopStart = 1000;
    s.loopEnd = 2000;
    SamplerVoice player;
    // 40 blocks of 500 reach the limit exactly, so the position after play is known to the frame.
    Output held = play(player, s, 1.0, 500, {}, 20000);
    EXPECT_FALSE(held.ended);
    // Frame 2500 of the output is frame 1500 of the sample, once around the loop.
    EXPECT_EQ(held.left[2500], held.left[1500]);
    // From frame 1000 on, output frame i is sample frame 1000 + (i - 1000) % 1000. For 19999 that
    // is 1999, the last frame before loopEnd, which is itself not played in the loop.
    EXPECT_EQ(held.left[19999], held.left[1999]);
    // 20000 frames in, the loop has just come round to its end; released, the sample plays on from
    // there to its own end.
    player.release();
    // From frame 2000 to the end are 9000 - 2000 = 7000 frames, so a single call of 20000 takes in
    // the whole tail and the silence after it. The gains of 1 let the output be compared with the
    // sample directly.
    std::vector<float> l(20000, 0.0f), r(20000, 0.0f);
    EXPECT_FALSE(player.render(l.data(), r.data(), 20000, 1.0, 1.0f, 1.0f, nullptr));
    const float* frames = s.data->getChannelData(0);
    EXPECT_EQ(l[0], frames[2000]);
    EXPECT_EQ(l[6999], frames[8999]);
    EXPECT_EQ(l[7000], 0.0f);
}

TEST_F(SamplerVoiceTest, StreamingSoundsLikeMemoryAtAnyRate)
{
    // Declared outside the loops so that it outlives every player attached to it.
    Reru::SampleStreamerThread streamer;
    for (const char* name : {"mono.wav", "stereo.flac"})
        for (const double rate : {1.0, 1.5, 0.73, 3.9})
        {
            SCOPED_TRACE(testing::Message() << name << " at " << rate);
            SamplerVoice memoryPlayer;
            const Output memory = play(memoryPlayer, sample(name, false), rate, 256);

            SamplerVoice streamPlayer;
            streamPlayer.attachStream(&streamer, ringBits);
            const KitSample streamed = sample(name, true);
            ASSERT_TRUE(streamed.isStreamed());
            // Flushing after each block lets the streamer catch up before the next render, so the
            // result does not hang on thread timing. At rate 3.9 a block of 256 uses about 998
            // sample frames, just within the head of 1024, so even the first block needs nothing
            // from the stream.
            const Output stream = play(streamPlayer, streamed, rate, 256, [&] { streamer.flush(); });
            EXPECT_TRUE(stream.ended);
            EXPECT_EQ(stream.left, memory.left);
            EXPECT_EQ(stream.right, memory.right);
            // An underrun would mean that frames were missing when the player wanted them, even if
            // the output happened to match.
            EXPECT_EQ(streamPlayer.getRing()->underruns.load(), 0u);
        }
}

TEST_F(SamplerVoiceTest, FramesTheStreamerHasNotBroughtPlayAsSilence)
{
    Reru::SampleStreamerThread streamer;
    SamplerVoice player;
    player.attachStream(&streamer, ringBits);
    const KitSample streamed = sample("mono.wav", true);
    // The streamer is never woken: past the head there is nothing to play.
    const Output out = play(player, streamed, 1.0, 512);
    // The player advances through missing frames too, so the sample ends at its usual length
    // instead of waiting for data.
    EXPECT_TRUE(out.ended);
    // Frame 1022 lies within the head and must sound; from 1024 on all is silent. Frame 1023, at
    // the edge, is not checked.
    EXPECT_NE(out.left[headFrames - 2], 0.0f);
    for (std::size_t i = headFrames; i < 9000; ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_GT(player.getRing()->underruns.load(), 0u);
}

TEST_F(SamplerVoiceTest, AFullRequestQueueRefusesAndCounts)
{
    Reru::SampleStreamerThread streamer;
    Reru::SampleStreamRing ring(ringBits);
    const std::uint32_t index = streamer.attach(&ring);
    const KitSample streamed = sample("mono.wav", true);
    int accepted = 0;
    // Each restart gives the ring a new generation, so every request makes the ones queued before
    // it stale.
    for (std::uint32_t i = 0; i < Reru::SampleStreamerThread::queueCapacity; ++i)
        accepted += streamer.requestStream(index, ring.restart(), streamed.stream.get(), headFrames) ? 1 : 0;
    // The queue holds one request fewer than its capacity, so the last of the loop is turned away.
    EXPECT_EQ(accepted, static_cast<int>(Reru::SampleStreamerThread::queueCapacity) - 1);
    EXPECT_EQ(streamer.getRefusedRequests(), 1u);
    // The stale requests are dropped unread; once there is room the voice's request is served.
    streamer.flush();
    // The refused request was the only one for the current generation, so after the flush nothing
    // has been written for it.
    EXPECT_EQ(ring.getWritten(ring.getGeneration()), 0);
    // Asks again with getGeneration, not restart: the generation is the one whose request was
    // refused.
    ASSERT_TRUE(streamer.requestStream(index, ring.getGeneration(), streamed.stream.get(), headFrames));
    streamer.flush();
    // Past the head are 9000 - 1024 = 7976 frames, so the ring fills before the sample runs out.
    EXPECT_EQ(ring.getWritten(ring.getGeneration()), ring.getCapacity());
    // The ring is destroyed before the streamer, which holds a pointer to it, so it must be
    // detached first.
    streamer.detach(index);
}

TEST_F(SamplerVoiceTest, APlayerVouchesForItsOutputOnlyWhenItAddedEveryFrameAndAllSumsAreFinite)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr int block = 64;
    struct Case
    {
        const char* name;
        double rate;
        std::int64_t sampleFrames;
        bool loop;
        int spoilSampleAt; // -1: none
        float sampleValue; // written there
        int spoilOutputAt; // what earlier sources left: -1 none
        float outputValue;
        bool vouches;
    };
    // Two values of 3e38 add up to more than the largest float, about 3.4e38, and give infinity.
    // At rate 1.5 output frame 4 reads position 6, so sample frame 6 meets the large value already
    // in the output there. A sample of 40 frames ends after 40 output frames, or after 27 at rate
    // 1.5; the output stays finite, but the player has not added to the whole block.
    const Case cases[] = {
        {"a whole block at its own rate", 1.0, 1000, false, -1, 0.0f, -1, 0.0f, true},
        {"a loop that wraps within the block", 1.0, 40, true, -1, 0.0f, -1, 0.0f, true},
        {"a NaN in the sample", 1.0, 1000, false, 10, nan, -1, 0.0f, false},
        {"an infinity at the block's last frame", 1.0, 1000, false, block - 1, -inf, -1, 0.0f, false},
        {"a sum that overflows", 1.0, 1000, false, 5, 3e38f, 5, 3e38f, false},
        {"an infinity left by an earlier source", 1.0, 1000, false, -1, 0.0f, 33, inf, false},
        {"a sample that ends within the block", 1.0, 40, false, -1, 0.0f, -1, 0.0f, false},
        {"an interpolated rate", 1.5, 1000, false, -1, 0.0f, -1, 0.0f, true},
        {"a NaN read at an interpolated rate", 1.5, 1000, false, 10, nan, -1, 0.0f, false},
        {"an infinity left by an earlier source, interpolated", 1.5, 1000, false, -1, 0.0f, 33, inf, false},
        {"a sum that overflows, interpolated", 1.5, 1000, false, 6, 3e38f, 4, 3e38f, false},
        {"a sample that ends within the block, interpolated", 1.5, 40, false, -1, 0.0f, -1, 0.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto data = std::make_shared<Reru::InMemorySampleData>(1, c.sampleFrames);
        float* frames = data->getChannelData(0);
        for (std::int64_t i = 0; i < c.sampleFrames; ++i)
            frames[i] = 0.001f * static_cast<float>(i % 50) - 0.02f;
        if (c.spoilSampleAt >= 0) frames[c.spoilSampleAt] = c.sampleValue;
        KitSample s;
        s.data = data;
        s.numChannels = 1;
        s.numFrames = c.sampleFrames;
        s.sampleRate = 48000.0;
        s.hasLoop = c.loop;
        s.loopEnd = c.loop ? c.sampleFrames : 0;
        SamplerVoice player;
        player.start(s);
        // Non-zero starting values show that the player adds to the output instead of overwriting
        // it.
        std::vector<float> l(block, 0.25f), r(block, -0.25f);
        // Only the right side is spoilt, so a player that looked at the left alone would be
        // caught.
        if (c.spoilOutputAt >= 0) r[static_cast<std::size_t>(c.spoilOutputAt)] = c.outputValue;
        // Starts as the opposite of the expected answer, so the player has to write it in both
        // directions.
        bool foundFinite = !c.vouches;
        player.render(l.data(), r.data(), block, c.rate, 1.0f, 1.0f, nullptr, foundFinite);
        EXPECT_EQ(foundFinite, c.vouches);
        // Vouching means what a pass over the output would find.
        bool allFinite = true;
        for (int i = 0; i < block; ++i)
            allFinite = allFinite && std::isfinite(l[static_cast<std::size_t>(i)]) &&
                        std::isfinite(r[static_cast<std::size_t>(i)]);
        // Checked one way only: a sample that ends early leaves finite output for which the player
        // does not vouch.
        if (foundFinite)
        {
            EXPECT_TRUE(allFinite);
        }
        if (c.rate == 1.0 && c.spoilSampleAt < 0 && c.spoilOutputAt < 0)
        {
            // A loop of 40 frames fills the block of 64 by starting over, hence the modulo below;
            // without a loop only the first 40 frames carry the sample.
            const int played = c.loop ? block : std::min<int>(block, static_cast<int>(c.sampleFrames));
            for (int i = 0; i < played; ++i)
                ASSERT_EQ(l[static_cast<std::size_t>(i)], 0.25f + frames[i % c.sampleFrames]) << i;
        }
    }
}

TEST_F(SamplerVoiceTest, AnInterpolatingPlayerVouchesForBothSidesOfAStereoSampleAsAPassWould)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr int block = 100;
    // Spoilt frames of the sample on either side, each read at an interpolated rate, and the
    // per-frame gains of a fade, with which the player does not look.
    struct Case
    {
        const char* name;
        int channel; // -1: nothing spoilt
        std::int64_t at;
        bool withGains;
    };
    const Case cases[] = {{"clean", -1, 0, false},
                          {"a NaN on the left", 0, 20, false},
                          {"a NaN on the right", 1, 77, false},
                          {"the last frame read", 1, 148, false},
                          {"clean, fading", -1, 0, true}};
    for (const Case& c : cases)
        for (double rate : {0.75, 1.5})
        {
            SCOPED_TRACE(testing::Message() << c.name << " at rate " << rate);
            auto data = std::make_shared<Reru::InMemorySampleData>(2, 1000);
            // The sides step through the pattern by 3 and by 4, so they differ from each other,
            // and all values stay within 0.08 of zero.
            for (int ch = 0; ch < 2; ++ch)
                for (std::int64_t i = 0; i < 1000; ++i)
                    data->getChannelData(ch)[i] = 0.01f * static_cast<float>((i * (ch + 3)) % 17) - 0.08f;
            if (c.channel >= 0) data->getChannelData(c.channel)[c.at] = nan;
            KitSample s;
            s.data = data;
            s.numChannels = 2;
            s.numFrames = 1000;
            s.sampleRate = 48000.0;
            SamplerVoice player;
            player.start(s);
            std::vector<float> l(block, 0.5f), r(block, -0.5f);
            const std::vector<float> gains(block, 0.5f);
            // Starts false, so a true can only come from the player.
            bool foundFinite = false;
            player.render(l.data(), r.data(), block, rate, 0.7f, 0.6f, c.withGains ? gains.data() : nullptr,
                          foundFinite);
            bool pass = true;
            for (int i = 0; i < block; ++i)
                pass = pass && std::isfinite(l[static_cast<std::size_t>(i)]) &&
                       std::isfinite(r[static_cast<std::size_t>(i)]);
            // Frames read at this rate reach the spoilt one only within the block.
            const bool reached = c.channel >= 0 && static_cast<double>(c.at) <= rate * (block - 1) + 1.0;
            EXPECT_EQ(pass, !reached);
            // With per-frame gains the answer stays false although the output is finite, so a
            // caller must then check the output itself.
            EXPECT_EQ(foundFinite, pass && !c.withGains);
        }
}
