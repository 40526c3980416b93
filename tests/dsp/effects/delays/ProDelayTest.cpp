// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/ProDelay.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
constexpr float rate = 48000.0f;

/** The normalised Time for a number of milliseconds on the 1 … 4000 ms squared law. */
float timeFor(double ms)
{
    return float(std::sqrt((ms - 1.0) / 3999.0));
}

/** The unsynced delay of a normalised Time, in samples, as the delay computes it. */
double samplesOf(float x, double sampleRate = rate)
{
    return std::floor(double((1.0f + 3999.0f * x * x) * 0.001f * float(sampleRate)));
}

float property(ProDelay& delay, const char (&code)[5])
{
    size_t size = 0;
    const void* data = delay.getProperty(fourCharCode(code), &size);
    EXPECT_EQ(size, sizeof(float));
    return data != nullptr ? *static_cast<const float*>(data) : -1.0f;
}

std::string textOf(const vqParameterType& type, float x)
{
    char number[32], unit[16];
    type.valueToText(number, sizeof number, x);
    type.unitText(unit, sizeof unit, x);
    return std::string(number) + " " + unit;
}

/** Index of the largest magnitude in [from, to). */
size_t loudest(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    size_t best = from;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        if (std::fabs(s[i]) > std::fabs(s[best])) best = i;
    return best;
}

/** A delay whose right output is the bare wet echo: Mod Mode "Stereo" keeps the vibrato off the
    right side, Mix 100 % removes the dry signal, width 0 % makes both output taps hear the time. */
void cleanEchoes(Rig<ProDelay>& rig, float mode)
{
    rig.set(ProDelay::mode, mode);
    rig.set(ProDelay::vibratoMode, 1.0f);
    rig.set(ProDelay::mix, 1.0f);
    rig.set(ProDelay::tapWidth, 0.0f);
    rig.set(ProDelay::feedback, 0.0f);
}
} // namespace

