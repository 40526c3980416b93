// The VU meter effect: it measures only while a display listens, publishes clamped linear
// peaks that decay between calls, and lets displays read decibels or the raw level.
#include "tests/modules/effects/EffectRig.h"

#include "framework/modules/VuMeterProviderInterface.h"
#include "modules/effects/VuMeterEffect.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using EffectTest::applySettings;
using Reru::VuMeterEffect;

// Plays constant blocks into a level meter and checks what it publishes on its outputs and what
// its provider tells a display. Measuring depends on a registered client, so a test calls
// addClient before it plays a block that should count and pairs it with removeClient. The peak
// lives in the meter between blocks, so the number and order of the played blocks decide the
// values read. Outputs are linear and held to 1, whereas the provider can also give the unclamped
// level or a position on a decibel scale.
class VuMeterEffectTest : public ::testing::Test
{
protected:
    VuMeterEffect* makeMeter() { return rig.add<VuMeterEffect>("@FXVU"); }
    static void play(VuMeterEffect* meter, float left, float right, int frames = 128)
    {
        EffectTest::Stereo audio(frames);
        std::fill(audio.left.begin(), audio.left.end(), left);
        std::fill(audio.right.begin(), audio.right.end(), right);
        EffectTest::process(meter, audio);
    }
    static std::array<float, 3> published(VuMeterEffect* meter)
    {
        return {meter->getOutput(0), meter->getOutput(1), meter->getOutput(2)};
    }

    EffectTest::EffectRig rig;
};

TEST_F(VuMeterEffectTest, WithoutADisplayNothingIsMeasured)
{
    VuMeterEffect* meter = makeMeter();
    ASSERT_EQ(meter->getNumParameters(), 6);
    EXPECT_EQ(meter->getParameterName(5), "Unused");
    play(meter, 1.0f, 1.0f);
    EXPECT_EQ(published(meter), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    // The cast starts from the plugin base because that makes it a real lookup at run time. From
    // the effect's own type the compiler would settle it as a plain upcast, and the test would
    // prove less.
    auto* offered = dynamic_cast<Vuvazi::VuMeterProviderInterface*>(static_cast<Reru::ReruPlugin*>(meter));
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->getVuMeterProvider(), &meter->provider);
}

TEST_F(VuMeterEffectTest, PeaksDecayPerCallUntilSilent)
{
    VuMeterEffect* meter = makeMeter();
    meter->provider.addClient();
    play(meter, 0.5f, 0.0f);
    EXPECT_EQ(published(meter), (std::array<float, 3>{0.5f, 0.0f, 0.5f}));
    play(meter, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(meter->getOutput(0), 0.5f * 0.99f);
    EXPECT_FLOAT_EQ(meter->getOutput(2), 0.5f * 0.99f);
    // The silent block above was the first decay, so the count starts at 1. The limit of 5000 ends
    // the loop if the level never reaches 0.
    int calls = 1;
    while (meter->getOutput(0) > 0.0f && calls < 5000)
    {
        const float before = meter->getOutput(0);
        // These blocks have 16 frames instead of 128 and the count still fits: the factor 0.99
        // applies per call, whatever the block length.
        play(meter, 0.0f, 0.0f, 16);
        ++calls;
        if (meter->getOutput(0) > 0.0f)
        {
            // No output may lie between 0 and 1e-7: a peak that falls below this floor becomes
            // exactly 0.
            EXPECT_GE(meter->getOutput(0), 1e-7f);
        }
        EXPECT_LE(meter->getOutput(0), before);
    }
    EXPECT_EQ(meter->getOutput(0), 0.0f);
    // 0.5 x 0.99^n falls under 1e-7 after some 1535 calls.
    EXPECT_NEAR(calls, 1536, 2);
    // A display's read resets its channel at the next call.
    play(meter, 0.25f, 0.0f);
    EXPECT_EQ(meter->provider.getDisplayLevel(0), 0.25f);
    meter->provider.reset(false);
    // A peak still decaying would stand at 0.25 x 0.99 = 0.2475 and hide the new one, so reading
    // exactly 0.125 proves the reset.
    play(meter, 0.125f, 0.0f);
    EXPECT_EQ(meter->getOutput(0), 0.125f);
    meter->provider.removeClient();
}

TEST_F(VuMeterEffectTest, ClampedOutputsRawDisplaysAndDecibelMode)
{
    VuMeterEffect* meter = makeMeter();
    meter->provider.addClient();
    play(meter, 2.0f, -3.0f);
    EXPECT_EQ(published(meter), (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    float raw = 0.0f;
    // The level is a magnitude without the clamp: samples of -3 read as 3, though the output shows
    // 1.
    EXPECT_EQ(meter->provider.getLevel(1, raw), 3.0f);
    meter->provider.removeClient();

    applySettings(meter, R"({"dbMode": true, "dbMin": -60.0, "dbMax": 0.0})");
    meter->rebuildVoices(false, true); // settings reach the provider when the voices are rebuilt
    meter->provider.addClient();
    const float minus30 = std::pow(10.0f, -1.5f);
    play(meter, minus30, 0.0f);
    // -30 dB lies halfway between -60 and 0, so the display gets (-30 + 60) / 60 = 0.5, while the
    // output stays linear at 0.0316.
    EXPECT_NEAR(meter->provider.getDisplayLevel(0), 0.5f, 1e-5f);
    EXPECT_NEAR(meter->getOutput(0), 0.0316f, 1e-4f);
    meter->provider.removeClient();
}
} // namespace
