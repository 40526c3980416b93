/*
 * Drives the vocal doubler with sines, noise and silence, and checks the voice gains, pitch and
 * timing targets, fades and stored history it exposes. Parameters set before prepare() are in
 * force at once, so gains can be read without processing. Changes made later take effect over
 * processed blocks, which is why those tests count blocks and convert them to time. Rendered audio
 * is judged by its last second, after the voices have settled.
 */
#include "tests/dsp/effects/DelayRig.h"
#include "tests/dsp/effects/pitch/PitchSignals.h"

#include "dsp/effects/pitch/VocalDoubler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using PitchTest::strongestFrequency;

namespace
{
constexpr float rate = 48000.0f;

// Five choices spread over 0 to 1. As the tests show, index 0 gives one voice, 1 gives two and 2
// gives four.
float voicesOption(int index)
{
    return float(index) / 4.0f;
}
} // namespace

TEST(VocalDoubler, OneVoicePutsTheLeadLeftAndTheCopyRight)
{
    Rig<VocalDoubler> rig(rate, 512);
    rig.set(VocalDoubler::paramVoiceNum, voicesOption(0));
    rig.prepare();
    // s is 0.91 and g1 is 0.7275. The lead keeps 1 on the left and 0.09 on the right, while the
    // copy gets about 0.065 and 0.7275.
    const float s = 1.0f - 0.3f * 0.3f; // Stereo Spread 70 %
    const float g1 = 0.5f * (1.0f + 0.5f * s);
    EXPECT_EQ(rig.effect.getActiveCount(), 1);
    EXPECT_FLOAT_EQ(rig.effect.getLeadGainTargetLeft(), 1.0f);
    EXPECT_FLOAT_EQ(rig.effect.getLeadGainTargetRight(), 1.0f - s);
    EXPECT_FLOAT_EQ(rig.effect.getVoice(0).panL, (1.0f - s) * g1);
    EXPECT_FLOAT_EQ(rig.effect.getVoice(0).panR, g1);
}

TEST(VocalDoubler, DefaultsGivePitchAmountsAndTimingTargetsInRange)
{
    Rig<VocalDoubler> rig(rate, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getActiveCount(), 4);
    // Amounts are frequency ratios minus 1. 0.375 semitones give about +0.0219 up but -0.0214
    // down, so the two are not mirror images.
    EXPECT_NEAR(rig.effect.getPitchUpAmount(), std::exp2(0.375 / 12.0) - 1.0, 1e-6);
    EXPECT_NEAR(rig.effect.getPitchDownAmount(), std::exp2(-0.375 / 12.0) - 1.0, 1e-6);
    // Voices 0 and 3 drift up, 1 and 2 down.
    EXPECT_GT(rig.effect.getVoice(0).pitchTarget, 0.0f);
    EXPECT_LT(rig.effect.getVoice(1).pitchTarget, 0.0f);
    EXPECT_LT(rig.effect.getVoice(2).pitchTarget, 0.0f);
    EXPECT_GT(rig.effect.getVoice(3).pitchTarget, 0.0f);
    std::vector<float> l = TestSupport::Dsp::sine(512, 220.0, rate, 0.5f), r = l;
    float largest = 0.0f;
    // 400 blocks are about 4.3 s, long enough to see the timing targets move through much of their
    // range.
    for (int b = 0; b < 400; ++b)
    {
        rig.run(l, r);
        for (int v = 0; v < 4; ++v)
        {
            largest = std::max(largest, rig.effect.getVoice(v).timingTarget);
            ASSERT_GE(rig.effect.getVoice(v).timingTarget, 0.0f);
        }
    }
    // The ceiling is 62.72 ms, about 3011 samples, plus one for rounding. The floor of 1440
    // samples below proves that the targets do move.
    EXPECT_LE(largest, 0.001f * 800.0f * 0.28f * 0.28f * rate + 1.0f);
    EXPECT_GT(largest, 0.03f * rate);
}

