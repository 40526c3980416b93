/*
 * Checks the early reflections by sending an impulse through them and comparing each output sample
 * with a position worked out from times in seconds. The fixture's tests set parameters, call
 * settle() so that the change has taken effect and the lines are empty, then read the impulse
 * response, where a sample's index is its delay. Two outputs are followed: the tail feed, which
 * replaces the input in place, and the reflections, which have buffers of their own. The last test
 * drives a single ReflectionTapLine directly, where commit() takes the place of the fade.
 */
#include "dsp/foundation/EarlyReflections.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The four channels of one run. The tail buffers hold the input before process() and the delayed
// feed after it, so a block has to be refilled before it can serve as input again.
struct StereoBlock
{
    explicit StereoBlock(size_t frames)
        : tailLeft(frames, 0.0f), tailRight(frames, 0.0f), reflectionsLeft(frames, 0.0f),
          reflectionsRight(frames, 0.0f)
    {
    }
    std::vector<float> tailLeft, tailRight, reflectionsLeft, reflectionsRight;
};

class EarlyReflectionsTest : public testing::Test
{
protected:
    void SetUp() override { reflections.setSampleRate(false, 48000.0f); }

    // Splits the block into pieces of at most blockSize frames; the last takes what remains, so a
    // length need not be a multiple of 64.
    void render(StereoBlock& block, int blockSize = 64)
    {
        const int frames = static_cast<int>(block.tailLeft.size());
        for (int start = 0; start < frames; start += blockSize)
            reflections.process(block.tailLeft.data() + start, block.tailRight.data() + start,
                                block.reflectionsLeft.data() + start, block.reflectionsRight.data() + start,
                                std::min(blockSize, frames - start));
    }

    // Lets posted changes pass their fade, then empties the lines.
    void settle()
    {
        // 8192 frames last about 171 ms at 48 kHz and still 43 ms at 192 kHz. The fade advances
        // only as audio is processed, so this has to run before the ramp is checked.
        StereoBlock silence(8192);
        render(silence);
        ASSERT_FALSE(reflections.isRamping());
        reflections.clear();
    }

    // With a single 1 at frame 0 on both sides, a tap with delay d and gain g shows up as the
    // value g at index d.
    StereoBlock impulseResponse(size_t frames)
    {
        StereoBlock block(frames);
        block.tailLeft[0] = 1.0f;
        block.tailRight[0] = 1.0f;
        render(block);
        return block;
    }

    EarlyReflections reflections;
};

std::vector<float> expectedTaps(const float times[8], const float gains[8], float rate, float scale,
                                size_t frames)
{
    std::vector<float> out(frames, 0.0f);
    for (int k = 0; k < 8; ++k)
        out[static_cast<size_t>(times[k] * rate * (scale * 0.99f + 0.01f))] += gains[k];
    return out;
}

void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Equal sizes come first because the loop indexes both vectors by the length of one.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_FLOAT_EQ(actual[i], expected[i]) << "sample " << i;
}
} // namespace

TEST_F(EarlyReflectionsTest, TypeZeroOnlyFeedsTheTailAfterBothDelays)
{
    reflections.setPredelay(0.1f);
    reflections.setTailDelay(0.2f);
    settle();
    const auto block = impulseResponse(4096);
    // Each delay is cut to whole samples by itself before the two are added: 1195 + 2390 = 3585,
    // which fits in the 4096 frames rendered.
    const size_t delay =
        static_cast<size_t>(48000.0f * 0.249f * 0.1f) + static_cast<size_t>(48000.0f * 0.249f * 0.2f);
    std::vector<float> expected(4096, 0.0f);
    expected[delay] = 1.0f;
    expectSamples(block.tailLeft, expected);
    expectSamples(block.tailRight, expected);
    expectSamples(block.reflectionsLeft, std::vector<float>(4096, 0.0f));
}

TEST_F(EarlyReflectionsTest, PatternOneGivesItsEightTapsOnBothSides)
{
    // Times are in seconds. The latest tap, 0.034 s, falls near sample 1632, inside the 2048
    // frames rendered.
    const float leftTimes[8] = {0.011667f, 0.012104f, 0.014188f, 0.016604f,
                                0.019771f, 0.022958f, 0.024542f, 0.034f};
    const float leftGains[8] = {0.832536f, 0.6940752f, -0.242984f, 0.30136f,
                                0.255024f, 0.284176f,  -0.350016f, 0.195472f};
    const float rightTimes[8] = {0.010333f, 0.010604f, 0.012792f, 0.013542f,
                                 0.013875f, 0.020604f, 0.023146f, 0.032125f};
    const float rightGains[8] = {0.469448f, 0.5036f,  0.404192f, 0.297224f,
                                 0.317016f, 0.37332f, 0.180544f, 0.1948f};

    reflections.setType(1);
    settle();
    const auto block = impulseResponse(2048);
    expectSamples(block.reflectionsLeft, expectedTaps(leftTimes, leftGains, 48000.0f, 1.0f, 2048));
    expectSamples(block.reflectionsRight, expectedTaps(rightTimes, rightGains, 48000.0f, 1.0f, 2048));
    EXPECT_EQ(block.tailLeft[0], 1.0f); // no delays: the feed is the input
    EXPECT_EQ(reflections.getLeft().getTapOffset(0), 560);
}

