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
    // Four bytes for each float: 2 channels of 32 frames take 256. With 0 frames the buffer is
    // empty, which the test of a sample without frames relies on.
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

// The player only borrows the sample, since holdsReference is left unset, so the caller's pointer
// must outlive the returned copy. With a rate of 1 and a period of 1 the increment is
// 2^(semitones/12).
SamplePlayer startOn(Sample* s, float semitones = 0.0f)
{
    // The pitch factor multiplies the increment, so it has to be set before start works the
    // increment out.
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
    // Mono feeds both outputs. With three channels both outputs carry channel 0: the right side
    // expects 0, 1, 2, 3 and not 100 upwards. Twelve semitones down halve the step, so every
    // second read falls between two frames and shows the interpolation: 0.5 lies midway between
    // frames 0 and 1.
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
            // No ramp holds -1, so an output the reader leaves unwritten fails the comparison.
            float l = -1, r = -1;
            EXPECT_TRUE(SampleReader(p, l, r));
            EXPECT_NEAR(l, c.left[i], 1e-5) << i;
            EXPECT_NEAR(r, c.right[i], 1e-5) << i;
        }
    }
}

// Loop end 8 with length 3 repeats frames 5, 6 and 7; frames 8 and 9 are never reached. Fourteen
// reads give the eight frames up to the loop end and then two more rounds of three.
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

    // Three frames give only two audible reads. The third would stand on frame 2 and need frame 3
    // to interpolate, so it answers false with silence; later reads answer true again and stay
    // silent.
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

// A start on an empty sample leaves the increment at 0, and even the first read answers true: the
// one false answer belongs to a sample that has played to its end.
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
    // The model goes on reading through v after the buffer has moved into the Sample: moving a
    // unique_ptr hands over the same heap block, so v stays valid as long as s lives.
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
    // The increment is 0.91875 * 2^(3.3/12), about 1.112 frames. 3000 reads therefore reach about
    // frame 3335 of 4000, and v[i + 1] in the model stays inside the data.
    p.start(&s, 3.3f, 1.0f / 48000.0f);
    // The model takes the player's own rounded increment, so only the reader's position keeping
    // and interpolation are measured, not the rounding of the pitch.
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
    // The sine climbs at most 30000 * 0.05 / 32768, about 0.046 a frame, so this bound allows the
    // position to drift by roughly 0.0002 frames.
    EXPECT_LT(maxError, 1e-5);
}
} // namespace

namespace
{
TEST(SamplePlayer, StartsOnFrameZeroAtTheRatesPitch)
{
    // A 44.1 kHz sample at its own pitch, played at 48 kHz.
    auto s = ramp(1, 64);
    s->rate = 44100.0f;
    SamplePlayer p{};
    p.pitchFactor = 1.0f;
    p.start(s.get(), 0.0f, 1.0f / 48000.0f);
    EXPECT_FLOAT_EQ(p.effectiveIncrement, 0.91875f);
    float l = -1, r = -1;
    SampleReader(p, l, r);
    EXPECT_EQ(l, 0.0f) << "frame 0 exactly";
    SampleReader(p, l, r);
    EXPECT_NEAR(l, 0.91875f, 1e-6);

    // A new pitch keeps the position: an octave up moves two frames a read.
    p.setPitch(12.0f, 1.0f / 44100.0f);
    // The next read lands on 0.91875 + 2, so the step between two reads uses the pitch in force at
    // the later one. A step taken with the old pitch would give 1.8375.
    EXPECT_NEAR(p.effectiveIncrement, 2.0f, 1e-5);
    SampleReader(p, l, r);
    EXPECT_NEAR(l, 0.91875f + 2.0f, 1e-4);
    // A changed pitch factor is followed by setPitch, which works it into the increment: 0.5 * 2
    // gives 1.
    p.pitchFactor = 0.5f;
    p.setPitch(12.0f, 1.0f / 44100.0f);
    EXPECT_NEAR(p.effectiveIncrement, 1.0f, 1e-5);
}

TEST(SamplePlayer, LoopingOnAndOff)
{
    struct Case
    {
        int loopEnd, loopLength;
        bool on;
        int expectedLength;
    };
    const Case cases[] = {
        {8, 3, true, 3},  // its own loop
        {0, 0, true, 10}, // no loop: all of it
        {8, 3, false, 0}, // off: plays to the loop end and stops
        {0, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.loopEnd << "/" << c.loopLength << " " << c.on);
        auto s = ramp(1, 10, c.loopEnd, c.loopLength);
        SamplePlayer p = startOn(s.get());
        // Called after start, so it has to override the loop that start took from the sample.
        p.setLooping(c.on);
        EXPECT_EQ(p.loopLength, c.expectedLength);
        std::vector<float> got;
        float l, r;
        for (int i = 0; i < 24; ++i)
        {
            SampleReader(p, l, r);
            got.push_back(l);
        }
        const int end = c.loopEnd > 0 ? c.loopEnd : 10;
        // Frame i of the model: the loop wraps by its length; without one, 0 past the end
        // (and already on the read that would need the frame after the last).
        for (int i = 0; i < 24; ++i)
        {
            // Each wrap takes one loop length off: with end 8 and length 3, read 14 goes 14, 11,
            // 8, 5.
            int frame = i;
            if (c.expectedLength > 0)
                while (frame >= end)
                    frame -= c.expectedLength;
            const float expected = c.expectedLength == 0 && i >= end - 1 ? 0.0f : float(frame);
            EXPECT_EQ(got[size_t(i)], expected) << i;
        }
    }
    // A player without a sample has no frames to loop over, so the length stays 0 and no sample
    // may be looked up.
    SamplePlayer none{};
    none.setLooping(true);
    EXPECT_EQ(none.loopLength, 0);
}

// The count is 1 for the Sample itself and rises to 2 through the owner alone. holdsReference
// decides whether stop gives a reference back, so stopping the borrower leaves the count as it is.
TEST(SamplePlayer, StopReleasesTheReferenceItHolds)
{
    auto s = ramp(2, 16);
    SamplePlayer owner{};
    owner.pitchFactor = 1.0f;
    owner.holdsReference = true;
    owner.start(s.get(), 0.0f, 1.0f);
    SamplePlayer borrower{};
    borrower.pitchFactor = 1.0f;
    borrower.start(s.get(), 0.0f, 1.0f);
    EXPECT_EQ(s->getReferenceCount(), 2);
    owner.stop();
    EXPECT_EQ(s->getReferenceCount(), 1);
    EXPECT_EQ(owner.sample, nullptr);
    EXPECT_EQ(owner.effectiveIncrement, 0.0f);
    float l = 1, r = 1;
    EXPECT_TRUE(SampleReader(owner, l, r));
    EXPECT_EQ(l, 0.0f);
    owner.stop(); // twice: nothing more to let go
    EXPECT_EQ(s->getReferenceCount(), 1);
    borrower.stop();
    EXPECT_EQ(s->getReferenceCount(), 1);
    owner.setPitch(12.0f, 1.0f);
    EXPECT_EQ(owner.effectiveIncrement, 0.0f) << "no sample, no pitch";
}
} // namespace
