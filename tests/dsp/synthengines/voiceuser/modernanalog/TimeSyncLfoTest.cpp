// The time-sync random LFO: when it draws in each mode (interval, tempo division, the song's beat
// grid, once per note), how the drawn value is decayed and smoothed (against the one-pole law),
// the drifting rate, the rate multiplier, the fades and the parameter block.
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::TimeSyncLfo;
using Duzar::Ruzave::TimeSyncLfoParams;

constexpr int divisionQuarter = 10; // "1/4": one beat
// 1/16 of a beat. At 120 bpm and 1000 steps a second a step is 0.002 beats, so one division lasts
// 31.25 steps.
constexpr int divisionSixtyFourth = 22;

/** The one-pole coefficient law, in double precision: ((w² − w)·17.7 + 2π)·w. */
double onePole(double w)
{
    // w is a frequency divided by the step rate. For 50 Hz at 1000 steps a second w is 0.05 and
    // the result about 0.272, the share of the remaining distance covered in one step.
    return ((w * w - w) * 17.7 + 2.0 * M_PI) * w;
}

// The defaults switch off drift, decay, smoothing and fading, so a test changes only the rows it
// examines and the output otherwise equals the drawn value.
struct Settings
{
    int mode = TimeSyncLfoParams::timeMode;
    float rate = 0.5f; // normalised
    float drift = 0.0f;
    float decay = 1.0f;  // 1: the drawn value holds
    float smooth = 0.0f; // 0: the value jumps to each draw
    float fade = 0.5f;   // no fade
    int polarity = TimeSyncLfoParams::bipolar;
};

// Every row goes in through setParameter as a normalised value, because that call also derives the
// fields the tests read, such as timeMs, syncLength and decayFrequency.
TimeSyncLfoParams makeBlock(const Settings& s)
{
    TimeSyncLfoParams block;
    block.setParameter(TimeSyncLfoParams::modeIndex, TimeSyncLfoParams::modeType().indexToNormalised(s.mode));
    block.setParameter(TimeSyncLfoParams::polarityIndex,
                       TimeSyncLfoParams::polarityType().indexToNormalised(s.polarity));
    block.setParameter(TimeSyncLfoParams::rateIndex, s.rate);
    block.setParameter(TimeSyncLfoParams::driftIndex, s.drift);
    block.setParameter(TimeSyncLfoParams::decayIndex, s.decay);
    block.setParameter(TimeSyncLfoParams::fadeIndex, s.fade);
    block.setParameter(TimeSyncLfoParams::smoothIndex, s.smooth);
    return block;
}

// The synced modes read the rate row as an index into the division list, so this result belongs in
// Settings::rate together with syncMode or beatSyncMode.
float division(int option)
{
    return TimeSyncLfoParams::divisionType().indexToNormalised(option);
}

TEST(TimeSyncLfo, NoteModeHoldsItsStartValueWhileTheFadeMoves)
{
    Settings s;
    s.mode = TimeSyncLfoParams::noteMode;
    s.fade = 0.75f; // in over 10 s
    s.decay = 0.0f; // would pull the value to 0 in any other mode
    s.smooth = 0.5f;
    const TimeSyncLfoParams block = makeBlock(s);
    EXPECT_TRUE(block.isNoteMode());
    TimeSyncLfo lfo;
    // The second argument false lets the fade act. The value is already drawn here, but the
    // fade-in begins at level 0, so the first output is 0.
    EXPECT_EQ(lfo.start(&block, false, 100.0f, 120.0f), 0.0f);
    const float drawn = lfo.value;
    // A drawn value of 0 would let the checks below pass whatever the fade did.
    ASSERT_NE(drawn, 0.0f);
    // 10 s at 100 steps a second makes 1000 steps of 0.001 each. The last 200 ticks check that the
    // level then stays at 1.
    for (int n = 1; n <= 1200; ++n)
    {
        // The position runs from 0.01 to 12 beats and crosses whole beats on the way, which must
        // not cause a draw in this mode.
        const float out = lfo.tick(0.01f * float(n), 120.0f);
        ASSERT_EQ(lfo.value, drawn);
        ASSERT_NEAR(out, drawn * std::min(1.0, n * 0.001), 1e-5) << n;
    }
    EXPECT_EQ(lfo.output(), drawn);
}

