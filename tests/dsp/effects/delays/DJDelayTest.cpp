// plume-libs: plume_allocation_counter
// The performance delay: its mode configuration, timing and crossfaded delay changes, mode
// switches, the fader trigger, quantised starts on the beat grid, the time sweep, the repeat
// engines, the helix glide, per-instance descriptors and robustness at tempo 0, NaN and extremes.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/delays/DJDelay.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::DJDelay;
using D = DJDelay;

// Gives the normalised value of one entry in a list, with the first at 0 and the last at 1: entry
// 3 of 12 is 3/11, about 0.273. A list of one entry answers 0, which avoids dividing by zero.
float option(int index, int count)
{
    return count > 1 ? float(index) / float(count - 1) : 0.0f;
}

/** A delay with its own transport: each block moves the song position on. */
struct Deck
{
    explicit Deck(int mode, float rate = 44100.0f, int32_t block = 256)
        : rig(rate, block), l(size_t(block)), r(size_t(block)), ol(size_t(block)), orr(size_t(block))
    {
        // The mode is chosen before prepare and while the effect is off, so a test begins in its
        // mode and does not have to wait for a switch.
        rig.effect->setParameter(D::modeParameter, option(mode, D::modeCount));
        rig.effect->prepare(rig.stream.get());
    }
    void set(int64_t index, float value) { rig.effect->setParameter(index, value); }
    /** Renders frames of a steady signal in blocks; answers the last output frame (left). */
    float run(int64_t frames, float level = 0.25f, int32_t block = 0)
    {
        // The buffers hold one stream block, so a larger request falls back to that size, as does
        // the default of 0. Tests that count frames build the deck with blocks of one frame.
        if (block <= 0 || block > rig.stream.info.blockSize) block = rig.stream.info.blockSize;
        std::fill(l.begin(), l.end(), level);
        std::fill(r.begin(), r.end(), level);
        float last = 0.0f;
        while (frames > 0)
        {
            const int64_t n = std::min<int64_t>(frames, block);
            const float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            // The flags start at zero for every block, so the input is never announced as silent,
            // even at level 0, and the effect has to work it out from the samples.
            int64_t flags = 0;
            rig.effect->process(in, out, n, &flags, 0);
            last = ol[size_t(n - 1)];
            // The last frame of each block is examined and a failure sticks, so a test can read
            // the result once at the end of a long run.
            finite = finite && std::isfinite(last) && std::isfinite(orr[size_t(n - 1)]);
            // The position moves after the block is processed, so the effect sees the beat at
            // which its block starts. Moving it earlier would shift every quantised start by a
            // block.
            rig.stream.info.advancePosition(int32_t(n));
            frames -= n;
        }
        return last;
    }
    D& fx() { return *rig.effect; }
    Rig<D> rig;
    std::vector<float> l, r, ol, orr;
    bool finite = true;
};

