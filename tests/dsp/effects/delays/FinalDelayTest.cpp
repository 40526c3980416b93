/*
 * Measures a stereo delay whose two sides feed each other: echo times, loop gain, mix, ways to
 * empty the line, and the text of the time parameter. WetFinal gives a wet-only rig synced to a
 * division; tests add their own settings and then call start, which prepares the effect and runs
 * it until it has settled. Many checks rely on the crossing: a left input first returns on the
 * right at t - 1 and a right input on the left at t, so a test has to read the opposite side from
 * the one it feeds.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;
using TestSupport::Dsp::goertzelMagnitude;

namespace
{
float division(int index)
{
    return option(index, 20);
}

/** Synced to a division at the centre ratio, wet only, full width. */
struct WetFinal : Rig<FinalDelay>
{
    explicit WetFinal(int divisionIndex = 9, double bpm = 120.0) : Rig<FinalDelay>(44100.0f, 512, bpm)
    {
        set(FinalDelay::time, division(divisionIndex));
        set(FinalDelay::mix, 1.0f);
    }

    // Called after the last parameter is set, so that the settling run takes place with the
    // settings under test.
    void start()
    {
        prepare();
        settle();
    }
};

TEST(FinalDelay, AtTheCentreRatioTheEchoesCrossOver)
{
    struct Case
    {
        const char* name;
        int division;
        double bpm;
        float left;
        float right;
        long firstRight; ///< -1: none expected first on that side
        long firstLeft;
    };
    // Eight beats at 30 bpm last 16 s, halved to 8 and then 4 s, or 176400 frames; the crossing
    // takes one frame off. The 177000-frame run ends shortly after that echo.
    const Case cases[] = {
        // "1/4" at 120 bpm: t = 22050 frames.
        {"left input: right after t - 1, then left t later", 9, 120.0, 0.5f, 0.0f, 22049, 22049 + 22050},
        {"right input: left after t", 9, 120.0, 0.0f, 0.5f, -1, 22050},
        {"8/4 at 30 bpm is halved to the line's 4 s", 19, 30.0, 0.5f, 0.0f, 176399, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WetFinal rig(c.division, c.bpm);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(177000, c.left, c.right);
        // A negative entry leaves that side unchecked.
        if (c.firstRight >= 0)
        {
            EXPECT_EQ(firstAbove(out.right, 0.05f), c.firstRight);
        }
        if (c.firstLeft >= 0)
        {
            EXPECT_EQ(firstAbove(out.left, 0.05f), c.firstLeft);
        }
    }
}

TEST(FinalDelay, AwayFromTheCentreTheLongerSideIsQuieterWithWidthAndLittleFeedback)
{
    struct Case
    {
        float feedback;
        bool longerSounds;
    };
    const Case cases[] = {{0.0f, false}, {1.0f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.feedback);
        WetFinal rig;
        rig.set(FinalDelay::ratio, 0.0f); // left half of the right: 11025 and 22050 frames
        rig.set(FinalDelay::feedback, c.feedback);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(22100, 0.5f, 0.5f);
        EXPECT_EQ(firstAbove(out.left, 0.05f), 11025);
        // The right side's own time is 22050 frames, so the window brackets its echo by ten
        // frames. The left onset must be the same at either feedback setting.
        EXPECT_EQ(peak(out.right, 22040, 22060) > 0.05, c.longerSounds);
    }
}

TEST(FinalDelay, AllSoundOffOnTheFirstChannelOrCommandElevenEmptiesTheLine)
{
    struct Case
    {
        const char* name;
        uint8_t status;
        uint8_t controller;
        uint32_t command; ///< 0: send the MIDI message instead
        bool handled;
        bool echo;
    };
    const Case cases[] = {
        {"controller 120 on 0xB0", 0xB0, 120, 0, true, false},
        {"controller 120 on 0xB1", 0xB1, 120, 0, true, true},
        {"controller 121 on 0xB0", 0xB0, 121, 0, true, true},
        {"command 11", 0, 0, 11, true, false},
        {"command 8", 0, 0, 8, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WetFinal rig;
        rig.start();
        std::vector<float> left(22100, 0.0f), right(22100, 0.0f);
        left[0] = 0.5f;
        // The impulse goes in with the first 1024 frames, so it is already in the line when the
        // message arrives. Its echo, due at frame 22049, falls at 22049 - 1024 = 21025 of the
        // tail, which is 21076 frames long.
        std::vector<float> headLeft(left.begin(), left.begin() + 1024),
            headRight(right.begin(), right.begin() + 1024);
        rig.run(headLeft, headRight);
        if (c.command != 0)
        {
            EXPECT_EQ(rig.effect.handleCommand(c.command, 0, nullptr), c.handled);
        }
        else
        {
            const uint8_t message[3] = {c.status, c.controller, 0};
            // The answer and the effect are separate: a controller message on 0xB1, or controller
            // 121, is answered with true and yet leaves the echo in place.
            EXPECT_EQ(rig.effect.handleMidiMessage(message, 0), c.handled);
        }
        const DelayTest::Stereo tail = rig.impulse(22100 - 1024, 0.0f, 0.0f);
        EXPECT_EQ(peak(tail.right) > 0.05, c.echo);
    }
}

TEST(FinalDelay, FullResonanceIsATwelveDecibelPeakWithCompensatedFeedback)
{
    // The wet path at the resonance frequency (1 kHz at the centre of its range).
    auto peakGain = [](float reso)
    {
        WetFinal rig(6); // "1/8": 11025 frames
        rig.set(FinalDelay::feedback, 0.0f);
        rig.set(FinalDelay::fdbkFilterReso, reso);
        rig.prepare();
        const std::vector<float> tone = TestSupport::Dsp::sine(30000, 1000.0, 44100.0, 0.1f);
        const DelayTest::Stereo out = rig.render(tone, tone);
        // Frame 20000 lies well past the 11025-frame delay, so the filter has had time to build
        // up. The 4410 frames hold exactly 100 cycles of 1 kHz, which keeps the measurement free
        // of leakage.
        return goertzelMagnitude(out.left.data() + 20000, 4410, 1000.0, 44100.0);
    };
    // Twelve decibels are a factor of about 4 in amplitude.
    EXPECT_NEAR(peakGain(1.0f) / peakGain(0.0f), 4.0, 0.08);

    // One pass of the loop far below a 10 kHz resonance: the second echo over the first is the
    // feedback amount, lowered by 4^-0.75 at full resonance.
    auto loopGain = [](float reso)
    {
        WetFinal rig(6);
        rig.set(FinalDelay::feedback, 0.8f);
        rig.set(FinalDelay::fdbkFilterReso, reso);
        rig.set(FinalDelay::fdbkResoFreq, 1.0f);
        rig.start();
        std::vector<float> left(30000, 0.0f), right(30000, 0.0f);
        const std::vector<float> burst = TestSupport::Dsp::sine(2205, 200.0, 44100.0, 0.2f);
        std::copy(burst.begin(), burst.end(), left.begin());
        const DelayTest::Stereo out = rig.render(left, right);
        // Each window is as long as the burst, 2205 frames or ten cycles of 200 Hz. The first echo
        // is on the right from 11024, the second on the left one delay later, from 22049, so the
        // two do not overlap. Dividing them cancels what both have in common and leaves one pass
        // of the loop.
        const double first = goertzelMagnitude(out.right.data() + 11024, 2205, 200.0, 44100.0);
        const double second = goertzelMagnitude(out.left.data() + 11024 + 11025, 2205, 200.0, 44100.0);
        return second / first;
    };
    EXPECT_NEAR(loopGain(0.0f), 0.8, 0.02);
    // 4^-0.75 is about 0.354, so a feedback of 0.8 falls to about 0.283 at full resonance.
    EXPECT_NEAR(loopGain(1.0f) / loopGain(0.0f), std::pow(4.0, -0.75), 0.01);
}

TEST(FinalDelay, MixKeepsBothPathsAtFullLevelAtTheCentre)
{
    struct Case
    {
        float mix;
        float dry;
        float wet;
    };
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}};
    WetFinal reference;
    reference.start();
    const float echo = reference.impulse(22100, 0.0f, 0.5f).left[22050];
    // The echo is the yardstick for the wet level below; if it were near zero, those comparisons
    // would pass without proving anything.
    ASSERT_GT(echo, 0.1f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mix);
        WetFinal rig;
        rig.set(FinalDelay::mix, c.mix);
        rig.start();
        const DelayTest::Stereo out = rig.impulse(22100, 0.0f, 0.5f);
        // The input is on the right only, so the dry signal stands on the right at frame 0 and the
        // echo on the left at 22050. Neither adds to the other's reading.
        EXPECT_NEAR(out.right[0], 0.5f * c.dry, 1e-6f);
        EXPECT_NEAR(out.left[22050], echo * c.wet, 1e-6f);
    }
}

