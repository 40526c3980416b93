/*
 * Checks the timing and sound of the Stutter effect: how long an interval is, how its steps
 * repeat, pitch, pan and decay, and what freezing holds. Most tests put settings into a Song,
 * which sets tempo and beat position before preparing the effect and then moves the position on
 * after each rendered block. Most audio checks use intervals of 24000 frames and look at the
 * second one or later, since a repeat needs sound that has already gone by. Windows start some
 * hundred frames into a step to leave out the crossfade. Other tests read the effect's interval,
 * voice and step state directly after a render.
 */
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/delays/Stutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 512;
/** Interval 500 ms with Sync off: 10 + 990·x² ms. */
const float halfSecond = std::sqrt(490.0f / 990.0f);

float stepsOption(int index)
{
    // Nineteen options spread evenly over 0 to 1. The tests rely on index 0 giving two steps, 2
    // giving four and 3 giving five.
    return float(index) / 18.0f;
}

float divisionOption(int index)
{
    // Thirteen options spread evenly over 0 to 1. The tests use 6 for 1/16, 9 for 1/8 and 12 for
    // 1/4.
    return float(index) / 12.0f;
}

/** A stutter in a running song: each block starts where the last one ended on the beat grid. */
struct Song
{
    explicit Song(std::vector<std::pair<int64_t, float>> settings, double tempo = 120.0,
                  double startBeat = 0.0)
        : p(rate, block, settings)
    {
        p.stream.info.setTempo(tempo);
        p.stream.info.position = startBeat;
        p.effect->tempoChanged(0x20, float(tempo));
        // Preparing comes last, once tempo and position are set, so that the effect starts out
        // from startBeat and not from the stream's earlier position.
        p.effect->prepare(p.stream.get());
    }

    /** Renders in blocks of at most size frames. */
    Stereo run(const Stereo& input, int64_t size = block)
    {
        Stereo output(input.size());
        for (size_t start = 0; start < input.size(); start += size_t(size))
        {
            // The last block may be shorter: 72000 frames make 140 blocks of 512 and one of 320.
            const int64_t n = int64_t(std::min(input.size() - start, size_t(size)));
            const float* in[2] = {input.left.data() + start, input.right.data() + start};
            float* out[2] = {output.left.data() + start, output.right.data() + start};
            int64_t flags = 0;
            p.effect->process(in, out, n, &flags, 0);
            // Moved on only after process, so the effect sees the beat of the block's first frame.
            // At 120 bpm a block of 512 frames adds 512 / 24000 = 0.0213 beats.
            p.stream.info.position += double(n) * p.stream.info.beatsPerSample;
        }
        return output;
    }

    Prepared<Stutter> p;
};

std::vector<std::pair<int64_t, float>> unsynced(int stepIndex,
                                                std::vector<std::pair<int64_t, float>> more = {})
{
    // The common settings go in front of the caller's, with Sync ahead of Interval because Sync
    // decides how Interval is read. With stepIndex 2 the result is four steps of 6000 frames.
    more.insert(more.begin(), {{Stutter::paramSync, 0.0f},
                               {Stutter::paramInterval, halfSecond},
                               {Stutter::paramSteps, stepsOption(stepIndex)}});
    return more;
}

double magnitude(const std::vector<float>& s, size_t from, size_t count, double hz)
{
    // The result reads as the amplitude of a sine at hz, so a steady tone of 0.5 gives about 0.5.
    // The caller keeps from + count within the signal.
    return TestSupport::Dsp::goertzelMagnitude(s.data() + from, count, hz, rate);
}

double rms(const std::vector<float>& s, size_t from, size_t count)
{
    // Summed in double. A sine of amplitude 0.5 gives 0.354. The count must not be zero, and from
    // + count must stay inside the signal.
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(count));
}

Stereo tone(size_t frames, double hz, float amplitude = 0.5f)
{
    const std::vector<float> t = TestSupport::Dsp::sine(frames, hz, rate, amplitude);
    return Stereo(t, t);
}
} // namespace

