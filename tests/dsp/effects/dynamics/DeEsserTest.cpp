// plume-sanitize: address
#include "dsp/effects/dynamics/DeEsser.h"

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

struct DeEsserFixture
{
    explicit DeEsserFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = 0;
            effect.process(channels, channels, n, &word, 0);
        }
    }

    /** The output level in dB of a steady sine, relative to its input, over the second of two
        seconds (a whole number of periods for whole frequencies). */
    double sineGainDb(double frequency, float amplitude)
    {
        std::vector<float> left = sine(96000, frequency, rate, amplitude), right = left;
        run(left, right);
        const std::vector<float> tail(left.begin() + 48000, left.end());
        return decibels(goertzelMagnitude(tail, frequency, rate) / amplitude);
    }

    float readMeter()
    {
        size_t size = 0;
        const void* value = effect.getProperty(5, &size);
        EXPECT_EQ(size, 4u);
        return *static_cast<const float*>(value);
    }

    StubParent parent;
    StreamDescription stream{rate, 512};
    DeEsser effect{&parent, stream.get()};
};

TEST(DeEsser, UnderTheThresholdTheBandsSumToAFlatAllpass)
{
    for (double frequency : {50.0, 200.0, 1000.0, 2900.0, 3000.0, 3100.0, 6000.0, 12000.0, 18000.0})
    {
        SCOPED_TRACE(frequency);
        DeEsserFixture f({{DeEsser::threshold, 1.0f}, {DeEsser::pressure, 0.0f}});
        EXPECT_NEAR(f.sineGainDb(frequency, 0.5f), 0.0, 0.01);
        EXPECT_EQ(f.effect.getGain(), 1.0f);
    }
}

TEST(DeEsser, KeyListenOutputsTheHighBand)
{
    struct Case
    {
        double frequency;
        float listen;
        double expectedDb;
        double tolerance;
    };
    // Tune 4 kHz splits at 3 kHz.
    const Case cases[] = {
        {10000.0, 1.0f, 0.0, 0.05},
        {3000.0, 1.0f, -3.0, 0.1},
        {500.0, 1.0f, -50.0, 10.0},
        {500.0, 0.0f, 0.0, 0.01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, listen " << c.listen);
        DeEsserFixture f({{DeEsser::keyListen, c.listen}, {DeEsser::threshold, 1.0f}});
        EXPECT_NEAR(f.sineGainDb(c.frequency, 0.5f), c.expectedDb, c.tolerance);
    }
}

TEST(DeEsser, PressureRaisesTheHighBandUpToTheThreshold)
{
    struct Case
    {
        const char* name;
        double inputDb;
        double outputDb;
    };
    // Threshold −30 dB, Pressure +20 dB, a 6 kHz sine (all in the high band). The gain settles
    // where the 0.1 ms attack at each peak balances the 32 ms release between them, a few tenths
    // of a dB over the threshold.
    const Case cases[] = {
        {"quiet highs are raised tenfold", -60.0, -40.0},
        {"loud highs are held at the threshold", -20.0, -30.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeEsserFixture f({{DeEsser::pressure, 1.0f}});
        const double gainDb = f.sineGainDb(6000.0, float(amplitudeOf(c.inputDb)));
        EXPECT_NEAR(c.inputDb + gainDb, c.outputDb, 0.5);
    }
}

TEST(DeEsser, MeterKeepsItsValueWhenNothingWasProcessed)
{
    DeEsserFixture f({{DeEsser::pressure, 1.0f}});
    f.sineGainDb(10000.0, 0.1f);
    const float first = f.readMeter();
    EXPECT_LT(first, 0.05f);
    EXPECT_EQ(f.readMeter(), first);
}
} // namespace
