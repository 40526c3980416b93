/*
 * Checks how DigitalDistortion maps its bits and rate settings, and how depth, depth offset,
 * envelope and glitch decide what reaches the output. Where the wet gain is zero the output must
 * equal the input bit for bit, which shows that the dry path is left unscaled. The remaining tests
 * hold the other settings at neutral values so that a difference comes from the one under test,
 * and read the effect's getters after rendering.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using DD = DigitalDistortion;

namespace
{
// Needs from to be below a.size(), since the divisor is the number of samples compared, and b to
// be at least as long as a.
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return std::sqrt(sum / double(a.size() - from));
}

TEST(DigitalDistortion, DepthZeroPassesExactly)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<DD> rig;
    rig.set(DD::depthParameter, 0.0f);
    // Full glitch makes the wet signal differ plainly from the input, so any leak of it would
    // break the exact match.
    rig.set(DD::glitch, 1.0f);
    rig.prepare();
    const std::vector<float> noise = TestSupport::Dsp::noise(44100, 1);
    const DelayTest::Stereo out = rig.render(noise, noise);
    for (size_t i = 0; i < noise.size(); ++i)
        ASSERT_EQ(out.left[i], noise[i]) << i;
}

TEST(DigitalDistortion, SettingsWithoutVaryStayPut)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    // A rate setting of 0.5 gives 4472.1 Hz, or about 9.86 samples per hold; full travel gives 1
    // kHz, or 44.1 samples. At 0 the 50 kHz rate exceeds the stream's, and the ratio stays at 1.
    struct Case
    {
        float bits, rate;
        float expectedBits, expectedRatio;
    };
    // Rate below 1 % of its travel is 50 kHz: every sample is a hold event.
    for (const Case& c : {Case{0.0f, 0.0f, 16.0f, 1.0f}, Case{0.5f, 0.5f, 6.0f, 44100.0f / 4472.1f},
                          Case{1.0f, 1.0f, 2.0f, 44.1f}})
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " rate " << c.rate);
        Rig<DD> rig;
        rig.set(DD::vary, 0.0f);
        rig.set(DD::depthParameter, 1.0f);
        rig.set(DD::bitsParameter, c.bits);
        rig.set(DD::rateParameter, c.rate);
        rig.prepare();
        // Two seconds give any unwanted random movement time to show before the getters are read.
        const std::vector<float> noise = TestSupport::Dsp::noise(2 * 44100, 2);
        rig.render(noise, noise);
        EXPECT_NEAR(rig.effect.getBits(), c.expectedBits, 1e-3f);
        EXPECT_NEAR(rig.effect.getRatio(), c.expectedRatio, c.expectedRatio * 1e-3f);
        EXPECT_EQ(rig.effect.getLength(), 0.5f);
    }
}

TEST(DigitalDistortion, GlitchZeroPassesTheBandAndFullGlitchReplays)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    const std::vector<float> sine = TestSupport::Dsp::sine(44100, 233.0, 44100.0, 0.5f);
    double error[2];
    for (int full = 0; full < 2; ++full)
    {
        Rig<DD> rig;
        rig.set(DD::depthParameter, 1.0f);
        rig.set(DD::bitsParameter, 0.0f);
        rig.set(DD::rateParameter, 0.0f);
        rig.set(DD::wetLowPass, 1.0f);
        // With the envelope out of play the output is fully wet, so the error measures the wet
        // path alone.
        rig.set(DD::env, 0.0f);
        rig.set(DD::glitch, float(full));
        rig.prepare();
        const DelayTest::Stereo out = rig.render(sine, sine);
        // Skips the first tenth of a second. The sine's own RMS is about 0.354, so the limits
        // below are roughly 6 % and 28 % of it.
        error[full] = rmsDifference(out.left, sine, 4410);
    }
    EXPECT_LT(error[0], 0.02);
    EXPECT_GT(error[1], 0.1);
}

TEST(DigitalDistortion, EnvelopeFollowsTheInputLevel)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float env;
        float expected;
    };
    // With env at 0 the level is ignored and the gain is depth squared, 0.75² = 0.5625. With env
    // at 1 the silent input pulls the gain to 0.
    for (const Case& c : {Case{1.0f, 0.0f}, Case{0.0f, 0.5625f}})
    {
        SCOPED_TRACE(c.env);
        Rig<DD> rig;
        rig.set(DD::depthParameter, 0.75f);
        rig.set(DD::env, c.env);
        rig.prepare();
        const DelayTest::Stereo out =
            rig.render(std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f));
        EXPECT_NEAR(rig.effect.getLastWetGain(), c.expected, 1e-6f);
        EXPECT_EQ(DelayTest::peak(out.left), 0.0);
    }
}

TEST(DigitalDistortion, DepthOffsetScalesDepth)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<DD> rig;
    rig.set(DD::depthParameter, 1.0f);
    // Depth stays at full, so the zero gain below can only come from the offset.
    rig.set(DD::depthOffsetParameter, 0.0f);
    rig.set(DD::env, 0.0f);
    rig.prepare();
    const std::vector<float> noise = TestSupport::Dsp::noise(4096, 3);
    const DelayTest::Stereo out = rig.render(noise, noise);
    EXPECT_EQ(rig.effect.getLastWetGain(), 0.0f);
    EXPECT_EQ(out.left, noise);
}
} // namespace