TEST(ProDelayTypes, TextsSwitchUnitsAtOneSecondAndOneHertz)
{
    const ProDelay::ParameterInfo_PD_DelayTime time;
    const ProDelay::vqParameterTypeLFORate lfo;
    struct Case
    {
        const vqParameterType* type;
        float x;
        const char* text;
    };
    const Case cases[] = {
        {&time, timeFor(999.4), "999.4 ms"},
        {&time, timeFor(1000.0), "1.00 s"},
        {&time, 0.0f, "1.0 ms"},
        {&time, 1.0f, "4.00 s"},
        {&lfo, 0.5f, "224 mHz"},
        {&lfo, float(std::log(100.0) / std::log(500.0)), "1.00 Hz"},
        {&lfo, 1.0f, "5.00 Hz"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(textOf(*c.type, c.x), c.text);
    }
    // Typed milliseconds map back on the squared law.
    EXPECT_NEAR(time.textToNormalised("1000", 0.0f), timeFor(1000.0), 1e-6);
}

TEST(ProDelayDescriptors, TimeRowsFollowSyncAndTapModePerInstance)
{
    Rig<ProDelay> cross, single;
    cross.prepare();
    single.prepare();
    cross.set(ProDelay::tapMode, 1.0f);
    int32_t count = 0;
    const char* const* options =
        cross.effect.getParameterDescriptor(ProDelay::time2)->type->getOptions(&count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(options[0], "-");
    EXPECT_TRUE(cross.effect.isParameterDescriptorDynamic(ProDelay::time2));
    EXPECT_TRUE(cross.effect.isParameterDescriptorDynamic(ProDelay::time));
    EXPECT_FALSE(cross.effect.isParameterDescriptorDynamic(ProDelay::tapWidth));
    // The other instance keeps its own choice: the stereo offset in milliseconds.
    const vqParameterType* offset = single.effect.getParameterDescriptor(ProDelay::time2)->type;
    EXPECT_EQ(offset->getOptions(&count), nullptr);
    EXPECT_EQ(textOf(*offset, 1.0f), "50 ms");

    // Dual with Sync: both times show the twenty divisions.
    single.set(ProDelay::tapMode, 0.5f);
    single.set(ProDelay::sync, 1.0f);
    for (int64_t index : {int64_t(ProDelay::time), int64_t(ProDelay::time2)})
    {
        single.effect.getParameterDescriptor(index)->type->getOptions(&count);
        EXPECT_EQ(count, 20);
    }
    EXPECT_EQ(cross.effect.getParameterDescriptor(ProDelay::time)->type->getOptions(&count), nullptr);
    EXPECT_STREQ(ProDelay::parameterTable()[ProDelay::time2].name, "Time 2");
}

TEST(ProDelayTaps, SyncedTimeHalvesUntilTheLineHoldsIt)
{
    Rig<ProDelay> rig(44100.0f, 512, 30.0);
    rig.set(ProDelay::sync, 1.0f);
    rig.set(ProDelay::time, 1.0f); // "8/4": 705600 samples at 30 bpm
    rig.prepare();
    EXPECT_EQ(rig.effect.getLineLength(), 176400);
    EXPECT_EQ(rig.effect.getTapTime(), 176400);
    // "1/4" at the same tempo fits at once.
    rig.set(ProDelay::time, option(9, 20));
    rig.settle(512);
    EXPECT_EQ(rig.effect.getTapTime(), 88200);
}

TEST(ProDelayTaps, OffsetsAndGainsOfEveryLayout)
{
    struct Case
    {
        const char* name;
        float tapMode, time, time2, width, diffSize, diffDepth;
        int32_t a, b, c, d;
        float g1, g2, g3, g4;
    };
    // Worked out by hand at 48 kHz: Time 0.3 is 360.91 ms (17323 samples), Time 2 0.37 a
    // 18.5 ms offset (444 samples either side), Time 2 0.2 in Dual 160.96 ms (7726 samples);
    // the diffusion reads 2.75 × its size behind (2640 samples for 20 ms, 13200 for 100 ms).
    const float q = 1.0f - 0.1f * (5.0f - 2.5f) * 0.5f * 1.0f;
    const Case cases[] = {
        {"single, full width", 0.0f, 0.3f, 0.37f, 1.0f, 0.2f, 0.0f, 17323 - 2640, 16879 - 2640, 17767 - 2640,
         2640, 1.0f, 0.0f, 0.0f, 1.0f},
        {"single, no width", 0.0f, 0.3f, 0.37f, 0.0f, 0.2f, 0.0f, 17323 - 2640, 16879 - 2640, 17767 - 2640,
         2640, 1.0f, 1.0f, 1.0f, 1.0f},
        {"single, offset under 5 ms", 0.0f, 0.3f, 0.1f, 0.0f, 0.2f, 0.5f, 17323 - 2640, 17203 - 2640,
         17443 - 2640, 2640, q, q, q, q},
        {"single, no diffusion size", 0.0f, 0.3f, 0.37f, 1.0f, 0.0f, 0.0f, 17323, 16879, 17767, 0, 1.0f, 0.0f,
         0.0f, 1.0f},
        {"dual", 0.5f, 0.3f, 0.2f, 0.25f, 0.2f, 0.0f, 17323 - 2640, 17323 - 2640, 7726 - 2640, 2640, 1.0f,
         0.75f, 0.75f, 1.0f},
        {"dual, diffusion longer than time 2", 0.5f, 0.3f, 0.2f, 1.0f, 1.0f, 0.0f, 17323 - 7726, 17323 - 7726,
         0, 7726, 1.0f, 0.0f, 0.0f, 1.0f},
        {"cross", 1.0f, 0.3f, 0.37f, 1.0f, 1.0f, 0.0f, 17323 - 13200, 17323 - 13200, 0, 13200, 1.0f, 1.0f,
         0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::tapMode, c.tapMode);
        rig.set(ProDelay::time, c.time);
        rig.set(ProDelay::time2, c.time2);
        rig.set(ProDelay::tapWidth, c.width);
        rig.set(ProDelay::diffSize, c.diffSize);
        rig.set(ProDelay::diffDepth, c.diffDepth);
        rig.prepare();
        const ProDelay::TapOffsets o = rig.effect.getTapOffsets();
        EXPECT_EQ(o.a, c.a);
        EXPECT_EQ(o.b, c.b);
        EXPECT_EQ(o.c, c.c);
        EXPECT_EQ(o.d, c.d);
        const float gains[4] = {c.g1, c.g2, c.g3, c.g4};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(rig.effect.getTapGain(i), gains[i], 1e-6) << "g" << i + 1;
        // The loop is as long as the time: the feedback tap plus the pre-diffusion read.
        EXPECT_EQ(o.a + o.d, int32_t(samplesOf(c.time)));
        // The diffuser's six stages add up to the pre-diffusion read within their rounding
        // (one sample per stage) and the spread of the two sides' factors (0.4 %).
        for (int32_t side = 0; side < 2; ++side)
        {
            double sum = 0.0;
            for (int32_t stage = 0; stage < 6; ++stage)
                sum += rig.effect.getDiffuserDelay(side, stage);
            const double d = 2.75 * c.diffSize * 0.1 * rate;
            EXPECT_NEAR(sum, d, 6.0 + 0.004 * d) << "side " << side;
        }
    }
}

TEST(ProDelayTaps, LongestTimeWithTheFullOffsetStaysInsideTheLine)
{
    for (float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode);
        Rig<ProDelay> rig(rate, 512);
        rig.set(ProDelay::mode, mode);
        rig.set(ProDelay::time, 1.0f);
        rig.set(ProDelay::time2, 1.0f);
        rig.set(ProDelay::diffSize, 0.0f);
        rig.set(ProDelay::feedback, 1.0f);
        rig.prepare();
        EXPECT_EQ(rig.effect.getTapOffsets().c, rig.effect.getLineLength() - 1);
        const auto out = rig.render(TestSupport::Dsp::noise(size_t(rate * 9), 3),
                                    TestSupport::Dsp::noise(size_t(rate * 9), 4));
        EXPECT_LT(peak(out.left), 100.0);
        EXPECT_LT(peak(out.right), 100.0);
    }
}

TEST(ProDelayCommands, ClearCommandAndAllSoundOffEmptyTheLinesAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        bool command;
    };
    for (const Case& c : {Case{"command 43", true}, Case{"controller 120", false}})
    {
        SCOPED_TRACE(c.name);
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::time, timeFor(100.0));
        rig.prepare();
        cleanEchoes(rig, 0.0f);
        rig.settle(4800);
        std::vector<float> l(2400, 0.0f), r(2400, 0.0f);
        l[0] = r[0] = 0.5f;
        rig.run(l, r);
        EXPECT_FALSE(rig.effect.handleCommand(42, 0, nullptr));
        if (c.command)
        {
            EXPECT_TRUE(rig.effect.handleCommand(ProDelay::clearCommand, 0, nullptr));
        }
        else
        {
            const uint8_t allSoundOff[3] = {0xB0, 120, 0};
            EXPECT_TRUE(rig.effect.handleMidiMessage(allSoundOff, 0));
        }
        const auto after = rig.render(std::vector<float>(9600, 0.0f), std::vector<float>(9600, 0.0f));
        EXPECT_LT(peak(after.right), 1e-4); // the output filters' last breath only
    }
    // Command 42 alone keeps the echo.
    Rig<ProDelay> rig(rate);
    rig.set(ProDelay::time, timeFor(100.0));
    rig.prepare();
    cleanEchoes(rig, 0.0f);
    rig.settle(4800);
    std::vector<float> l(2400, 0.0f), r(2400, 0.0f);
    l[0] = r[0] = 0.5f;
    rig.run(l, r);
    rig.effect.handleCommand(42, 0, nullptr);
    const auto after = rig.render(std::vector<float>(9600, 0.0f), std::vector<float>(9600, 0.0f));
    EXPECT_GT(peak(after.right), 0.1);
}

