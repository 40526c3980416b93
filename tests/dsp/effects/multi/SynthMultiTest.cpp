// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/dsp/effects/multi/SynthMultiTestKit.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::Rig;

using SynthMultiTest::childValue;
using SynthMultiTest::property;
using SynthMultiTest::shownOf;
using SynthMultiTest::textOf;

// Checks both multi-effects from the parameter texts through the child sections and the delay loop
// to the output stage, clear requests and observer notices. A typical test builds a rig at a
// chosen rate and block size, writes parameters, prepares, runs audio until glides and fades are
// over, and compares getters or samples with figures worked out from the formulas. The order of
// writes and prepare matters: preparing applies Fdbk Setup, which overwrites the hidden loop
// controls, so a test that needs its own values there writes them afterwards. Checks that hold for
// both versions are templates over the effect class.
TEST(SynthMultiTypes, TextsUnitsAndTypedValues)
{
    const ParameterInfo_SM_DelayTime time;
    const vqParameterTypeSMLFORate lfo;
    const vqParameterTypeSMQ q;
    const vqParameterTypeLimThresh limiter;
    const vqParameterTypeCompAttackSM attack;
    const vqParameterTypeCompReleaseSM release;
    // Inverts ms = 1 + 3999 x², the curve of the delay time: 1000 ms comes from x = sqrt(999 /
    // 3999), about 0.4998.
    const auto timeFor = [](double ms) { return float(std::sqrt((ms - 1.0) / 3999.0)); };
    struct Case
    {
        const char* what;
        const vqParameterType* type;
        float x;
        // Text and unit joined by a bar; nothing after the bar means the value has no unit.
        const char* shown;
    };
    // The rows can be worked by hand. The LFO follows 10 × 500^x mHz, so 0.5 gives 223.6 mHz,
    // shown as 224, and 1 gives 5000 mHz, shown as 5.00 Hz. Q fits 1 / (2 − 1.9x): 0.5 gives 1 /
    // 1.05, shown as 0.95, and 1 gives 10. The two delay times sit on either side of the change
    // from milliseconds to seconds.
    const Case cases[] = {
        {"999.4 ms", &time, timeFor(999.4), "999.4|ms"},
        {"1000 ms", &time, timeFor(1000.0), "1.00|s"},
        {"LFO at the middle", &lfo, 0.5f, "224|mHz"},
        {"LFO at the top", &lfo, 1.0f, "5.00|Hz"},
        {"Q at the top", &q, 1.0f, "10.00|"},
        {"Q in the middle", &q, 0.5f, "0.95|"},
        {"limiter at the middle", &limiter, 0.5f, "0.1|dB"},
        {"limiter from 0.99", &limiter, 0.99f, "Off|"},
        {"limiter at the top", &limiter, 1.0f, "Off|"},
        {"attack at the top", &attack, 1.0f, "20.00|ms"},
        {"attack at the bottom", &attack, 0.0f, "0.01|ms"},
        {"release in the middle", &release, 0.5f, "500|ms"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(textOf(*c.type, c.x), c.shown);
    }

    struct Typed
    {
        const char* what;
        const vqParameterType* type;
        const char* text;
        float expected;
    };
    // Typed text goes the other way and is held to the range: a Q of 0.3 lies under the lowest
    // value, 0.5, and gives 0. Attack and release are read on a stored scale and not in the
    // milliseconds they show: a release typed as 0.6 lands at 0.5, where the display says 500 ms.
    const Typed typed[] = {
        {"Q below the range", &q, "0.3", 0.0f},
        {"Q above the range", &q, "20", 1.0f},
        {"Q of 1", &q, "1", (2.0f - 1.0f) / 1.9f},
        {"attack on its stored scale", &attack, "0.4", 0.5f},
        {"attack beyond its stored scale", &attack, "20", 1.0f},
        {"release on its stored scale", &release, "0.6", 0.5f},
        {"limiter in decibels", &limiter, "0", 0.5f},
        {"delay time in milliseconds", &time, "1000", timeFor(1000.0)},
    };
    for (const Typed& c : typed)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.type->textToNormalised(c.text, 0.25f), c.expected, 1e-4f);
    }
    EXPECT_FLOAT_EQ(q.textToNormalised("none", 0.25f), 0.25f) << "unreadable text keeps the value";
}

