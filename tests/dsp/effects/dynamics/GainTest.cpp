// The fader: its two laws and their descriptors (each instance its own), the peak and RMS meters,
// and an RMS that stays a number through loud passages and long silence.
#include "dsp/effects/dynamics/Gain.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "tests/dsp/effects/DelayRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
// Plays sound through a Gain held in a rig, compares the samples with the expected gain and reads
// the meters back as properties. readMeter returns NaN when the property is null or not the size
// of a float, which fails the near and finite checks instead of passing as a level. A peak read
// halves the held value, so reading one meter twice is part of the check. The RMS covers the last
// 33600 frames at 48000 Hz, and the same length decides when silent input ends the output.
float readMeter(Gain& gain, const char (&code)[5])
{
    size_t size = 0;
    const void* data = gain.getProperty(fourCharCode(code), &size);
    return data != nullptr && size == sizeof(float) ? *static_cast<const float*>(data) : NAN;
}
} // namespace

TEST(Gain, TheFaderLawAndTheSmallLaw)
{
    struct Case
    {
        bool small;
        float value;
        double gain;
    };
    // The fader points above the mute lie on dB = −100 + 124·x: 0.5 gives −38 dB and 100/124 =
    // 0.806452 gives 0 dB. The small law's points lie on a gain of 4·x², so 0.25 gives 0.25.
    const Case cases[] = {
        {false, 0.806452f, 1.0},                               // the default: 0 dB
        {false, 1.0f, std::pow(10.0, 24.0 / 20.0)},            // +24 dB
        {false, 0.5f, std::pow(10.0, (-100.0 + 62.0) / 20.0)}, // −38 dB
        {false, 0.0009f, 0.0},                                 // below 0.001: muted
        {true, 0.5f, 1.0},
        {true, 1.0f, 4.0}, // +12 dB
        {true, 0.25f, 0.25},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.small ? "small " : "fader ") << c.value);
        Rig<Gain> rig(48000.0f, 256);
        if (c.small)
        {
            // Sent before the volume is set and before prepare, so the gain is in place from the
            // first sample; the comparison below leaves no room for a glide.
            EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("smal"), 0, nullptr));
        }
        rig.set(Gain::volumeParameter, c.value);
        rig.prepare();
        const std::vector<float> left = TestSupport::Dsp::noise(512, 1, 0.2f),
                                 right = TestSupport::Dsp::noise(512, 2, 0.2f);
        const auto out = rig.render(left, right);
        for (size_t n = 0; n < left.size(); ++n)
        {
            // The tolerance grows with the gain, as float rounding does: +24 dB is a gain of
            // 15.85, which allows about 1.6e-4.
            ASSERT_NEAR(out.left[n], c.gain * left[n], 1e-5 * std::max(1.0, c.gain)) << n;
            ASSERT_NEAR(out.right[n], c.gain * right[n], 1e-5 * std::max(1.0, c.gain)) << n;
        }
    }
    Rig<Gain> rig;
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("big "), 0, nullptr));
}

TEST(Gain, TheSmallLawShowsItsOwnTypeOnlyOnThatInstance)
{
    Gain small(nullptr, nullptr), other(nullptr, nullptr);
    const vqParameterType* faderType = other.getParameterDescriptor(0)->type;
    ASSERT_NE(faderType, nullptr);
    char text[32];
    faderType->valueToText(text, sizeof(text), 0.0005f);
    EXPECT_STREQ(text, "-inf");
    faderType->valueToText(text, sizeof(text), 0.806452f);
    EXPECT_STREQ(text, "0.00");

    small.handleCommand(fourCharCode("smal"), 0, nullptr);
    // Only the type differs under the small law; the id and the default value stay as they were.
    const vqParameterDescriptor* row = small.getParameterDescriptor(0);
    EXPECT_EQ(row->type, &sharedParameterTypes().levelBoostTabled);
    EXPECT_STREQ(row->id, "Vol");
    EXPECT_FLOAT_EQ(row->defaultValue, 0.806452f);
    // The other fader, and the class's table, keep the mixer law.
    EXPECT_EQ(other.getParameterDescriptor(0)->type, faderType);
    EXPECT_EQ(Gain::parameterTable()[0].type, faderType);
    // Index 0 is the only valid one, and a neighbour on either side gives null.
    EXPECT_EQ(small.getParameterDescriptor(1), nullptr);
    EXPECT_EQ(small.getParameterDescriptor(-1), nullptr);
}