// Reads the targets without rendering a frame, so the setters must compute them at once. Switching
// off takes the send to 0 but leaves feedback and wet up, which lets the echoes already in the
// line ring out.
TEST(DJDelay, ConfigurationByModeAndDepth)
{
    struct Case
    {
        const char* name;
        int mode;
        float depth;
        float faderValue;
        bool on;
        float send, feedback, wet, dry;
    };
    const Case cases[] = {
        {"Echo full depth", D::echo, 1.0f, 1.0f, true, 1.0f, 1.0f, 1.0f, 1.0f},
        {"Echo off keeps repeating", D::echo, 0.5f, 1.0f, false, 0.0f, 0.7f, 0.7f, 1.0f},
        {"Ducking Echo fader up", D::duckingEcho, 0.5f, 1.0f, true, 1.0f, 0.0f, 0.0f, 1.0f},
        {"Ducking Echo fader down", D::duckingEcho, 0.5f, 0.02f, true, 1.0f, 0.7f, 0.7f, 1.0f},
        {"Spiral below 0.02", D::spiral, 0.01f, 1.0f, true, 1.0f, 0.0f, 0.0f, 1.0f},
        {"Spiral from 0.8", D::spiral, 0.9f, 1.0f, true, 1.0f, 1.0f, 0.7f, 1.0f},
        {"Spiral middle", D::spiral, 0.4f, 1.0f, false, 0.0f, 0.15f + 1.0625f * 0.4f, 0.875f * 0.4f, 1.0f},
        {"Helix above middle", D::helix, 0.75f, 1.0f, true, 0.5f, 0.85f, 0.85f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Deck deck(c.mode);
        deck.set(D::fader, c.faderValue);
        deck.set(D::depthParameter, c.depth);
        deck.set(D::onParameter, c.on ? 1.0f : 0.0f);
        EXPECT_EQ(deck.fx().isActive(), c.on);
        EXPECT_NEAR(deck.fx().getSendTarget(), c.send, 1e-5f);
        EXPECT_NEAR(deck.fx().getFeedbackTarget(), c.feedback, 1e-5f);
        // Helix scales its wet level by the square of the fader. Its row has the fader at 1, so
        // 0.85 stands; a fader at 0.5 would leave a quarter of it.
        EXPECT_NEAR(deck.fx().getWetTarget(),
                    c.wet * (c.mode == D::helix ? c.faderValue * c.faderValue : 1.0f), 1e-5f);
        EXPECT_NEAR(deck.fx().getDryTarget(), c.dry, 1e-5f);
    }
}

// The start is quantised, so switching on leaves the effect pending at first; two beats of
// rendering are enough to reach it. Above the middle the echoes then play alone, as neither new
// input nor dry signal gets through.
TEST(DJDelay, EchoOutAboveTheMiddleStopsSendAndDry)
{
    Deck deck(D::echoOut);
    deck.set(D::depthParameter, 0.8f);
    deck.set(D::onParameter, 1.0f);
    EXPECT_TRUE(deck.fx().isPending());
    deck.run(44100);
    ASSERT_TRUE(deck.fx().isActive());
    EXPECT_EQ(deck.fx().getSendTarget(), 0.0f);
    EXPECT_EQ(deck.fx().getDryTarget(), 0.0f);
    // Depth 0.8 lies 0.3 above the middle, which adds 0.3 · 0.3 to the base of 0.7 and gives about
    // 0.79.
    EXPECT_NEAR(deck.fx().getFeedbackTarget(), 0.7f + 0.3000000715f * 0.3f, 1e-5f);
}

// A new length passes through three stages: the target changes in the setter, the current delay
// takes it over within 20 ms, and the previous delay catches up when the crossfade ends.
TEST(DJDelay, DelayTimeArrivesWithin20msAndCrossfadesOver20ms)
{
    Deck deck(D::echo, 44100.0f, 64);
    deck.set(D::param1, option(3, 12)); // Time 1/4
    // A beat at 120 bpm is 22050 frames, and a quarter of it, 5512.5, is cut to whole frames. At
    // 60 bpm the same setting gives exactly 11025.
    EXPECT_EQ(deck.fx().getTargetDelay(), 5512);
    // 882 frames are 20 ms at 44.1 kHz; the extra block of 64 allows for a change that takes
    // effect on a block boundary.
    deck.run(882 + 64);
    EXPECT_EQ(deck.fx().getCurrentDelay(), 5512);
    deck.run(882 + 64);
    EXPECT_EQ(deck.fx().getPreviousDelay(), 5512);
    // A tempo change follows within 20 ms.
    deck.rig.stream.info.setTempo(60.0);
    deck.fx().tempoChanged(0x20, 0.0f);
    EXPECT_EQ(deck.fx().getTargetDelay(), 11025);
    deck.run(882 + 64);
    EXPECT_EQ(deck.fx().getCurrentDelay(), 11025);
}

// Halving keeps a long delay in time with the beat, where clamping to the line's end would not.
// Four beats at 40 bpm are 4 · 72000 = 288000 frames and become 144000. A length equal to the
// line, 192000, is halved as well.
TEST(DJDelay, LengthsBeyondTheLineAreHalved)
{
    Deck deck(D::echo, 48000.0f);
    deck.rig.stream.info.setTempo(40.0);
    deck.fx().tempoChanged(0x20, 0.0f);
    deck.set(D::param1, 1.0f); // Time 4 at 40 bpm: 6 s, halved to 3 s
    EXPECT_EQ(deck.fx().getTargetDelay(), 144000);
    Deck helix(D::helix, 48000.0f);
    helix.set(D::param2, 1.0f); // 4000 ms is the whole line: halved
    EXPECT_EQ(helix.fx().getTargetDelay(), 96000);
}

// Asking for another mode while on does not swap engines inside the setter: it switches the effect
// off and keeps the old mode until a later block makes the change. Until then a request to switch
// on is turned down, so the new mode cannot start with the old one's lines.
TEST(DJDelay, ModeChangeWhileOnSwitchesOnOffAndTakesOverInactiveWithClearedLines)
{
    Deck deck(D::echo);
    deck.set(D::depthParameter, 1.0f);
    deck.set(D::onParameter, 1.0f);
    deck.run(22050, 0.5f);
    deck.set(D::modeParameter, option(D::spiral, D::modeCount));
    EXPECT_EQ(deck.fx().getParameter(D::onParameter), 0.0f);
    EXPECT_FALSE(deck.fx().isActive());
    EXPECT_EQ(deck.fx().getMode(), D::echo);
    // "On" stays off while the switch waits.
    deck.set(D::onParameter, 1.0f);
    EXPECT_EQ(deck.fx().getParameter(D::onParameter), 0.0f);
    deck.set(D::depthParameter, 0.0f);
    deck.run(256, 0.0f);
    EXPECT_EQ(deck.fx().getMode(), D::spiral);
    // The cleared lines give nothing back once the input stops.
    EXPECT_EQ(deck.run(44100, 0.0f), 0.0f);
}

// In this mode switching on merely arms the effect, and the fader does the rest: 0.005 starts the
// echoes and 0.01 stops them again, still armed for the next move. The depth parameter has no part
// here and shows dashes.
TEST(DJDelay, FaderTriggerArmsFiresAndStops)
{
    Deck deck(D::trEcho, 44100.0f);
    char text[32];
    deck.fx().getParameterDescriptor(D::depthParameter)->type->valueToText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "--");
    EXPECT_EQ(deck.fx().getInputGainTarget(), 1.0f);
    deck.set(D::onParameter, 1.0f);
    EXPECT_TRUE(deck.fx().isArmed());
    EXPECT_FALSE(deck.fx().isActive());
    deck.set(D::fader, 0.005f);
    EXPECT_TRUE(deck.fx().isActive());
    EXPECT_TRUE(deck.fx().isTriggered());
    // The input gain is at full both before the trigger and while it is held.
    EXPECT_EQ(deck.fx().getInputGainTarget(), 1.0f);
    deck.set(D::fader, 0.01f);
    EXPECT_FALSE(deck.fx().isActive());
    EXPECT_TRUE(deck.fx().isArmed());

    // The echoes fall by 32 dB in 1 + 1.3 p seconds.
    for (float p : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(p);
        deck.set(D::param2, p);
        const float e = deck.fx().getTriggerDecay();
        // The time grows by 11.7 seconds over the range of p, so the three values tested last 1,
        // 6.85 and 12.7 seconds.
        const float seconds = 1.0f + 1.3f * 9.0f * p;
        const float delaySeconds = float(deck.fx().getTargetDelay()) / 44100.0f;
        // The decay is a gain per pass, and seconds / delaySeconds is the number of passes in that
        // time. Raised to that power it should come to about 0.025, which is −32.04 dB, whatever
        // the delay length.
        EXPECT_NEAR(20.0f * std::log10(std::pow(e, seconds / delaySeconds)), -32.04f, 0.1f);
    }
}