TEST(ProDelayCommands, TriggerReadsOneFiveTimesAfterAnAutoClear)
{
    Rig<ProDelay> rig(rate);
    rig.set(ProDelay::fdbkResetOn, 1.0f);
    rig.prepare();
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f);
    // The detector starts from a held peak with both smoothers at rest, so it fires at once.
    rig.settle(512);
    const float expected[] = {1, 1, 1, 1, 1, 0, 0};
    for (float e : expected)
        EXPECT_EQ(property(rig.effect, "trig"), e);
    size_t size = 1;
    EXPECT_EQ(rig.effect.getProperty(fourCharCode("nope"), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ProDelaySignal, MixEndsGiveTheDryInputAndTheWetAlone)
{
    const auto inL = TestSupport::Dsp::noise(9600, 5, 0.5f), inR = TestSupport::Dsp::noise(9600, 6, 0.5f);
    Rig<ProDelay> dry(rate);
    dry.set(ProDelay::mix, 0.0f);
    dry.prepare();
    const auto outDry = dry.render(inL, inR);
    EXPECT_EQ(outDry.left, inL);
    EXPECT_EQ(outDry.right, inR);

    // Mix 100 %: nothing comes out before the first echo (17323 samples).
    Rig<ProDelay> wet(rate);
    wet.set(ProDelay::mix, 1.0f);
    wet.set(ProDelay::time, 0.3f);
    wet.prepare();
    const auto outWet = wet.render(inL, inR);
    EXPECT_LT(peak(outWet.left), 1e-9);
    EXPECT_LT(peak(outWet.right), 1e-9);
}

TEST(ProDelaySignal, WidthZeroGivesOneWetSignalAndStereoModLeavesTheRightUnmodulated)
{
    const size_t n = size_t(rate);
    const auto inL = TestSupport::Dsp::noise(n, 7, 0.5f), inR = TestSupport::Dsp::noise(n, 8, 0.5f);
    Rig<ProDelay> narrow(rate);
    narrow.set(ProDelay::width, 0.0f);
    narrow.set(ProDelay::mix, 1.0f);
    narrow.set(ProDelay::time, timeFor(50.0));
    narrow.prepare();
    const auto out = narrow.render(inL, inR);
    EXPECT_GT(peak(out.left), 0.05);
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, double(std::fabs(out.left[i] - out.right[i])));
    EXPECT_LT(worst, 1e-6);

    // "Stereo": deep modulation changes the left output only.
    auto render = [&](float depth)
    {
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::vibratoMode, 1.0f);
        rig.set(ProDelay::vibratoDepth, depth);
        rig.set(ProDelay::time, timeFor(50.0));
        rig.set(ProDelay::mix, 1.0f);
        rig.prepare();
        return rig.render(inL, inR);
    };
    const auto still = render(0.0f), moving = render(1.0f);
    double rightDiff = 0.0, leftDiff = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        rightDiff = std::max(rightDiff, double(std::fabs(still.right[i] - moving.right[i])));
        leftDiff = std::max(leftDiff, double(std::fabs(still.left[i] - moving.left[i])));
    }
    EXPECT_LT(rightDiff, 1e-7);
    EXPECT_GT(leftDiff, 1e-3);
}

