// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::Rig;

namespace
{
std::string textOf(const vqParameterType& type, float x)
{
    char number[32], unit[16];
    type.valueToText(number, sizeof number, x);
    type.unitText(unit, sizeof unit, x);
    return std::string(number) + "|" + unit;
}

std::string shownOf(const vqDSP& effect, int64_t index)
{
    const vqParameterDescriptor* row = effect.getParameterDescriptor(index);
    return row != nullptr ? textOf(*row->type, effect.getParameter(index)) : "null";
}

float property(SynthMulti& effect, const char (&code)[5])
{
    size_t size = 0;
    const void* data = effect.getProperty(fourCharCode(code), &size);
    EXPECT_EQ(size, sizeof(float));
    return data != nullptr ? *static_cast<const float*>(data) : -1.0f;
}

float childValue(const SynthMulti& effect, int32_t holder, int64_t index)
{
    return effect.getHolderChild(holder)->getParameter(index);
}
} // namespace

TEST(SynthMultiTypes, TextsUnitsAndTypedValues)
{
    const ParameterInfo_SM_DelayTime time;
    const vqParameterTypeSMLFORate lfo;
    const vqParameterTypeSMQ q;
    const vqParameterTypeLimThresh limiter;
    const vqParameterTypeCompAttackSM attack;
    const vqParameterTypeCompReleaseSM release;
    const auto timeFor = [](double ms) { return float(std::sqrt((ms - 1.0) / 3999.0)); };
    struct Case
    {
        const char* what;
        const vqParameterType* type;
        float x;
        const char* shown;
    };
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

TEST(SynthMultiDescriptors, ModeDependentRowsFollowEachInstanceOwnMode)
{
    TestSupport::Dsp::StubParent parent;
    SynthMulti tremolo(&parent, nullptr);
    SynthMulti flutter(&parent, nullptr);
    tremolo.setParameter(SynthMulti::mod1Mode, option(2, 4));
    tremolo.setParameter(SynthMulti::eqMode, option(5, 32));

    for (int64_t index : {SynthMulti::mod1Drift, SynthMulti::mod1Stereo})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(shownOf(tremolo, index), "-|");
        EXPECT_NE(shownOf(flutter, index), "-|") << "another instance keeps its own type";
    }
    EXPECT_EQ(shownOf(tremolo, SynthMulti::mod1Rate),
              textOf(*SynthMulti::parameterTable()[SynthMulti::mod2Rate].type, 0.5f));
    EXPECT_EQ(shownOf(flutter, SynthMulti::mod1Rate), "10.25|Hz");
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
    EXPECT_EQ(shownOf(tremolo, SynthMulti::time), "8D|");
}

TEST(SynthMulti, CommandsMidiAndMeters)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.prepare();
    EXPECT_FALSE(rig.effect.handleCommand(80, 0, nullptr));
    EXPECT_TRUE(rig.effect.handleCommand(SynthMulti::clearCommand, 0, nullptr));
    const uint8_t secondChannel[3] = {0xB1, 120, 0};
    EXPECT_TRUE(rig.effect.handleMidiMessage(secondChannel, 0));

    std::vector<float> l(256, 0.5f), r(256, 0.25f);
    rig.run(l, r);
    const float first = property(rig.effect, "omtl");
    const float second = property(rig.effect, "omtl");
    EXPECT_GT(first, 0.5f);
    EXPECT_NEAR(first - second, 0.0602f, 1e-4f) << "each read halves the held peak";
    EXPECT_NEAR(property(rig.effect, "imtr"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-4);
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f);
    size_t size = 7;
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(SynthMulti, SilentInputAfterTheTailLeavesTheOutputsUntouched)
{
    Rig<SynthMulti> rig(8000.0f, 400);
    rig.prepare();
    std::vector<float> l(400 * 81, 0.0f), r(400 * 81, 0.0f);
    const int64_t word = rig.run(l, r, 1);
    EXPECT_EQ(word & 2, 2) << "after the 4 s tail the output is silent";
    std::vector<float> ml(400, 7.0f), mr(400, 7.0f);
    EXPECT_EQ(rig.run(ml, mr, 1) & 3, 3);
    EXPECT_EQ(ml[0], 7.0f);
    EXPECT_EQ(mr[399], 7.0f);
    std::vector<float> live(400, 0.1f), liveR(400, 0.1f);
    EXPECT_EQ(rig.run(live, liveR, 0) & 2, 0);
}