TEST(DJDelay, QuantisedStartWaitsForTheNextStep)
{
    // "Echo Out" with "Time 1" quantises to one beat: a request at beat 0.3 starts at beat 1.
    Deck deck(D::echoOut, 48000.0f, 1);
    deck.set(D::param1, option(4, 9));
    deck.rig.stream.info.position = 0.3;
    deck.set(D::onParameter, 1.0f);
    int frames = 0;
    while (!deck.fx().isActive() && frames < 48000)
    {
        deck.run(1);
        ++frames;
    }
    // From beat 0.3 to beat 1 is 0.7 · 24000 = 16800 frames. The loop above gives up after two
    // beats, so a start that never comes fails here and does not hang.
    EXPECT_NEAR(frames, int(0.7 * 24000), 2);

    // "Fill Out" quantises to its half-beat loop: a request in the first half of a loop starts
    // at its end, one in the second half at the end of the next loop.
    struct Case
    {
        double at;
        int frames;
    };
    // From 0.1 the loop ends at beat 0.5, which is 0.4 · 24000 = 9600 frames away. From 0.3 the
    // start waits for beat 1, 0.7 · 24000 = 16800 frames away.
    for (const Case& c : {Case{0.1, 9600}, Case{0.3, 16800}})
    {
        SCOPED_TRACE(c.at);
        Deck fill(D::fillOut, 48000.0f, 1);
        fill.rig.stream.info.position = c.at;
        fill.set(D::onParameter, 1.0f);
        frames = 0;
        while (!fill.fx().isActive() && frames < 48000)
        {
            fill.run(1);
            ++frames;
        }
        EXPECT_NEAR(frames, c.frames, 2);
    }
}

