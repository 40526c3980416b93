// plume-sanitize: address
#include "dsp/effects/dynamics/NoiseGate.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;

/** The gate with its hold count reachable, so a test can start it where a 32-bit count would
    wrap. */
class NoiseGateSeam : public NoiseGate
{
public:
    using NoiseGate::NoiseGate;
    void startHoldCounterAt(int32_t value) { holdCounter = value; }
    int32_t holdCount() const { return holdCounter; }
};

struct NoiseGateFixture
{
    explicit NoiseGateFixture(std::initializer_list<std::pair<int64_t, float>> settings = {},
                              float sampleRate = rate)
        : stream(sampleRate, 512)
    {
        for (auto [index, value] : settings)
            gate.setParameter(index, value);
        gate.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right, int64_t block = 512)
    {
        for (size_t start = 0; start < left.size(); start += size_t(block))
        {
            const int64_t n = std::min<int64_t>(block, int64_t(left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = 0;
            gate.process(channels, channels, n, &word, 0);
        }
    }

    /** Runs a steady level (the same constant on both sides) for a number of frames. */
    void runLevel(double db, size_t frames)
    {
        std::vector<float> left(frames, float(amplitudeOf(db))), right = left;
        run(left, right);
    }

    StubParent parent;
    StreamDescription stream;
    NoiseGateSeam gate{&parent, stream.get()};
};

constexpr double threshold = -48.0; // the default

TEST(NoiseGate, OpensAtTheThresholdAndClosesSixDecibelsUnder)
{
    struct Case
    {
        const char* name;
        bool startOpen;
        double levelDb; // relative to the threshold
        bool endsOpen;
    };
    const Case cases[] = {
        {"closed, 1 dB over: opens", false, 1.0, true},
        {"closed, 1 dB under: stays closed", false, -1.0, false},
        {"closed, 5 dB under: stays closed", false, -5.0, false},
        {"open, 1 dB under: stays open", true, -1.0, true},
        {"open, 5 dB under: stays open", true, -5.0, true},
        {"open, 7 dB under: closes", true, -7.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NoiseGateFixture f;
        f.runLevel(c.startOpen ? threshold + 20.0 : -140.0, 24000);
        ASSERT_EQ(f.gate.getGain() == 1.0f, c.startOpen);
        f.runLevel(threshold + c.levelDb, 48000);
        EXPECT_EQ(f.gate.getGain(), c.endsOpen ? 1.0f : 1e-6f);
    }
}

TEST(NoiseGate, HoldsThenFallsTwentyDecibelsPerReleaseTime)
{
    NoiseGateFixture f({{NoiseGate::release, 0.5f}}); // √3000 ms
    const double releaseFrames = 0.001 * std::sqrt(3000.0) * rate;
    const int64_t holdFrames = int64_t(250.0 * 0.001 * rate);
    f.runLevel(threshold + 20.0, 4800);
    // Frame by frame through the hold and one release time.
    std::vector<float> gains;
    std::vector<float> left(1, 0.0f), right(1, 0.0f);
    for (int64_t i = 0; i < holdFrames + int64_t(releaseFrames) + 2; ++i)
    {
        f.run(left, right, 1);
        gains.push_back(f.gate.getGain());
    }
    EXPECT_EQ(gains[size_t(holdFrames - 1)], 1.0f);
    const size_t fallStart = size_t(holdFrames);
    EXPECT_LT(gains[fallStart], 1.0f);
    const double fallDb = decibels(gains[fallStart + size_t(releaseFrames)] / gains[fallStart]);
    EXPECT_NEAR(fallDb, -20.0, 0.05);
}

TEST(NoiseGate, AttackShorterThanAFrameOpensInOneFrame)
{
    NoiseGateFixture f({{NoiseGate::attack, 0.0f}});
    f.runLevel(-140.0, 24000);
    ASSERT_EQ(f.gate.getGain(), 1e-6f);
    std::vector<float> left(1, 0.1f), right(1, 0.1f);
    f.run(left, right, 1);
    EXPECT_EQ(f.gate.getGain(), 1.0f);
    EXPECT_EQ(left[0], 0.1f);
}

TEST(NoiseGate, DepthZeroPassesEverything)
{
    NoiseGateFixture f({{NoiseGate::depth, 0.0f}});
    std::vector<float> left = noise(48000, 9, 0.001f), right = noise(48000, 10, 1e-5f);
    const std::vector<float> inLeft = left, inRight = right;
    f.run(left, right);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);
}

TEST(NoiseGate, MeterReportsTheDepthOfAClosedGate)
{
    NoiseGateFixture f;
    f.runLevel(-140.0, 4800);
    size_t size = 0;
    const float value = *static_cast<const float*>(f.gate.getProperty(fourCharCode("gmet"), &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, -1.0f); // −120 dB, held to −100 dB on the meter scale
}

TEST(NoiseGate, DenoiseWithEveryBandQuietSettlesToTheLowestCutoff)
{
    struct Case
    {
        double frequency;
        double expectedDb;
        double tolerance;
    };
    // The gate itself stays open (threshold −120 dB); the input is 20 dB under the −60 dB denoise
    // threshold in every band.
    const Case cases[] = {{100.0, -0.3, 0.1}, {362.0, -3.0, 0.1}, {3620.0, -20.1, 0.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        NoiseGateFixture f({{NoiseGate::threshold, 0.0f}, {NoiseGate::denoiseFilter, 1.0f}});
        const float amplitude = float(amplitudeOf(-80.0));
        std::vector<float> left = sine(96000, c.frequency, rate, amplitude), right = left;
        f.run(left, right);
        EXPECT_NEAR(f.gate.getSmoothedCutoff(), 362.0f, 0.5f);
        const std::vector<float> tail(left.begin() + 48000, left.end());
        EXPECT_NEAR(decibels(goertzelMagnitude(tail, c.frequency, rate) / amplitude), c.expectedDb,
                    c.tolerance);
    }
}

TEST(NoiseGate, DenoiseOpensQuicklyAndClosesSlowly)
{
    NoiseGateFixture f({{NoiseGate::threshold, 0.0f}, {NoiseGate::denoiseFilter, 1.0f}});
    f.runLevel(-140.0, 96000);
    ASSERT_NEAR(f.gate.getSmoothedCutoff(), 362.0f, 1.0f);

    std::vector<float> left = sine(480, 8000.0, rate, 0.5f), right = left; // 10 ms of loud highs
    f.run(left, right);
    EXPECT_GT(f.gate.getSmoothedCutoff(), 21000.0f);

    f.runLevel(-140.0, 4800); // 100 ms of quiet: still well above the quiet cutoff
    EXPECT_GT(f.gate.getSmoothedCutoff(), 2000.0f);
    f.runLevel(-140.0, 96000);
    EXPECT_NEAR(f.gate.getSmoothedCutoff(), 362.0f, 1.0f);
}

TEST(NoiseGate, DenoiseStaysBoundedWhereItsOpenCutoffLiesAboveNyquist)
{
    // Loud noise opens the output low-pass to 22 kHz: past Nyquist at these rates, where the
    // filter is held just under Nyquist. It is a unity-gain low-pass then, so the output stays
    // within the input's range.
    for (const float sampleRate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 29400.0f})
    {
        SCOPED_TRACE(sampleRate);
        NoiseGateFixture f({{NoiseGate::threshold, 0.0f}, {NoiseGate::denoiseFilter, 1.0f}}, sampleRate);
        std::vector<float> left(static_cast<size_t>(sampleRate)), right(left.size());
        uint32_t seed = 157;
        for (size_t i = 0; i < left.size(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            left[i] = (float(seed >> 8) / 8388608.0f - 1.0f) * 0.5f;
            right[i] = -left[i];
        }
        f.run(left, right);
        float largest = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "frame " << i;
            largest = std::max({largest, std::fabs(left[i]), std::fabs(right[i])});
        }
        EXPECT_LE(largest, 0.6f);
    }
}

TEST(NoiseGate, HoldCountNeverWrapsIntoAnOpenGate)
{
    NoiseGateFixture f;
    f.runLevel(-140.0, 4800);
    ASSERT_EQ(f.gate.getGain(), 1e-6f);
    EXPECT_EQ(f.gate.holdCount(), -1); // a released count rests at −1

    // A count two frames from the 32-bit limit: counting on would wrap it to the largest
    // positive count and hold the gate open for 12 hours of silence.
    f.gate.startHoldCounterAt(INT32_MIN + 2);
    std::vector<float> left(4096, 0.0f), right = left;
    f.run(left, right);
    EXPECT_LT(f.gate.holdCount(), 0);
    EXPECT_EQ(f.gate.getGain(), 1e-6f);
}
} // namespace