TEST(Gain, MetersHoldPeaksOfEitherSignAndTheRmsOfTheLast700Ms)
{
    Rig<Gain> rig(48000.0f, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getWindowLength(), 33600);
    // Negative constants show that the peak is taken from the magnitude. Half of 0.5 is 0.25, so
    // the second left read equals the right one.
    std::vector<float> left(512, -0.5f), right(512, -0.25f);
    rig.run(left, right);
    EXPECT_NEAR(readMeter(rig.effect, "omtl"), 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-5);
    EXPECT_NEAR(readMeter(rig.effect, "omtr"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5);
    EXPECT_NEAR(readMeter(rig.effect, "omtl"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5); // halved

    Rig<Gain> sineRig(48000.0f, 512);
    sineRig.prepare();
    // One second more than fills the window, whose 33600 frames hold exactly 700 periods of 48
    // frames, so the RMS is 1/√2 wherever the window starts.
    std::vector<float> sine = TestSupport::Dsp::sine(48000, 1000.0, 48000.0), copy = sine;
    sineRig.run(sine, copy);
    EXPECT_NEAR(sineRig.effect.getRms(), std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(readMeter(sineRig.effect, "RMmt"), 20.0 * std::log10(std::sqrt(0.5)) * 0.01 + 1.0, 1e-4);
}

TEST(Gain, LoudNoiseThenLongSilenceNeverGivesANaN)
{
    Rig<Gain> rig(48000.0f, 512);
    rig.set(Gain::volumeParameter, 1.0f); // +24 dB
    rig.prepare();
    // 102400 loud frames turn the window over about three times. A sum that adds each new square
    // and takes off the oldest gathers rounding errors, and one that ends slightly below 0 has no
    // real square root.
    for (int block = 0; block < 200; ++block)
    {
        std::vector<float> left = TestSupport::Dsp::noise(512, 10 + block, 1.0f),
                           right = TestSupport::Dsp::noise(512, 500 + block, 1.0f);
        rig.run(left, right);
    }
    // Ten seconds of silence, fed as sound so that nothing skips the meter.
    for (int block = 0; block < 940; ++block)
    {
        std::vector<float> left(512, 0.0f), right(512, 0.0f);
        rig.run(left, right);
        ASSERT_TRUE(std::isfinite(rig.effect.getRms())) << block;
        ASSERT_TRUE(std::isfinite(readMeter(rig.effect, "RMmt"))) << block;
    }
    EXPECT_EQ(rig.effect.getRms(), 0.0f); // the window re-summed: no drift left over
}

TEST(Gain, ASilentInputEndsAfterTheRmsWindowAndClearsTheMeters)
{
    Rig<Gain> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = left;
    EXPECT_EQ(rig.run(left, right) & vqDSP::flagOutputSilent, 0);
    std::vector<float> silent(512, 0.0f), silentRight(512, 0.0f);
    int blocks = 0;
    // run returns the word as the effect left it, and the call that sets the bit is not counted:
    // 66 blocks, or 33792 frames, cover the 33600 of the window.
    while ((rig.run(silent, silentRight, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0)
        ++blocks;
    EXPECT_EQ(blocks, (33600 + 511) / 512);
    EXPECT_EQ(rig.effect.getRms(), 0.0f);
    // Exactly 0, because the held peak is dropped when the tail ends and not merely halved by a
    // read.
    EXPECT_EQ(readMeter(rig.effect, "omtl"), 0.0f);
}
