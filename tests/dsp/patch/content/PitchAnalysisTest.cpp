// plume-sanitize: address
// Pitch tracks: stored tracks and their length check, reading the track between entries, the
// direct and decimated analyses against known periods, and marked octave jumps.
#include "dsp/patch/content/PitchAnalysis.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

std::vector<float> entries(std::initializer_list<std::pair<float, float>> list)
{
    std::vector<float> words;
    for (auto [period, clarity] : list)
    {
        words.push_back(period);
        words.push_back(clarity);
    }
    return words;
}

TEST(PitchAnalysis, AStoredTrackMustFitTheSample)
{
    constexpr int frames = 700; // 700 ÷ 256 + 2 = 4 entries, 32 bytes
    std::vector<uint8_t> bytes(64, 0);
    struct Case
    {
        int size;
        bool kept;
    };
    const Case cases[] = {{32, true},  {24, false}, {40, false}, {36, false},
                          {33, false}, {0, false},  {-8, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        // The exact size in an array of its own, so that a read past it is caught.
        std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + std::max(c.size, 0));
        PitchAnalysis stored(exact.data(), c.size, false, nullptr, frames);
        EXPECT_EQ(stored.hasTrack(), c.kept);

        Sample s("s.wav", nullptr, 0, nullptr);
        s.frames = frames;
        EXPECT_EQ(s.addMetadata(metadataPitchAnalysis, c.size, exact.data(), false), c.kept);
        EXPECT_EQ(s.findMetadata(metadataPitchAnalysis) != nullptr, c.kept);
    }
}

TEST(PitchAnalysis, ReadsBetweenEntriesUnlessAJumpFollows)
{
    const auto words = entries({{100, 0.9f}, {120, -0.8f}, {60, 0.7f}, {60, 0.7f}});
    PitchAnalysis p(words.data(), int(words.size() * 4), false, nullptr, 700);
    ASSERT_TRUE(p.hasTrack());
    EXPECT_EQ(p.getStepCount(), 3);
    struct Case
    {
        double frame;
        float period, clarity;
    };
    const Case cases[] = {
        {0, 100, 0.9f},   {128, 110, 0.9f},  {192, 115, 0.9f}, // halfway: the mean
        {256, 120, 0.8f}, {384, 120, 0.8f},                    // a jump follows: held
        {640, 60, 0.7f},  {767.9, 60, 0.7f}, {768, 100, 0.9f},
        {-5, 100, 0.9f},  {1e12, 100, 0.9f}, {std::nan(""), 100, 0.9f}, // outside: entry 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frame);
        EXPECT_FLOAT_EQ(p.periodAt(c.frame), c.period);
        EXPECT_FLOAT_EQ(p.clarityAt(c.frame), c.clarity);
    }

    int id = 0, size = 0;
    const void* stored = p.serialize(&id, &size);
    EXPECT_EQ(id, metadataPitchAnalysis);
    ASSERT_EQ(size, 32);
    EXPECT_EQ(std::memcmp(stored, words.data(), 32), 0);
}

TEST(PitchAnalysis, ShortSamplesGetTheDefaultPeriod)
{
    struct Case
    {
        float rate;
        int frames;
        float period; // the longest lag, or 75 decimated steps
    };
    const Case cases[] = {
        {11025, 100, 157},       // direct: lags 10..156
        {11025, 157 + 512, 157}, // one frame short of the first step
        {44100, 300, 75 * 6},    // decimated by 6
        {96000, 1000, 75 * 13},  // decimated by 13
        {8000, 0, 114},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const std::vector<float> x = TestSupport::Dsp::sine(size_t(c.frames), 440.0, c.rate);
        PitchAnalysis p(x.data(), c.frames, nullptr, c.rate);
        ASSERT_TRUE(p.hasTrack());
        ASSERT_EQ(p.getStepCount(), c.frames / 256 + 1);
        for (int i = 0; i <= p.getStepCount(); ++i)
        {
            EXPECT_EQ(p.getTrack()[i].period, c.period) << i;
            EXPECT_EQ(p.getTrack()[i].clarity, 0.0f) << i;
        }
    }
}

TEST(PitchAnalysis, SilenceKeepsTheShortestLag)
{
    // No correlation ever turns negative: the first step takes the shortest lag, and so on.
    const std::vector<float> silence(11025, 0.0f);
    PitchAnalysis p(silence.data(), int(silence.size()), nullptr, 11025.0f);
    EXPECT_EQ(p.getTrack()[0].period, 10.0f);
    EXPECT_EQ(p.getTrack()[p.getStepCount()].period, 10.0f);
    EXPECT_EQ(p.clarityAt(5000), 0.0f);
}

TEST(PitchAnalysis, FindsASineWithinOnePercent)
{
    for (float rate : {11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        const int frames = int(rate); // one second
        const std::vector<float> x = TestSupport::Dsp::sine(size_t(frames), 440.0, rate, 0.7f);
        PitchAnalysis p(x.data(), frames, nullptr, rate);
        const double expected = rate / 440.0;
        for (double at : {0.1, 0.3, 0.5, 0.7})
        {
            SCOPED_TRACE(at);
            EXPECT_NEAR(p.periodAt(at * frames), expected, 0.01 * expected);
            EXPECT_GT(p.clarityAt(at * frames), 0.5f);
        }
    }
}

TEST(PitchAnalysis, AnOctaveJumpIsMarkedBeforeIt)
{
    for (float rate : {11025.0f, 44100.0f})
    {
        SCOPED_TRACE(rate);
        const int half = int(rate / 2);
        std::vector<float> x = TestSupport::Dsp::sine(size_t(half), 220.0, rate, 0.7f);
        const std::vector<float> up = TestSupport::Dsp::sine(size_t(half), 440.0, rate, 0.7f);
        x.insert(x.end(), up.begin(), up.end());
        PitchAnalysis p(x.data(), int(x.size()), nullptr, rate);

        const int jump = half / PitchAnalysis::stepFrames;
        int marks = 0;
        for (int i = 0; i < p.getStepCount(); ++i)
        {
            if (p.getTrack()[i].clarity >= 0.0f) continue;
            ++marks;
            // Only around the change of note, and the period is held across the mark.
            EXPECT_NEAR(i, jump, 12) << "entry " << i;
            EXPECT_EQ(p.periodAt(i * 256.0 + 128.0), p.getTrack()[i].period);
        }
        EXPECT_GE(marks, 1);
        EXPECT_NEAR(p.periodAt(0.25 * x.size()), rate / 220.0, 0.01 * rate / 220.0);
        EXPECT_NEAR(p.periodAt(0.75 * x.size()), rate / 440.0, 0.01 * rate / 440.0);
    }
}
} // namespace
