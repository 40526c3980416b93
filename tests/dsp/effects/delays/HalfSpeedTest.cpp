/*
 * Runs HalfSpeed inside a simulated song and checks playback speed, loop restarts on the beat
 * grid, tempo handling, filters, fades and buffer handling. Song feeds the input block by block,
 * advances the beat position after each block and works out from the effect's read age when the
 * read head restarted. Timing tests compare those restart frames with beat boundaries, moving the
 * position by hand to provoke special cases. Sound tests measure single frequencies in the output
 * or compare it sample by sample with the input.
 */
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/delays/HalfSpeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 512;

/** Normalised value of an option of a list with count entries. */
float option(int index, int count)
{
    // Options are spread evenly from 0 to 1, so index 6 of 15 becomes 6 / 14, about 0.429. The
    // count must be at least 2, or the division is by zero.
    return float(index) / float(count - 1);
}

/** A half-speed effect in a running song: every block starts where the last one ended on the
    beat grid, unless a test moves the position. Remembers the frames at which the read head
    restarted. */
struct Song
{
    explicit Song(const std::vector<std::pair<int64_t, float>>& settings, double tempo = 120.0,
                  double startBeat = 0.0)
        : p(rate, block, settings)
    {
        // Tempo and position go into the stream info before prepare, so that the effect is
        // prepared with the song's values; the tempo change is then announced as a separate call.
        p.stream.info.setTempo(tempo);
        p.stream.info.position = startBeat;
        p.effect->prepare(p.stream.get());
        p.effect->tempoChanged(0x20, float(tempo));
    }

    Stereo run(const Stereo& input)
    {
        Stereo output(input.size());
        for (size_t start = 0; start < input.size(); start += block)
        {
            // The last block is shorter when the input is not a multiple of 512 frames.
            const int64_t n = int64_t(std::min(input.size() - start, size_t(block)));
            const float* in[2] = {input.left.data() + start, input.right.data() + start};
            float* out[2] = {output.left.data() + start, output.right.data() + start};
            int64_t flags = 0;
            p.effect->process(in, out, n, &flags, 0);
            noteRestart(n);
            // The position is moved after processing because the effect reads it as the beat at
            // the start of the block. At 120 BPM a frame is 1 / 24000 beat.
            p.stream.info.position += double(n) * p.stream.info.beatsPerSample;
        }
        return output;
    }

    Stereo silence(size_t frames) { return run(Stereo(frames)); }

    /** The read age says how many frames ago the head restarted. */
    void noteRestart(int64_t n)
    {
        const float age = p.effect->getReadAge();
        frame += n;
        // At half speed the age grows by 0.5 per frame, so a block without a restart adds 0.5 · n;
        // falling short by more than 0.25 means the head jumped back. If the age then reads 50,
        // the restart was 100 frames before the block's last frame. The factor 0.5 ties this to
        // the half-speed mode.
        if (age < lastAge + 0.5f * float(n) - 0.25f)
            restarts.push_back(frame - 1 - int64_t(std::lround(age / 0.5f)));
        lastAge = age;
    }

    Prepared<HalfSpeed> p;
    int64_t frame = 0;
    float lastAge = 0.0f;
    std::vector<int64_t> restarts;
};

double magnitude(const std::vector<float>& s, size_t from, size_t count, double hz)
{
    // The range from + count must lie inside the signal, as the pointer is passed on without a
    // check.
    return TestSupport::Dsp::goertzelMagnitude(s.data() + from, count, hz, rate);
}

const float quarterNote = option(6, 15);
} // namespace

TEST(HalfSpeed, ModesPlayTheLoopAtTheirSpeed)
{
    struct Case
    {
        const char* mode;
        float x;
        double heard;
    };
    // The heard pitch shows the read speed: 1000 Hz comes out at 500, 250 or 750 Hz. The "*1.5"
    // mode reads at three quarters of the speed, not at 1 / 1.5, which would give 667 Hz.
    const Case cases[] = {{"*2", 0.5f, 500.0}, {"*4", 1.0f, 250.0}, {"*1.5", 0.0f, 750.0}};
    const std::vector<float> tone = TestSupport::Dsp::sine(size_t(rate * 1.5), 1000.0, rate);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Song song({{HalfSpeed::paramMode, c.x}});
        const Stereo out = song.run(Stereo(tone, tone));
        // The window skips the first half second and covers the remaining 48000 of the 72000
        // frames. The original 1000 Hz must be nearly absent, since the output is the loop alone.
        EXPECT_GT(magnitude(out.left, 24000, 48000, c.heard), 0.8);
        EXPECT_LT(magnitude(out.left, 24000, 48000, 1000.0), 0.05);
    }
}