// Two instances share the static parameter table, so a text that depends on a mode has to be
// chosen per instance. The modes are changed on the first one alone, and the second shows whether
// anything leaked across.
TEST(SynthMultiDescriptors, ModeDependentRowsFollowEachInstanceOwnMode)
{
    TestSupport::Dsp::StubParent parent;
    SynthMulti tremolo(&parent, nullptr);
    SynthMulti flutter(&parent, nullptr);
    // Options count from zero, so this is the third of four modes, the one that switches the
    // tremolo child on.
    tremolo.setParameter(SynthMulti::mod1Mode, option(2, 4));
    tremolo.setParameter(SynthMulti::eqMode, option(5, 32));

    for (int64_t index : {SynthMulti::mod1Drift, SynthMulti::mod1Stereo})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(shownOf(tremolo, index), "-|");
        EXPECT_NE(shownOf(flutter, index), "-|") << "another instance keeps its own type";
    }
    // In this mode the rate row takes its type from the Mod 2 rate row of the table. The expected
    // text is made with that type at 0.5, which avoids writing the format down twice.
    EXPECT_EQ(shownOf(tremolo, SynthMulti::mod1Rate),
              textOf(*SynthMulti::parameterTable()[SynthMulti::mod2Rate].type, 0.5f));
    EXPECT_EQ(shownOf(flutter, SynthMulti::mod1Rate), "10.25|Hz");
    // Walks the manual EQ rows by index, which relies on them standing next to each other in the
    // parameter order.
    for (int64_t index = SynthMulti::eqLowGain; index <= SynthMulti::eqHighFreq; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(shownOf(tremolo, index), "-|");
        EXPECT_NE(shownOf(flutter, index), "-|");
    }
    EXPECT_EQ(shownOf(flutter, SynthMulti::eqMidQ), "0.95|");

    struct Swap
    {
        int64_t index;
        bool swaps;
    };
    // Plain indices, with the edges of the dynamic ranges tested from both sides: 8 and 9, 11 and
    // 12, 29 and 30, 61 and 62, 68 and 69. A parameter inserted ahead of one of them shifts the
    // numbers, and this table has to move with it.
    const Swap swaps[] = {{8, false}, {9, true},  {10, true},  {11, true},  {12, false},
                          {18, true}, {28, true}, {29, true},  {30, false}, {61, false},
                          {62, true}, {68, true}, {69, false}, {79, false}};
    for (const Swap& s : swaps)
    {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(tremolo.isParameterDescriptorDynamic(s.index), s.swaps);
    }

    tremolo.setParameter(SynthMulti::mod2Mode, option(1, 4));
    EXPECT_EQ(shownOf(tremolo, SynthMulti::mod2Fdbk), "-|") << "the multi-chorus has no feedback";
    tremolo.setParameter(SynthMulti::tapMode, option(2, 3));
    EXPECT_EQ(shownOf(tremolo, SynthMulti::time2), "-|") << "Cross has no second time";
    tremolo.setParameter(SynthMulti::tapMode, option(1, 3));
    tremolo.setParameter(SynthMulti::sync, 1.0f);
    // With sync on, the same row shows a note value without a unit in place of a time.
    EXPECT_EQ(shownOf(tremolo, SynthMulti::time), "8D|");
}

TEST(SynthMulti, CommandsMidiAndMeters)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.prepare();
    // 80 is refused, while the clear command of this version, 81, is accepted on the next line.
    EXPECT_FALSE(rig.effect.handleCommand(80, 0, nullptr));
    EXPECT_TRUE(rig.effect.handleCommand(SynthMulti::clearCommand, 0, nullptr));
    // Status 0xB1 is a control change on the second MIDI channel and controller 120 is all sound
    // off. The message is still answered with true, although on this channel it clears nothing.
    const uint8_t secondChannel[3] = {0xB1, 120, 0};
    EXPECT_TRUE(rig.effect.handleMidiMessage(secondChannel, 0));

    std::vector<float> l(256, 0.5f), r(256, 0.25f);
    rig.run(l, r);
    // Reading the meter changes it, so the two reads need their own statements in this order;
    // folded into one expression, their order would not be fixed.
    const float first = property(rig.effect, "omtl");
    const float second = property(rig.effect, "omtl");
    EXPECT_GT(first, 0.5f);
    // The meter maps decibels as dB × 0.01 + 1, and halving a peak takes off 6.02 dB, hence
    // 0.0602.
    EXPECT_NEAR(first - second, 0.0602f, 1e-4f) << "each read halves the held peak";
    // The right input held 0.25, which is −12.04 dB and reads as 0.8796. This is the first read of
    // that meter, so nothing has been halved yet.
    EXPECT_NEAR(property(rig.effect, "imtr"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-4);
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f);
    // Starts at a value other than 0, so the check below proves that the call wrote the size for
    // an unknown property.
    size_t size = 7;
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(SynthMulti, SilentInputAfterTheTailLeavesTheOutputsUntouched)
{
    Rig<SynthMulti> rig(8000.0f, 400);
    rig.prepare();
    // 81 blocks of 400 samples are 4.05 s at 8 kHz, one block more than the 4 s tail. Flag 1 marks
    // the input as silent, and flag 2 in the answer marks the output as silent.
    std::vector<float> l(400 * 81, 0.0f), r(400 * 81, 0.0f);
    const int64_t word = rig.run(l, r, 1);
    EXPECT_EQ(word & 2, 2) << "after the 4 s tail the output is silent";
    // Filled with 7 and not with zeros, so an effect that cleared the buffers would be noticed.
    // Once the output is flagged silent the samples are left as they were, and a caller has to go
    // by the flag.
    std::vector<float> ml(400, 7.0f), mr(400, 7.0f);
    EXPECT_EQ(rig.run(ml, mr, 1) & 3, 3);
    EXPECT_EQ(ml[0], 7.0f);
    EXPECT_EQ(mr[399], 7.0f);
    std::vector<float> live(400, 0.1f), liveR(400, 0.1f);
    EXPECT_EQ(rig.run(live, liveR, 0) & 2, 0);
}