TEST(ProDelaySignal, CrossFeedsOnlyTheLeftInput)
{
    const size_t n = size_t(rate);
    Rig<ProDelay> rig(rate);
    rig.set(ProDelay::tapMode, 1.0f);
    rig.set(ProDelay::mix, 1.0f);
    rig.set(ProDelay::time, timeFor(50.0));
    rig.prepare();
    const auto rightOnly = rig.render(std::vector<float>(n, 0.0f), TestSupport::Dsp::noise(n, 9, 0.5f));
    EXPECT_LT(peak(rightOnly.left), 1e-6);
    EXPECT_LT(peak(rightOnly.right), 1e-6);
    const auto leftOnly = rig.render(TestSupport::Dsp::noise(n, 9, 0.5f), std::vector<float>(n, 0.0f));
    EXPECT_GT(peak(leftOnly.left) + peak(leftOnly.right), 0.05);
}

TEST(ProDelaySignal, CrossBouncesAnEchoFromOneSideToTheOther)
{
    // A click on the left: the left line echoes it after a loop, hands it to the right line at
    // unity, and the right line's echo comes back to the left scaled by the feedback (60 % of
    // Feedback 0.4, plus the 0.001 floor). Echo k arrives after k loops of h + 1 samples.
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode == 0.0f ? "Digital" : "Analog");
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::mode, mode);
        rig.set(ProDelay::tapMode, 1.0f);
        rig.set(ProDelay::time, 0.3f);
        rig.set(ProDelay::feedback, 0.4f);
        rig.set(ProDelay::mix, 1.0f);
        rig.prepare();
        rig.settle(48000);
        const double h = samplesOf(0.3f);
        const double fb = 1.5 * 0.4 + 0.001;
        const auto out = rig.impulse(size_t(5.5 * (h + 1.0)), 0.01f, 0.0f);
        const auto windowPeak = [&](const std::vector<float>& side, int k)
        {
            const size_t centre = size_t(double(k) * (h + 1.0));
            return peak(std::vector<float>(side.begin() + ptrdiff_t(centre - 64),
                                           side.begin() + ptrdiff_t(centre + 64)));
        };
        double echo[6] = {};
        for (int k = 1; k <= 5; ++k)
        {
            SCOPED_TRACE(k);
            const bool left = k % 2 == 1;
            const double here = windowPeak(left ? out.left : out.right, k);
            const double there = windowPeak(left ? out.right : out.left, k);
            EXPECT_GT(here, 1e-4);
            EXPECT_LT(there, 1e-3 * here) << "the echo sounds on one side only";
            echo[k] = here;
            const size_t at = loudest(left ? out.left : out.right, size_t((double(k) - 0.5) * (h + 1.0)),
                                      size_t((double(k) + 0.5) * (h + 1.0)));
            EXPECT_NEAR(double(at), double(k) * (h + 1.0), 2.0);
        }
        // Left to right at unity, right to left by the feedback; the feedback high-pass at 20 Hz
        // takes a few thousandths off each round.
        EXPECT_NEAR(echo[2] / echo[1], 1.0, 0.01);
        EXPECT_NEAR(echo[3] / echo[2], fb, 0.01);
        EXPECT_NEAR(echo[4] / echo[3], 1.0, 0.01);
        EXPECT_NEAR(echo[5] / echo[4], fb, 0.01);
    }
}

