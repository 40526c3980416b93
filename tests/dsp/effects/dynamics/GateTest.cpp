// plume-sanitize: address
#include "dsp/effects/dynamics/Gate.h"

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
constexpr float rate = 48000.0f;

struct GateFixture
{
    explicit GateFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            gate.setParameter(index, value);
        gate.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right, int64_t flags = 0)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = flags;
            gate.process(channels, channels, n, &word, 0);
        }
    }

    int32_t state()
    {
        size_t size = 0;
        const void* value = gate.getProperty(9, &size);
        EXPECT_EQ(size, 4u);
        return *static_cast<const int32_t*>(value);
    }

    StubParent parent;
    StreamDescription stream{rate, 512};
    Gate gate{&parent, stream.get()};
};

TEST(Gate, BurstHoldsTheGateOpenForTheHoldAfterItsLastLoudSample)
{
    GateFixture f; // threshold −30 dB, instant attack, 100 ms hold, 10 ms release, +100 %
    // A −50 dB bed under a 20 ms burst at −6 dB.
    const size_t burstStart = 9600, burstLength = 960;
    std::vector<float> input = sine(48000, 440.0, rate, float(amplitudeOf(-50.0)));
    const std::vector<float> burst = sine(burstLength, 1000.0, rate, 0.5f);
    for (size_t i = 0; i < burstLength; ++i)
        input[burstStart + i] += burst[i];
    size_t lastLoud = 0;
    for (size_t i = 0; i < input.size(); ++i)
        if (std::fabs(input[i]) > amplitudeOf(-30.0)) lastLoud = i;

    std::vector<float> left = input, right = input;
    f.run(left, right);
    auto gainAt = [&](size_t i) { return left[i] / input[i]; };
    const size_t hold = 4800;
    for (size_t i = lastLoud + 1; i <= lastLoud + hold; ++i)
    {
        if (input[i] != 0.0f)
        {
            ASSERT_NEAR(gainAt(i), 1.0f, 1e-6) << i - lastLoud;
        }
    }
    // Then the 10 ms release: five time constants later the gate is shut.
    EXPECT_LT(peakOf(left, lastLoud + hold + 2400, lastLoud + hold + 4800), amplitudeOf(-50.0) * 0.01);
    EXPECT_LT(std::fabs(left[burstStart - 10]), 1e-9f); // closed before the burst
}

TEST(Gate, RangeSetsTheOpenAndClosedGains)
{
    struct Case
    {
        const char* name;
        float range;
        float quietGain;
        float loudGain;
    };
    const Case cases[] = {
        {"+100 % closes to 1e-8", 1.0f, 1e-8f, 1.0f},
        {"0 % never acts", 0.5f, 1.0f, 1.0f},
        {"-100 % mutes above the threshold", 0.0f, 1.0f, 1e-8f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GateFixture f({{Gate::range, c.range}});
        // Half a second under the threshold, then half a second over it.
        std::vector<float> input = sine(48000, 440.0, rate, float(amplitudeOf(-40.0)));
        const std::vector<float> loud = sine(24000, 440.0, rate, float(amplitudeOf(-10.0)));
        std::copy(loud.begin(), loud.end(), input.begin() + 24000);
        std::vector<float> left = input, right = input;
        f.run(left, right);
        const double quiet = peakOf(left, 20000, 24000) / peakOf(input, 20000, 24000);
        const double loudRatio = peakOf(left, 44000) / peakOf(input, 44000);
        EXPECT_NEAR(quiet, c.quietGain, c.quietGain * 1e-4);
        EXPECT_NEAR(loudRatio, c.loudGain, c.loudGain * 1e-4);
    }
}

TEST(Gate, ListenOutputsTheFilteredKey)
{
    struct Case
    {
        const char* name;
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // Highpass at 632 Hz, Lowpass open: the key keeps the highs and loses the lows.
    const Case cases[] = {
        {"8 kHz passes into the key", 8000.0, 0.0, 0.1},
        {"632 Hz is the split, 3 dB down", 632.5, -3.0, 0.2},
        {"100 Hz is removed", 100.0, -55.0, 10.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GateFixture f({{Gate::keyFilter, 1.0f}, {Gate::highpass, 0.5f}, {Gate::lowpass, 1.0f}});
        std::vector<float> left = sine(48000, c.frequency, rate, 0.5f), right = left;
        f.run(left, right);
        const std::vector<float> tail(left.begin() + 24000, left.end());
        const double db = decibels(goertzelMagnitude(tail, c.frequency, rate) / 0.5);
        EXPECT_NEAR(db, c.expectedDb, c.tolerance);
    }
    // In the In mode the same key only steers the gate: the 100 Hz sine comes out gated, not
    // filtered (it stays under the threshold in the key, so it is closed).
    GateFixture in({{Gate::keyFilter, 0.5f}, {Gate::highpass, 0.5f}});
    std::vector<float> left = sine(48000, 8000.0, rate, 0.5f), right = left;
    const std::vector<float> input = left;
    in.run(left, right);
    EXPECT_NEAR(left[40000], input[40000], 1e-6);
}

TEST(Gate, StateReportsOpenHeldAndIdle)
{
    GateFixture f;
    EXPECT_EQ(f.state(), 0);
    std::vector<float> loud(512, 0.5f), quiet(512, 0.001f);
    std::vector<float> right = loud;
    f.run(loud, right);
    EXPECT_EQ(f.state(), 2);
    right = quiet;
    f.run(quiet, right);
    EXPECT_EQ(f.state(), 1); // closed in this block, with a hold set
}

TEST(Gate, SilentBlocksDecayTheGainAsProcessingWould)
{
    // A 1 s release so the gain is still on its way when the comparison is made.
    GateFixture processed({{Gate::release, 0.75f}}), skipped({{Gate::release, 0.75f}});
    std::vector<float> left(512, 0.5f), right = left;
    processed.run(left, right);
    left.assign(512, 0.5f);
    right = left;
    skipped.run(left, right);

    std::vector<float> silence(48000, 0.0f), other = silence;
    processed.run(silence, other, 0);
    silence.assign(48000, 0.0f);
    other = silence;
    skipped.run(silence, other, vqDSP::flagInputSilent);
    EXPECT_GT(processed.gate.getGain(), 0.3f);
    EXPECT_NEAR(skipped.gate.getGain(), processed.gate.getGain(), processed.gate.getGain() * 1e-3);
}
} // namespace