// The loop length climbs from 1/256 of a beat to the chosen 1/4 and then stays. The first reading
// is taken as soon as the quantised start has happened, since the sweep moves with time from
// there.
TEST(DJDelay, TimeSweepStepsThroughItsTableThenHolds)
{
    Deck deck(D::timeSweep, 48000.0f, 1);
    deck.set(D::param1, option(2, 11)); // sweep to 1/4 beat
    deck.set(D::param2, 0.0f);          // four table steps per 1/8 beat
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1);
    EXPECT_FLOAT_EQ(deck.fx().getSweepTime(), 1.0f / 256.0f);
    deck.run(3000 + 10); // one eighth of a beat at 120 bpm
    EXPECT_FLOAT_EQ(deck.fx().getSweepTime(), 1.0f / 128.0f);
    // Eight beats are far more than the table needs, so this reads the held value. The send at 0
    // keeps new input out of the line while the held loop repeats.
    deck.run(24000 * 8);
    EXPECT_FLOAT_EQ(deck.fx().getSweepTime(), 0.25f);
    EXPECT_EQ(deck.fx().getSendTarget(), 0.0f);
    EXPECT_FLOAT_EQ(deck.fx().getLoopBeats(), 0.25f);
}

TEST(DJDelay, FillOutPlaysItsPatternThenFourteenRepeatsAndStops)
{
    Deck deck(D::fillOut, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::param1, option(0, 13)); // Patt 1
    deck.set(D::param2, option(0, 3));  // 1 Bar
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    // Slices of 0.5, 0.25 and 0.25 beat: 12000, 6000 and 6000 frames.
    std::vector<int> slices;
    // The restart that opened the first slice is already in this count, so the first length
    // collected runs from the start to the second restart.
    int64_t restarts = deck.fx().getRestartCount();
    int frames = 0, since = 0;
    // The pattern and its repeats take 24000 + 14 · 12000 = 192000 frames, four seconds, so the
    // limit of ten seconds matters only if the stop never comes.
    while (deck.fx().getSliceEnd() != D::stopped && frames < 48000 * 10)
    {
        deck.run(1, 0.3f);
        ++frames;
        ++since;
        if (deck.fx().getRestartCount() != restarts)
        {
            slices.push_back(since);
            since = 0;
            restarts = deck.fx().getRestartCount();
        }
    }
    ASSERT_GE(slices.size(), 3u);
    EXPECT_NEAR(slices[0], 12000, 2);
    EXPECT_NEAR(slices[1], 6000, 2);
    EXPECT_NEAR(slices[2], 6000, 2);
    // Then the half-beat loop fourteen times, at 0.6, 0.36, ... 0.6^14: thirteen more restarts,
    // and the stop at the end of the fourteenth.
    ASSERT_EQ(slices.size(), 3u + 13u);
    // The pattern's three slices and the first thirteen repeats are each closed by a restart and
    // land in the list. The fourteenth is closed by the stop, so its length is left in the running
    // counter.
    for (size_t k = 3; k < slices.size(); ++k)
        EXPECT_NEAR(slices[k], 12000, 2) << k;
    EXPECT_NEAR(since, 12000, 2);
    // 0.6 to the fourteenth power is about 0.0008, so the level has all but vanished when the
    // engine stops.
    EXPECT_LT(deck.fx().getPatternLevel(), 0.01f);
}

