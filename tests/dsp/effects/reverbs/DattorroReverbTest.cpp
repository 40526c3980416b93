// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
using PlateRig = Rig<DattorroReverb>;

/** A fully wet plate without pre-delay or octaves at 44.1 kHz. */
struct WetPlate : PlateRig
{
    explicit WetPlate(float width = 0.5f) : PlateRig(44100.0f, 512)
    {
        set(DattorroReverb::preDelay, 0.0f);
        set(DattorroReverb::mix, 1.0f);
        set(DattorroReverb::octaveMix, 0.0f);
        set(DattorroReverb::stereoWidth, width);
        prepare();
    }
};

/** The first index whose sample is not exactly 0. */
long firstNonZero(const std::vector<float>& samples)
{
    return firstAbove(samples, 0.0f);
}
} // namespace

TEST(DattorroReverb, DefaultPreDelayFollowsTheValueLinearlyWhileItsDisplayIsSquared)
{
    PlateRig rig(44100.0f, 512);
    rig.prepare();
    // trunc(0.25 · (11025 − 1) + 1) = 2757: a delay of 2756 samples, about 62 ms.
    EXPECT_EQ(rig.effect.getNetwork().getPreDelayLength(), 11025);
    EXPECT_EQ(rig.effect.getNetwork().getPreDelay() - 1, 2756);
    char text[32];
    rig.effect.getParameterDescriptor(DattorroReverb::preDelay)->type->valueToText(text, sizeof text, 0.25f);
    EXPECT_STREQ(text, "16");
    rig.set(DattorroReverb::preDelay, 1.0f);
    EXPECT_EQ(rig.effect.getNetwork().getPreDelay(), 11025);
}

TEST(DattorroReverb, AnImpulseReachesEachOutputFirstThroughItsShortestTap)
{
    WetPlate rig;
    EXPECT_EQ(rig.effect.getNetwork().getTap(0), 394);
    EXPECT_EQ(rig.effect.getNetwork().getTap(7), 523);
    const auto out = rig.impulse(2048);
    EXPECT_EQ(firstNonZero(out.left), 393);
    EXPECT_EQ(firstNonZero(out.right), 522);
}

TEST(DattorroReverb, DecayGainLaw)
{
    struct Case
    {
        float decay, gain;
    };
    for (const Case& c : {Case{0.0f, 0.1f}, Case{0.75f, 0.9428f}, Case{1.0f, 0.999f}})
    {
        SCOPED_TRACE(c.decay);
        EXPECT_NEAR(PlateNetwork::decayGain(c.decay), c.gain, 1e-4);
    }
}

TEST(DattorroReverb, StereoWidthSumsKeepsOrSubtractsTheOtherChannelsTaps)
{
    const std::vector<float> in = TestSupport::Dsp::noise(4096, 8, 0.5f);
    const auto summed = WetPlate(0.0f).render(in, in);
    const auto plain = WetPlate(0.5f).render(in, in);
    const auto wide = WetPlate(1.0f).render(in, in);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const float yL = plain.left[i], yR = plain.right[i];
        ASSERT_NEAR(summed.left[i], yL + yR, 1e-5) << i;
        ASSERT_NEAR(summed.right[i], yL + yR, 1e-5) << i;
        ASSERT_NEAR(wide.left[i], yL - yR, 1e-5) << i;
        ASSERT_NEAR(wide.right[i], yR - yL, 1e-5) << i;
    }
    EXPECT_GT(peak(plain.left), 0.01);
}

TEST(DattorroReverb, OctaveShifterTurnsASteadySineIntoItsOctaveAtUnitLevel)
{
    // At 48 kHz the buffer is 36000 samples and the heads a quarter of it apart: 480 Hz puts a
    // whole number of periods between them, so the four crossfaded heads add in phase.
    DattorroReverb::OctaveShifter shifter;
    const float rate = 48000.0f;
    shifter.prepare(rate);
    const double f = 480.0;
    const std::vector<float> in = TestSupport::Dsp::sine(3 * 48000, f, rate);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = shifter.process(in[i], 0.0f);
    // After the buffer has filled once (0.75 s) every head reads the sine.
    const size_t from = 48000, length = 96000;
    EXPECT_NEAR(TestSupport::Dsp::goertzelMagnitude(out.data() + from, length, 2 * f, rate), 1.0, 0.03);
    EXPECT_LT(TestSupport::Dsp::goertzelMagnitude(out.data() + from, length, f, rate), 0.01);

    // A constant keeps its level: the head weights always sum to 2.
    DattorroReverb::OctaveShifter steady;
    steady.prepare(rate);
    float y = 0.0f;
    for (int i = 0; i < 60000; ++i)
        y = steady.process(0.5f, 0.0f);
    EXPECT_NEAR(y, 0.5f, 1e-4);
}

TEST(DattorroReverb, MixChangeRampsPerBlockAndSnapsOnTarget)
{
    WetPlate rig;
    rig.set(DattorroReverb::mix, 0.0f);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    rig.run(l, r);
    const float step = rig.effect.getRampStep();
    // One block covers 512 · ramp step of the distance.
    EXPECT_NEAR(rig.effect.getNetwork().getCurrentMix(), 1.0f - 512.0f * step, 1e-4);
    int blocks = 1;
    while (rig.effect.getNetwork().isRampPending() && blocks < 10000)
    {
        rig.run(l, r);
        ++blocks;
    }
    EXPECT_EQ(rig.effect.getNetwork().getCurrentMix(), 0.0f);
    EXPECT_LT(blocks, 10000);
}

