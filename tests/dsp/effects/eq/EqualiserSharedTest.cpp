// The equalisers' shared answers about a drawn response curve: the count code gives the point
// count, the curve code draws first and then gives count − 1 values, any other code nothing.
#include "dsp/effects/eq/EqualiserShared.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

TEST(EqualiserShared, CurvePropertyAnswersTheCountAndTheFreshlyDrawnCurve)
{
    const int32_t count = 5;
    float curve[5] = {};
    int draws = 0;
    auto draw = [&]
    {
        ++draws;
        for (int i = 0; i < count; ++i)
            curve[i] = float(i * draws);
    };
    size_t bytes = 99;
    const void* answer = Equalisers::curveProperty(26, 26, 27, count, curve, bytes, draw);
    EXPECT_EQ(answer, &count);
    EXPECT_EQ(bytes, sizeof(int32_t));
    EXPECT_EQ(draws, 0);

    answer = Equalisers::curveProperty(27, 26, 27, count, curve, bytes, draw);
    EXPECT_EQ(answer, curve);
    EXPECT_EQ(bytes, 4 * sizeof(float));
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(curve[3], 3.0f);

    bytes = 0;
    EXPECT_EQ(Equalisers::curveProperty(28, 26, 27, count, curve, bytes, draw), nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(draws, 1);
}

TEST(EqualiserShared, AStereoBlockNeedsAllFourChannels)
{
    float a[1] = {}, b[1] = {}, c[1] = {}, d[1] = {};
    const float* in[2] = {a, b};
    float* out[2] = {c, d};
    EXPECT_FALSE(Equalisers::stereoBuffersMissing(in, out));
    EXPECT_TRUE(Equalisers::stereoBuffersMissing(nullptr, out));
    EXPECT_TRUE(Equalisers::stereoBuffersMissing(in, nullptr));
    for (int missing = 0; missing < 4; ++missing)
    {
        SCOPED_TRACE(missing);
        const float* i2[2] = {missing == 0 ? nullptr : a, missing == 1 ? nullptr : b};
        float* o2[2] = {missing == 2 ? nullptr : c, missing == 3 ? nullptr : d};
        EXPECT_TRUE(Equalisers::stereoBuffersMissing(i2, o2));
    }
}

TEST(EqualiserShared, AStereoBlockBeginsWithTheChannelCheckThenTheSilenceRule)
{
    constexpr int64_t silentIn = vqDSP::flagInputSilent, silentOut = vqDSP::flagOutputSilent;
    float a[1] = {}, b[1] = {}, c[1] = {}, d[1] = {};
    const float* in[2] = {a, b};
    float* out[2] = {c, d};
    struct Case
    {
        bool channels;
        int64_t word, countdown, frames;
        Equalisers::BlockStart start;
        int64_t wordAfter, countdownAfter, framesAfter;
    };
    const Case cases[] = {
        // A missing channel leaves everything as it was, even a negative frame count.
        {false, silentIn, 0, -3, Equalisers::BlockStart::missing, silentIn, 0, -3},
        // Sounding input: the countdown restarts at the tail length (100) and the bit clears.
        {true, silentOut, 7, 64, Equalisers::BlockStart::runs, 0, 100, 64},
        // Silent input with tail left: the countdown drops by the block.
        {true, silentIn | silentOut, 70, 64, Equalisers::BlockStart::runs, silentIn, 6, 64},
        // Silent input, tail spent: the output is marked silent.
        {true, silentIn, 0, 64, Equalisers::BlockStart::tailSpent, silentIn | silentOut, 0, 64},
        // A negative frame count is held at 0 before the countdown sees it.
        {true, silentIn, 5, -9, Equalisers::BlockStart::runs, silentIn, 5, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.word * 1000 + k.countdown);
        int64_t word = k.word, countdown = k.countdown, frames = k.frames;
        EXPECT_EQ(Equalisers::beginStereoBlock(k.channels ? in : nullptr, out, &word, frames, countdown, 100),
                  k.start);
        EXPECT_EQ(word, k.wordAfter);
        EXPECT_EQ(countdown, k.countdownAfter);
        EXPECT_EQ(frames, k.framesAfter);
    }
    // No flags word: read as zero, so the input counts as sounding.
    int64_t countdown = 0, frames = 8;
    EXPECT_EQ(Equalisers::beginStereoBlock(in, out, nullptr, frames, countdown, 100),
              Equalisers::BlockStart::runs);
    EXPECT_EQ(countdown, 100);
}

TEST(EqualiserShared, AnOutputBlockRunsPastASpentTailOnlyWhileAChangeIsOwed)
{
    constexpr int64_t silentIn = vqDSP::flagInputSilent, silentOut = vqDSP::flagOutputSilent;
    float c[1] = {}, d[1] = {};
    float* out[2] = {c, d};
    struct Case
    {
        int64_t word, countdown;
        bool owes, runs, asked;
        int64_t wordAfter, countdownAfter;
    };
    const Case cases[] = {
        {silentOut, 3, false, true, false, 0, 100},                  // sounding input
        {silentIn | silentOut, 70, false, true, false, silentIn, 6}, // tail left
        {silentIn, 0, false, false, true, silentIn | silentOut, 0},  // spent, nothing owed
        {silentIn | silentOut, 0, true, true, true, silentIn, 0},    // spent, a glide owed
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.word * 1000 + k.countdown + (k.owes ? 500 : 0));
        int64_t word = k.word, countdown = k.countdown, frames = 64;
        bool asked = false;
        const auto owes = [&]
        {
            asked = true;
            return k.owes;
        };
        EXPECT_EQ(Equalisers::outputBlockRuns(out, &word, frames, countdown, 100, owes), k.runs);
        EXPECT_EQ(asked, k.asked);
        EXPECT_EQ(word, k.wordAfter);
        EXPECT_EQ(countdown, k.countdownAfter);
    }
    int64_t word = silentIn, countdown = 0, frames = -5;
    float* missing[2] = {c, nullptr};
    EXPECT_FALSE(Equalisers::outputBlockRuns(missing, &word, frames, countdown, 100, [] { return true; }));
    EXPECT_EQ(word, silentIn);
    EXPECT_EQ(frames, -5);
    EXPECT_TRUE(Equalisers::outputBlockRuns(out, &word, frames, countdown, 100, [] { return true; }));
    EXPECT_EQ(frames, 0);
}
