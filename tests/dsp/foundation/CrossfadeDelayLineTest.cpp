/*
 * Checks a delay line that changes its delay by crossfading between two taps, and the limits it
 * puts on capacity and delay. Most tests feed a ramp equal to the sample index, so input minus
 * output is the delay being heard, or a weighted mean of two delays during a fade. Requests are
 * taken up only when a new crossfade starts, 882 samples apart at 44.1 kHz, so the tests must run
 * past two of them before they expect a settled delay.
 */
#include "dsp/foundation/CrossfadeDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Duzar::Ruzave::CrossfadeDelayLine;

namespace
{
// Feeds the sample index itself, so every output tells which delays it mixes.
class CrossfadeDelayLineTest : public testing::Test
{
protected:
    void SetUp() override { line.allocate(44100.0f, 0.1f); }
    float next(float delay) { return line.processSample(static_cast<float>(time++), delay); }

    CrossfadeDelayLine line;
    int time = 0;
};
} // namespace

TEST_F(CrossfadeDelayLineTest, FadeStepIsTwentyMilliseconds)
{
    // 0.1 s at 44100 Hz gives 4410 samples, and 20 ms gives the 882 steps of a fade.
    EXPECT_EQ(line.getCapacity(), 4410);
    EXPECT_FLOAT_EQ(line.getFadeStep(), 1.0f / 882.0f);
}

TEST_F(CrossfadeDelayLineTest, ConstantDelayIsAPlainDelay)
{
    // The first crossfade (after 20 ms) moves from the initial delay 0 to 3 samples.
    for (int i = 0; i < 3000; ++i)
    {
        const float out = next(3.0f);
        // Two crossfades end at 2 * 882 = 1764: one still at the initial delay, one moving to 3.
        // From then on both taps agree.
        if (i >= 1770)
        {
            ASSERT_NEAR(out, static_cast<float>(i - 3), 1e-3) << i; // the two equal taps, rounded
        }
    }
}

TEST_F(CrossfadeDelayLineTest, ANewDelayIsFullyHeardOneCrossfadeAfterItIsTakenOver)
{
    for (int i = 0; i < 2000; ++i)
        next(100.0f);
    // The request waits for the next crossfade, which then moves from 100 to 200 samples.
    int start = -1;
    std::vector<float> outputs;
    for (int i = 0; i < 2000; ++i)
    {
        // Read before the call, so that the change from 100 to 200 is caught on the very sample
        // that starts the fade. getCurrentDelay() then already names the new delay while the
        // output still carries the old one.
        const float previous = line.getCurrentDelay();
        const int now = time;
        const float out = next(200.0f);
        if (start < 0 && line.getCurrentDelay() == 200.0f && previous == 100.0f) start = now;
        if (start >= 0) outputs.push_back(out - static_cast<float>(now)); // minus the delay heard
    }
    ASSERT_GE(start, 0);
    ASSERT_GT(outputs.size(), 900u);
    EXPECT_FLOAT_EQ(outputs[0], -100.0f);
    // Halfway, 441 / 882, the mean of 100 and 200 is heard; at 881 the fade is one step short of
    // 200, hence the tolerance.
    EXPECT_NEAR(outputs[441], -150.0f, 0.2f);
    EXPECT_NEAR(outputs[881], -200.0f, 0.2f);
    // The next crossfade goes from 200 to 200: the plain delay.
    for (size_t i = 890; i < outputs.size(); ++i)
        ASSERT_NEAR(outputs[i], -200.0f, 1e-3) << i;
}

TEST(CrossfadeDelayLine, LimitsTheCallerMustKeepAreHeld)
{
    struct Case
    {
        const char* what;
        float seconds;
        float delay;
        int capacity;
        float expectedDelay;
    };
    // 0.001 s is 44.1 samples, truncated to 44, so the longest delay is 43.
    const Case cases[] = {
        {"a line of no length holds one sample", 0.0f, 5.0f, 1, 0.0f},
        {"a negative length too", -1.0f, 5.0f, 1, 0.0f},
        {"delays at the capacity", 0.001f, 44.0f, 44, 43.0f},
        {"delays beyond it", 0.001f, 1.0e9f, 44, 43.0f},
        {"negative delays", 0.001f, -7.0f, 44, 0.0f},
        {"not a number", 0.001f, std::nanf(""), 44, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CrossfadeDelayLine line;
        line.allocate(44100.0f, c.seconds);
        EXPECT_EQ(line.getCapacity(), c.capacity);
        float out = 0.0f;
        for (int i = 0; i < 3000; ++i)
            out = line.processSample(static_cast<float>(i), c.delay);
        ASSERT_TRUE(std::isfinite(out));
        EXPECT_EQ(line.getCurrentDelay(), c.expectedDelay);
        EXPECT_FLOAT_EQ(out, 2999.0f - c.expectedDelay);
    }

    CrossfadeDelayLine unallocated;
    EXPECT_EQ(unallocated.processSample(1.0f, 3.0f), 0.0f);
}

TEST(CrossfadeDelayLine, ShrinkingKeepsEarlierDelaysInside)
{
    // 20000 samples fit the first size of 22050 but not the second. allocate() itself must pull
    // the delay in, because the next crossfade still reads from it.
    CrossfadeDelayLine line;
    line.allocate(44100.0f, 0.5f);
    for (int i = 0; i < 3000; ++i)
        line.processSample(1.0f, 20000.0f);
    line.allocate(44100.0f, 0.01f); // 441 samples
    EXPECT_LE(line.getCurrentDelay(), 440.0f);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(std::isfinite(line.processSample(1.0f, 10.0f)));
}
