/*
 * Tests the tempo-synced stereo echo by the exact frames at which clicks come back, and by how
 * commands, MIDI and silence flags act on what the line still holds. Most cases use a fully wet
 * rig with its filters open and a step of 22050 frames, so each echo can be found by a threshold
 * search. Where a case alters the line or the tail, it builds a new rig so that nothing carries
 * over. The last two tests look at the Time parameter alone: its text, its type for each instance
 * and the notices sent when that type changes.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::option;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
/** "1" (a quarter note) at 120 bpm: an echo step D of 22050 frames. */
constexpr size_t step = 22050;
/** 0.98 · (1 − (1 − 0.5)²) per repeat at Feedback 50 %. */
constexpr double feedbackGain = 0.735;

// The parameters are set before prepare and settle, so a test's first click already meets the
// final delay, feedback and mix.
struct WetPlenum : Rig<PlenumDelay>
{
    explicit WetPlenum(bool pingPong, int divisionIndex = 9, double bpm = 120.0)
        : Rig<PlenumDelay>(44100.0f, 512, bpm)
    {
        set(PlenumDelay::pingPong, pingPong ? 1.0f : 0.0f);
        set(PlenumDelay::time, option(divisionIndex, 20));
        set(PlenumDelay::feedback, 0.5f);
        set(PlenumDelay::highCut, 1.0f);
        set(PlenumDelay::lowCut, 0.0f);
        set(PlenumDelay::mix, 1.0f);
        prepare();
        settle();
    }
};

TEST(PlenumDelay, PingPongAlternatesRightThenLeftEachStepAndRepeatsWithTheFeedback)
{
    WetPlenum rig(true);
    const DelayTest::Stereo out = rig.impulse(5 * step + 100);
    for (size_t k = 1; k <= 5; ++k)
    {
        SCOPED_TRACE(k);
        const std::vector<float>& sounding = k % 2 == 1 ? out.right : out.left;
        const std::vector<float>& quiet = k % 2 == 1 ? out.left : out.right;
        // The search opens 50 frames before the due time, so an echo that came early would be
        // caught as well as a late one.
        EXPECT_EQ(firstAbove(sounding, 0.05f, k * step - 50), long(k * step));
        EXPECT_LT(peak(quiet, k * step - 50, k * step + 50), 0.01);
    }
    // 3D and 4D have passed the loop once, 5D twice (within the low cut's loss per pass).
    EXPECT_NEAR(out.right[3 * step] / out.right[step], feedbackGain, 0.01);
    EXPECT_NEAR(out.left[4 * step] / out.left[2 * step], feedbackGain, 0.01);
    // Two passes through the loop leave 0.735² = 0.540 of the first echo.
    EXPECT_NEAR(out.right[5 * step] / out.right[step], feedbackGain * feedbackGain, 0.01);
}

TEST(PlenumDelay, OffTheEchoesCrossOverLegsOfDAndDMinusOne)
{
    WetPlenum rig(false);
    const DelayTest::Stereo out = rig.impulse(2 * step + 100);
    EXPECT_EQ(firstAbove(out.left, 0.05f), long(step));
    // The right leg is one frame shorter than the left. After crossing over, either path adds up
    // to 22050 + 22049 = 44099 frames, which is why both second echoes land on the same frame.
    EXPECT_EQ(firstAbove(out.right, 0.05f), long(step - 1));
    // Starting at step + 50 skips the first echo, which would otherwise be found again.
    EXPECT_EQ(firstAbove(out.left, 0.05f, step + 50), long(2 * step - 1));
    EXPECT_EQ(firstAbove(out.right, 0.05f, step + 50), long(2 * step - 1));
    EXPECT_NEAR(out.left[2 * step - 1] / out.left[step], feedbackGain, 0.01);
}

TEST(PlenumDelay, LongDivisionsAreHalvedUntilTheRoundTripFitsTwelveSeconds)
{
    // "8/4" at 60 bpm: a round trip of 16 s becomes 8 s, the step 4 s.
    WetPlenum rig(true, 19, 60.0);
    // 4 s at 44.1 kHz are 176400 frames. Without the halving the step would be 8 s, far beyond the
    // end of this render.
    EXPECT_EQ(firstAbove(rig.impulse(176500).right, 0.05f), 176400);
}