// No audio runs in this test. Parameter writes reach the child values and the targets at once; it
// is the fade towards a target that needs rendering, which is why targetOn is read here and not
// currentOn.
TEST(SynthMultiSections, ParametersReachTheChildren)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.prepare();
    SynthMulti& fx = rig.effect;

    fx.setParameter(SynthMulti::mod1On, 1.0f);
    // This mode uses the vibrato child with its balance at 1. Moving on to the tremolo switches
    // that child off and also puts its balance back to 0, so the earlier mode leaves nothing
    // behind.
    fx.setParameter(SynthMulti::mod1Mode, option(1, 4));
    EXPECT_TRUE(fx.getHolder(SynthMulti::holderVibrato).targetOn);
    EXPECT_EQ(childValue(fx, SynthMulti::holderVibrato, DoubleVibrato::fastSlowBalance), 1.0f);
    fx.setParameter(SynthMulti::mod1Mode, option(2, 4));
    EXPECT_FALSE(fx.getHolder(SynthMulti::holderVibrato).targetOn);
    EXPECT_TRUE(fx.getHolder(SynthMulti::holderTremolo).targetOn);
    EXPECT_EQ(childValue(fx, SynthMulti::holderVibrato, DoubleVibrato::fastSlowBalance), 0.0f);

    fx.setParameter(SynthMulti::mod2On, 1.0f);
    // Mode m has to switch on holder holderChorus + m and leave the other three off, so the order
    // of the holders must match the order of the mode's options.
    for (int m = 0; m < 4; ++m)
    {
        SCOPED_TRACE(m);
        fx.setParameter(SynthMulti::mod2Mode, option(m, 4));
        for (int h = 0; h < 4; ++h)
            EXPECT_EQ(fx.getHolder(SynthMulti::holderChorus + h).targetOn, h == m);
    }

    fx.setParameter(SynthMulti::pitchInterval, option(7, 8));
    EXPECT_NEAR(fx.getPitchShifter()->getParameter(PitchShifter::shift), 0.3958333f, 1e-6f);
    fx.setParameter(SynthMulti::pitchDepth, 0.4f);
    EXPECT_FLOAT_EQ(fx.getPitchDepth(), 0.4f);
    fx.setParameter(SynthMulti::pitchOn, 0.0f);
    EXPECT_EQ(fx.getPitchDepth(), 0.0f) << "Pitch off leaves the chain signal only";

    fx.setParameter(SynthMulti::eqLowGain, 1.0f);
    fx.setParameter(SynthMulti::eqMidGain, 0.0f);
    fx.setParameter(SynthMulti::eqHighGain, 0.8f);
    // Depth scales each band's distance from 0.5, the flat setting: a gain of 1 at depth 0.5
    // becomes 0.5 + 0.5 × 0.5 = 0.75, and depth 0 leaves the three bands flat whatever their
    // gains. The gains are written before the depth, so this also shows that a depth change alone
    // sends the bands again.
    fx.setParameter(SynthMulti::eqDepth, 0.0f);
    for (int64_t band : {ThreeBandEQ::lowGain, ThreeBandEQ::midGain, ThreeBandEQ::highGain})
        EXPECT_EQ(childValue(fx, SynthMulti::holderManualEQ, band), 0.5f);
    fx.setParameter(SynthMulti::eqDepth, 0.5f);
    EXPECT_FLOAT_EQ(childValue(fx, SynthMulti::holderManualEQ, ThreeBandEQ::lowGain), 0.75f);

    fx.setParameter(SynthMulti::eqOn, 1.0f);
    // The top of the mode range moves from the manual to the profiled EQ, and the child receives a
    // value just below 1, not 1 itself.
    fx.setParameter(SynthMulti::eqMode, 1.0f);
    EXPECT_NEAR(childValue(fx, SynthMulti::holderProfiledEQ, ProfiledEQ::profileParameter), 0.999998f, 1e-6f);
    EXPECT_TRUE(fx.getHolder(SynthMulti::holderProfiledEQ).targetOn);
    EXPECT_FALSE(fx.getHolder(SynthMulti::holderManualEQ).targetOn);

    fx.setParameter(SynthMulti::eqMode, 2.5f);
    EXPECT_NEAR(childValue(fx, SynthMulti::holderProfiledEQ, ProfiledEQ::profileParameter), 0.999998f, 1e-6f)
        << "a stored value beyond 1 is read as 1";
}

TEST(SynthMultiSections, DistOnCrossfadesOverTwentyMilliseconds)
{
    // A block of 48 samples at 48 kHz is one millisecond, so the buffer lengths below read as
    // milliseconds.
    Rig<SynthMulti> rig(48000.0f, 48);
    rig.prepare();
    rig.set(SynthMulti::driveOn, 1.0f);
    std::vector<float> l(48 * 19, 0.1f), r(48 * 19, 0.1f);
    rig.run(l, r);
    EXPECT_LT(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 1.0f) << "still fading after 19 ms";
    // Two more milliseconds make 21, just past the 20 ms fade. The fade has to land on exactly 1,
    // so the comparison has no tolerance.
    std::vector<float> l2(96, 0.1f), r2(96, 0.1f);
    rig.run(l2, r2);
    EXPECT_EQ(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 1.0f);

    rig.set(SynthMulti::driveOn, 0.0f);
    // The way out takes as long as the way in. After 21 ms the section counts as off and its fade
    // is exactly 0.
    std::vector<float> l3(48 * 21, 0.1f), r3(48 * 21, 0.1f);
    rig.run(l3, r3);
    EXPECT_FALSE(rig.effect.getHolder(SynthMulti::holderDistortion).currentOn);
    EXPECT_EQ(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 0.0f);
}