TEST(Stutter, TwoFullLengthStepsRepeatTheFirstHalfInTheSecond)
{
    Song song(unsynced(0));
    const Stereo out = song.run(ModulationEffectsTest::noiseStereo(72000, 21));
    // The second interval: its second half replays the first, once the 4 ms crossfade and the
    // high-pass have settled.
    float worst = 0.0f;
    // The window leaves out the first 1000 and the last 500 frames of the 12000-frame step, so
    // neither edge of the repeat is compared.
    for (size_t k = 1000; k < 11500; ++k)
        worst = std::max({worst, std::fabs(out.left[36000 + k] - out.left[24000 + k]),
                          std::fabs(out.right[36000 + k] - out.right[24000 + k])});
    EXPECT_LT(worst, 1e-3f);
    // Without this check an output of plain silence would pass the comparison above.
    EXPECT_GT(rms(out.left, 36000, 12000), 0.1);
}

TEST(Stutter, AnIntervalAboveOneSecondIsHalved)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, float>> settings;
        double tempo;
        float frames;
    };
    // At 40 bpm a quarter note lasts 72000 frames and is halved once to 36000. At 25 bpm it lasts
    // 115200 and is halved twice, over 57600 to 28800. Exactly 48000 frames is not above one
    // second and stays whole.
    const Case cases[] = {
        {"1/4 at 40 bpm", {{Stutter::paramInterval, divisionOption(12)}}, 40.0, 36000.0f},
        {"1/16 at 10 bpm", {{Stutter::paramInterval, divisionOption(6)}}, 10.0, 36000.0f},
        {"1/4 at 25 bpm", {{Stutter::paramInterval, divisionOption(12)}}, 25.0, 28800.0f},
        {"1000 ms is one second",
         {{Stutter::paramSync, 0.0f}, {Stutter::paramInterval, 1.0f}},
         120.0,
         48000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Song song(c.settings, c.tempo);
        song.run(Stereo(block));
        EXPECT_FLOAT_EQ(song.p.effect->getIntervalFrames(), c.frames);
    }
}

TEST(Stutter, AlignedIntervalsStayWholeAtSlowTempos)
{
    // At 15 bpm a synced quarter note is four seconds; wherever the song stands, the aligned
    // interval is a positive length that still ends on the grid once halved.
    for (double start : {0.0, 0.2, 0.4, 0.49, 0.6, 0.9})
    {
        SCOPED_TRACE(start);
        Song song({{Stutter::paramInterval, divisionOption(12)}}, 15.0, start);
        song.run(Stereo(1));
        const float frames = song.p.effect->getIntervalFrames();
        // The lower bound also fails for a zero, negative or NaN length. The upper one is one
        // second, the length above which intervals are halved.
        EXPECT_GT(frames, 1000.0f);
        EXPECT_LE(frames, 48000.0f);
    }
}

TEST(Stutter, PitchModUpPlaysEachRepeatFasterByAThirdOfTheRate)
{
    Song song(unsynced(2, {{Stutter::paramPitchMod, 1.0f}}));
    const Stereo out = song.run(tone(48000, 1000.0));
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const size_t from = size_t(24000 + 6000 * k + 500);
        // The repeats of the 1000 Hz tone should be heard at 1000, 1334.8, 1669.6 and 2004.4 Hz.
        const double heard = 1000.0 * (1.0 + 0.3348 * k);
        EXPECT_GT(magnitude(out.left, from, 5000, heard), 0.35);
        // The first repeat plays at normal speed, so only the later ones must have lost the
        // original pitch.
        if (k > 0)
        {
            EXPECT_LT(magnitude(out.left, from, 5000, 1000.0), 0.05);
        }
    }
}

TEST(Stutter, PitchModDownSlowsEachRepeatAndSilencesAStepThatWouldStop)
{
    // Five steps of 4800 frames: repeat k at 1 − 0.2508·k, until the fourth reaches −1.
    Song song(unsynced(3, {{Stutter::paramPitchMod, 0.0f}}));
    const Stereo out = song.run(tone(48000, 1000.0));
    EXPECT_GT(magnitude(out.left, 24000 + 4800 + 400, 4000, 1000.0 * (1.0 - 0.2508)), 0.35);
    EXPECT_GT(magnitude(out.left, 24000 + 2 * 4800 + 400, 4000, 1000.0 * (1.0 - 2 * 0.2508)), 0.35);
    // For k = 4 the speed would be 1 - 4 · 0.2508 = -0.0032, which no longer moves forward, so the
    // fifth step must be silent.
    EXPECT_LT(rms(out.left, 24000 + 4 * 4800 + 400, 4000), 0.005);
}