TEST(PlenumDelay, CommandEightEmptiesTheLineWhileAllSoundOffOnlySpendsTheTail)
{
    // Command 8: the echo never comes.
    {
        WetPlenum rig(true);
        // Only 1024 frames are run, so the click is in the line while its echo is still 21026
        // frames away.
        rig.impulse(1024);
        EXPECT_FALSE(rig.effect.handleCommand(11, 0, nullptr));
        EXPECT_TRUE(rig.effect.handleCommand(8, 0, nullptr));
        EXPECT_LT(peak(rig.impulse(step, 0.0f, 0.0f).right), 1e-6);
    }
    // Controller 120 on the first channel: a silent input stops at once, the line keeps its
    // echo and gives it back when the input resumes.
    {
        WetPlenum rig(true);
        rig.impulse(1024);
        // Status 0xB0 is a control change on the first channel, and controller 120 is All Sound
        // Off.
        const uint8_t allSoundOff[3] = {0xB0, 120, 0};
        EXPECT_TRUE(rig.effect.handleMidiMessage(allSoundOff, 0));
        // The buffers hold 0.25 although the block is flagged silent: finding them unchanged shows
        // that the block was skipped and not rendered.
        std::vector<float> left(512, 0.25f), right(512, 0.25f);
        const int64_t flags = rig.run(left, right, vqDSP::flagInputSilent);
        EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
        EXPECT_EQ(left, std::vector<float>(512, 0.25f));
        const DelayTest::Stereo resumed = rig.impulse(step, 0.0f, 0.0f);
        // The skipped block of 512 frames does not move the line on, so the echo comes 22050 −
        // 1024 = 21026 frames into the resumed input.
        EXPECT_EQ(firstAbove(resumed.right, 0.05f), long(step - 1024));
    }
    // The same controller on another channel changes nothing.
    {
        WetPlenum rig(true);
        rig.impulse(1024);
        const uint8_t otherChannel[3] = {0xB1, 120, 0};
        // The message is still reported as handled; only the unfinished tail below shows that it
        // had no effect.
        EXPECT_TRUE(rig.effect.handleMidiMessage(otherChannel, 0));
        std::vector<float> left(512, 0.0f), right(512, 0.0f);
        EXPECT_EQ(rig.run(left, right, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0);
    }
}

TEST(PlenumDelay, TheTailIsTwoTenthsOfASecondEvenWithAnEchoDue)
{
    WetPlenum rig(true);
    std::vector<float> left(step + 512, 0.0f), right(step + 512, 0.0f);
    left[0] = right[0] = 1.0f;
    std::vector<float> firstLeft(left.begin(), left.begin() + 512), firstRight = firstLeft;
    rig.run(firstLeft, firstRight);
    std::vector<float> restLeft(left.begin() + 512, left.end()), restRight(restLeft.size(), 0.0f);
    // The tail of 0.2 s is 8820 frames, while the echo would come 22050 − 512 = 21538 frames into
    // this part, long after processing has stopped.
    const int64_t flags = rig.run(restLeft, restRight, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_LT(peak(restRight), 1e-6); // the echo due at 0.5 s is not produced
}

TEST(PlenumDelay, TimeShowsTheEchoStep)
{
    struct Text
    {
        const vqParameterType* type;
        float x;
        const char* value;
        const char* unit;
    };
    // Free time runs on a squared law from 1 ms to 6 s: 0.44² × 5999 + 1 is about 1162 ms, shown
    // as 1.16 s. A division x that falls between two options still shows one of them.
    const Text texts[] = {
        {PlenumDelay::delayTimeType(), 0.0f, "1", "ms"},
        {PlenumDelay::delayTimeType(), 0.44f, "1.16", "s"},
        {PlenumDelay::delayTimeType(), 1.0f, "6.00", "s"},
        {PlenumDelay::divisionType(), option(9, 20), "1", ""},
        {PlenumDelay::divisionType(), 0.44f, "8D", ""},
    };
    for (const Text& t : texts)
    {
        SCOPED_TRACE(t.value);
        char value[32], unit[32];
        t.type->valueToText(value, sizeof value, t.x);
        t.type->unitText(unit, sizeof unit, t.x);
        EXPECT_STREQ(value, t.value);
        EXPECT_STREQ(unit, t.unit);
    }

    Rig<PlenumDelay> a, b;
    a.prepare();
    b.prepare();
    // Only the first instance leaves Sync; the second must keep showing divisions.
    a.set(PlenumDelay::sync, 0.0f);
    EXPECT_EQ(a.effect.getParameterDescriptor(PlenumDelay::time)->type, PlenumDelay::delayTimeType());
    EXPECT_EQ(b.effect.getParameterDescriptor(PlenumDelay::time)->type, PlenumDelay::divisionType());
}

TEST(PlenumDelay, SyncTellsTheObserverWhenTimeChangesType)
{
    Rig<PlenumDelay> rig;
    TestSupport::Dsp::ObserverLog log;
    rig.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    rig.prepare();
    // Counts only descriptor notices for Time, so notices about other parameters do not disturb
    // the result.
    auto descriptorNotices = [&]
    {
        int n = 0;
        for (const auto& note : log.notifications)
            n += note.kind == vqObserver::kindDescriptor && note.index == PlenumDelay::time;
        return n;
    };
    // Preparing may already have sent notices, so the checks compare against this count and not
    // against zero.
    const int before = descriptorNotices();
    rig.set(PlenumDelay::sync, 1.0f); // unchanged: no notice
    EXPECT_EQ(descriptorNotices(), before);
    rig.set(PlenumDelay::sync, 0.0f);
    EXPECT_EQ(descriptorNotices(), before + 1);
    rig.set(PlenumDelay::sync, 1.0f);
    EXPECT_EQ(descriptorNotices(), before + 2);
}
} // namespace
