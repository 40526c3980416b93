// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
using Reverb = NonLinearReverb;

TEST(NonLinearReverb, DefaultGatedLayoutAt44k)
{
    Rig<Reverb> rig(44100.0f);
    rig.prepare();
    EXPECT_EQ(rig.effect.getGatedRow(), 2);
    EXPECT_EQ(rig.effect.getGatedMultiplier(), 3);
    EXPECT_NEAR(rig.effect.getGatedScale(), 0.2756f, 1e-4f);
    // From position 6 on, the gaps are multiples of the multiplier 3: 11111 − 3551 = 7560 = 3 ·
    // 2520, then 1512 = 3 · 504, 1080 = 3 · 360, 945 = 3 · 315 and 840 = 3 · 280.
    const int32_t expected[12] = {0, 181, 448, 842, 1424, 2283, 3551, 11111, 12623, 13703, 14648, 15488};
    for (int k = 0; k < 12; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(rig.effect.getPosition(k), expected[k]);
    }
    EXPECT_TRUE(rig.effect.isGateOpen()); // prepare opens it; only later rebuilds close it
    EXPECT_EQ(rig.effect.getWrapIndex(), 0);
}

TEST(NonLinearReverb, MixSetsDryAndWetGains)
{
    struct Case
    {
        float mix, width, dry, wet;
    };
    // The rows fit dry = 1 − mix² and wet = mix · (0.1 − 0.04 · width): mix 0.5 and width 1 give
    // 0.75 and 0.5 · 0.06 = 0.03.
    const Case cases[] = {
        {0.0f, 0.5f, 1.0f, 0.0f}, {0.5f, 0.5f, 0.75f, 0.5f * 0.08f}, {1.0f, 0.5f, 0.0f, 0.08f},
        {1.0f, 0.0f, 0.0f, 0.1f}, {1.0f, 1.0f, 0.0f, 0.06f},         {0.5f, 1.0f, 0.75f, 0.03f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix << " width " << c.width);
        Rig<Reverb> rig;
        rig.set(Reverb::width, c.width);
        rig.set(Reverb::mix, c.mix);
        EXPECT_NEAR(rig.effect.getDryTarget(), c.dry, 1e-6f);
        EXPECT_NEAR(rig.effect.getWetTarget(), c.wet, 1e-6f);
    }
}

TEST(NonLinearReverb, WidthShapesTheTwoWetChannels)
{
    const std::vector<float> input = TestSupport::Dsp::noise(44100, 7);
    struct Case
    {
        const char* name;
        float shape, width;
    };
    for (const Case& c : {Case{"gated narrow", 0.0f, 0.0f}, Case{"gated wide", 0.0f, 1.0f},
                          Case{"reverse narrow", 1.0f, 0.0f}})
    {
        SCOPED_TRACE(c.name);
        Rig<Reverb> rig(44100.0f);
        rig.set(Reverb::shape, c.shape);
        rig.set(Reverb::width, c.width);
        rig.set(Reverb::mix, 1.0f);
        rig.prepare();
        const DelayTest::Stereo out = rig.render(input, input);
        // Largest gap between the channels, largest gap after scaling the left by 1.155, and the
        // left channel's energy. The energy check keeps the two near-equalities from passing on
        // silence.
        double differs = 0.0, scaled = 0.0, energy = 0.0;
        // From the second half on: the width glides from its gated start in the reverse shape.
        for (size_t i = out.left.size() / 2; i < out.left.size(); ++i)
        {
            differs = std::max(differs, double(std::fabs(out.left[i] - out.right[i])));
            scaled = std::max(scaled, double(std::fabs(1.155f * out.left[i] - out.right[i])));
            energy += double(out.left[i]) * out.left[i];
        }
        EXPECT_GT(energy, 1e-6);
        if (c.shape == 0.0f && c.width == 0.0f)
        {
            EXPECT_LT(differs, 1e-6);
        } // both (A + B) / 2
        if (c.shape == 0.0f && c.width == 1.0f)
        {
            EXPECT_GT(differs, 1e-4);
        } // A and B apart
        if (c.shape == 1.0f)
        {
            EXPECT_LT(scaled, 1e-5);
        } // c = 1.155 a
    }
}