TEST(Stutter, APitchedFrozenRepeatRampsOutBeforeItOvertakesThePresent)
{
    Song song(unsynced(0, {{Stutter::paramPitchMod, 1.0f}}));
    const Stereo input = tone(24000, 1000.0);
    song.run(input);
    song.p.effect->setParameter(Stutter::paramFreeze, 1.0f);
    int ramped = 0;
    bool wasDone = false;
    float lastLevel = 1.0f;
    for (int frame = 0; frame < 5 * 24000; ++frame)
    {
        // Blocks of one frame let the voice be read after every single frame, so the frame on
        // which its ramp ends can't be missed.
        song.run(Stereo(1), 1);
        const Stutter::Voice v = song.p.effect->getCurrentVoice();
        // Counts only the frame on which rampDone turns true in a frozen voice whose level had
        // already begun to fall on the frame before.
        if (v.rampDone && !wasDone && v.frozen && lastLevel < 1.0f)
        {
            // The ramp, not a read point past the present, ended the voice.
            EXPECT_LE(v.rampLevel, 0.001f) << frame;
            ++ramped;
        }
        wasDone = v.rampDone;
        lastLevel = v.rampLevel;
    }
    // Makes sure the check inside the loop was reached at least once in the five intervals.
    EXPECT_GT(ramped, 0);
}

TEST(Stutter, PanModAlternatesTheRepeatsBetweenTheSides)
{
    Song song(unsynced(2, {{Stutter::paramPanMod, 1.0f}}));
    const Stereo out = song.run(tone(48000, 1000.0));
    const double level = 0.5 / std::sqrt(2.0);
    // Which side begins is measured from the first repeat and not assumed. The loop then expects
    // the sides to swap with each step.
    bool leftLoud = rms(out.left, 24500, 5000) > rms(out.right, 24500, 5000);
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const size_t from = size_t(24000 + 6000 * k + 500);
        const double l = rms(out.left, from, 5000), r = rms(out.right, from, 5000);
        // The loud side reaches 1.5 times the plain tone's RMS of 0.354, about 0.53, while the
        // other side is all but silent.
        EXPECT_NEAR(leftLoud ? l : r, 1.5 * level, 0.05 * level);
        EXPECT_LT(leftLoud ? r : l, 0.01 * level);
        leftLoud = !leftLoud;
    }
}

TEST(Stutter, FreezeHoldsTheEndedIntervalAndEachStepFallsTowards40dBOverTheDecay)
{
    // Freeze Decay 2 s and steps of 0.25 s: each decaying step falls by 40 dB · 0.25 / 2.
    const float twoSeconds = std::log(2.0f / 0.05f) / std::log(2000.0f);
    Song song(unsynced(0, {{Stutter::paramFreezeDecay, twoSeconds}}));
    song.run(tone(12000, 1000.0));
    // Freeze is switched on halfway through the first interval. The tone goes on for the other
    // 12000 frames, so the interval that ends and is held is full of sound.
    song.p.effect->setParameter(Stutter::paramFreeze, 1.0f);
    song.run(tone(12000, 1000.0));
    // From here on the input is silent: all that sounds is the held interval.
    const Stereo out = song.run(Stereo(10 * 12000));
    const double freezeVol = std::pow(10.0, -1.2 / 20.0);
    const auto stepLevel = [&](int k)
    { return magnitude(out.left, size_t(12000 * k + 1000), 10000, 1000.0); };
    EXPECT_NEAR(stepLevel(0), 0.5 * freezeVol, 0.03);
    // One fall of 5 dB leaves a factor of 0.01^0.125 = 0.562. Four falls, checked below, leave
    // 0.01^0.5 = 0.1.
    EXPECT_NEAR(stepLevel(1) / stepLevel(0), std::pow(0.01, 0.125), 0.01);
    // Only steps lower the level; an interval start carries it on, so with two steps per interval
    // four of the eight steps in two seconds fall, by 20 dB together.
    EXPECT_NEAR(stepLevel(2) / stepLevel(1), 1.0, 0.02);
    EXPECT_NEAR(stepLevel(8) / stepLevel(0), std::pow(0.01, 4 * 0.125), 0.005);
    EXPECT_FLOAT_EQ(song.p.effect->getCurrentVoice().volume, float(freezeVol));
}

