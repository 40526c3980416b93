/*
 * Runs blocks through the phaser and compares either the audio or the effect's own LFO phase and
 * filter coefficient with fixed numbers. Each audio or sweep case builds a fresh rig, sets its
 * knobs, calls reprepare and only then runs, so no filter or LFO state carries over from the case
 * before. The descriptor test processes no audio and compares two live instances instead.
 */
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

namespace
{
// The rigs below are built without naming a rate, so this has to equal the rig's default. The
// tones, the block counts and the coefficient formula all rest on it.
constexpr float sampleRate = 48000.0f;

// Spreads the model numbers over the knob's travel in steps of a third, so number 3 lands on 1.0.
// Another model would need a new divisor.
float modelKnob(VintagePhaser::Model model)
{
    return float(model) / 3.0f;
}

TEST(VintagePhaser, DepthZeroParksEachModelAtItsRestingFrequency)
{
    struct Case
    {
        VintagePhaser::Model model;
        double frequency;
    };
    const Case cases[] = {{VintagePhaser::vibe, 2399.0},
                          {VintagePhaser::stone, 478.6},
                          {VintagePhaser::ninety, 1000.0},
                          {VintagePhaser::tron, 3467.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        Rig<VintagePhaser> rig;
        rig.set(VintagePhaser::model, modelKnob(c.model));
        rig.set(VintagePhaser::depth, 0.0f);
        rig.reprepare();
        for (int block = 0; block < 200; ++block)
        {
            rig.idle(64); // one sweep update per block: the LFO runs on, the frequency stays
            for (int channel : {0, 1})
            {
                // Solves coefficient = 2π·f / sampleRate − 1 for f. At 1000 Hz the coefficient is
                // about −0.869, and the 0.2 % tolerance below allows 2 Hz either way.
                const double f = (1.0 + rig.effect.getCoefficient(channel)) * sampleRate / (2.0 * M_PI);
                ASSERT_NEAR(f, c.frequency, c.frequency * 2e-3) << block;
            }
        }
    }
}

TEST(VintagePhaser, FullMixIsFlatForStoneAndTron)
{
    for (VintagePhaser::Model model : {VintagePhaser::stone, VintagePhaser::tron})
        for (float depth : {0.0f, 1.0f})
            for (double frequency : {60.0, 500.0, 2000.0, 9000.0})
            {
                SCOPED_TRACE(testing::Message()
                             << "model " << model << " depth " << depth << " " << frequency);
                Rig<VintagePhaser> rig;
                rig.set(VintagePhaser::model, modelKnob(model));
                rig.set(VintagePhaser::depth, depth);
                rig.set(VintagePhaser::rate, 0.0f); // 0.1 Hz: the chain's sweep is slow against the tone
                rig.set(VintagePhaser::mix, 1.0f);
                rig.reprepare();
                const std::vector<float> out = rig.runMono(sine(72000, frequency, sampleRate));
                // Skips the first half second, where the filters settle, and measures one full
                // second. Each tone has a whole number of cycles in that second, so the rms does
                // not depend on where the window starts. The root of two turns the rms of a sine
                // into its amplitude, so unity gain reads 0 dB.
                const double gain = SweepTest::rms(out.data() + 24000, 48000) * std::sqrt(2.0);
                EXPECT_NEAR(20.0 * std::log10(gain), 0.0, depth == 0.0f ? 0.01 : 0.05);
            }
}

TEST(VintagePhaser, MixZeroIsTheDryInput)
{
    for (VintagePhaser::Model model :
         {VintagePhaser::vibe, VintagePhaser::stone, VintagePhaser::ninety, VintagePhaser::tron})
    {
        SCOPED_TRACE(model);
        Rig<VintagePhaser> rig;
        rig.set(VintagePhaser::model, modelKnob(model));
        // Full feedback keeps the chain busy, so wet signal left in the output at mix 0 would
        // show.
        rig.set(VintagePhaser::feedback, 1.0f);
        rig.set(VintagePhaser::mix, 0.0f);
        rig.reprepare();
        const std::vector<float> in = noise(9600, 31);
        const std::vector<float> out = rig.runMono(in);
        for (size_t n = 0; n < in.size(); ++n)
            ASSERT_NEAR(out[n], in[n], 2e-8) << n;
    }
}

TEST(VintagePhaser, RateOffsetRunsTheRightLfoAtItsOwnRate)
{
    // Offset 25 %, 100 % and 400 % of the left rate: the right LFO's accumulated travel against
    // the left's over twenty seconds.
    struct Case
    {
        float offset;
        double ratio;
    };
    // The three points fit a ratio of 4^(2x − 1), with equal rates at the middle of the knob.
    for (const Case c : {Case{0.0f, 0.25}, Case{0.5f, 1.0}, Case{1.0f, 4.0}})
    {
        SCOPED_TRACE(c.offset);
        Rig<VintagePhaser> rig;
        rig.set(VintagePhaser::offsetType, 1.0f);
        rig.set(VintagePhaser::offsetAmount, c.offset);
        rig.reprepare();
        double travel[2] = {0.0, 0.0};
        float last[2] = {0.0f, 0.0f};
        for (int block = 0; block < int(20.0 * sampleRate / 64.0); ++block)
        {
            rig.idle(64);
            for (int channel : {0, 1})
            {
                const float now = rig.effect.getLfoPhase(channel);
                // The phase wraps, so the travel is summed from small wrapped steps rather than
                // read from the end value. At 1 Hz a block of 64 samples moves 2 · 64 / 48000 =
                // 0.0027 half periods, and four times that on the fastest right side, far too
                // little to be mistaken for a wrap.
                travel[channel] += SweepTest::wrapHalfPeriods(now - last[channel]);
                last[channel] = now;
            }
        }
        EXPECT_NEAR(travel[0], 40.0, 0.1); // 1 Hz: two half periods a second
        EXPECT_NEAR(travel[1] / travel[0], c.ratio, c.ratio * 1e-3);
    }
}

TEST(VintagePhaser, OffsetDescriptorFollowsOffsetTypePerInstance)
{
    Rig<VintagePhaser> rate;
    Rig<VintagePhaser> phase;
    rate.set(VintagePhaser::offsetType, 1.0f);
    EXPECT_TRUE(rate.effect.isParameterDescriptorDynamic(VintagePhaser::offsetAmount));
    EXPECT_EQ(rate.effect.getParameterDescriptor(VintagePhaser::offsetAmount)->type,
              VintagePhaser::offsetRateType());
    // The second instance keeps its default offset type. Its descriptor and the shared table must
    // not change when the first instance switches.
    EXPECT_NE(phase.effect.getParameterDescriptor(VintagePhaser::offsetAmount)->type,
              VintagePhaser::offsetRateType());
    EXPECT_EQ(VintagePhaser::parameterTable()[VintagePhaser::offsetAmount].type,
              phase.effect.getParameterDescriptor(VintagePhaser::offsetAmount)->type);
    char text[32];
    rate.effect.getParameterDescriptor(VintagePhaser::offsetAmount)
        ->type->valueToText(text, sizeof text, 0.5f);
    // The knob's middle reads as 100 percent, which agrees with the ratio of 1.0 measured for
    // offset 0.5.
    EXPECT_STREQ(text, "100");
}
} // namespace