TEST(SynthMultiSections, ParametersReachTheChildren)
{
    Rig<SynthMulti> rig(44100.0f, 256);
    rig.prepare();
    SynthMulti& fx = rig.effect;

    fx.setParameter(SynthMulti::mod1On, 1.0f);
    fx.setParameter(SynthMulti::mod1Mode, option(1, 4));
    EXPECT_TRUE(fx.getHolder(SynthMulti::holderVibrato).targetOn);
    EXPECT_EQ(childValue(fx, SynthMulti::holderVibrato, DoubleVibrato::fastSlowBalance), 1.0f);
    fx.setParameter(SynthMulti::mod1Mode, option(2, 4));
    EXPECT_FALSE(fx.getHolder(SynthMulti::holderVibrato).targetOn);
    EXPECT_TRUE(fx.getHolder(SynthMulti::holderTremolo).targetOn);
    EXPECT_EQ(childValue(fx, SynthMulti::holderVibrato, DoubleVibrato::fastSlowBalance), 0.0f);

    fx.setParameter(SynthMulti::mod2On, 1.0f);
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
    fx.setParameter(SynthMulti::eqDepth, 0.0f);
    for (int64_t band : {ThreeBandEQ::lowGain, ThreeBandEQ::midGain, ThreeBandEQ::highGain})
        EXPECT_EQ(childValue(fx, SynthMulti::holderManualEQ, band), 0.5f);
    fx.setParameter(SynthMulti::eqDepth, 0.5f);
    EXPECT_FLOAT_EQ(childValue(fx, SynthMulti::holderManualEQ, ThreeBandEQ::lowGain), 0.75f);

    fx.setParameter(SynthMulti::eqOn, 1.0f);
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
    Rig<SynthMulti> rig(48000.0f, 48);
    rig.prepare();
    rig.set(SynthMulti::driveOn, 1.0f);
    std::vector<float> l(48 * 19, 0.1f), r(48 * 19, 0.1f);
    rig.run(l, r);
    EXPECT_LT(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 1.0f) << "still fading after 19 ms";
    std::vector<float> l2(96, 0.1f), r2(96, 0.1f);
    rig.run(l2, r2);
    EXPECT_EQ(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 1.0f);

    rig.set(SynthMulti::driveOn, 0.0f);
    std::vector<float> l3(48 * 21, 0.1f), r3(48 * 21, 0.1f);
    rig.run(l3, r3);
    EXPECT_FALSE(rig.effect.getHolder(SynthMulti::holderDistortion).currentOn);
    EXPECT_EQ(rig.effect.getHolder(SynthMulti::holderDistortion).fade, 0.0f);
}

TEST(SynthMulti, ABlockLongerThanPreparedRendersAsPreparedBlocks)
{
    Rig<SynthMulti> once(44100.0f, 128);
    Rig<SynthMulti> split(44100.0f, 128);
    once.prepare();
    split.prepare();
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

long firstNonZero(const float* samples, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (std::fabs(samples[i]) > 1e-6f) return i;
    return -1;
}
} // namespace

TEST(SynthMultiDelay, SyncedDualTimeIsHalvedIntoTheLine)
{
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
    const double t = double((1.0f + 3999.0f * timeX * timeX) * 0.001f * rate);
    const double o = 20.0 * 0.5 * 0.001 * rate;
    const Case cases[] = {
        {"Single at full width", 0, 1.0f, 1.0f, long(int(t - o)) + 1, long(int(t + o)) + 1},
        {"Cross fed on the right only", 2, 0.0f, 1.0f, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig<SynthMulti> rig(rate, 4096);
        rig.prepare();
        rig.set(SynthMulti::tapMode, option(c.tapMode, 3));
        rig.set(SynthMulti::time, timeX);
        rig.set(SynthMulti::time2, 0.4f);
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

    rig.set(SynthMulti::feedback, 0.6f);
    rig.set(SynthMulti::fdbkSetup, option(18, 24));
    const float expected[8] = {0.35f, 0.9f, 0.8f, 0.5f, 0.8f, 0.5f, 0.6f, 0.88f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(rig.effect.getParameter(SynthMulti::fdbkHP + i), expected[i]) << i;
    EXPECT_FLOAT_EQ(rig.effect.getFeedbackTarget(), 0.7f * 1.5f * 0.6f);
}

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
void chainOnly(Rig<SynthMulti>& rig)
{
    rig.set(SynthMulti::delOn, 0.0f);
    rig.set(SynthMulti::revOn, 0.0f);
    rig.set(SynthMulti::compOn, 0.0f);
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
    rig.set(SynthMulti::compRouting, 0.0f);
    rig.set(SynthMulti::compDepth, 1.0f);
    EXPECT_NEAR(rig.effect.getMakeUpTarget(), 199.3, 0.1);
    rig.set(SynthMulti::compOn, 0.0f);
    EXPECT_EQ(rig.effect.getMakeUpTarget(), 1.0f) << "Comp off leaves no depth";
}
