// plume-sanitize: address
// The oscilloscope: the trace before the last rising zero crossing at one ring sample per point,
// the 20 ms span at fewer points, the scale of silence, and the requests it refuses.
#include "dsp/effects/analysis/Oscilloscope.h"
#include "tests/dsp/effects/DelayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
struct Trace
{
    bool answer;
    std::vector<int16_t> points; // pairs (minimum, maximum)
};

Trace draw(Oscilloscope& scope, int32_t count, int64_t size = 16)
{
    Trace trace{false, std::vector<int16_t>(2 * size_t(std::max(count, 1)) + 2, int16_t(12345))};
    Oscilloscope::DisplayRequest request{count, 0, trace.points.data()};
    trace.answer = scope.handleCommand(0, size, &request);
    return trace;
}

/** Feeds left = right = amplitude·sin(2π·f·n/44100) and returns the mono sum d. */
std::vector<double> feedSine(Rig<Oscilloscope>& rig, size_t length, double frequency, float amplitude)
{
    std::vector<float> left = TestSupport::Dsp::sine(length, frequency, 44100.0, amplitude), right = left;
    std::vector<double> sum(length);
    for (size_t n = 0; n < length; ++n)
        sum[n] = double(left[n]) + double(right[n]);
    rig.run(left, right);
    return sum;
}
} // namespace

TEST(Oscilloscope, AThousandPointsShowTheLastThousandRingSamplesBeforeTheTrigger)
{
    Rig<Oscilloscope> rig(44100.0f, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getRingLength(), 11025);
    const std::vector<double> d = feedSine(rig, 5000, 97.0, 0.2f);

    // The last rising zero crossing of the mono sum, and the two-sample sums the ring holds.
    size_t crossing = 0;
    for (size_t n = 1; n < d.size(); ++n)
        if (d[n] > 0.0 && d[n] * d[n - 1] <= 0.0) crossing = n;
    const Trace trace = draw(rig.effect, 1000);
    ASSERT_TRUE(trace.answer);
    EXPECT_EQ(rig.effect.getLastStep(), 1.0f);
    std::vector<double> shown(1000);
    double peak = 0.0;
    for (size_t i = 0; i < 1000; ++i)
    {
        const size_t n = crossing - (999 - i);
        shown[i] = d[n] + d[n - 1];
        peak = std::max(peak, std::fabs(shown[i]));
    }
    ASSERT_LT(peak, 1.0);
    const double scale = 34398.0 / (peak + 0.05);
    EXPECT_NEAR(rig.effect.getLastScale(), scale, scale * 1e-5);
    for (size_t i = 0; i < 1000; ++i)
    {
        ASSERT_NEAR(trace.points[2 * i], std::trunc(shown[i] * scale), 1.0) << i;
        ASSERT_EQ(trace.points[2 * i + 1], trace.points[2 * i]) << i; // one sample: min = max
    }
    EXPECT_EQ(trace.points[2000], 12345); // nothing past the points asked for
}

TEST(Oscilloscope, AHundredPointsSpanAbout20Ms)
{
    // 25 Hz: the 20 ms before a rising zero crossing are the negative half of the cycle.
    Rig<Oscilloscope> slow(44100.0f, 512);
    slow.prepare();
    feedSine(slow, 8000, 25.0, 0.2f);
    const Trace half = draw(slow.effect, 100);
    ASSERT_TRUE(half.answer);
    EXPECT_NEAR(slow.effect.getLastStep(), 100.0 / 882.0, 1e-6);
    int16_t highest = -32768, lowest = 32767;
    for (int i = 0; i < 100; ++i)
    {
        lowest = std::min(lowest, half.points[2 * i]);
        highest = std::max(highest, half.points[2 * i + 1]);
    }
    EXPECT_LE(highest, 400); // the newest sample straddles the crossing: at most 1 % of full scale
    EXPECT_LT(lowest, -30000);

    // 50 Hz: one whole cycle, both peaks.
    Rig<Oscilloscope> fast(44100.0f, 512);
    fast.prepare();
    feedSine(fast, 8000, 50.0, 0.2f);
    const Trace whole = draw(fast.effect, 100);
    highest = -32768;
    lowest = 32767;
    for (int i = 0; i < 100; ++i)
    {
        lowest = std::min(lowest, whole.points[2 * i]);
        highest = std::max(highest, whole.points[2 * i + 1]);
    }
    EXPECT_GT(highest, 30000);
    EXPECT_LT(lowest, -30000);
}

TEST(Oscilloscope, SilenceGivesTheLargestScaleAndAFlatTrace)
{
    Rig<Oscilloscope> rig(44100.0f, 512);
    rig.prepare();
    std::vector<float> left(2048, 0.0f), right(2048, 0.0f);
    rig.run(left, right);
    const Trace trace = draw(rig.effect, 1000);
    ASSERT_TRUE(trace.answer);
    EXPECT_NEAR(rig.effect.getLastScale(), 687960.0, 0.1);
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(trace.points[i], 0) << i;
}

TEST(Oscilloscope, RefusesRequestsItCannotServe)
{
    Rig<Oscilloscope> rig(44100.0f, 512);
    EXPECT_FALSE(draw(rig.effect, 10).answer); // nothing recorded before prepare
    rig.prepare();
    const Trace tooMany = draw(rig.effect, 1001);
    EXPECT_FALSE(tooMany.answer);
    EXPECT_EQ(tooMany.points[0], 12345);
    const Trace none = draw(rig.effect, 0);
    EXPECT_TRUE(none.answer);
    EXPECT_EQ(none.points[0], 12345);
    EXPECT_TRUE(draw(rig.effect, -5).answer);
    EXPECT_FALSE(draw(rig.effect, 10, 8).answer); // not the 16-byte request
    EXPECT_FALSE(rig.effect.handleCommand(1, 16, nullptr));
    EXPECT_FALSE(rig.effect.handleCommand(0, 16, nullptr));
    Oscilloscope::DisplayRequest noPoints{10, 0, nullptr};
    EXPECT_FALSE(rig.effect.handleCommand(0, 16, &noPoints));

    // It writes no audio and leaves the flags alone.
    std::vector<float> in = TestSupport::Dsp::noise(64, 9), out(64, 0.5f);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out.data()};
    int64_t flags = 0x7;
    rig.effect.process(inputs, outputs, 64, &flags, 0);
    EXPECT_EQ(flags, 0x7);
    EXPECT_EQ(out[10], 0.5f);
}