TEST(HalfSpeed, AQuarterNoteLoopRestartsOnEveryBeat)
{
    Song song({{HalfSpeed::paramLoopLength, quarterNote}});
    // A beat at 120 BPM is 24000 frames. Restarts fall on the last frame before each beat, 23999,
    // 47999 and so on, so the fifth at 119999 still lies inside the run.
    song.silence(5 * 24000);
    ASSERT_EQ(song.restarts.size(), 5u);
    for (size_t k = 0; k < song.restarts.size(); ++k)
        EXPECT_NEAR(double(song.restarts[k]), 24000.0 * double(k + 1) - 1.0, 1.0) << "restart " << k;
}

TEST(HalfSpeed, ABoundaryJustAfterARestartIsSkipped)
{
    // 0.01 beat before the first boundary: a restart at once; then the song jumps to 0.1 beat
    // before the next boundary, which is less than a quarter loop and so passes.
    Song song({{HalfSpeed::paramLoopLength, quarterNote}}, 120.0, 0.99);
    song.silence(block);
    ASSERT_EQ(song.restarts.size(), 1u);
    EXPECT_NEAR(double(song.restarts[0]), 239.0, 1.0);
    // Beat 2 is now 2400 frames away and gets skipped; beat 3 follows 24000 frames later, hence
    // 26400 frames counted from the end of the first block.
    song.p.stream.info.position = 1.9;
    song.silence(30000);
    ASSERT_EQ(song.restarts.size(), 2u);
    EXPECT_NEAR(double(song.restarts[1]), double(block) + 26400.0 - 1.0, 1.0);
}

TEST(HalfSpeed, ABoundaryInsideARunningCrossfadeWaitsForItsEnd)
{
    // Loop Fade 200 ms makes the crossfade 9600 frames; a jump puts the next boundary 7000
    // frames after the first block that follows the restart.
    Song song({{HalfSpeed::paramLoopLength, quarterNote}, {HalfSpeed::paramSmooth, 1.0f}});
    // 47 blocks are 24064 frames, which ends the run just 65 frames after the restart at 23999,
    // with the crossfade barely begun.
    song.silence(47 * block);
    ASSERT_EQ(song.restarts.size(), 1u);
    ASSERT_NEAR(double(song.restarts[0]), 23999.0, 1.0);
    // The boundary lands at frame 24064 + 7000 = 31064, before the crossfade ends at 23999 + 9600
    // = 33599. The restart is therefore delayed to the latter and not dropped.
    song.p.stream.info.position = 5.0 - 7000.0 / 24000.0;
    song.silence(20000);
    ASSERT_GE(song.restarts.size(), 2u);
    EXPECT_NEAR(double(song.restarts[1]), 23999.0 + 9600.0, 2.0);
}

TEST(HalfSpeed, SlowTempoCountsBeatsAtDoubleTempo)
{
    Song song({{HalfSpeed::paramLoopLength, quarterNote}}, 30.0);
    // 30 BPM is counted as 60, so a beat lasts 48000 frames instead of 96000 and the quarter-note
    // loop restarts twice as often as the song's own beats.
    EXPECT_EQ(song.p.effect->getTempoFactor(), 2.0f);
    EXPECT_FLOAT_EQ(song.p.effect->getSamplesPerBeat(), 48000.0f);
    song.silence(3 * 48000);
    ASSERT_EQ(song.restarts.size(), 3u);
    for (size_t k = 0; k < song.restarts.size(); ++k)
        EXPECT_NEAR(double(song.restarts[k]), 48000.0 * double(k + 1) - 1.0, 1.0) << "restart " << k;
}

TEST(HalfSpeed, UnusableTempoKeepsTheLastTiming)
{
    // 1e-300 is positive but turns into zero when converted to float, so a test for a positive
    // double alone would not catch it.
    const double tempos[] = {0.0, -60.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e-300};
    for (double bpm : tempos)
    {
        SCOPED_TRACE(bpm);
        Song song({{HalfSpeed::paramLoopLength, quarterNote}}, 90.0);
        // The fields are written directly so that the stream info itself carries the bad tempo.
        // Song then adds the matching beatsPerSample to the position, so later blocks also see
        // positions that may be NaN or infinite.
        song.p.stream.info.tempo = bpm;
        song.p.stream.info.beatsPerSample = bpm / (60.0 * rate);
        song.p.effect->tempoChanged(0x20, float(bpm));
        // The values are still those of the 90 BPM start: 60 · 48000 / 90 = 32000 frames per beat.
        EXPECT_FLOAT_EQ(song.p.effect->getSamplesPerBeat(), 32000.0f);
        EXPECT_EQ(song.p.effect->getTempoFactor(), 1.0f);
        const Stereo out = song.run(ModulationEffectsTest::noiseStereo(4096, 2));
        EXPECT_TRUE(std::isfinite(ModulationEffectsTest::peak(out.left)));
    }
}