// Full depth chops each slice in half and takes the dry signal away, so the closed half is real
// silence. The gate is recorded after every frame because its edges are ramps of 240 frames.
TEST(DJDelay, FillOutAtFullDepthGatesHalfOfEachSliceWithoutDry)
{
    Deck deck(D::fillOut, 48000.0f, 1);
    deck.set(D::depthParameter, 1.0f);
    deck.set(D::param1, option(0, 13));
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    EXPECT_EQ(deck.fx().getDryTarget(), 0.0f);
    // The first slice is half a beat (12000 frames): open for 6000, closed over 5 ms (240).
    std::vector<float> gates;
    for (int i = 0; i < 12000; ++i)
    {
        deck.run(1, 0.3f);
        gates.push_back(deck.fx().getGate());
    }
    // The samples keep clear of the corners, since the start may be seen a frame or so late: 5990
    // is still open, 6100 is inside the closing ramp, and 6300 is past its end at 6240.
    EXPECT_EQ(gates[5990], 1.0f);
    EXPECT_GT(gates[6100], 0.0f);
    EXPECT_LT(gates[6100], 1.0f);
    EXPECT_EQ(gates[6300], 0.0f);
    EXPECT_EQ(gates[11990], 0.0f);
    // The next slice opens over 5 ms.
    deck.run(120, 0.3f);
    // 120 frames are half of the opening ramp, so the gate should be near 0.5.
    EXPECT_GT(deck.fx().getGate(), 0.3f);
    EXPECT_LT(deck.fx().getGate(), 0.7f);
}

TEST(DJDelay, AGainZeroStepIsSilentAfterATenMillisecondFade)
{
    // "Patt 7" over two bars: its fourth step has gain 0.
    Deck deck(D::fillOut, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::param1, option(6, 13));
    deck.set(D::param2, option(1, 3));
    // A beat of steady signal goes into the line first, so the steps that do sound have something
    // to play and the silent one stands out.
    deck.run(24000, 0.3f);
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    // Steps of 6000 frames; the third (ending at 18000) fades out from 17520 because the fourth
    // has gain 0.
    deck.run(6000 + 10, 0.3f);
    EXPECT_EQ(deck.fx().getFadeStart(), D::none); // the second step is followed by a full one
    deck.run(6000, 0.3f);
    // The fade is planned as soon as the third step begins, although it starts only 480 frames
    // before that step ends. This reading is taken about 10 frames into the step.
    EXPECT_NE(deck.fx().getFadeStart(), D::none);
    // This leads to about 3000 frames into the silent step, and the 2000 frames measured next
    // still lie inside its 6000.
    deck.run(6000 - 10 + 3000, 0.3f);
    // Holds the largest magnitude found in the window. The input stays at 0.3 all the while, so a
    // small result also shows that the dry signal is not heard.
    float quietest = 0.0f;
    for (int i = 0; i < 2000; ++i)
        quietest = std::max(quietest, std::fabs(deck.run(1, 0.3f)));
    EXPECT_LT(quietest, 1e-3f);
}