TEST(ProDelaySignal, EchoesComeAtTheTimeAndFeedbackZeroKeepsTheFloor)
{
    // Digital, one output tap each side at the time: the echo after time + 1 samples, the next
    // one a loop later at 0.001 of it (the floor of the loop gain).
    Rig<ProDelay> rig(rate);
    rig.set(ProDelay::time, 0.3f);
    rig.prepare();
    cleanEchoes(rig, 0.0f);
    rig.settle(24000);
    const double h = samplesOf(0.3f);
    const auto out = rig.impulse(size_t(3 * h), 0.01f, 0.01f);
    const size_t first = loudest(out.right, 0, size_t(1.5 * h));
    EXPECT_EQ(double(first), h + 1.0);
    const size_t second = loudest(out.right, size_t(1.5 * h), out.right.size());
    EXPECT_NEAR(double(second), 2.0 * (h + 1.0), 1.0);
    EXPECT_NEAR(out.right[second] / out.right[first], 0.001, 0.0001);
}

TEST(ProDelaySignal, FeedbackZeroWithTheGateClosedStillKeepsTheFloor)
{
    // An auto clear (fired by the impulse itself: threshold 1 takes any rise) closes the loop's
    // gate, so the gate's factor is 0 while the echo goes round again; the loop gain must still be
    // the 0.001 floor, not 0. The reference run without the clear shows the same second echo.
    const double h = samplesOf(0.3f);
    struct Run
    {
        float first, second, trig;
    };
    auto run = [&](bool clearOn)
    {
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::time, 0.3f);
        rig.set(ProDelay::fdbkResetOn, clearOn ? 1.0f : 0.0f);
        rig.set(ProDelay::fdbkResetThresh, 0.0f);
        rig.prepare();
        cleanEchoes(rig, 0.0f);
        rig.settle(48000);
        for (int i = 0; i < 5; ++i) // the start-up clear's readings
            property(rig.effect, "trig");
        const auto out = rig.impulse(size_t(3 * h), 0.01f, 0.01f);
        return Run{out.right[size_t(h) + 1], out.right[size_t(2 * (h + 1.0))], property(rig.effect, "trig")};
    };
    const Run open = run(false), gated = run(true);
    EXPECT_EQ(open.trig, 0.0f);
    EXPECT_EQ(gated.trig, 1.0f);
    EXPECT_NEAR(open.second / open.first, 0.001, 0.0001);
    // The output gate held the first echo back; the second comes after it has opened again.
    EXPECT_LT(std::fabs(gated.first), 0.1f * std::fabs(open.first));
    EXPECT_NEAR(gated.second / open.second, 1.0, 0.02);
}