TEST(HalfSpeed, MixZeroPassesTheInputUnchanged)
{
    // Both filters are active here, so the exact comparison also shows that at Mix 0 they leave no
    // trace in the output.
    Song song({{HalfSpeed::paramMix, 0.0f}, {HalfSpeed::paramHPF, 0.5f}, {HalfSpeed::paramLPF, 0.5f}});
    const Stereo in = ModulationEffectsTest::noiseStereo(20000, 4);
    const Stereo out = song.run(in);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

TEST(HalfSpeed, SwitchingOffWithAHardFadeReachesTheDrySignalIn5ms)
{
    Song song({});
    const Stereo in = ModulationEffectsTest::noiseStereo(24000, 5);
    song.run(in);
    song.p.effect->setParameter(HalfSpeed::paramOn, 0.0f);
    const Stereo out = song.run(in);
    // 5 ms are 240 frames. Frame 200 must still differ, which proves there is a fade and not a
    // hard cut, and from frame 240 on the output equals the input bit for bit.
    EXPECT_NE(out.left[200], in.left[200]);
    for (size_t i = 240; i < in.size(); ++i)
        ASSERT_EQ(out.left[i], in.left[i]) << i;
    EXPECT_EQ(song.p.effect->getFadeLevel(), 0.0f);
}

TEST(HalfSpeed, FiltersShowingOffPutNoLiveBandBack)
{
    struct Case
    {
        const char* name;
        HalfSpeed::Parameter filter;
        float x;
        double tone;
        bool liveBand;
    };
    // Each tone lies in the band its filter removes from the loop: 100 Hz below the high-pass,
    // 5000 Hz above the low-pass. The loop plays at half speed and turns them into 50 and 2500 Hz,
    // so energy at the original frequency comes from the live signal.
    const Case cases[] = {
        {"HPF Off", HalfSpeed::paramHPF, 0.0f, 100.0, false},
        {"HPF 632 Hz", HalfSpeed::paramHPF, 0.5f, 100.0, true},
        {"LPF Off", HalfSpeed::paramLPF, 1.0f, 5000.0, false},
        {"LPF 632 Hz", HalfSpeed::paramLPF, 0.5f, 5000.0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Song song({{c.filter, c.x}});
        const std::vector<float> tone = TestSupport::Dsp::sine(48000, c.tone, rate);
        const Stereo out = song.run(Stereo(tone, tone));
        const double live = magnitude(out.left, 24000, 24000, c.tone);
        // The live band is scaled by the wet level like the loop, whose two reads sum to twice
        // the signal: at Mix 100 % it returns at half level.
        if (c.liveBand)
            EXPECT_NEAR(live, 0.5, 0.05);
        else
            EXPECT_LT(live, 0.05);
    }
}

TEST(HalfSpeed, FilterTextsShowOffAtTheirOpenEnd)
{
    Prepared<HalfSpeed> p(rate, block);
    EXPECT_EQ(p.text(HalfSpeed::paramHPF, 0.0f), "Off");
    EXPECT_EQ(p.text(HalfSpeed::paramLPF, 1.0f), "Off");
    EXPECT_NE(p.text(HalfSpeed::paramHPF, 1.0f), "Off");
    EXPECT_NE(p.text(HalfSpeed::paramLPF, 0.0f), "Off");
    char unit[16];
    // The unit has to vanish together with the number, or the display would read "Off Hz".
    // Position 0 is the open end for the high-pass but a real frequency for the low-pass.
    p.effect->getParameterDescriptor(HalfSpeed::paramHPF)->type->unitText(unit, sizeof unit, 0.0f);
    EXPECT_STREQ(unit, "");
    p.effect->getParameterDescriptor(HalfSpeed::paramLPF)->type->unitText(unit, sizeof unit, 0.0f);
    EXPECT_STREQ(unit, "Hz");
}

TEST(HalfSpeed, APrepareAtTheSameRateKeepsTheRecordingAndANewRateClearsIt)
{
    Song song({});
    song.run(ModulationEffectsTest::noiseStereo(4096, 6));
    const auto recorded = [&]
    {
        const float* ring = song.p.effect->getLoopLeft();
        // The scan includes the element at index capacity, one past the loop's nominal length.
        for (int32_t i = 0; i <= song.p.effect->getCapacity(); ++i)
            if (ring[i] != 0.0f) return true;
        return false;
    };
    ASSERT_TRUE(recorded());
    song.p.effect->prepare(song.p.stream.get());
    EXPECT_TRUE(recorded());
    // The capacity is 14.9 seconds: 715200 frames at 48000 Hz and 657090 at 44100 Hz.
    EXPECT_NEAR(song.p.effect->getCapacity(), 14.9 * rate, 1.0);

    TestSupport::Dsp::StreamDescription other(44100.0f, block);
    song.p.effect->prepare(other.get());
    EXPECT_FALSE(recorded());
    EXPECT_NEAR(song.p.effect->getCapacity(), 14.9 * 44100.0, 1.0);
}