TEST_F(EarlyReflectionsTest, LengthZeroKeepsOnePercentOfTheTimes)
{
    reflections.setType(13);
    reflections.setLength(0.0f);
    settle();
    // 0.109667 s of the last left tap becomes 52 samples, about 1.1 ms.
    EXPECT_EQ(reflections.getLeft().getTapOffset(7), 52);
    const auto block = impulseResponse(256);
    EXPECT_FLOAT_EQ(block.reflectionsLeft[52], -0.26363f);
    EXPECT_FLOAT_EQ(block.reflectionsLeft[9], 0.337858f); // 0.0201 s → 9 samples
}

TEST_F(EarlyReflectionsTest, TypesOutsideThePatternsSilenceTheReflections)
{
    // Starts from a real pattern, so the first turn of the loop has to remove reflections and not
    // merely find none.
    reflections.setType(4);
    settle();
    // 16 lies just past 15, the highest pattern used in these tests; 0 and a negative number cover
    // the lower side.
    for (int type : {16, 0, -3})
    {
        SCOPED_TRACE(type);
        reflections.setType(type);
        settle();
        EXPECT_FALSE(reflections.isPatternActive());
        const auto block = impulseResponse(4096);
        expectSamples(block.reflectionsLeft, std::vector<float>(4096, 0.0f));
        expectSamples(block.reflectionsRight, std::vector<float>(4096, 0.0f));
        EXPECT_EQ(block.tailLeft[0], 1.0f);
    }
}

TEST_F(EarlyReflectionsTest, TwoSettersBeforeABlockGiveOneFade)
{
    // No audio runs between the two setters, so both changes are waiting when the first block
    // arrives.
    reflections.setType(5);
    reflections.setPredelay(0.5f);
    int fades = 0;
    bool wasRamping = false;
    float lowestLevel = 1.0f;
    std::vector<float> left(64), right(64), refl(64), refr(64);
    for (int block = 0; block < 100; ++block)
    {
        std::fill(left.begin(), left.end(), 1.0f);
        std::fill(right.begin(), right.end(), 1.0f);
        reflections.process(left.data(), right.data(), refl.data(), refr.data(), 64);
        // Counts only the step from not ramping to ramping, so a fade that spans several blocks
        // counts once.
        if (reflections.isRamping() && !wasRamping) ++fades;
        wasRamping = reflections.isRamping();
        if (block > 0 && block < 30) lowestLevel = std::min(lowestLevel, left[63]);
    }
    EXPECT_EQ(fades, 1);
    EXPECT_EQ(lowestLevel, 0.0f); // the fade goes to exact silence before the change
    EXPECT_EQ(reflections.getLeft().getPredelay(), static_cast<int>(48000.0f * 0.249f * 0.5f));
    // The tail delay was never set, so the tail is read right at the predelay.
    EXPECT_EQ(reflections.getLeft().getTailOffset(), reflections.getLeft().getPredelay());
    EXPECT_TRUE(reflections.getLeft().isActive());
}

TEST_F(EarlyReflectionsTest, DelaysStayInsideShortLinesAtEveryRate)
{
    for (float rate : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    {
        SCOPED_TRACE(rate);
        reflections.setSampleRate(false, rate);
        reflections.setType(15);
        reflections.setPredelay(1.0f);
        reflections.setTailDelay(1.0f);
        settle();
        const auto& line = reflections.getLeft();
        // Below 32 kHz the line keeps its 32 kHz size: 16002 samples at 22050 Hz, against 24002 at
        // 48 kHz. At 48 kHz the two full delays add up to about 23904 samples and just fit.
        EXPECT_EQ(line.getLength(), static_cast<int>(std::max(rate, 32000.0f) / 48000.0f * 24000.0f) + 2);
        EXPECT_LT(line.getTailOffset(), line.getLastIndex());
        for (int k = 0; k < 8; ++k)
            EXPECT_LT(line.getTapOffset(k), line.getLastIndex());
    }
}

// An offset is the predelay plus the tap's or tail's own delay, held between 0 and 99 for a length
// of 100. With a predelay of 60, delay 10 gives 70, 39 gives 99 and just fits, 40 and 200 are held
// at 99, and -500 at 0. The tail's 60 + 60 is held at 99 too.
TEST(ReflectionTapLine, OffsetsReachingTheEndHoldTheLastSample)
{
    ReflectionTapLine line;
    line.setLength(100);
    line.setPredelay(60);
    line.setTailDelay(60);
    const int32_t delays[8] = {10, 39, 40, 200, -500, 0, 0, 0};
    const float gains[8] = {1, 1, 1, 1, 1, 0, 0, 0};
    line.setPattern(delays, gains, true);
    line.commit();
    EXPECT_EQ(line.getTailOffset(), 99);
    EXPECT_EQ(line.getTapOffset(0), 70);
    EXPECT_EQ(line.getTapOffset(1), 99);
    EXPECT_EQ(line.getTapOffset(2), 99);
    EXPECT_EQ(line.getTapOffset(3), 99);
    EXPECT_EQ(line.getTapOffset(4), 0);

    // The limit applies as soon as the value is set: it reads back as 99 with no commit() in
    // between.
    line.setPredelay(1000);
    EXPECT_EQ(line.getPredelay(), 99);

    std::vector<float> feed;
    // The impulse goes in on call 0 and must come out on call 99, the longest delay this line can
    // give.
    for (int i = 0; i < 120; ++i)
        feed.push_back(line.process(i == 0 ? 1.0f : 0.0f));
    EXPECT_EQ(feed[99], 1.0f);
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(feed[i], 0.0f) << i;
}