TEST(ProDelaySignal, AnalogGlidesToANewTimeWhileDigitalStepsWithinTwentyMilliseconds)
{
    const double h1 = samplesOf(0.3f), h2 = samplesOf(0.2f);
    const double c = double(onePoleCoefficient(1.0f / rate));
    for (float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode == 0.0f ? "Digital" : "Analog");
        Rig<ProDelay> rig(rate, 480);
        rig.set(ProDelay::time, 0.3f);
        rig.prepare();
        cleanEchoes(rig, mode);
        rig.settle(48000);
        rig.set(ProDelay::time, 0.2f);
        // An impulse 0.1 s after the change.
        const size_t lead = 4800;
        std::vector<float> l(lead + size_t(h1) + 4800, 0.0f), r = l;
        l[lead] = r[lead] = 0.01f;
        const auto out = rig.render(l, r);
        const size_t echo = loudest(out.right, lead + 1);
        if (mode == 0.0f)
        {
            EXPECT_EQ(double(echo - lead), h2 + 1.0);
            continue;
        }
        // The output tap position glides from h1 toward h2 (the diffusion read stays): at
        // output sample n it reads P(n) back, P(n) = h2 + (h1 − h2)(1 − c)^(n + 1), the change
        // being heard from the next block.
        double expected = 0.0;
        for (double n = double(lead); n < double(out.right.size()); n += 1.0)
        {
            const double p = (h2 - 2640.0) + (h1 - h2) * std::pow(1.0 - c, n + 1.0) + 2640.0;
            if (n - double(lead) >= p + 1.0)
            {
                expected = n - double(lead);
                break;
            }
        }
        EXPECT_NEAR(double(echo - lead), expected, 3.0);
        EXPECT_GT(double(echo - lead), h2 + 1000.0); // well behind the new time: a glide, not a step
    }
}

TEST(ProDelaySignal, DiffusionSizeChangesAtOnceWithoutDepthElseUnderAFade)
{
    for (float depth : {0.0f, 0.5f})
    {
        SCOPED_TRACE(depth);
        Rig<ProDelay> rig(rate, 480);
        rig.set(ProDelay::diffDepth, depth);
        rig.prepare();
        rig.settle(480);
        rig.set(ProDelay::diffSize, 0.5f);
        rig.settle(480);
        if (depth == 0.0f)
        {
            EXPECT_EQ(rig.effect.getAppliedDiffusionSize(), 2400);
            EXPECT_FALSE(rig.effect.isDiffusionFading());
            continue;
        }
        EXPECT_TRUE(rig.effect.isDiffusionFading());
        EXPECT_EQ(rig.effect.getAppliedDiffusionSize(), 960);
        rig.settle(600); // the 20 ms (960 samples) of fade-out have passed
        EXPECT_EQ(rig.effect.getAppliedDiffusionSize(), 2400);
        EXPECT_TRUE(rig.effect.isDiffusionFading());
        rig.settle(960); // and the fade back in
        EXPECT_FALSE(rig.effect.isDiffusionFading());
    }
}