// Beat-Sync, one beat long, four control steps a beat: a new value exactly when the position
// has just crossed a whole beat (within the last step), whichever way playback got there.
TEST(TimeSyncLfo, BeatSyncDrawsOnTheBeatGrid)
{
    struct Case
    {
        const char* name;
        std::vector<float> positions;
        std::vector<bool> draws;
    };
    // A step is a quarter beat, and a draw needs a position less than one step past a whole beat.
    // After the jump to 1.6 the distance is 0.6, so nothing is drawn, while 2.1 is only 0.1 past
    // beat 2 and draws. Exactly 0.25 past is too late. Before the song's start the distance counts
    // from the beat below: -0.25 lies 0.75 past -1.
    const Case cases[] = {
        {"forward",
         {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f},
         {false, false, false, true, false, false, false, true, false}},
        {"jump back onto a beat",
         {2.75f, 3.0f, 3.25f, 1.0f, 1.25f, 1.5f},
         {false, true, false, true, false, false}},
        {"jump back between beats",
         {2.75f, 3.0f, 3.25f, 1.6f, 1.85f, 2.1f},
         {false, true, false, false, false, true}},
        {"count-in",
         {-1.25f, -1.0f, -0.75f, -0.5f, -0.25f, 0.0f, 0.25f},
         {false, true, false, false, false, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s;
        s.mode = TimeSyncLfoParams::beatSyncMode;
        s.rate = division(divisionQuarter);
        const TimeSyncLfoParams block = makeBlock(s);
        ASSERT_EQ(block.syncLength, 1.0f);
        TimeSyncLfo lfo;
        lfo.start(&block, true, 8.0f, 120.0f); // 120 bpm at 8 steps a second: a quarter beat a step
        for (size_t i = 0; i < c.positions.size(); ++i)
        {
            const float before = lfo.target;
            const float out = lfo.tick(c.positions[i], 120.0f);
            // A draw is recognised only by a changed target, so the test relies on successive
            // random values being different.
            EXPECT_EQ(lfo.target != before, c.draws[i]) << "at " << c.positions[i];
            // No smoothing, no decay: the output is the target drawn before this step (a draw
            // shows from the next step on).
            EXPECT_EQ(out, before);
            EXPECT_EQ(lfo.rateFactor, 1.0f); // no drift
        }
    }
}

// Time mode without drift: the interval of the rate's milliseconds, exactly each time.
TEST(TimeSyncLfo, DriftZeroDrawsOnEveryInterval)
{
    Settings s;
    s.rate = 0.5f;
    const TimeSyncLfoParams block = makeBlock(s);
    // At 1000 ticks a second one tick is one millisecond, so timeMs can be used directly as a tick
    // count.
    const double interval = block.timeMs; // ticks at 1000 a second
    // The rate scale is exponential from 50000 ms down to 10 ms, so its middle is their geometric
    // mean, about 707.1 ms.
    EXPECT_NEAR(interval, 50000.0 * std::sqrt(10.0 / 50000.0), 0.05);
    TimeSyncLfo lfo;
    lfo.start(&block, true, 1000.0f, 120.0f);
    std::vector<int> draws;
    for (int n = 1; n <= 10000; ++n)
    {
        const float before = lfo.target;
        lfo.tick(0.0f, 120.0f);
        if (lfo.target != before) draws.push_back(n);
        ASSERT_EQ(lfo.rateFactor, 1.0f);
    }
    // 10000 / 707.1 is 14.14, so 14 draws fit into the run.
    ASSERT_EQ(draws.size(), size_t(10000 / interval));
    // The first draw comes after a full interval, not on the first tick.
    EXPECT_NEAR(draws[0], interval, 1.0);
    // Ticks are whole while the interval is not, so the gaps are 707 or 708. The fraction must
    // carry over from one interval to the next, or the total count would drift.
    for (size_t i = 1; i < draws.size(); ++i)
        EXPECT_NEAR(draws[i] - draws[i - 1], interval, 1.0);
}

// After a draw on the beat, the value follows the one-pole laws: the decaying target shrinks by
// 1 − g(decay Hz / rate) a step, the value closes on it by g((smooth Hz + 0.1) / rate).
TEST(TimeSyncLfo, DecayAndSmoothingFollowTheOnePole)
{
    struct Case
    {
        const char* name;
        float decay, smooth;
        double decayRatio;  // decaying target, step over step
        double smoothRatio; // distance of the value from the decaying target, step over step
    };
    const double rate = 1000.0;
    // Each case moves one law at a time. With decay at 1 the target stands still, so the gap
    // shrinks by smoothing alone. The fast decay keeps about 0.728 of the target per step.
    // Smoothing at 0.5 means 6.25 Hz plus 0.1, which leaves about 0.961 of the gap per step.
    const Case cases[] = {
        {"jumps and holds", 1.0f, 0.0f, 1.0, 0.0},
        {"decays fast", 0.0f, 0.0f, 1.0 - onePole(50.0 / rate), 0.0},
        {"smooths", 1.0f, 0.5f, 1.0, 1.0 - onePole((50.0 * 0.125 + 0.1) / rate)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s;
        s.mode = TimeSyncLfoParams::beatSyncMode;
        s.rate = division(divisionQuarter);
        s.decay = c.decay;
        s.smooth = c.smooth;
        const TimeSyncLfoParams block = makeBlock(s);
        TimeSyncLfo lfo;
        lfo.start(&block, true, float(rate), 120.0f); // 0.002 beats a step
        const double beats = 120.0 / (60.0 * rate);
        // Stops one step short of beat 1, which falls on step 500 because 500 · 0.002 = 1, so that
        // the next tick is the one that draws.
        for (int n = 1; n < 500; ++n)
            lfo.tick(float(n * beats), 120.0f);
        const float before = lfo.target;
        lfo.tick(float(500 * beats), 120.0f); // beat 1
        ASSERT_NE(lfo.target, before);
        // The reference values are taken after the draw, as the ratios hold only between steps
        // that share the same target.
        double lastTarget = lfo.decayingTarget;
        double lastGap = double(lfo.decayingTarget) - double(lfo.value);
        // Ends long before beat 2 at step 1000, so no second draw disturbs the measured ratios.
        for (int n = 501; n < 560; ++n)
        {
            lfo.tick(float(n * beats), 120.0f);
            ASSERT_NEAR(lfo.decayingTarget, lastTarget * c.decayRatio, 1e-6);
            const double gap = double(lfo.decayingTarget) - double(lfo.value);
            // Without smoothing the value must equal the decaying target exactly, not merely come
            // close to it.
            if (c.smoothRatio == 0.0)
                ASSERT_EQ(gap, 0.0);
            else
                ASSERT_NEAR(gap, lastGap * c.smoothRatio, 1e-5);
            lastTarget = lfo.decayingTarget;
            lastGap = gap;
        }
    }
}

TEST(TimeSyncLfo, RateModulation)
{
    struct Case
    {
        const char* name;
        int mode;
        float m;
        float multiplier;
    };
    // In the time and note modes the factor is 1 + 32·|m|, inverted for negative m: 0.5 gives 17
    // and -1 gives 1/33. The synced modes follow another law that ends at 32 and 1/32, where 0.5
    // gives 6. Input beyond ±1 acts like the nearest end, so 3 also gives 32.
    const Case cases[] = {
        {"time, -1", TimeSyncLfoParams::timeMode, -1.0f, 1.0f / 33.0f},
        {"time, +1", TimeSyncLfoParams::timeMode, 1.0f, 33.0f},
        {"note, +0.5", TimeSyncLfoParams::noteMode, 0.5f, 17.0f},
        {"sync, +1", TimeSyncLfoParams::syncMode, 1.0f, 32.0f},
        {"sync, -1", TimeSyncLfoParams::syncMode, -1.0f, 1.0f / 32.0f},
        {"beat-sync, +0.5", TimeSyncLfoParams::beatSyncMode, 0.5f, 6.0f},
        {"sync, beyond the range", TimeSyncLfoParams::syncMode, 3.0f, 32.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settings s;
        s.mode = c.mode;
        // The same row means milliseconds in the free modes and a division in the synced ones, so
        // the value has to suit the mode.
        s.rate = c.mode == TimeSyncLfoParams::timeMode || c.mode == TimeSyncLfoParams::noteMode
                     ? 0.3f
                     : division(divisionQuarter);
        const TimeSyncLfoParams block = makeBlock(s);
        TimeSyncLfo lfo;
        lfo.start(&block, true, 1000.0f, 120.0f);
        lfo.setRateModulation(c.m);
        EXPECT_FLOAT_EQ(lfo.rateMultiplier, c.multiplier);
        lfo.tick(0.0f, 120.0f);
        if (c.mode == TimeSyncLfoParams::timeMode)
        {
            // The increment is the part of an interval covered per tick. Unmodulated it is 1 /
            // timeMs, as a tick lasts one millisecond.
            EXPECT_NEAR(lfo.phaseIncrement, c.multiplier / block.timeMs, 1e-6 * c.multiplier / block.timeMs);
        }
        if (c.mode == TimeSyncLfoParams::syncMode)
        {
            // A quarter note at 120 bpm advances 0.002 per step, so a multiplier of 32 gives
            // 0.064.
            EXPECT_NEAR(lfo.phaseIncrement, c.multiplier * 0.002f, 1e-6 * c.multiplier);
        }
    }
}

TEST(TimeSyncLfo, SyncedDriftKeepsWholeRatios)
{
    Settings s;
    s.mode = TimeSyncLfoParams::syncMode;
    s.rate = division(divisionSixtyFourth); // 1/16 beat: a draw every 31 or 32 steps
    s.drift = 1.0f;
    const TimeSyncLfoParams block = makeBlock(s);
    // Seeded before start, which already draws a value, so the whole random sequence repeats from
    // run to run.
    Duzar::Ruzave::seedRandomForThisThread(7);
    TimeSyncLfo lfo;
    lfo.start(&block, true, 1000.0f, 120.0f);
    int draws = 0;
    int moved = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const float before = lfo.target;
        lfo.tick(0.0f, 120.0f);
        // The factor is examined only on ticks that drew a new target.
        if (lfo.target == before) continue;
        ++draws;
        const float f = lfo.rateFactor;
        ASSERT_GE(f, 0.02f);
        ASSERT_LE(f, 50.0f);
        // Drift speeds the LFO up or slows it down by a whole number up to 50, which keeps it
        // related to the tempo. A factor of 0.25, for example, passes because its reciprocal is 4.
        // The reciprocal needs a tolerance because of float rounding.
        if (f >= 1.0f)
            ASSERT_EQ(f, std::round(f));
        else
            ASSERT_NEAR(1.0f / f, std::round(1.0f / f), 1e-4f);
        if (f != 1.0f) ++moved;
    }
    // At the slowest factor, 0.02, an interval lasts 31.25 · 50 = 1562.5 steps and only about 12
    // fit into the run, so passing 20 needs faster factors as well.
    EXPECT_GT(draws, 20);
    EXPECT_GT(moved, 0);
}

TEST(TimeSyncLfo, FadesAfterTheStart)
{
    struct Case
    {
        float fade;
        bool noFade;
        double seconds;
        float startLevel;
    };
    // Above 0.5 the fade goes in from level 0, below it out from level 1, and 0.5 has none. The
    // no-fade flag overrides the row, and a row of 0 fades out at once.
    const Case cases[] = {{0.5f, false, 0.0, 1.0f},
                          {1.0f, false, 20.0, 0.0f},
                          {0.25f, false, 2.5, 1.0f},
                          {0.25f, true, 0.0, 1.0f},
                          {0.0f, false, 0.0, 1.0f}};
    const float rate = 100.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "fade " << c.fade << (c.noFade ? " without fading" : ""));
        Settings s;
        s.mode = TimeSyncLfoParams::noteMode;
        s.fade = c.fade;
        s.polarity = TimeSyncLfoParams::up;
        const TimeSyncLfoParams block = makeBlock(s);
        TimeSyncLfo lfo;
        lfo.start(&block, c.noFade, rate, 120.0f);
        EXPECT_EQ(lfo.fadeLevel, c.startLevel);
        // Only a fade-out that is allowed to run ends at 0; every other case ends at full level.
        const float endLevel = c.fade < 0.495f && !c.noFade ? 0.0f : 1.0f;
        const int ticks = int(std::lround(c.seconds * rate));
        int reached = -1;
        for (int n = 1; n <= ticks + 10; ++n)
        {
            lfo.tick(0.0f, 120.0f);
            // The exact comparison requires the fade to land on its end level instead of only
            // approaching it.
            if (reached < 0 && lfo.fadeLevel == endLevel) reached = n;
        }
        // Cases without a duration must be at their end level after the first tick. A level never
        // reached leaves -1, which is 2 away from the smallest expected value and fails.
        EXPECT_NEAR(reached, std::max(ticks, 1), 1);
    }
}

TEST(TimeSyncLfo, CopyTakesTheStateAndClearsTheNoFadeFlag)
{
    Settings s;
    s.fade = 0.8f;
    const TimeSyncLfoParams block = makeBlock(s);
    TimeSyncLfo global;
    global.start(&block, true, 1000.0f, 120.0f);
    // 100 ticks of a 707.1-tick interval bring the phase to about 0.14, so the copy is taken in
    // the middle of an interval.
    for (int n = 0; n < 100; ++n)
        global.tick(0.0f, 120.0f);
    TimeSyncLfo voice;
    EXPECT_EQ(voice.copyFrom(global), global.output());
    // The source was started with the flag set. The copy must not inherit it, or the block's fade
    // could not act on the voice.
    EXPECT_FALSE(voice.noFade);
    EXPECT_EQ(voice.phase, global.phase);
    EXPECT_EQ(voice.value, global.value);
}

TEST(TimeSyncLfo, ParameterBlock)
{
    TimeSyncLfoParams block;
    // version counts every setParameter call, rateChanges only the writes to the rate row.
    EXPECT_EQ(block.version, 0);
    EXPECT_EQ(block.rateChanges, 0);
    EXPECT_EQ(block.setParameter(TimeSyncLfoParams::driftIndex, 0.3f), 0.3f);
    EXPECT_EQ(block.drift, 0.3f);
    EXPECT_EQ(block.version, 1);
    EXPECT_EQ(block.rateChanges, 0);
    block.setParameter(TimeSyncLfoParams::rateIndex, 1.0f);
    EXPECT_EQ(block.version, 2);
    EXPECT_EQ(block.rateChanges, 1);
    // The rate row runs from slow to fast: 1 is the shortest interval and 0 the longest.
    EXPECT_NEAR(block.timeMs, 10.0f, 1e-3);
    block.setParameter(TimeSyncLfoParams::rateIndex, 0.0f);
    EXPECT_NEAR(block.timeMs, 50000.0f, 0.1);
    block.setParameter(9, 0.5f); // not a parameter of the block: only the version moves
    EXPECT_EQ(block.version, 4);

    block.setParameter(TimeSyncLfoParams::decayIndex, 0.0f);
    EXPECT_EQ(block.decayFrequency, 50.0f);
    block.setParameter(TimeSyncLfoParams::smoothIndex, 0.5f);
    EXPECT_EQ(block.smoothFrequency, 6.25f);
    // Full smoothing gives 0 Hz. The 0.1 Hz added in the smoothing law still lets the value move.
    block.setParameter(TimeSyncLfoParams::smoothIndex, 1.0f);
    EXPECT_EQ(block.smoothFrequency, 0.0f);

    // The division lengths in quarter-note beats.
    struct Case
    {
        int option;
        const char* text;
        float beats;
    };
    // T takes two thirds of the plain length and D one and a half times it: 1/2T is 2 · 2/3 = 4/3
    // beats and 1/64D is 0.0625 · 1.5 = 0.09375.
    for (const Case& c :
         {Case{0, "8/4", 8.0f}, Case{4, "7/8", 3.5f}, Case{9, "1/2T", 4.0f / 3.0f}, Case{10, "1/4", 1.0f},
          Case{18, "1/16T", 1.0f / 6.0f}, Case{20, "1/64D", 0.09375f}, Case{22, "1/64", 0.0625f}})
    {
        SCOPED_TRACE(c.text);
        block.setParameter(TimeSyncLfoParams::rateIndex, division(c.option));
        EXPECT_FLOAT_EQ(block.syncLength, c.beats);
        char text[32];
        TimeSyncLfoParams::divisionType().valueToText(text, sizeof text, division(c.option));
        EXPECT_STREQ(text, c.text);
    }

    EXPECT_EQ(block.getParameterType(TimeSyncLfoParams::modeIndex), nullptr);
    for (int mode = 0; mode < 4; ++mode)
    {
        block.setParameter(TimeSyncLfoParams::modeIndex,
                           TimeSyncLfoParams::modeType().indexToNormalised(mode));
        const bool synced = mode == TimeSyncLfoParams::syncMode || mode == TimeSyncLfoParams::beatSyncMode;
        // The casts give both branches one pointer type. The check then compares addresses, so the
        // block must return the shared type object itself.
        const Duzar::Ruzave::vqParameterType* expected =
            synced ? static_cast<const Duzar::Ruzave::vqParameterType*>(&TimeSyncLfoParams::divisionType())
                   : static_cast<const Duzar::Ruzave::vqParameterType*>(&TimeSyncLfoParams::timeType());
        EXPECT_EQ(block.getParameterType(TimeSyncLfoParams::rateIndex), expected) << mode;
        EXPECT_EQ(block.isNoteMode(), mode == TimeSyncLfoParams::noteMode);
    }
    char text[32];
    TimeSyncLfoParams::timeType().valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "10 ms");
}
} // namespace
