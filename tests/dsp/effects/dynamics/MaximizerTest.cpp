// plume-sanitize: address
#include "dsp/effects/dynamics/Maximizer.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
struct MaximizerFixture
{
    explicit MaximizerFixture(std::initializer_list<std::pair<int64_t, float>> settings = {},
                              float rate = 48000.0f)
        : stream(rate, 512)
    {
        for (auto [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right, size_t block = 512)
    {
        for (size_t start = 0; start < left.size(); start += block)
        {
            const int64_t n = int64_t(std::min(block, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = 0;
            effect.process(channels, channels, n, &word, 0);
        }
    }

    int32_t latencyQuery()
    {
        size_t size = 0;
        const void* value = effect.getProperty(fourCharCode("ltcy"), &size);
        EXPECT_EQ(size, 4u);
        return *static_cast<const int32_t*>(value);
    }

    StubParent parent;
    StreamDescription stream;
    Maximizer effect{&parent, stream.get()};
};

TEST(Maximizer, LookAheadSetsPathSegmentAndLatency)
{
    struct Case
    {
        float rate;
        float lookAhead;
        bool shortPath;
        int32_t segment;
        int32_t latency;
    };
    const Case cases[] = {
        {48000.0f, 0.0f, true, 1, 8},      {44100.0f, 0.0f, true, 1, 8},
        {44100.0f, 0.35f, false, 13, 104}, {48000.0f, 0.35f, false, 14, 112},
        {48000.0f, 1.0f, false, 120, 960},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, look-ahead " << c.lookAhead);
        MaximizerFixture f(
            {{Maximizer::lookAhead, c.lookAhead}, {Maximizer::threshold, 1.0f}, {Maximizer::ceiling, 1.0f}},
            c.rate);
        EXPECT_EQ(f.effect.isShortMode(), c.shortPath);
        EXPECT_EQ(f.effect.getSegmentLength(), c.segment);
        EXPECT_EQ(f.effect.getLatency(), c.latency);
        // A small click comes out exactly the latency later (both sides equal: the mid, doubled).
        std::vector<float> left = impulse(2048, 100, 0.1f), right = left;
        f.run(left, right);
        const auto loudest = std::max_element(left.begin(), left.end(),
                                              [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(loudest - left.begin(), 100 + c.latency);
        EXPECT_NEAR(*loudest, 0.2f * 0.99f, 1e-4f);
    }
}

TEST(Maximizer, LoudSinesStayUnderTheCeilingInBothPaths)
{
    struct Case
    {
        float lookAhead;
        float ceiling;
        double frequency;
    };
    const Case cases[] = {
        {0.0f, 0.75f, 100.0},  {0.0f, 0.75f, 1000.0}, {0.0f, 1.0f, 440.0}, {0.0f, 0.0f, 5000.0},
        {0.35f, 0.75f, 100.0}, {0.35f, 1.0f, 1000.0}, {1.0f, 0.0f, 440.0}, {1.0f, 0.75f, 9000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "look-ahead " << c.lookAhead << ", ceiling " << c.ceiling << ", "
                                        << c.frequency << " Hz");
        MaximizerFixture f({{Maximizer::lookAhead, c.lookAhead}, {Maximizer::ceiling, c.ceiling}});
        // +20 dB, driven a further 20 dB by the default threshold; the sides a little apart.
        std::vector<float> left = sine(96000, c.frequency, 48000.0, 10.0f);
        std::vector<float> right = sine(96000, c.frequency, 48000.0, 10.0f, 0.5);
        f.run(left, right);
        const double ceilingGain = 0.99 * std::pow(10.0, c.ceiling - 1.0);
        const double peak = std::max(peakOf(left, 24000), peakOf(right, 24000));
        // The short path's envelope leads the 8-frame delayed audio, so between a peak and its
        // sound the release may lift the gain by a few hundredths of a percent.
        EXPECT_LE(peak, ceilingGain * 1.001);
        EXPECT_GT(peak, ceilingGain * 0.99); // it is limiting, not just quiet
    }
}

TEST(Maximizer, FastestReleaseStillKeepsUnderTheShownCeiling)
{
    MaximizerFixture f({{Maximizer::release, 0.0f}});
    std::vector<float> left = sine(96000, 1000.0, 48000.0, 10.0f), right = left;
    f.run(left, right);
    EXPECT_LE(peakOf(left, 24000), std::pow(10.0, 0.75 - 1.0));
}

TEST(Maximizer, LookAheadCommandAndLatencyQueryActOnce)
{
    MaximizerFixture byQuery;
    EXPECT_EQ(byQuery.latencyQuery(), 112); // 2.45 ms at 48 kHz
    EXPECT_EQ(byQuery.effect.getParameter(Maximizer::lookAhead), 0.35f);
    byQuery.effect.setParameter(Maximizer::lookAhead, 0.0f);
    EXPECT_EQ(byQuery.latencyQuery(), 8);
    EXPECT_FALSE(byQuery.effect.handleCommand(fourCharCode("LAH5"), 0, nullptr));

    MaximizerFixture byCommand;
    EXPECT_TRUE(byCommand.effect.handleCommand(fourCharCode("LAH5"), 0, nullptr));
    EXPECT_EQ(byCommand.effect.getLatency(), 112);
    byCommand.effect.setParameter(Maximizer::lookAhead, 0.0f);
    EXPECT_FALSE(byCommand.effect.handleCommand(fourCharCode("LAH5"), 0, nullptr));
    EXPECT_EQ(byCommand.latencyQuery(), 8);
}

TEST(Maximizer, LimiterCommandSwitchesRangesOnce)
{
    MaximizerFixture limiter, untouched;
    EXPECT_TRUE(limiter.effect.handleCommand(fourCharCode("limt"), 0, nullptr));
    EXPECT_FALSE(limiter.effect.handleCommand(fourCharCode("limt"), 0, nullptr));
    EXPECT_EQ(limiter.effect.getParameter(Maximizer::threshold), 0.25f);
    EXPECT_EQ(limiter.effect.getParameter(Maximizer::ceiling), 1.0f);
    EXPECT_EQ(limiter.effect.getParameterDescriptor(0)->type->normalisedToValue(0.0f), -12.0f);
    EXPECT_EQ(limiter.effect.getParameterDescriptor(1)->type->normalisedToValue(0.0f), -24.0f);
    // The switch is per instance.
    EXPECT_EQ(untouched.effect.getParameterDescriptor(0)->type->normalisedToValue(0.0f), -40.0f);

    // 0 dB drive, a ceiling of −0.1 dB: a quiet sine passes at that ceiling's gain once the
    // gain has recovered from the maximizer's +20 dB drive.
    std::vector<float> left = sine(96000, 1000.0, 48000.0, 0.25f), right = left;
    limiter.run(left, right);
    EXPECT_NEAR(peakOf(left, 72000), 0.25 * amplitudeOf(-0.1), 1e-3);
}

TEST(Maximizer, SoftKneeTouchesQuietMaterialHardKneeDoesNot)
{
    struct Case
    {
        float knee;
        double gainDb;
    };
    // 0 dB drive (Threshold 0 dB), Ceiling 0 dB: a −20 dB sine, doubled to −14 dB by the mid.
    for (const Case& c : {Case{0.0f, decibels(2.0 * 0.99)}, Case{1.0f, decibels(2.0 * 0.99 / 1.2)}})
    {
        SCOPED_TRACE(c.knee);
        MaximizerFixture f(
            {{Maximizer::knee, c.knee}, {Maximizer::threshold, 1.0f}, {Maximizer::ceiling, 1.0f}});
        std::vector<float> left = sine(96000, 100.0, 48000.0, 0.1f), right = left;
        f.run(left, right);
        EXPECT_NEAR(decibels(peakOf(left, 48000) / 0.1), c.gainDb, 0.05);
    }
}

TEST(Maximizer, LongCallsAreTakenInPreparedBlocks)
{
    MaximizerFixture whole({{Maximizer::lookAhead, 0.35f}}), pieces({{Maximizer::lookAhead, 0.35f}});
    std::vector<float> a = noise(4096, 21, 4.0f), b = noise(4096, 22, 4.0f);
    std::vector<float> c = a, d = b;
    whole.run(a, b, 4096); // eight prepared blocks in one call
    pieces.run(c, d, 512);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
}
// A state or preset load sets its values after prepare and before any audio: the first blocks must
// be limited as a steady run is, with nothing of the line's old look-ahead or the old ramps left.
TEST(Maximizer, SettingsLoadedBeforeTheFirstBlockLimitItAtOnce)
{
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<int64_t, float>> prepared;
        std::initializer_list<std::pair<int64_t, float>> loaded;
        float ceiling;
    };
    const Case cases[] = {
        {"look-ahead on", {}, {{Maximizer::lookAhead, 1.0f}}, 0.75f},
        {"short look-ahead on", {}, {{Maximizer::lookAhead, 0.35f}}, 0.75f},
        {"look-ahead off", {{Maximizer::lookAhead, 1.0f}}, {{Maximizer::lookAhead, 0.0f}}, 0.75f},
        {"ceiling down", {}, {{Maximizer::ceiling, 0.0f}}, 0.0f},
        {"ceiling down, look-ahead on", {}, {{Maximizer::ceiling, 0.2f}, {Maximizer::lookAhead, 0.8f}}, 0.2f},
        {"more drive, look-ahead on", {}, {{Maximizer::threshold, 0.0f}, {Maximizer::lookAhead, 1.0f}}, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MaximizerFixture f(c.prepared);
        for (auto [index, value] : c.loaded)
            f.effect.setParameter(index, value);
        // +20 dB into the default +20 dB of drive, from the first frame.
        std::vector<float> left = sine(4096, 1000.0, 48000.0, 10.0f);
        std::vector<float> right = sine(4096, 1000.0, 48000.0, 10.0f, 0.5);
        f.run(left, right);
        const double steadyCeiling = 0.99 * std::pow(10.0, c.ceiling - 1.0);
        for (size_t block = 0; block < left.size(); block += 512)
        {
            SCOPED_TRACE(block);
            std::vector<float> l(left.begin() + long(block), left.begin() + long(block + 512));
            std::vector<float> r(right.begin() + long(block), right.begin() + long(block + 512));
            // The same slack as a steady run of the short path (the release between a peak and
            // its sound).
            EXPECT_LE(std::max(peakOf(l), peakOf(r)), steadyCeiling * 1.001);
        }
        EXPECT_GT(std::max(peakOf(left, 2048), peakOf(right, 2048)), steadyCeiling * 0.99);
    }
}

// Once audio has run, a change of look-ahead still crossfades the taps (the primed queue keeps it
// limited): the first block after it stays under the ceiling as well.
TEST(Maximizer, ALookAheadChangeWhileRunningStaysLimited)
{
    MaximizerFixture f;
    std::vector<float> left = sine(96000, 440.0, 48000.0, 10.0f), right = left;
    std::vector<float> first(left.begin(), left.begin() + 48000), firstRight = first;
    f.run(first, firstRight);
    f.effect.setParameter(Maximizer::lookAhead, 1.0f);
    std::vector<float> second(left.begin() + 48000, left.end()), secondRight = second;
    f.run(second, secondRight);
    EXPECT_LE(peakOf(second), 0.99 * std::pow(10.0, -0.25) * 1.001);
}
} // namespace
