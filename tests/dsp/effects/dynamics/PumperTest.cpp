// plume-sanitize: address
#include "dsp/effects/dynamics/Pumper.h"

#include "dsp/foundation/FourCharCode.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;

/** A pumper fed a steady 1.0 by a host that reports the song position of each block from its
    frame count at 120 bpm, as a host computing it from the sample position does. */
struct PumperFixture
{
    explicit PumperFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            pumper.setParameter(index, value);
        pumper.prepare(stream.get());
        pumper.tempoChanged(0x20, 0.0f);
    }

    /** Plays frames in blocks; returns the left output. */
    std::vector<float> play(size_t frames, size_t block, float level = 1.0f)
    {
        std::vector<float> left(frames, level), right(frames, level);
        for (size_t start = 0; start < frames; start += block)
        {
            const int64_t n = int64_t(std::min(block, frames - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = 0;
            pumper.process(channels, channels, n, &word, 0);
            played += n;
            stream.info.position = double(played) / 24000.0;
        }
        return left;
    }

    /** Plays frame by frame until the envelope restarts; returns that frame, or −1. */
    int64_t playUntilTrigger(int64_t limit)
    {
        for (int64_t i = 0; i < limit; ++i)
        {
            float left = 1.0f, right = 1.0f;
            float* channels[2] = {&left, &right};
            int64_t word = 0;
            const float before = cyclePosition();
            pumper.process(channels, channels, 1, &word, 0);
            played += 1;
            stream.info.position = double(played) / 24000.0;
            if (cyclePosition() < before) return played - 1;
        }
        return -1;
    }

    float cyclePosition()
    {
        size_t size = 0;
        return *static_cast<const float*>(pumper.getProperty(Duzar::Ruzave::fourCharCode("cPos"), &size));
    }

    /** Frames (counted from the start of the song) at which a trigger started the envelope:
        the frame before the gain leaves unity. */
    std::vector<int64_t> triggers(const std::vector<float>& out, int64_t firstFrame) const
    {
        std::vector<int64_t> found;
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i] < 0.999f && out[i - 1] >= 0.999f) found.push_back(firstFrame + int64_t(i) - 1);
        return found;
    }

    StubParent parent;
    StreamDescription stream{rate, 512, 120.0};
    Pumper pumper{&parent, stream.get()};
    int64_t played = 0;
};

TEST(Pumper, QuarterNotesAtOneHundredTwentyTriggerEveryTwentyFourThousandFrames)
{
    struct Case
    {
        size_t block;
        int64_t jitter; // truncation of the distance may move a trigger by one frame
    };
    for (const Case& c : {Case{480, 0}, Case{512, 1}, Case{64, 1}})
    {
        SCOPED_TRACE(c.block);
        PumperFixture f;
        f.pumper.tempoChanged(0x2, 0.0f); // the host starts the transport
        const std::vector<float> out = f.play(24000 * 6, c.block);
        const std::vector<int64_t> found = f.triggers(out, 0);
        ASSERT_GE(found.size(), 5u);
        for (size_t k = 1; k < found.size(); ++k)
        {
            const int64_t beat = int64_t(k) * 24000;
            EXPECT_NEAR(double(found[k]), double(beat), double(c.jitter)) << k;
        }
        // The deepest point: the hold at 0.01 of the range above the floor (1 − 0.8)².
        EXPECT_NEAR(*std::min_element(out.begin(), out.end()), 0.04 + 0.01 * (1.0 - 0.0496), 1e-3);
    }
}

TEST(Pumper, TransportChangeResynchronisesWithoutTheDebounce)
{
    PumperFixture f;
    f.pumper.tempoChanged(0x2, 0.0f);
    f.play(24000 + 100, 480); // a trigger fired at the second beat, 100 frames ago
    // The host jumps to just before a beat: the next division is 240 frames away, well inside
    // the tenth of a beat that would otherwise hold a trigger back.
    f.played = int64_t(10.99 * 24000.0);
    f.stream.info.position = 10.99;
    f.pumper.tempoChanged(0x4, 0.0f);
    const int64_t fired = f.playUntilTrigger(1000);
    EXPECT_NEAR(double(fired), 11.0 * 24000.0, 1.0); // truncating 0.01 beat may land a frame early

    // A plain tempo notice leaves the schedule alone.
    PumperFixture g;
    g.pumper.tempoChanged(0x2, 0.0f);
    g.play(1000, 480);
    g.pumper.tempoChanged(0x20, 0.0f);
    EXPECT_EQ(g.playUntilTrigger(30000), 24000);
}

TEST(Pumper, DepthZeroPassesTheSignal)
{
    PumperFixture f({{Pumper::depth, 0.0f}});
    f.pumper.tempoChanged(0x2, 0.0f);
    std::vector<float> left = noise(96000, 41), right = noise(96000, 42);
    const std::vector<float> inLeft = left;
    for (size_t start = 0; start < left.size(); start += 512)
    {
        f.stream.info.position = double(start) / 24000.0;
        float* channels[2] = {left.data() + start, right.data() + start};
        int64_t word = 0;
        f.pumper.process(channels, channels, int64_t(std::min<size_t>(512, left.size() - start)), &word, 0);
    }
    EXPECT_EQ(left, inLeft);
}

TEST(Pumper, TempoWithoutABeatKeepsTheLastGoodBeatLength)
{
    for (double badTempo :
         {0.0, -10.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(badTempo);
        PumperFixture f;
        f.pumper.tempoChanged(0x2, 0.0f);
        f.play(30000, 512);
        f.stream.info.setTempo(badTempo);
        f.pumper.tempoChanged(0x20 | 0x2, 0.0f);
        EXPECT_EQ(f.pumper.getSamplesPerBeat(), 24000.0f);
        const std::vector<float> out = f.play(96000, 512);
        EXPECT_TRUE(allFinite(out));

        // Back to 120 bpm: the beat grid returns.
        f.stream.info.setTempo(120.0);
        f.pumper.tempoChanged(0x20 | 0x2, 0.0f);
        const int64_t resumed = f.played;
        const std::vector<int64_t> found = f.triggers(f.play(72000, 480), resumed);
        ASSERT_GE(found.size(), 2u);
        EXPECT_NEAR(double(found[1] - found[0]), 24000.0, 1.0);
    }
}

TEST(Pumper, ChangeCounterCountsEnvelopeSettingsOnly)
{
    PumperFixture f;
    size_t size = 0;
    const auto* counter = static_cast<const uint32_t*>(f.pumper.getProperty(8, &size));
    EXPECT_EQ(size, 4u);
    const uint32_t before = *counter;
    f.pumper.setParameter(Pumper::releaseShape, 0.3f);
    f.pumper.setParameter(Pumper::speed, 0.5f);
    f.pumper.setParameter(Pumper::triggerShift, 0.6f);
    EXPECT_EQ(*counter, before + 1);
}
} // namespace