TEST(VocalDoubler, NoPitchVariationPlaysTheCopiesAtTheInputPitch)
{
    Rig<VocalDoubler> rig(rate, 512);
    rig.set(VocalDoubler::paramPitch, 0.0f);
    // With the lead muted, what is measured comes from the copies alone.
    rig.set(VocalDoubler::paramLeadVol, 0.0f);
    rig.prepare();
    const auto in = TestSupport::Dsp::sine(size_t(3.0f * rate), 440.0, rate, 0.5f);
    const auto out = rig.render(in, in);
    const std::vector<float> tail(out.left.end() - size_t(rate), out.left.end());
    EXPECT_NEAR(strongestFrequency(tail, 430.0, 450.0, rate, 0.25), 440.0, 0.5);
    EXPECT_GT(TestSupport::Dsp::goertzelMagnitude(tail, 440.0, rate), 0.1);
}

TEST(VocalDoubler, VoiceCountChangesFadeAndTakeEffectDownwardAfterTheFade)
{
    Rig<VocalDoubler> rig(rate, 64);
    rig.prepare();
    std::vector<float> l = TestSupport::Dsp::sine(64, 220.0, rate, 0.5f), r = l;
    for (int b = 0; b < 100; ++b)
        rig.run(l, r);
    rig.set(VocalDoubler::paramVoiceNum, voicesOption(1)); // 2
    // A lower count is only pending at first: all four voices stay active until the surplus ones
    // have faded out.
    EXPECT_EQ(rig.effect.getPendingCount(), 2);
    int blocks = 0;
    while (rig.effect.getActiveCount() == 4 && blocks < 1000)
    {
        rig.run(l, r);
        ++blocks;
    }
    // 58 ms are 2784 samples or 43.5 blocks, so the change shows after a whole block and may be up
    // to one block late.
    EXPECT_NEAR(blocks * 64.0 / rate, 0.058, 64.0 / rate + 1e-6);
    EXPECT_EQ(rig.effect.getActiveCount(), 2);

    rig.set(VocalDoubler::paramVoiceNum, voicesOption(2)); // 4 again
    // Going up takes effect at once, since the added voices must run to be heard fading in.
    EXPECT_EQ(rig.effect.getActiveCount(), 4);
    rig.run(l, r);
    const float level = rig.effect.getVoice(3).fadeLevel;
    // One block raises the level by 64 / 2784, about 0.023. The 50 blocks after it pass the full
    // length, where the level must stop at exactly 1.
    EXPECT_NEAR(level, 64.0f / (0.058f * rate), 1e-4f);
    for (int b = 0; b < 50; ++b)
        rig.run(l, r);
    EXPECT_EQ(rig.effect.getVoice(3).fadeLevel, 1.0f);
}

TEST(VocalDoubler, PrepareAtTheSameRateKeepsTheHistory)
{
    Rig<VocalDoubler> rig(rate, 512);
    rig.prepare();
    const float* history = rig.effect.getHistoryData();
    rig.render(TestSupport::Dsp::noise(4096, 3), TestSupport::Dsp::noise(4096, 4));
    rig.prepare();
    // It is the storage that is kept, not the sound: the pointer stays the same while prepare()
    // sets the contents back to zero.
    EXPECT_EQ(rig.effect.getHistoryData(), history);
    for (int i = 0; i < 48003; ++i)
        ASSERT_EQ(history[i], 0.0f) << i;
}

TEST(VocalDoubler, SilentInputStopsAfterFortyMilliseconds)
{
    Rig<VocalDoubler> rig(rate, 480);
    rig.prepare();
    std::vector<float> l(480, 0.0f), r(480, 0.0f);
    int64_t flags = 0;
    // Each block is 10 ms, so four flagged calls cover the 40 ms and the fifth is the first to
    // report silence.
    for (int b = 0; b < 4; ++b)
        flags = rig.run(l, r, vqDSP::flagInputSilent);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    flags = rig.run(l, r, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
}
