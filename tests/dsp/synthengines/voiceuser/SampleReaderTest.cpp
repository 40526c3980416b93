// plume-sanitize: address
#include "dsp/synthengines/voiceuser/SampleReader.h"
#include "dsp/patch/content/Sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** A float sample whose channel c of frame i holds 100 c + i. */
std::unique_ptr<Sample> ramp(int channels, int frames, int loopEnd = 0, int loopLength = 0)
{
    const uint32_t bytes = uint32_t(channels * frames) * 4u;
    auto data = std::make_unique<uint8_t[]>(bytes);
    auto* f = reinterpret_cast<float*>(data.get());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            f[i * channels + c] = float(100 * c + i);
    auto s = std::make_unique<Sample>("ramp", std::move(data), bytes, nullptr);
    s->channels = channels;
    s->frames = frames;
    s->format = 32;
    s->rate = 1.0f; // with ratio 1, the increment is the pitch factor alone
    s->loopEnd = loopEnd;
    s->loopLength = loopLength;
    return s;
}

SamplePlayer startOn(Sample* s, float semitones = 0.0f)
{
    SamplePlayer p{};
    p.pitchFactor = 1.0f;
    p.start(s, semitones, 1.0f);
    return p;
}

TEST(SampleReader, ChannelsAndIncrements)
{
    struct Case
    {
        int channels;
        float semitones;
        std::vector<float> left, right;
    };
    const std::vector<Case> cases = {
        {2, 0.0f, {0, 1, 2, 3}, {100, 101, 102, 103}},
        {1, 0.0f, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {3, 0.0f, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {1, -12.0f, {0, 0.5f, 1, 1.5f, 2}, {0, 0.5f, 1, 1.5f, 2}},
        {1, 12.0f, {0, 2, 4, 6}, {0, 2, 4, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.semitones << " semitones");
        auto s = ramp(c.channels, 32);
        SamplePlayer p = startOn(s.get(), c.semitones);
        for (size_t i = 0; i < c.left.size(); ++i)
        {
            float l = -1, r = -1;
            EXPECT_TRUE(SampleReader(p, l, r));
            EXPECT_NEAR(l, c.left[i], 1e-5) << i;
            EXPECT_NEAR(r, c.right[i], 1e-5) << i;
        }
    }
}

TEST(SampleReader, LoopRepeatsItsFramesAndAnUnloopedEndStopsOnce)
{
    auto looped = ramp(1, 10, 8, 3);
    SamplePlayer p = startOn(looped.get());
    std::vector<float> got;
    for (int i = 0; i < 14; ++i)
    {
        float l, r;
        EXPECT_TRUE(SampleReader(p, l, r));
        got.push_back(l);
    }
    EXPECT_EQ(got, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 5, 6, 7}));

    auto plain = ramp(2, 3);
    SamplePlayer q = startOn(plain.get());
    std::vector<bool> answers;
    float l = 0, r = 0;
    for (int i = 0; i < 2; ++i)
        answers.push_back(SampleReader(q, l, r));
    EXPECT_EQ(l, 1.0f);
    EXPECT_FALSE(SampleReader(q, l, r)) << "the end is answered once";
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(SampleReader(q, l, r));
        EXPECT_EQ(l, 0.0f);
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
}

TEST(SampleReader, SampleWithoutFramesStartsStoppedAndSilent)
{
    auto s = ramp(2, 0);
    SamplePlayer p = startOn(s.get());
    float l = 1, r = 1;
    EXPECT_TRUE(SampleReader(p, l, r));
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(p.increment, 0.0f);
}

TEST(SampleReader, InterpolatesLikeADoubleModel)
{
    // A 16-bit sine read at a non-integer increment against the same linear interpolation in
    // double precision.
    const int frames = 4000;
    auto data = std::make_unique<uint8_t[]>(size_t(frames) * 2);
    auto* v = reinterpret_cast<int16_t*>(data.get());
    for (int i = 0; i < frames; ++i)
        v[i] = int16_t(std::lround(30000.0 * std::sin(0.05 * i)));
    Sample s("sine", std::move(data), uint32_t(frames * 2), nullptr);
    s.channels = 1;
    s.frames = frames;
    s.format = 16;
    s.rate = 44100.0f;
    SamplePlayer p{};
    p.pitchFactor = 1.0f;
    p.start(&s, 3.3f, 1.0f / 48000.0f);
    const double inc = double(p.effectiveIncrement);
    double maxError = 0.0;
    for (int n = 0; n < 3000; ++n)
    {
        float l, r;
        SampleReader(p, l, r);
        const double pos = n * inc;
        const int i = int(std::floor(pos));
        const double f = pos - i;
        const double expected = (v[i] + (v[i + 1] - v[i]) * f) / 32768.0;
        maxError = std::max(maxError, std::abs(expected - l));
    }
    EXPECT_LT(maxError, 1e-5);
}
} // namespace
