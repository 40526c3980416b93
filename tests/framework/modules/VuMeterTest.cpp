/*
 * Checks a peak level meter by feeding it small hand-made sample blocks and reading the levels
 * back. Tests process a block, then compare the level: a louder block raises it at once, a silent
 * one multiplies it by 0.99. A meter measures only while it has a client, so tests that expect a
 * level call addClient before processing. Linear and decibel read-outs, resets, channels marked
 * read and the provider's lifetime token are covered too.
 */
#include "framework/modules/VuMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Vuvazi::VuMeterProvider;

namespace
{
class VuMeterTest : public ::testing::Test
{
protected:
    VuMeterProvider meter{2};
    std::vector<float> left = std::vector<float>(64, 0.0f);
    std::vector<float> right = std::vector<float>(64, 0.0f);
    // Points into both vectors, so it must be declared after them, and helpers must overwrite
    // samples in place: a reallocation would leave these pointers dangling.
    const float* buffers[2] = {left.data(), right.data()};

    // One full period over 64 samples, so i = 16 lands on the crest and the block's peak equals
    // amplitude. Only the left channel is written; the right stays silent as a control.
    void sine(float amplitude)
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = amplitude * std::sin(2.0f * 3.14159265f * static_cast<float>(i) / 64.0f);
    }
    void silence() { std::fill(left.begin(), left.end(), 0.0f); }
    void process() { meter.process(buffers, 0, 64); }
};

TEST_F(VuMeterTest, PeakThenSlowDecayAndDecibelReadOut)
{
    meter.addClient();
    sine(0.5f);
    process();
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.5f);
    silence();
    process();
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.495f);
    process();
    EXPECT_NEAR(meter.getDisplayLevel(0), 0.49005f, 1e-6);
    EXPECT_EQ(meter.getDisplayLevel(1), 0.0f);

    meter.setLogarithmic(true);
    sine(0.5f);
    process();
    float raw = -1.0f;
    // 0.5 is about -6.02 dB, which on a range from -96 to 0 dB reads about 0.937. raw still
    // receives the linear peak.
    EXPECT_NEAR(meter.getLevel(0, raw), (-6.0206 + 96.0) / 96.0, 1e-4);
    EXPECT_FLOAT_EQ(raw, 0.5f);
    EXPECT_EQ(meter.getLevel(1, raw), 0.0f) << "silence reads 0";
}

TEST_F(VuMeterTest, LevelBelowTheThresholdBecomesExactlyZero)
{
    meter.addClient();
    std::fill(left.begin(), left.end(), 1.05e-7f);
    process();
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 1.05e-7f);
    silence();
    process(); // decays to 1.0395e-7: still measured
    process(); // 1.029e-7
    // Twelve decays alone would leave about 9.3e-8, so an exact zero proves a cut-off and not mere
    // shrinking.
    for (int i = 0; i < 10; ++i)
        process();
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
    meter.setLogarithmic(true);
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
}

TEST_F(VuMeterTest, MeasuresOnlyWhileADisplayListens)
{
    sine(0.8f);
    process();
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);

    meter.removeClient(); // nobody listens: nothing
    // The count must stop at zero: at -1, the two adds below would give one client, and the first
    // removal would already switch the meter off.
    EXPECT_EQ(meter.getNumClients(), 0);
    meter.addClient();
    meter.addClient();
    process();
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.8f);
    meter.removeClient();
    process();
    EXPECT_GT(meter.getDisplayLevel(0), 0.0f);
    meter.removeClient();
    EXPECT_FALSE(meter.isEnabled());
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
    process();
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
}

TEST_F(VuMeterTest, ResetRestartsFromZeroAtTheNextMeasurement)
{
    meter.addClient();
    sine(0.8f);
    process();
    // With false the old level stays readable until the next block, which then replaces it: 0.2,
    // not the decayed 0.792. With true it clears at once.
    meter.reset(false);
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.8f);
    sine(0.2f);
    process();
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.2f);
    meter.reset(true);
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
}