TEST(Stutter, FreezeOnAtPrepareStartsTheFirstIntervalWithItsTiming)
{
    Song song(unsynced(0, {{Stutter::paramFreeze, 1.0f}}));
    song.run(Stereo(1));
    EXPECT_TRUE(song.p.effect->getCurrentVoice().frozen);
    EXPECT_FLOAT_EQ(song.p.effect->getIntervalFrames(), 24000.0f);
    EXPECT_GT(song.p.effect->getFadeRate(), 0.0f);
    song.run(Stereo(192));
    // The crossfade into the first frozen voice has run its 4 ms.
    EXPECT_EQ(song.p.effect->getVoiceMix(), 1.0f);
    // With the 193 frames before it this reaches frame 12193, past the step boundary at 12000 but
    // still inside the first interval.
    song.run(Stereo(12000));
    EXPECT_EQ(song.p.effect->getStepIndex(), 1);
}

TEST(Stutter, SyncedIntervalsAboveASixteenthEndOnTheirGrid)
{
    struct Case
    {
        const char* name;
        int option;
        bool aligned;
    };
    const Case cases[] = {{"1/8", 9, true}, {"1/4", 12, true}, {"1/16", 6, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const double beats = c.option == 12 ? 1.0 : c.option == 9 ? 0.5 : 0.25;
        Song song({{Stutter::paramInterval, divisionOption(c.option)}}, 120.0, 0.3);
        for (int b = 0; b < 200; ++b)
        {
            song.run(Stereo(block));
            // At 120 bpm a beat is 24000 frames, so this turns the frames left in the interval
            // into the beat on which it ends.
            const double end =
                song.p.stream.info.position + double(song.p.effect->getIntervalCountdown()) / 24000.0;
            // Aligned intervals end on multiples of their length; the others count from the start.
            const double grid = std::fmod(end - (c.aligned ? 0.0 : 0.3), beats);
            // An end slightly early leaves a remainder just under a full length, so the distance
            // is taken to the nearer grid line. Two frames of error are allowed.
            ASSERT_LT(std::min(grid, beats - grid), 2.0 / 24000.0) << "block " << b;
        }
    }
}

TEST(Stutter, UnusableTempoKeepsTheLastTiming)
{
    const double tempos[] = {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e-300};
    for (double bpm : tempos)
    {
        SCOPED_TRACE(bpm);
        Song song({{Stutter::paramInterval, divisionOption(12)}}, 90.0);
        // The fields are written one by one so that the derived values are unusable too. At 0 bpm
        // there are 0 beats per sample and infinitely many samples per beat; 1e-300 stays finite
        // as a double but turns to 0 as a float.
        song.p.stream.info.tempo = bpm;
        song.p.stream.info.beatsPerSample = bpm / (60.0 * rate);
        song.p.stream.info.samplesPerBeat = 1.0 / song.p.stream.info.beatsPerSample;
        song.p.effect->tempoChanged(0x20, float(bpm));
        EXPECT_FLOAT_EQ(song.p.effect->getSamplesPerBeat(), 32000.0f);
        // For the NaN tempo the song position also becomes NaN after the first block, and the
        // output must stay finite through that as well.
        const Stereo out = song.run(ModulationEffectsTest::noiseStereo(4096, 2));
        EXPECT_FLOAT_EQ(song.p.effect->getIntervalFrames(), 32000.0f);
        EXPECT_TRUE(std::isfinite(ModulationEffectsTest::peak(out.left)));
    }
}

TEST(Stutter, SyncSwapsTheIntervalTypeOfThisInstanceOnly)
{
    Prepared<Stutter> a(rate, block), b(rate, block);
    TestSupport::Dsp::ObserverLog log;
    a.effect->setObserver(new TestSupport::Dsp::RecordingObserver(log));
    EXPECT_EQ(a.text(Stutter::paramInterval, 0.5f), "1/16");
    a.effect->setParameter(Stutter::paramSync, 0.0f);
    // Unsynced, 0.5 means 10 + 990 · 0.25 = 257.5 ms, shown as 258. Synced, the same value picks
    // option 6 of the list.
    EXPECT_EQ(a.text(Stutter::paramInterval, 0.5f), "258");
    EXPECT_EQ(b.text(Stutter::paramInterval, 0.5f), "1/16");
    EXPECT_TRUE(a.effect->isParameterDescriptorDynamic(Stutter::paramInterval));
    EXPECT_FALSE(a.effect->isParameterDescriptorDynamic(Stutter::paramSync));
    bool heard = false;
    for (const auto& n : log.notifications)
        heard |= n.kind == vqObserver::kindDescriptor && n.index == Stutter::paramInterval;
    EXPECT_TRUE(heard);
}