// Each restart lowers the read rate by the same ratio, 0.9438743, which is one equal-tempered
// semitone down. After eleven slices the rate would be about 0.53, and the engine stops before a
// full octave.
TEST(DJDelay, DuckDownStepsASemitonePerSliceAndStopsAfterEleven)
{
    Deck deck(D::duckDown, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::param1, option(2, 8)); // Time 1/4: one slice per pass
    deck.set(D::param2, 0.0f);         // Length 1: decay 0.5
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    // The first slice's restart has already been counted when the loop above ends, so one is taken
    // off to include that slice in the total.
    const int64_t first = deck.fx().getRestartCount() - 1;
    float rate = 1.0f + deck.fx().getReadIncrement();
    EXPECT_NEAR(rate, 0.9438743f, 1e-6f);
    int64_t seen = deck.fx().getRestartCount();
    for (int i = 0; i < 48000 * 5 && deck.fx().getSliceEnd() != D::stopped; ++i)
    {
        deck.run(1, 0.3f);
        if (deck.fx().getRestartCount() != seen)
        {
            const float next = 1.0f + deck.fx().getReadIncrement();
            // The ratio of neighbouring slices is compared and not the absolute rate, so the check
            // holds for every step. Its tolerance is wider because both values carry rounding.
            EXPECT_NEAR(next / rate, 0.9438743f, 1e-4f);
            rate = next;
            seen = deck.fx().getRestartCount();
        }
    }
    const int64_t slices = deck.fx().getRestartCount() - first;
    EXPECT_EQ(deck.fx().getSliceEnd(), D::stopped);
    EXPECT_EQ(slices, 11);
}

// Unlike the descending engine, this scale has no last step: it swings between an octave down and
// the original pitch, and must still be running after six seconds.
TEST(DJDelay, ScaleRideOctaveAlternatesWithoutEnd)
{
    Deck deck(D::scaleRide, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::param1, option(2, 8));
    deck.set(D::param2, option(2, 5)); // Scl Oct1
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    std::vector<float> rates{1.0f + deck.fx().getReadIncrement()};
    int64_t seen = deck.fx().getRestartCount();
    for (int i = 0; i < 48000 * 6; ++i)
    {
        deck.run(1, 0.3f);
        // The read increment is the distance from normal speed, so −0.5 is an octave down and 0
        // the original pitch. It is noted once per restart, when the new slice has set it.
        if (deck.fx().getRestartCount() != seen) rates.push_back(1.0f + deck.fx().getReadIncrement());
        seen = deck.fx().getRestartCount();
    }
    ASSERT_GT(rates.size(), 20u);
    for (size_t k = 0; k < rates.size(); ++k)
        EXPECT_NEAR(rates[k], k % 2 == 0 ? 0.5f : 1.0f, 1e-6f) << k;
    EXPECT_NE(deck.fx().getSliceEnd(), D::stopped);
}

// Reading faster than the line is written raises the pitch, and here the rate climbs steadily
// toward 4, the reciprocal of the target 0.25. It may come close within a second but must not
// overshoot.
TEST(DJDelay, HelixOutAtTheMiddleDrivesTheReadRateTowardFour)
{
    Deck deck(D::helixOut, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::param2, 0.0f);
    deck.set(D::onParameter, 1.0f);
    while (!deck.fx().isActive())
        deck.run(1, 0.3f);
    EXPECT_FLOAT_EQ(deck.fx().getHelixOutTarget(), 0.25f);
    float rate = 1.0f + deck.fx().getReadIncrement();
    for (int i = 0; i < 48000; ++i)
    {
        deck.run(1, 0.3f);
        const float now = 1.0f + deck.fx().getReadIncrement();
        // The rate must never fall back on the way up; the small allowance covers float rounding
        // when two frames are almost equal.
        EXPECT_GE(now, rate - 1e-5f);
        rate = now;
    }
    EXPECT_GT(rate, 3.5f);
    EXPECT_LE(rate, 4.0f + 1e-4f);
}