TEST(FinalDelay, TimeShowsHalfItsRawValueAndFollowsSyncPerInstance)
{
    struct Text
    {
        float x;
        const char* value;
        const char* unit;
    };
    // The raw value is 1 + 3999 · x² milliseconds. At 0.44 that is about 775.2, shown halved as
    // 388; the third x is chosen to give 2100, shown as 1.05 s.
    const Text texts[] = {
        {0.0f, "1", "ms"},
        {0.44f, "388", "ms"},
        {std::sqrt(2099.0f / 3999.0f), "1.05", "s"},
        {1.0f, "2.00", "s"},
    };
    for (const Text& t : texts)
    {
        SCOPED_TRACE(t.value);
        char value[32], unit[32];
        FinalDelay::delayTimeType()->valueToText(value, sizeof value, t.x);
        FinalDelay::delayTimeType()->unitText(unit, sizeof unit, t.x);
        EXPECT_STREQ(value, t.value);
        EXPECT_STREQ(unit, t.unit);
    }
    char text[32];
    FinalDelay::divisionType()->valueToText(text, sizeof text, 0.44f);
    EXPECT_STREQ(text, "1/8D");

    Rig<FinalDelay> a, b;
    TestSupport::Dsp::ObserverLog log;
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.prepare();
    b.prepare();
    // Counts over the whole log at each call, so a test compares with an earlier count; notices
    // sent during prepare then do not matter.
    auto descriptorNotices = [&]
    {
        int n = 0;
        for (const auto& note : log.notifications)
            n += note.kind == vqObserver::kindDescriptor && note.index == FinalDelay::time;
        return n;
    };
    const int before = descriptorNotices();
    a.set(FinalDelay::sync, 1.0f); // unchanged: no notice
    EXPECT_EQ(descriptorNotices(), before);
    a.set(FinalDelay::sync, 0.0f);
    EXPECT_EQ(descriptorNotices(), before + 1);
    EXPECT_EQ(a.effect.getParameterDescriptor(FinalDelay::time)->type, FinalDelay::delayTimeType());
    // The second instance was never switched and must still show divisions.
    EXPECT_EQ(b.effect.getParameterDescriptor(FinalDelay::time)->type, FinalDelay::divisionType());
}
} // namespace