TEST_F(VuMeterTest, ReadOutOnADecibelRange)
{
    struct Case
    {
        float level;
        float expected;
    };
    // On -60 to 0 dB, 0.1 is -20 dB and reads 40/60; 1.5 lies above the range and is held at 1.
    const Case cases[] = {{0.001f, 0.0f}, {1.0f, 1.0f}, {1.5f, 1.0f}, {0.1f, 2.0f / 3.0f}, {0.0f, 0.0f}};
    meter.setLogarithmic(true);
    meter.setDecibelRange(-60.0f, 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        // A new meter for each case, since the decaying peak of 1.5 would otherwise hide the 0.1
        // that follows.
        VuMeterProvider single(1);
        single.addClient();
        single.setLogarithmic(true);
        single.setDecibelRange(-60.0f, 0.0f);
        std::vector<float> samples(8, c.level);
        const float* channel[1] = {samples.data()};
        single.process(channel, 0, 8);
        EXPECT_NEAR(single.getDisplayLevel(0), c.expected, 1e-5);
    }
}

TEST_F(VuMeterTest, ChannelOutOfRangeReadsZeroAndLeavesRawAlone)
{
    float raw = 42.0f;
    EXPECT_EQ(meter.getLevel(2, raw), 0.0f);
    EXPECT_EQ(meter.getLevel(-1, raw), 0.0f);
    EXPECT_EQ(raw, 42.0f);
}

TEST_F(VuMeterTest, EmptyDecibelRangeReadsZeroInsteadOfDividingByZero)
{
    meter.addClient();
    sine(0.5f);
    process();
    meter.setLogarithmic(true);
    meter.setDecibelRange(-6.0f, -6.0f);
    EXPECT_EQ(meter.getDisplayLevel(0), 0.0f);
}

TEST_F(VuMeterTest, NullBuffersAndStartOffsetAreHonoured)
{
    meter.addClient();
    left[10] = 0.9f;
    left[40] = 0.3f;
    const float* partial[2] = {left.data(), nullptr};
    // Reads samples 20 to 49, so the 0.9 at index 10 must not count and the 0.3 at 40 must.
    meter.process(partial, 20, 30);
    EXPECT_FLOAT_EQ(meter.getDisplayLevel(0), 0.3f);
    EXPECT_EQ(meter.getDisplayLevel(1), 0.0f);
}
} // namespace

namespace
{
TEST_F(VuMeterTest, AChannelMarkedReadRestartsItsPeakOthersDecay)
{
    meter.addClient();
    sine(0.8f);
    std::fill(right.begin(), right.end(), 0.5f);
    process();
    silence();
    std::fill(right.begin(), right.end(), 0.0f);
    struct Case
    {
        int marked;
        float left;
        float right;
    };
    // Each row: mark one channel (or none, or one that does not exist), measure silence.
    const Case cases[] = {
        {-1, 0.8f * 0.99f, 0.5f * 0.99f},
        {1, 0.8f * 0.99f * 0.99f, 0.0f},
        {0, 0.0f, 0.0f},
    };
    // Row order matters, as levels carry over from one row to the next: left goes 0.8, 0.792,
    // 0.784, then 0 once it is marked itself.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.marked);
        meter.markRead(c.marked);
        process();
        EXPECT_NEAR(meter.getRawLevel(0), c.left, 1e-3f);
        EXPECT_NEAR(meter.getRawLevel(1), c.right, 1e-6f);
    }
}

TEST(VuMeterLifetime, ExpiresWhenTheProviderGoes)
{
    auto provider = std::make_unique<VuMeterProvider>(1);
    // A weak pointer watches the token without prolonging its life.
    const std::weak_ptr<const void> alive = provider->getLifetime();
    EXPECT_FALSE(alive.expired());
    provider.reset();
    EXPECT_TRUE(alive.expired());
}
} // namespace