// One instance gets 256 samples in a single process call although 128 were prepared; the other
// gets the same samples through the rig. The results are compared without tolerance, so state has
// to advance at the same samples on both paths.
TEST(SynthMulti, ABlockLongerThanPreparedRendersAsPreparedBlocks)
{
    Rig<SynthMulti> once(44100.0f, 128);
    Rig<SynthMulti> split(44100.0f, 128);
    once.prepare();
    split.prepare();
    // The sections are switched on after prepare, which puts the switching itself into the
    // compared samples.
    for (auto* rig : {&once, &split})
    {
        rig->set(SynthMulti::mod2On, 1.0f);
        rig->set(SynthMulti::eqOn, 1.0f);
    }
    const std::vector<float> input = TestSupport::Dsp::noise(256, 3);
    std::vector<float> l1 = input, r1 = input, l2 = input, r2 = input;
    float* whole[2] = {l1.data(), r1.data()};
    int64_t flags = 0;
    once.effect.process(whole, whole, 256, &flags, 0);
    split.run(l2, r2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

namespace
{
/** A delay stage heard alone: taps only (Delay 100 %), no pitch, no loop, settled past the
    start-up fade. */
void tapsOnly(Rig<SynthMulti>& rig)
{
    rig.set(SynthMulti::delOutMix, 1.0f);
    rig.set(SynthMulti::pitchOn, 0.0f);
    rig.set(SynthMulti::feedback, 0.0f);
    rig.settle(8192 * 4);
}

// Returns the index of the first sample above 1e-6 in size, or -1 if there is none. The tap layout
// test uses -1 as its expected value for a silent channel.
long firstNonZero(const float* samples, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (std::fabs(samples[i]) > 1e-6f) return i;
    return -1;
}
} // namespace

TEST(SynthMultiDelay, SyncedDualTimeIsHalvedIntoTheLine)
{
    // At 30 beats a minute a beat lasts 2 s, and a time of 1 asks for 8 beats, 16 s. The line
    // holds 4.05 s, so the time is halved to 8 s and then to 4 s, or 176400 samples, the first
    // value that fits.
    Rig<SynthMulti> rig(44100.0f, 512, 30.0);
    rig.prepare();
    rig.set(SynthMulti::tapMode, option(1, 3));
    rig.set(SynthMulti::sync, 1.0f);
    rig.set(SynthMulti::time, 1.0f);
    rig.settle(512);
    EXPECT_EQ(rig.effect.getDelayLineLength(), int32_t(4.05f * 44100.0f) + 1);
    EXPECT_EQ(rig.effect.getNewestTaps().a, 176400) << "8 beats of 88200 samples, halved twice";
}

TEST(SynthMultiDelay, TapLayoutsPlaceTheEchoes)
{
    const float rate = 44100.0f;
    const float timeX = float(std::sqrt((50.0 - 1.0) / 3999.0));
    struct Case
    {
        const char* what;
        int tapMode;
        float left, right;
        long expectLeft, expectRight;
    };
    // The tap time in samples, about 2205 for 50 ms. The next value is the stereo offset, 10 ms or
    // 441 samples, taken from the left tap and added to the right one. The echoes are therefore
    // expected near 1765 and 2647, each one sample after the truncated tap time.
    const double t = double((1.0f + 3999.0f * timeX * timeX) * 0.001f * rate);
    const double o = 20.0 * 0.5 * 0.001 * rate;
    // In the second row an impulse on the right alone must leave both delay outputs silent for the
    // whole 4096 samples, well past the 50 ms at which a tap would have sounded.
    const Case cases[] = {
        {"Single at full width", 0, 1.0f, 1.0f, long(int(t - o)) + 1, long(int(t + o)) + 1},
        {"Cross fed on the right only", 2, 0.0f, 1.0f, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The block is as long as the impulse response, because getDelayOutput is read over 4096
        // samples from index 0 and has to hold all of it from one block.
        Rig<SynthMulti> rig(rate, 4096);
        rig.prepare();
        rig.set(SynthMulti::tapMode, option(c.tapMode, 3));
        rig.set(SynthMulti::time, timeX);
        rig.set(SynthMulti::time2, 0.4f);
        // Comes after the times are written, so its settling also covers the wait until new tap
        // times take effect.
        tapsOnly(rig);
        rig.impulse(4096, c.left, c.right);
        EXPECT_EQ(firstNonZero(rig.effect.getDelayOutput(0), 4096), c.expectLeft);
        EXPECT_EQ(firstNonZero(rig.effect.getDelayOutput(1), 4096), c.expectRight);
    }
}

TEST(SynthMultiDelay, FeedbackSetupsAndTheLoopFloor)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.set(SynthMulti::feedback, 0.0f);
    rig.prepare();
    rig.settle(2048);
    EXPECT_FLOAT_EQ(rig.effect.getLoopGain(), 0.001f) << "the loop never closes completely";

    // Feedback is written before the setup. The target of 0.63 below then shows that choosing a
    // setup applies its scale to the stored 0.6, without Feedback being written again.
    rig.set(SynthMulti::feedback, 0.6f);
    rig.set(SynthMulti::fdbkSetup, option(18, 24));
    const float expected[8] = {0.35f, 0.9f, 0.8f, 0.5f, 0.8f, 0.5f, 0.6f, 0.88f};
    // Choosing the setup fills eight neighbouring parameters from fdbkHP on, so their order has to
    // match this list.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(rig.effect.getParameter(SynthMulti::fdbkHP + i), expected[i]) << i;
    EXPECT_FLOAT_EQ(rig.effect.getFeedbackTarget(), 0.7f * 1.5f * 0.6f);
}

// New tap times are known at once as the newest taps but become the current ones only at the next
// 80 ms wrap, 3528 samples at this rate. After the change the count reaches 2000 samples, still
// before the wrap, and then 4000, past it.
TEST(SynthMultiDelay, ATimeChangeLandsAtTheNextWrap)
{
    Rig<SynthMulti> rig(44100.0f, 500);
    rig.prepare();
    const int32_t before = rig.effect.getCurrentTaps().a;
    rig.settle(1000);
    rig.set(SynthMulti::time, 0.2f);
    rig.settle(1000);
    EXPECT_NE(rig.effect.getNewestTaps().a, before);
    EXPECT_EQ(rig.effect.getCurrentTaps().a, before) << "still within the first 80 ms";
    rig.settle(2000);
    EXPECT_EQ(rig.effect.getCurrentTaps().a, rig.effect.getNewestTaps().a);
}

namespace
{
/** Delay, reverb and compressor off; the limiter at "Off". */
template <class Effect> void chainOnlyRows(Rig<Effect>& rig)
{
    rig.set(Effect::delOn, 0.0f);
    rig.set(Effect::revOn, 0.0f);
    rig.set(Effect::compOn, 0.0f);
}

void chainOnly(Rig<SynthMulti>& rig)
{
    chainOnlyRows(rig);
}
} // namespace

TEST(SynthMultiOutput, LevelsOfTheChainWidthAndBalance)
{
    const std::vector<float> input = TestSupport::Dsp::noise(4096, 9, 0.1f);
    struct Case
    {
        const char* what;
        float outGain;
        double expectedGain;
    };
    // At width 100 % the output is 2 × gain × the mix: the default gain (0.707²) keeps the level,
    // gain 1 adds 6 dB.
    const Case cases[] = {{"default gain", 0.707f, 2.0 * 0.707 * 0.707}, {"full gain", 1.0f, 2.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig<SynthMulti> rig(44100.0f, 512);
        chainOnly(rig);
        rig.set(SynthMulti::outGain, c.outGain);
        // Preparing after the writes puts the gains in force from the first sample; the comparison
        // starts at index 0 and leaves no room for a glide.
        rig.prepare();
        const DelayTest::Stereo out = rig.render(input, input);
        for (size_t i = 0; i < input.size(); i += 97)
            EXPECT_NEAR(out.left[i], c.expectedGain * input[i], 1e-5) << i;
    }

    Rig<SynthMulti> rig(44100.0f, 512);
    rig.set(SynthMulti::compOn, 0.0f);
    rig.set(SynthMulti::balance, 0.0f);
    rig.set(SynthMulti::combinedMix, 1.0f);
    rig.set(SynthMulti::envMixOn, 0.0f);
    rig.prepare();
    const DelayTest::Stereo out = rig.render(input, input);
    EXPECT_EQ(DelayTest::peak(out.right), 0.0) << "the wet signal is all on the left";
    // The 4096 samples last 93 ms, far less than the default delay of 775 ms, so no echo has
    // arrived yet and the sound on the left is the reverb.
    EXPECT_GT(DelayTest::peak(out.left), 1e-4) << "the reverb is heard";
}

TEST(SynthMultiOutput, CompressorMakeUp)
{
    Rig<SynthMulti> rig(44100.0f, 512);
    rig.prepare();
    struct Case
    {
        const char* what;
        float depth;
        int routing;
        double expected;
    };
    // The expected make-up for a gain of g decibels. Full depth is −60 dB: with the 8 dB knee that
    // leaves −52 dB, k = 0.00251, and 1 / (1 − 0.99749²) is about 199.3. Half depth leaves −22 dB,
    // k = 0.0794, and about 6.6. A sum of zero or more needs no make-up and gives 1.
    const auto makeUpOf = [](double g, double knee, bool capped)
    {
        if (g + knee >= 0.0) return 1.0;
        const double k = std::pow(10.0, (g + knee) / 20.0);
        const double m = 1.0 / (1.0 - (1.0 - k) * (1.0 - k));
        return capped ? std::min(12.0, m) : m;
    };
    const Case cases[] = {
        {"full depth on the mix", 1.0f, 0, makeUpOf(-60.0, 8.0, false)},
        {"full depth keyed", 1.0f, 1, 12.0},
        {"half depth on delay and reverb", 0.5f, 2, makeUpOf(-30.0, 8.0, false)},
        {"no depth", 0.0f, 0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        rig.set(SynthMulti::compRouting, option(c.routing, 3));
        rig.set(SynthMulti::compDepth, c.depth);
        EXPECT_NEAR(rig.effect.getMakeUpTarget(), c.expected, c.expected * 1e-4);
    }
    // Full depth again, now against a plain number, so the check does not rest on the lambda
    // alone.
    rig.set(SynthMulti::compRouting, 0.0f);
    rig.set(SynthMulti::compDepth, 1.0f);
    EXPECT_NEAR(rig.effect.getMakeUpTarget(), 199.3, 0.1);
    rig.set(SynthMulti::compOn, 0.0f);
    EXPECT_EQ(rig.effect.getMakeUpTarget(), 1.0f) << "Comp off leaves no depth";
}

namespace
{
/** A request made between blocks: a command code, or a three-byte MIDI message. */
struct Request
{
    const char* what;
    bool midi;
    // Read only for a command; status and data1 below count only for a MIDI message.
    uint32_t code;
    uint8_t status, data1;
    // What the handler must return. It is separate from clears: a note-on is answered with true
    // and leaves the echo alone.
    bool answer;
    bool clears;
};

/** The loudest sample of the second echo of an impulse, with the request made after the first
    echo went by. */
template <class Effect> double echoAfter(const Request& request)
{
    // At 8 kHz the echoes of the impulse fall at samples 6200 and 12400. The first 6800 samples
    // take in the first echo, the request follows, and the second echo is due 5600 samples into
    // the 8000 rendered next. The third, at 18600, lies beyond them, so the peak belongs to the
    // second.
    Rig<Effect> rig(8000.0f, 400);
    // The second version has its delay off by default, so it is switched on here for both. Reverb
    // and pitch go off so that they add nothing to the measured echo.
    rig.set(Effect::delOn, 1.0f);
    rig.set(Effect::revOn, 0.0f);
    rig.set(Effect::pitchOn, 0.0f);
    rig.set(Effect::feedback, 0.6f);
    rig.prepare();
    rig.settle(8000);
    rig.impulse(6800); // the first echo comes at 775 ms, 6200 samples
    if (request.midi)
    {
        const uint8_t message[3] = {request.status, request.data1, 0};
        EXPECT_EQ(rig.effect.handleMidiMessage(message, 0), request.answer);
    }
    else
        EXPECT_EQ(rig.effect.handleCommand(request.code, 0, nullptr), request.answer);
    const DelayTest::Stereo out = rig.render(std::vector<float>(8000, 0.0f), std::vector<float>(8000, 0.0f));
    return DelayTest::peak(out.left);
}

template <class Effect> void checkRequests(const std::vector<Request>& requests)
{
    // Each request gets an effect of its own, so a clear cannot spill into the next case. The two
    // limits lie a factor of ten apart, which keeps a ringing filter from passing for an echo.
    for (const Request& r : requests)
    {
        SCOPED_TRACE(r.what);
        const double echo = echoAfter<Effect>(r);
        if (r.clears)
            EXPECT_LT(echo, 1e-3) << "the lines were emptied at the next block (what is left is filter ring)";
        else
            EXPECT_GT(echo, 1e-2) << "the echo goes on";
    }
}
} // namespace

TEST(SynthMulti, ClearRequestsByCommandAndByAllSoundOff)
{
    const std::vector<Request> midi = {
        {"nothing asked", true, 0, 0x90, 60, true, false},
        {"all sound off on the first channel", true, 0, 0xB0, 120, true, true},
        {"all sound off on the second channel", true, 0, 0xB1, 120, true, false},
        {"reset all controllers", true, 0, 0xB0, 121, true, false},
    };
    // Both versions must treat the MIDI rows alike; they differ in the command code. 81 clears the
    // first and is refused by the second, 97 the other way round.
    std::vector<Request> first = midi, second = midi;
    first.insert(first.end(), {{"command 80", false, 80, 0, 0, false, false},
                               {"command 81", false, 81, 0, 0, true, true},
                               {"command 97", false, 97, 0, 0, false, false}});
    second.insert(second.end(), {{"command 81", false, 81, 0, 0, false, false},
                                 {"command 97", false, 97, 0, 0, true, true}});
    {
        SCOPED_TRACE("first version");
        checkRequests<SynthMulti>(first);
    }
    {
        SCOPED_TRACE("second version");
        checkRequests<SynthMultiV2>(second);
    }
}

TEST(SynthMulti, TheFirstLiveBlockAfterTheTailStartsAtTheTargets)
{
    // Chain only, so the output is 2 × gain × the input: a gain changed while the effect sat
    // silent is in force from the first live sample, without a glide.
    Rig<SynthMulti> rig(8000.0f, 400);
    chainOnlyRows(rig);
    rig.prepare();
    // 90 blocks are 4.5 s, half a second beyond the 4 s tail.
    std::vector<float> l(400 * 90, 0.0f), r(400 * 90, 0.0f);
    ASSERT_EQ(rig.run(l, r, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, vqDSP::flagOutputSilent);
    rig.set(SynthMulti::outGain, 1.0f);
    // One silent block passes between the gain change and the live sound. The live block must then
    // start at 2 × 1² times its input, from index 0 on.
    std::vector<float> quietL(400, 0.0f), quietR(400, 0.0f);
    rig.run(quietL, quietR, vqDSP::flagInputSilent);
    const std::vector<float> input = TestSupport::Dsp::noise(400, 12, 0.1f);
    std::vector<float> liveL = input, liveR = input;
    EXPECT_EQ(rig.run(liveL, liveR, 0) & vqDSP::flagOutputSilent, 0);
    for (size_t i = 0; i < input.size(); i += 37)
        EXPECT_NEAR(liveL[i], 2.0 * input[i], 1e-6) << i;
}

// The expected curve is m − m² / 4 for m = |v| / E, scaled back by E. At no distortion E is 4, so
// an input of 4 gives m = 1 and 0.75 × 4 = 3, and an input of 8 gives m = 2 and the ceiling, 4.
// The slope is 0 at m = 2, so the curve runs into the ceiling without a corner; 9 and −20 have to
// stay at 4 and −4.
TEST(SynthMultiDelay, SoftClipCurve)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.prepare();
    struct Case
    {
        float distort;
        float v;
    };
    // E = 0.05 + 3.95 (1 − Fdbk Distort)²: 4 at 0 %, 0.05 at 100 %.
    const Case cases[] = {{0.0f, 0.0f},  {0.0f, 1.0f}, {0.0f, 4.0f},   {0.0f, -6.0f},
                          {0.0f, 8.0f},  {0.0f, 9.0f}, {0.0f, -20.0f}, {0.5f, 0.7f},
                          {1.0f, 0.02f}, {1.0f, 0.1f}, {1.0f, -0.2f},  {0.3f, 1e-4f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "distort " << c.distort << " v " << c.v);
        rig.set(SynthMulti::fdbkDist, c.distort);
        const double e = 0.05 + 3.95 * (1.0 - c.distort) * (1.0 - c.distort);
        const double y = c.v / e;
        const double m = std::fabs(y);
        const double shaped = m > 2.0 ? 1.0 : m - m * m / 4.0;
        EXPECT_NEAR(rig.effect.clipInLoop(c.v), std::copysign(shaped, y) * e, 1e-6 * (1.0 + std::fabs(c.v)));
    }
}

TEST(SynthMultiDelay, TheResonanceSweepsUpAndDownInTwoSecondsAtOneHertz)
{
    const float rate = 16000.0f;
    // Blocks of 16 samples are 1 ms at this rate, fine enough for the 5 ms tolerance on the
    // distance between tops.
    Rig<SynthMulti> rig(rate, 16);
    rig.prepare();
    // After prepare, since preparing applies Fdbk Setup, which writes the hidden loop controls.
    rig.set(SynthMulti::fdbkLFO, 1.0f);
    // 10 × 500^x mHz shows "1.00 Hz" at x = ln 100 / ln 500.
    const float x = float(std::log(100.0) / std::log(500.0));
    rig.set(SynthMulti::fdbkLFORate, x);
    EXPECT_EQ(textOf(*SynthMulti::parameterTable()[SynthMulti::fdbkLFORate].type, x), "1.00|Hz");
    // The peak's frequency is 100 × 100^u with u = position / 2 + 1/2: 10 kHz at the top of the
    // triangle. The tops are one full sweep apart.
    std::vector<long> tops;
    bool atTop = false;
    std::vector<float> l(16, 0.0f), r(16, 0.0f);
    for (long block = 0; block < long(5.5f * rate) / 16; ++block)
    {
        rig.run(l, r);
        const bool top = rig.effect.getResonanceFrequency() > 9999.0f;
        // Records only the first block of each visit to the top. Without atTop, neighbouring
        // blocks above the limit would count as separate tops a millisecond apart.
        if (top && !atTop) tops.push_back(block * 16);
        atTop = top;
    }
    ASSERT_GE(tops.size(), 2u);
    for (size_t i = 1; i < tops.size(); ++i)
        EXPECT_NEAR(double(tops[i] - tops[i - 1]) / rate, 2.0, 0.005) << i;
}

TEST(SynthMultiDelay, AutoClearClosesTheLoopForOnePeriodAndFlashesTheTrigger)
{
    const float rate = 16000.0f;
    Rig<SynthMulti> rig(rate, 160);
    rig.set(SynthMulti::fdbkResetOn, 1.0f);
    // With the envelope off the loop, the loop gain depends on the setting and the gate alone.
    rig.set(SynthMulti::envFdbkOn, 0.0f);
    rig.prepare();
    // A quiet bed lets the slow detector settle; a loud burst then outruns it.
    std::vector<float> bedL = TestSupport::Dsp::noise(size_t(rate), 3, 0.01f), bedR = bedL;
    rig.run(bedL, bedR);
    // The detector starts from a held peak of 1 and fires once as it settles; that flash is read
    // away first.
    for (int read = 0; read < 5; ++read)
        property(rig.effect, "trig");
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f);
    const float open = rig.effect.getLoopGain();
    // The default feedback of 0.6 plus the floor of 0.001 that keeps the loop from closing
    // completely.
    EXPECT_NEAR(open, 0.6f + 0.001f, 1e-4f);

    // One 10 ms block, a hundred times louder than the bed. The 50 ms of quiet noise after it give
    // the gate time to close.
    std::vector<float> burstL = TestSupport::Dsp::noise(160, 4, 1.0f), burstR = burstL;
    rig.run(burstL, burstR);
    std::vector<float> afterL = TestSupport::Dsp::noise(800, 5, 0.01f), afterR = afterL;
    rig.run(afterL, afterR);
    EXPECT_LT(rig.effect.getLoopGain(), 0.01f) << "the gate closed after the transient";
    // The flash is counted in reads, not in time: each property call uses one up, so an extra read
    // here would shift the result.
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(property(rig.effect, "trig"), 1.0f) << read;
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f) << "five reads, then it clears";

    // The gate stays shut for one loop period (775 ms), then reopens.
    const size_t period = size_t(0.7752f * rate);
    // The period is 12403 samples. With the 960 already run since the burst began, this wait ends
    // at 11763, 40 ms before the gate is due to reopen. The 3200 samples that follow pass that
    // moment by 160 ms, which leaves time for the gain to come back.
    std::vector<float> waitL = TestSupport::Dsp::noise(period - 1600, 6, 0.01f), waitR = waitL;
    rig.run(waitL, waitR);
    EXPECT_LT(rig.effect.getLoopGain(), 0.01f);
    std::vector<float> reopenL = TestSupport::Dsp::noise(3200, 7, 0.01f), reopenR = reopenL;
    rig.run(reopenL, reopenR);
    EXPECT_NEAR(rig.effect.getLoopGain(), open, 1e-3f);
}

TEST(SynthMultiOutput, ReverbAtItsEndsGivesTapsOnlyOrPreDelayedReverbOnly)
{
    const float rate = 16000.0f;
    const float timeX = float(std::sqrt((50.0 - 1.0) / 3999.0));
    const double t = double((1.0f + 3999.0f * timeX * timeX) * 0.001f * rate);
    const long echo = long(int(t)) + 1; // Time 2 at 0: no stereo offset
    const long preDelay = long(0.25f * rate);
    struct Case
    {
        const char* what;
        float reverb;
        long firstSound;
        // The taps have one known position, but the reverb's first sound depends on its own paths
        // after the pre-delay, so there the position is only a lower bound. A tap leaking through
        // at 100 % would sound near sample 800, long before the 4000 of the pre-delay, and fail.
        bool exactly;
    };
    const Case cases[] = {
        {"Reverb 0 %: the taps alone", 0.0f, echo, true},
        {"Reverb 100 %: the reverb alone, after its pre-delay", 1.0f, preDelay, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig<SynthMulti> rig(rate, 4096);
        rig.set(SynthMulti::time, timeX);
        rig.set(SynthMulti::time2, 0.0f);
        rig.set(SynthMulti::feedback, 0.0f);
        rig.set(SynthMulti::pitchOn, 0.0f);
        rig.set(SynthMulti::compOn, 0.0f);
        rig.set(SynthMulti::delOutMix, 1.0f);
        rig.set(SynthMulti::revOutMix, c.reverb);
        rig.set(SynthMulti::spacePreDel, 1.0f);
        rig.set(SynthMulti::combinedMix, 1.0f);
        rig.set(SynthMulti::envMixOn, 0.0f);
        rig.prepare();
        // One second of silence lets the new delay time take effect and the glides end before the
        // impulse, so that the first sound can be placed to the sample.
        rig.settle(size_t(rate));
        const DelayTest::Stereo out = rig.impulse(size_t(rate));
        const long first = DelayTest::firstAbove(out.left, 1e-6f);
        if (c.exactly)
            EXPECT_EQ(first, c.firstSound);
        else
            EXPECT_GE(first, c.firstSound);
        EXPECT_GT(DelayTest::peak(out.left), 1e-4);
    }
}

TEST(SynthMultiOutput, AWetHighPassMoveIsHeardWithinTenMillisecondsWithoutAJump)
{
    const float rate = 48000.0f;
    // The start index carries the phase on, so the second stretch joins the first without a step
    // of its own that could be taken for a jump of the filter.
    const auto sine = [&](size_t n, size_t start)
    {
        std::vector<float> s(n);
        for (size_t i = 0; i < n; ++i)
            s[i] = 0.1f * float(std::sin(2.0 * 3.14159265358979 * 200.0 * double(start + i) / rate));
        return s;
    };
    // Two identical effects hearing the wet signal alone (the taps of a 50 ms delay, no reverb,
    // no loop, no compressor); one of them has its high-pass moved to 6 kHz, where a 200 Hz tone
    // all but vanishes.
    const size_t settle = size_t(0.5f * rate), after = size_t(0.04f * rate), tenMs = size_t(0.01f * rate);
    DelayTest::Stereo outs[2];
    for (int moved = 0; moved < 2; ++moved)
    {
        Rig<SynthMulti> rig(rate, 48);
        rig.set(SynthMulti::time, float(std::sqrt((50.0 - 1.0) / 3999.0)));
        rig.set(SynthMulti::time2, 0.0f);
        rig.set(SynthMulti::feedback, 0.0f);
        rig.set(SynthMulti::pitchOn, 0.0f);
        rig.set(SynthMulti::compOn, 0.0f);
        rig.set(SynthMulti::revOutMix, 0.0f);
        rig.set(SynthMulti::delOutMix, 1.0f);
        rig.set(SynthMulti::combinedMix, 1.0f);
        rig.set(SynthMulti::envMixOn, 0.0f);
        rig.prepare();
        std::vector<float> l = sine(settle, 0), r = l;
        rig.run(l, r);
        // The one difference between the two runs, made between blocks. Up to here both outputs
        // must agree, so the first deviation afterwards marks when the change is heard.
        if (moved == 1) rig.set(SynthMulti::hp, 1.0f);
        std::vector<float> l2 = sine(after, settle), r2 = l2;
        rig.run(l2, r2);
        l.insert(l.end(), l2.begin(), l2.end());
        outs[moved].left = l;
    }
    const std::vector<float>& still = outs[0].left;
    const std::vector<float>& moved = outs[1].left;
    // The last 480 samples are 10 ms, two full cycles of the 200 Hz tone, so the peak is a true
    // one.
    const double before = DelayTest::peak(still, settle - 480, settle);
    ASSERT_GT(before, 0.01);
    long firstChange = -1;
    for (size_t i = settle; i < moved.size() && firstChange < 0; ++i)
        if (std::fabs(moved[i] - still[i]) > 1e-6f) firstChange = long(i - settle);
    // The new filter is designed at the next 10 ms step and faded in from there; its first
    // samples carry a 480th of it each.
    EXPECT_GE(firstChange, 0);
    EXPECT_LE(firstChange, long(tenMs) + 4) << "the change is heard within 10 ms";
    // Up to 10 ms until the next step and 10 ms of crossfade end at 20 ms; from there less than a
    // hundredth of the tone may be left.
    EXPECT_LT(DelayTest::peak(moved, settle + 2 * tenMs + 1), 0.01 * before)
        << "and complete after the 10 ms crossfade";

    double steadyStep = 0.0, step = 0.0;
    for (size_t i = settle - 480; i < settle; ++i)
        steadyStep = std::max(steadyStep, double(std::fabs(still[i] - still[i - 1])));
    // Starts at the first sample after the change and looks one back, so the join between the two
    // runs is measured too. The limit is 1.5 times the largest step of the steady tone.
    for (size_t i = settle; i < moved.size(); ++i)
        step = std::max(step, double(std::fabs(moved[i] - moved[i - 1])));
    EXPECT_LT(step, 1.5 * steadyStep) << "no jump while the filters change";
}

TEST(SynthMulti, DefaultsStayFiniteAtLowRates)
{
    // The loop's low-pass sits at 20 kHz, past half of these rates.
    for (float rate : {16000.0f, 22050.0f})
    {
        SCOPED_TRACE(rate);
        Rig<SynthMulti> rig(rate, 256);
        rig.prepare();
        const size_t n = size_t(2 * rate);
        const DelayTest::Stereo out =
            rig.render(TestSupport::Dsp::noise(n, 31, 0.25f), TestSupport::Dsp::noise(n, 32, 0.25f));
        EXPECT_TRUE(std::isfinite(DelayTest::peak(out.left)));
        EXPECT_TRUE(std::isfinite(DelayTest::peak(out.right)));
    }
}

namespace
{
/** Counts value notices per index and reset notices. */
class CountingObserver : public vqObserver
{
public:
    void notify(vqDSP* source, int32_t kind, int64_t index, void* data, int64_t size, float value) override
    {
        if (kind == kindValue) ++values[index];
    }
    void resetNotice() override { ++resets; }

    // An index that was never told reads as 0 through the map, so a missing notice fails the
    // comparison without a separate check.
    std::map<int64_t, int> values;
    int resets = 0;
};

template <class Effect> void checkSetupNotices()
{
    TestSupport::Dsp::StubParent parent;
    Effect effect(&parent, nullptr);
    auto* observer = new CountingObserver;
    // Attached after construction, so writes made while the effect is built are not counted. The
    // effect is not prepared either, since preparing applies Fdbk Setup and would raise the
    // counts.
    effect.setObserver(observer);
    effect.setParameter(Effect::fdbkSetup, option(5, 24));
    // Each hidden loop control is told once as it is set and once more afterwards.
    for (int64_t row = Effect::fdbkHP; row <= Effect::fdbkComp; ++row)
        EXPECT_EQ(observer->values[row], 2) << row;
    EXPECT_EQ(observer->values[Effect::fdbkSetup], 1);
    EXPECT_EQ(observer->values[Effect::feedback], 1) << "Feedback applied again with the setup's scale";

    // Housekeeping reaches the distortion, then the effect's own observer.
    auto* distortionObserver = new CountingObserver;
    // A second observer on the child keeps its count apart from that of the effect, so the one
    // reset below shows up once in each.
    effect.getHolderChild(SynthMultiBase::holderDistortion)->setObserver(distortionObserver);
    effect.reset();
    EXPECT_EQ(distortionObserver->resets, 1);
    EXPECT_EQ(observer->resets, 1);
}
} // namespace

TEST(SynthMulti, FdbkSetupTellsTheObserverOfEachLoopControlOnceMoreAndIdleReachesTheChildren)
{
    {
        SCOPED_TRACE("first version");
        checkSetupNotices<SynthMulti>();
    }
    {
        SCOPED_TRACE("second version");
        checkSetupNotices<SynthMultiV2>();
    }
}
