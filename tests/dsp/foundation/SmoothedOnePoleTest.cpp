// The smoothed one-pole: its two shapes, its glide, and its stereo path.
#include "BlocksTestSignals.h"

#include "dsp/foundation/SmoothedOnePole.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Duzar::Ruzave::SmoothedOnePole;
using namespace BlocksTest;

TEST(SmoothedOnePole, HighPassTakesAConstantToZero)
{
    SmoothedOnePole filter;
    filter.setHighPass(true, 200.0f, 44100.0f);
    float y = 1.0f;
    // 44100 frames are one second, long enough for a 200 Hz corner to settle. The high-pass must
    // lose the constant entirely and the low-pass must pass it at full level.
    for (int i = 0; i < 44100; ++i)
        y = filter.processSample(0.5f);
    EXPECT_NEAR(y, 0.0f, 1e-6f);

    SmoothedOnePole low;
    low.setLowPass(true, 200.0f, 44100.0f);
    for (int i = 0; i < 44100; ++i)
        y = low.processSample(0.5f);
    EXPECT_NEAR(y, 0.5f, 1e-6f);
}

TEST(SmoothedOnePole, CoefficientIsTheOnePolePolynomialOfTheNormalisedFrequency)
{
    struct Case
    {
        float frequency, sampleRate;
    };
    // At half the rate x is 0.5 and the result is (-0.25 * 17.7 + 6.2831855) * 0.5, about 0.929.
    // At 100 Hz the bracket is nearly 2 pi, giving about 0.0142.
    for (const Case c : {Case{100.0f, 44100.0f}, Case{5000.0f, 48000.0f}, Case{22050.0f, 44100.0f}})
    {
        SCOPED_TRACE(c.frequency);
        SmoothedOnePole filter;
        filter.setLowPass(true, c.frequency, c.sampleRate);
        const float x = c.frequency / c.sampleRate;
        EXPECT_FLOAT_EQ(filter.coefficient(), ((x * x - x) * 17.7f + 6.2831855f) * x);
    }
}

TEST(SmoothedOnePole, SmoothedPathsGlideAndStereoChannelsStayApart)
{
    SmoothedOnePole filter;
    filter.setLowPass(true, 100.0f, 44100.0f);
    // coefficient() reports the design's target, so it shows the new value straight after a
    // deferred design, while currentGlideCoefficient() still has to travel there.
    const float from = filter.coefficient();
    filter.setLowPass(false, 4000.0f, 44100.0f);
    const float to = filter.coefficient();
    float l, r;
    for (int i = 0; i < 706; ++i) // 16 ms
        filter.processStereoSmoothed(1.0f, -1.0f, &l, &r);
    EXPECT_NEAR((filter.currentGlideCoefficient() - from) / (to - from), 1.0 - std::exp(-1.0), 0.01);
    // Opposite inputs must give exactly opposite outputs, which fails if the channels share state.
    EXPECT_EQ(l, -r);

    SmoothedOnePole plain = filter, smoothed = filter;
    plain.processStereo(0.2f, 0.4f, &l, &r);
    EXPECT_NE(l, r);
    // Moves the glide on without any audio. The copy taken above did not advance, so it marks the
    // earlier position, and the coefficient rises because the corner goes from 100 to 4000 Hz.
    filter.advanceSmoothing();
    EXPECT_GT(filter.currentGlideCoefficient(), smoothed.currentGlideCoefficient());
}
} // namespace