// A half-beat loop needs 12000 frames of transport before there is a whole loop to play. After
// 6000 frames the roll must still wait, and two beats later it must be running.
TEST(DJDelay, RollWaitsForTheTransportThenLoopsUntilOff)
{
    Deck deck(D::roll, 48000.0f, 256);
    deck.set(D::param1, option(4, 7)); // 1/2 beat
    deck.rig.stream.info.position = 0.0;
    deck.set(D::onParameter, 1.0f);
    deck.run(24000 / 4); // reaches beat 0.25 at most: the loop length is not passed
    EXPECT_FALSE(deck.fx().isRollRunning());
    deck.run(24000 * 2);
    ASSERT_TRUE(deck.fx().isActive());
    EXPECT_TRUE(deck.fx().isRollRunning());
    deck.run(48000 * 2);
    EXPECT_TRUE(deck.fx().isRollRunning());
    EXPECT_NE(deck.fx().getSliceEnd(), D::stopped);
    // Switching off takes effect inside the setter, without waiting for the grid as the start
    // does.
    deck.set(D::onParameter, 0.0f);
    EXPECT_FALSE(deck.fx().isActive());
}

TEST(DJDelay, FirstSliceHoldsNothingFromElsewhere)
{
    // The line before the loop holds a loud signal, the loop itself silence: the first slice of
    // "Fill Out" must give silence, not a crossfade from elsewhere.
    Deck deck(D::fillOut, 48000.0f, 1);
    // Full depth removes the dry signal, so whatever is heard after the start can only come out of
    // the line.
    deck.set(D::depthParameter, 1.0f);
    deck.run(24000, 0.9f);          // up to beat 1: loud, written into the line
    deck.set(D::onParameter, 1.0f); // starts at beat 1.5, after half a beat of silence
    float peak = 0.0f;
    while (!deck.fx().isActive())
        deck.run(1, 0.0f);
    for (int i = 0; i < 2000; ++i)
        peak = std::max(peak, std::fabs(deck.run(1, 0.0f)));
    EXPECT_LT(peak, 1e-6f);
    // No fade may be planned for this slice either, since a crossfade would bring in the loud
    // signal recorded before the loop.
    EXPECT_EQ(deck.fx().getFadeStart(), D::none);
}

// The length may follow a new setting by a limited step per frame, which bounds how far the pitch
// bends during the glide. The 4800 frames watched can move it by 1680 samples at most.
TEST(DJDelay, HelixGlidesAtMost035SamplesPerFrame)
{
    Deck deck(D::helix, 48000.0f, 1);
    deck.set(D::depthParameter, 0.5f);
    deck.set(D::onParameter, 1.0f);
    deck.run(4800, 0.3f);
    deck.set(D::param2, 0.7f);
    float last = deck.fx().getHelixLength();
    float biggest = 0.0f;
    for (int i = 0; i < 4800; ++i)
    {
        deck.run(1, 0.3f);
        biggest = std::max(biggest, std::fabs(deck.fx().getHelixLength() - last));
        last = deck.fx().getHelixLength();
    }
    EXPECT_LE(biggest, 0.35f + 1e-4f);
    // The lower bound shows that the limit was really reached; without it a length that never
    // moved would pass.
    EXPECT_GT(biggest, 0.3f);
}

// Two instances in different modes are asked in turn, so a descriptor table shared between them
// would give one the texts of the other.
TEST(DJDelay, DescriptorsFollowEachInstancesOwnMode)
{
    Deck a(D::echo), b(D::trEcho);
    char ta[32], tb[32];
    a.fx().getParameterDescriptor(D::depthParameter)->type->valueToText(ta, sizeof ta, 0.5f);
    b.fx().getParameterDescriptor(D::depthParameter)->type->valueToText(tb, sizeof tb, 0.5f);
    EXPECT_STRNE(ta, tb);
    EXPECT_STREQ(tb, "--");
    EXPECT_STREQ(a.fx().getParameterDescriptor(D::param2)->type == nullptr ? "" : "set", "set");
    a.fx().getParameterDescriptor(D::param1)->type->valueToText(ta, sizeof ta, option(3, 12));
    EXPECT_STREQ(ta, "Time 1/4");
    // The same text sits at entry 3 of 12 in one mode and at entry 0 of 8 in the other, so both
    // the list and its length depend on the mode.
    b.fx().getParameterDescriptor(D::param1)->type->valueToText(tb, sizeof tb, option(0, 8));
    EXPECT_STREQ(tb, "Time 1/4");
    // Asking the first instance again after the second shows that the query in between has not
    // replaced its list.
    a.fx().getParameterDescriptor(D::param1)->type->valueToText(ta, sizeof ta, option(0, 12));
    EXPECT_STREQ(ta, "Time 1/32");
}