TEST(DattorroReverb, SilentSpentPlateStopsUnlessARampIsPending)
{
    WetPlate rig;
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    int64_t word = 0;
    for (int block = 0; block < 200 && (word & vqDSP::flagOutputSilent) == 0; ++block)
        word = rig.run(l, r, vqDSP::flagInputSilent);
    ASSERT_NE(word & vqDSP::flagOutputSilent, 0);

    rig.set(DattorroReverb::mix, 0.5f);
    std::vector<float> in(512, 0.0f);
    std::vector<float> outL(512, 7.0f), outR(512, 7.0f);
    const float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    word = vqDSP::flagInputSilent;
    rig.effect.process(inputs, outputs, 512, &word, 0);
    EXPECT_EQ(word & vqDSP::flagOutputSilent, 0);
    EXPECT_NE(outL[0], 7.0f);
}

TEST(DattorroReverb, GainCommandLowersTheWetLevelForGood)
{
    WetPlate loud, quiet;
    EXPECT_TRUE(quiet.effect.handleCommand(fourCharCode("gain"), 123, nullptr));
    EXPECT_FALSE(quiet.effect.handleCommand(fourCharCode("nope"), 0, nullptr));
    quiet.prepare();
    EXPECT_EQ(quiet.effect.getWetGain(), 0.25f);
    const std::vector<float> in = TestSupport::Dsp::noise(2048, 2, 0.5f);
    const auto a = loud.render(in, in);
    const auto b = quiet.render(in, in);
    for (size_t i = 0; i < in.size(); i += 7)
        ASSERT_NEAR(b.left[i], 0.25f * a.left[i], 1e-6) << i;
}

TEST(DattorroReverb, OctaveHeadsSurviveAPrepareThatKeepsTheBufferLength)
{
    PlateRig rig(44100.0f, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getShifter().getHead(1), uint64_t(33075 / 4));
    const std::vector<float> in = TestSupport::Dsp::noise(1000, 2, 0.5f);
    rig.render(in, in);
    const uint64_t moved = rig.effect.getShifter().getHead(0);
    EXPECT_NE(moved, 1u);
    rig.prepare();
    EXPECT_EQ(rig.effect.getShifter().getHead(0), moved);
    rig.stream.info.setSampleRate(48000.0f);
    rig.prepare();
    EXPECT_EQ(rig.effect.getShifter().getHead(0), 1u);
    EXPECT_EQ(rig.effect.getShifter().getHead(2), uint64_t(36000 / 2));
}

// A prepare zeroes what the lines were written since they were last zero, and a block notes its
// writes only until every line is noted whole: after each prepare the noting starts again, so
// that the next prepare still forgets all that was played in between.
TEST(DattorroReverb, EachPrepareForgetsWhatWasPlayedSinceTheOneBefore)
{
    std::vector<float> left(6000, 0.0f), right(6000, 0.0f);
    const std::vector<float> burst = TestSupport::Dsp::noise(300, 11, 0.5f);
    std::copy(burst.begin(), burst.end(), left.begin());
    std::copy(burst.rbegin(), burst.rend(), right.begin());
    WetPlate fresh;
    const DelayTest::Stereo expected = fresh.render(left, right);

    WetPlate used;
    // Two seconds go round every line's storage, the quarter-second pre-delay's too.
    const size_t played = 88200;
    for (uint32_t round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        used.render(TestSupport::Dsp::noise(played, 20 + round), TestSupport::Dsp::noise(played, 30 + round));
        used.prepare();
        const DelayTest::Stereo heard = used.render(left, right);
        ASSERT_EQ(heard.left, expected.left);
        ASSERT_EQ(heard.right, expected.right);
        used.prepare();
    }
}

// What a block takes of the decay, the width and the octaves is worked out as those parameters
// change rather than every block: a value set after the prepare is in force as one set before
// it, and a reset to the defaults brings the defaults' sound back.
TEST(DattorroReverb, TheBlockFollowsEachParameterItTakesAndAResetToTheDefaults)
{
    struct Case
    {
        int64_t index;
        float value;
    };
    const Case cases[] = {{DattorroReverb::decay, 0.3f},
                          {DattorroReverb::stereoWidth, 0.9f},
                          {DattorroReverb::octaveMix, 0.8f},
                          {DattorroReverb::octaveMode, 1.0f},
                          {DattorroReverb::octaveFeedback, 0.9f}};
    // A second, for the octaves' feedback to come round and the decay to tell in the tail.
    const std::vector<float> left = TestSupport::Dsp::noise(44100, 5, 0.5f);
    const std::vector<float> right = TestSupport::Dsp::noise(44100, 6, 0.5f);
    PlateRig fresh(44100.0f, 128);
    fresh.prepare();
    const DelayTest::Stereo defaults = fresh.render(left, right);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        PlateRig before(44100.0f, 128);
        before.set(c.index, c.value);
        before.prepare();
        const DelayTest::Stereo expected = before.render(left, right);
        EXPECT_NE(expected.left, defaults.left);

        PlateRig after(44100.0f, 128);
        after.prepare();
        after.set(c.index, c.value);
        const DelayTest::Stereo heard = after.render(left, right);
        EXPECT_EQ(heard.left, expected.left);
        EXPECT_EQ(heard.right, expected.right);

        PlateRig reset(44100.0f, 128);
        reset.prepare();
        reset.set(c.index, c.value);
        reset.effect.resetParametersToDefaults();
        const DelayTest::Stereo back = reset.render(left, right);
        EXPECT_EQ(back.left, defaults.left);
        EXPECT_EQ(back.right, defaults.right);
    }
}