TEST(NonLinearReverb, TimeChangeKeepsTheWetSilentBeyondItsFade)
{
    Rig<Reverb> rig(44100.0f, 512);
    rig.set(Reverb::mix, 1.0f);
    rig.prepare();
    std::vector<float> noise = TestSupport::Dsp::noise(44100, 3);
    DelayTest::Stereo out = rig.render(noise, noise);
    // Shows that the wet signal is audible before the change, so the silence measured afterwards
    // can be put down to the mute.
    EXPECT_GT(DelayTest::peak(out.left, 22050), 1e-3);
    rig.set(Reverb::revTime, 0.6f); // muted for trunc(0.6 · 1.2 · 44100) = 31752 samples
    EXPECT_EQ(rig.effect.getMuteCountdown(), 31752);
    noise = TestSupport::Dsp::noise(88200, 4);
    out = rig.render(noise, noise);
    // The first 8192 samples are left for the fade, and the window closes at 31000, ahead of the
    // end of the mute at 31752.
    EXPECT_LT(DelayTest::peak(out.left, 8192, 31000), 1e-5);
    // The second render lasts 88200 samples, which leaves room after the mute for the network to
    // refill and the wet level to come back.
    EXPECT_GT(DelayTest::peak(out.left, 60000), 1e-3);
}

TEST(NonLinearReverb, RebuiltGatedLayoutIsSilentUntilP10Wraps)
{
    Rig<Reverb> rig(44100.0f);
    rig.set(Reverb::mix, 1.0f);
    rig.prepare();
    std::vector<float> noise = TestSupport::Dsp::noise(20000, 5);
    rig.render(noise, noise);
    // A Pre-Delay change fades the wet signal out and rebuilds at the next block below 0.01.
    rig.set(Reverb::preDelay, 0.2f);
    std::vector<float> l(512), r(512);
    // Runs just until the rebuild has happened, since further blocks would use up part of the
    // silence measured below. The limit of 100 blocks turns a rebuild that never comes into a
    // failed assertion.
    for (int block = 0; block < 100 && rig.effect.isRebuildPending(); ++block)
    {
        l = TestSupport::Dsp::noise(512, uint32_t(block));
        r = l;
        rig.run(l, r);
    }
    ASSERT_FALSE(rig.effect.isRebuildPending());
    // Unlike prepare, a rebuild during playback leaves the gate closed, and it is this closed gate
    // that holds the output at zero.
    ASSERT_FALSE(rig.effect.isGateOpen());
    const int32_t p10 = rig.effect.getPosition(10);
    const DelayTest::Stereo out = rig.render(noise, noise);
    // With a threshold of 0 this finds the first sample that is not exactly zero. It must come
    // after position 10, and within 64 samples of it.
    const long first = DelayTest::firstAbove(out.left, 0.0f);
    EXPECT_GT(first, long(p10));
    EXPECT_LT(first, long(p10) + 64);
}

TEST(NonLinearReverb, LongGatedTimeAtHighRatesStaysOnTheLine)
{
    struct Case
    {
        float rate;
        int32_t multiplier; // as laid out without the fit
    };
    for (const Case& c : {Case{96000.0f, 13}, Case{176400.0f, 25}, Case{192000.0f, 27}, Case{768000.0f, 109}})
    {
        SCOPED_TRACE(c.rate);
        Rig<Reverb> rig(c.rate, 512);
        rig.set(Reverb::revTime, 1.0f);
        rig.set(Reverb::mix, 1.0f);
        rig.prepare();
        const int32_t n = rig.effect.tankSize();
        // The positions must rise strictly and the last must not pass the tank size, or taps would
        // coincide or fall outside the line.
        for (int k = 1; k < 12; ++k)
            EXPECT_GT(rig.effect.getPosition(k), rig.effect.getPosition(k - 1)) << k;
        EXPECT_LE(rig.effect.getPosition(11), n);
        // At 96 kHz the long layout fits and keeps its multiplier of 13. At the higher rates it
        // has to be shrunk, so the multiplier must come out below the listed one, for example
        // under 25 at 176400 Hz.
        if (c.rate <= 96000.0f)
            EXPECT_EQ(rig.effect.getGatedMultiplier(), c.multiplier);
        else
            EXPECT_LT(rig.effect.getGatedMultiplier(), c.multiplier);
        // Long enough for every position to wrap at least once.
        const std::vector<float> noise = TestSupport::Dsp::noise(size_t(n) + 4096, 9);
        const DelayTest::Stereo out = rig.render(noise, noise);
        // A loose upper bound that catches a runaway network, paired with a lower one that rules
        // out silence.
        EXPECT_LT(DelayTest::peak(out.left), 100.0);
        EXPECT_GT(DelayTest::peak(out.left), 1e-4);
    }
}

TEST(NonLinearReverb, PtccTurnsFullyWet)
{
    Rig<Reverb> rig;
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
    EXPECT_FLOAT_EQ(rig.effect.getParameter(Reverb::mix), 1.0f);
    EXPECT_FLOAT_EQ(Reverb::descriptors()[Reverb::mix].defaultValue, 1.0f);
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    // The command changed the table that the instances share, so the default is set to 0.5 again;
    // otherwise later tests in this process would start fully wet.
    const_cast<vqParameterDescriptor*>(Reverb::descriptors())[Reverb::mix].defaultValue = 0.5f;
}
} // namespace