// A tempo that cannot be used must not reach the delay lengths: the effect falls back to 24000
// samples per beat, which is 120 bpm at 48 kHz, and the quantised modes can still start.
TEST(DJDelay, TempoZeroAndNaNKeepTheOutputFinite)
{
    for (double bad : {0.0, std::numeric_limits<double>::quiet_NaN()})
        for (int mode : {D::echo, D::timeSweep, D::helix, D::roll, D::fillOut, D::trEcho})
        {
            SCOPED_TRACE(mode);
            Deck deck(mode, 48000.0f, 256);
            // The fields are written directly, so the bad values reach the effect exactly as they
            // are, and tempoChanged then makes it read them.
            deck.rig.stream.info.tempo = bad;
            deck.rig.stream.info.samplesPerBeat = bad == 0.0 ? 0.0 : bad;
            deck.fx().tempoChanged(0x20, 0.0f);
            deck.set(D::depthParameter, 1.0f);
            deck.set(D::onParameter, 1.0f);
            // The fader goes down after switching on because the trigger mode needs to be armed
            // before a low fader can fire it.
            deck.set(D::fader, 0.0f);
            deck.run(48000, 0.5f);
            EXPECT_TRUE(deck.finite);
            EXPECT_FLOAT_EQ(deck.fx().getSamplesPerBeat(), 24000.0f);
        }
}

// Puts the parameters from index 2 up at the same end of their range together, in every mode, and
// then takes each one through start, fader movement and switching off.
TEST(DJDelay, EveryModeStaysFiniteAtTheExtremes)
{
    for (int mode = 0; mode < D::modeCount; ++mode)
        for (float edge : {0.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " edge " << edge);
            Deck deck(mode, 48000.0f, 512);
            for (int64_t i = 2; i < D::parameterCount; ++i)
                deck.set(i, edge);
            deck.set(D::onParameter, 1.0f);
            deck.set(D::fader, 0.0f);
            // The input is thirty times full scale, so feedback at its upper end has a large
            // signal to build on.
            deck.run(48000, 30.0f);
            deck.set(D::fader, 1.0f);
            deck.run(24000, 1.0f);
            deck.set(D::onParameter, 0.0f);
            deck.run(24000, 1.0f);
            EXPECT_TRUE(deck.finite);
        }
}

// Setting parameters, switching modes and starting engines all happen between two readings of this
// thread's allocation counter, so a single allocation in any of them fails the test.
TEST(DJDelay, SteadyProcessingAndModeSwitchesAllocateNothing)
{
    Deck deck(D::echo, 48000.0f, 256);
    deck.run(256);
    // The deck is built and one block rendered before the first reading, so the memory needed to
    // set up is not counted.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int round = 0; round < 34; ++round)
    {
        deck.set(D::modeParameter, option(round % D::modeCount, D::modeCount));
        deck.run(512);
        deck.set(D::depthParameter, 0.7f);
        deck.set(D::onParameter, 1.0f);
        // The fader alternates between 0 and 0.005 from round to round; both lie below the 0.01
        // that stops the trigger mode.
        deck.set(D::fader, float(round % 2) * 0.005f);
        // 24000 frames are one beat at 120 bpm, enough for starts quantised to a beat or less to
        // happen inside the measured stretch.
        deck.run(24000);
        // The effect is off again before the next round asks for another mode, so the switch is
        // made from rest and the 512 frames after it let it settle.
        deck.set(D::onParameter, 0.0f);
        deck.set(D::fader, 1.0f);
        deck.run(512);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace
