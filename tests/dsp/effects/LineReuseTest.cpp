// The delays and the plate keep their lines across a prepare and clear only the places written
// since the line was last empty. Whatever they played before, part of a line or round it more
// than once, a prepare must leave them sounding exactly as a fresh instance does.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
// A low rate keeps the longest line (twelve seconds) short enough to play round twice.
constexpr float lowRate = 4000.0f;

/** Long times and strong feedback, so stale samples anywhere in the line would be heard. */
template <class Effect> void setUp(Rig<Effect>& rig);

template <> void setUp(Rig<Delay>& rig)
{
    rig.set(Delay::sync, 0.0f);
    rig.set(Delay::time, 1.0f); // the whole four seconds
    rig.set(Delay::ratio, 0.2f);
    rig.set(Delay::feedback, 0.9f);
    rig.set(Delay::mix, 1.0f);
}

template <> void setUp(Rig<FinalDelay>& rig)
{
    rig.set(FinalDelay::sync, 0.0f);
    rig.set(FinalDelay::time, 1.0f);
    rig.set(FinalDelay::feedback, 0.9f);
    rig.set(FinalDelay::mix, 1.0f);
}

template <> void setUp(Rig<PlenumDelay>& rig)
{
    rig.set(PlenumDelay::sync, 0.0f);
    rig.set(PlenumDelay::time, 1.0f);
    rig.set(PlenumDelay::feedback, 0.9f);
    rig.set(PlenumDelay::mix, 1.0f);
}

// The LFOs and the octave heads run on through a prepare by design; without modulation and
// octaves what is left to hear is the lines.
template <> void setUp(Rig<DattorroReverb>& rig)
{
    rig.set(DattorroReverb::decay, 0.95f);
    rig.set(DattorroReverb::preDelay, 1.0f);
    rig.set(DattorroReverb::modulationAmount, 0.0f);
    rig.set(DattorroReverb::octaveMix, 0.0f);
    rig.set(DattorroReverb::mix, 1.0f);
}

/** A burst of noise and then silence for longer than any line. */
DelayTest::Stereo probe(size_t frames)
{
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    const auto burst = TestSupport::Dsp::noise(400, 7, 0.5f);
    std::copy(burst.begin(), burst.end(), left.begin());
    std::copy(burst.rbegin(), burst.rend(), right.begin());
    return {std::move(left), std::move(right)};
}

template <class Effect> void expectPrepareForgetsWhatWasPlayed(float rate, float lineSeconds)
{
    const auto lineFrames = size_t(lineSeconds * rate);
    const size_t probeFrames = lineFrames + 2000;
    Rig<Effect> fresh(rate, 256);
    setUp(fresh);
    fresh.prepare();
    auto in = probe(probeFrames);
    const DelayTest::Stereo expected = fresh.render(in.left, in.right);

    // Part of the line, and round it more than twice.
    for (size_t played : {lineFrames / 3 + 17, 2 * lineFrames + lineFrames / 2})
    {
        SCOPED_TRACE(played);
        Rig<Effect> used(rate, 256);
        setUp(used);
        used.prepare();
        used.render(TestSupport::Dsp::noise(played, 3), TestSupport::Dsp::noise(played, 4));
        used.prepare();
        const DelayTest::Stereo heard = used.render(in.left, in.right);
        for (size_t i = 0; i < probeFrames; ++i)
        {
            ASSERT_EQ(heard.left[i], expected.left[i]) << i;
            ASSERT_EQ(heard.right[i], expected.right[i]) << i;
        }
    }
}
} // namespace

TEST(LineReuse, ThePlainDelayPreparedAgainSoundsFresh)
{
    expectPrepareForgetsWhatWasPlayed<Delay>(lowRate, 4.0f);
}

TEST(LineReuse, TheFinalDelayPreparedAgainSoundsFresh)
{
    expectPrepareForgetsWhatWasPlayed<FinalDelay>(lowRate, FinalDelay::maximumSeconds);
}

TEST(LineReuse, ThePlenumDelayPreparedAgainSoundsFresh)
{
    expectPrepareForgetsWhatWasPlayed<PlenumDelay>(lowRate, PlenumDelay::maximumSeconds);
}

TEST(LineReuse, ThePlatePreparedAgainSoundsFresh)
{
    // The longest of its lines is the quarter-second pre-delay; its damping filters need a
    // full rate.
    expectPrepareForgetsWhatWasPlayed<DattorroReverb>(44100.0f, 0.25f);
}

TEST(LineReuse, AClearedOctaveShifterHoldsNothingWhereverItsHeadsRead)
{
    for (size_t played : {size_t(700), size_t(7500)}) // part of its 3000 samples, and round twice
    {
        SCOPED_TRACE(played);
        DattorroReverb::OctaveShifter shifter;
        shifter.prepare(lowRate);
        ASSERT_EQ(shifter.getLength(), 3000);
        for (float x : TestSupport::Dsp::noise(played, 5))
            shifter.process(x, 0.5f);
        shifter.prepare(lowRate); // the same length: the buffer stays, the heads run on
        shifter.clear();
        for (int32_t i = 0; i < 2 * shifter.getLength(); ++i)
        {
            ASSERT_EQ(shifter.process(0.0f, 0.5f), 0.0f) << i;
        }
    }
}

namespace
{
template <class Effect> void expectNoLineAndTheDryInput()
{
    // At a twentieth of a hertz not even the twelve seconds of the longest line hold a frame.
    Rig<Effect> rig(0.05f, 64);
    rig.prepare();
    const auto left = TestSupport::Dsp::noise(64, 1), right = TestSupport::Dsp::noise(64, 2);
    const DelayTest::Stereo out = rig.render(left, right);
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);
}
} // namespace

TEST(LineReuse, ARateTooLowForOneFrameLeavesNoLineAndPassesTheInputThrough)
{
    expectNoLineAndTheDryInput<FinalDelay>();
    expectNoLineAndTheDryInput<PlenumDelay>();
}