TEST(ProDelaySignal, FullScaleNoiseAtMostFeedbackStaysBounded)
{
    struct Case
    {
        const char* name;
        float limit, distortion;
    };
    for (const Case& c : {Case{"soft clip only", 0.0f, 0.0f}, Case{"limiter and distortion", 1.0f, 1.0f}})
    {
        SCOPED_TRACE(c.name);
        Rig<ProDelay> rig(rate);
        rig.set(ProDelay::feedback, 1.0f);
        rig.set(ProDelay::fdbkComp, c.limit);
        rig.set(ProDelay::fdbkDist, c.distortion);
        rig.set(ProDelay::fdbkFilterReso, 1.0f);
        rig.set(ProDelay::fdbkLFO, 1.0f);
        rig.set(ProDelay::diffDepth, 1.0f);
        rig.set(ProDelay::time, timeFor(30.0));
        rig.prepare();
        const size_t n = size_t(10 * rate);
        const auto out = rig.render(TestSupport::Dsp::noise(n, 11), TestSupport::Dsp::noise(n, 12));
        EXPECT_TRUE(std::isfinite(peak(out.left)) && std::isfinite(peak(out.right)));
        EXPECT_LT(peak(out.left), 50.0);
        EXPECT_LT(peak(out.right), 50.0);
    }
}

TEST(ProDelaySignal, MetersAndEnvelopeFollowTheOutput)
{
    Rig<ProDelay> rig(rate);
    rig.set(ProDelay::mix, 0.0f);
    rig.prepare();
    rig.render(std::vector<float>(4800, 0.5f), std::vector<float>(4800, 0.25f));
    EXPECT_NEAR(property(rig.effect, "omtl"), 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-5);
    EXPECT_NEAR(property(rig.effect, "omtl"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5); // halved
    EXPECT_NEAR(property(rig.effect, "omtr"), 20.0 * std::log10(0.25) * 0.01 + 1.0, 1e-5);
    EXPECT_GT(property(rig.effect, "envF"), 0.5f);
}

TEST(ProDelayGolden, FixedSettingRendersAsBefore)
{
    for (float mode : {0.0f, 1.0f})
    {
        Rig<ProDelay> rig(rate, 256);
        rig.set(ProDelay::mode, mode);
        rig.set(ProDelay::time, timeFor(120.0));
        rig.set(ProDelay::time2, 0.3f);
        rig.set(ProDelay::feedback, 0.5f);
        rig.set(ProDelay::fdbkFilterReso, 0.5f);
        rig.set(ProDelay::fdbkLFO, 0.5f);
        rig.set(ProDelay::fdbkDist, 0.3f);
        rig.set(ProDelay::diffDepth, 0.5f);
        rig.set(ProDelay::eqGain, 0.75f);
        rig.set(ProDelay::envTime, 0.6f);
        rig.set(ProDelay::lp, 0.8f);
        rig.set(ProDelay::hp, 0.2f);
        rig.prepare();
        const size_t n = size_t(rate / 2);
        auto in = TestSupport::Dsp::noise(n, 21, 0.5f);
        std::fill(in.begin() + 4800, in.end(), 0.0f);
        auto out = rig.render(in, TestSupport::Dsp::impulse(n, 100, 0.8f));
        TestSupport::StereoRender render{std::move(out.left), std::move(out.right)};
        EXPECT_TRUE(TestSupport::matchesGolden(
            TestSupport::goldenPath("dsp/effects/delays",
                                    mode == 0.0f ? "pro-delay-digital" : "pro-delay-analog"),
            render, 1e-5));
    }
}
