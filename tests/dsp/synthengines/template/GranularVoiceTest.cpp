// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "GranularTestRig.h"

#include "dsp/foundation/Random.h"
#include "dsp/patch/content/Sample.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace GranularTests;
using Voice = GranularSynth::Voice;
using Duzar::Ruzave::Granular::Grain;
using Duzar::Ruzave::Granular::GrainPlayer;
using TestSupport::Dsp::peakOf;
using TestSupport::Dsp::rmsOf;

constexpr double pi = 3.141592653589793;

/** frames of a mono sine with period frames / cycles, amplitude 0.9. */
std::vector<float> sine(int frames, double cycles, int channels = 1)
{
    // The second channel lags by a quarter of a frame in phase, so left and right hold different
    // values. The result is interleaved: sine(3000, 5, 2) returns 6000 floats for 3000 frames. A
    // whole number of cycles ends where it began.
    std::vector<float> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(float(0.9 * std::sin(2.0 * pi * cycles * (i + 0.25 * c) / frames)));
    return v;
}

/** A rig with a sample loaded and its window built, and helpers over its voices. */
struct Played : GranularRig
{
    // frames is interleaved and goes to disk as a 16-bit WAV at the rig's rate, so the test data
    // passes through the same loading path as a named sample. An empty vector gives an engine with
    // no sample.
    explicit Played(float rate = 44100.0f, const std::vector<float>& frames = sine(4000, 7), int channels = 1)
        : GranularRig(rate)
    {
        // loadSample ends with a reset, so the branch without a sample has to call it itself.
        if (!frames.empty())
        {
            writeWav("s.wav", channels, frames);
            loadSample("s.wav");
        }
        else
            engine().reset();
    }
    void set(int index, float value) { engine().setParameter(index, value); }
    /** The sounding voice of a key, or null. */
    Voice* voiceOf(int key)
    {
        // A voice that has ended can still be in the active list, so finished ones are skipped. A
        // released voice that is still sounding does match. If a key sounds twice, the first in
        // list order is returned.
        for (size_t i = 0; i < engine().getActiveVoiceCount(); ++i)
        {
            auto* v = static_cast<Voice*>(engine().getActiveVoice(i));
            if (!v->finished && v->note.key == key) return v;
        }
        return nullptr;
    }
    /** A note started and one block rendered: its voice. */
    Voice* play(int key, int velocity = 100)
    {
        // The result is null when the voice has already finished within that block. The cases that
        // dereference it directly rely on the note lasting longer.
        harness->noteOn(key, velocity);
        harness->processBlock();
        return voiceOf(key);
    }
    // Seconds become a truncated sample count at the rig's rate: 0.5 at 44.1 kHz gives 22050.
    TestSupport::StereoRender render(double seconds)
    {
        return harness->render(int64_t(seconds * stream.info.sampleRate));
    }
};

// One row of a table test. measure builds its own rig when it is called, so no voice, parameter or
// random state passes from one case to the next. Several conditions are often folded into one
// number, as a sum of 0/1 flags or as values scaled apart. A tolerance of 0.0 asks for exact
// equality.
struct Case
{
    const char* what;
    /** Measured and expected. */
    std::function<std::pair<double, double>()> measure;
    double tolerance = 1e-6;
};

// A failed EXPECT_NEAR does not stop the loop, so the remaining cases still run, and the trace
// names the one that failed.
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto [measured, expected] = c.measure();
        EXPECT_NEAR(measured, expected, c.tolerance);
    }
}

// ---- voice --------------------------------------------------------------------------------------

TEST(GranularVoice, SoundsFiltersAndGlides)
{
    runCases({
        {"without a sample a note still sounds and ends with envelope 1",
         []
         {
             Played p(44100.0f, {});
             // With nothing for grains to read, noise gives the note something audible.
             p.set(GranularSynth::pNoiseLevel, 0.5f);
             p.harness->noteOn(60, 100);
             const double peak = p.render(0.2).peak();
             p.harness->noteOff(60);
             p.render(1.0);
             return std::pair{double(peak > 0.01) + double(p.engine().getActiveVoiceCount()), 1.0};
         }},
        {"grain, noise and oscillator levels at 0: silence while the voice lives",
         []
         {
             Played p;
             p.set(GranularSynth::pGrainLevel, 0.0f);
             p.set(GranularSynth::pVaLevel, 0.0f);
             p.harness->noteOn(60, 100);
             const double peak = p.render(0.5).peak();
             // A lost voice adds 1, so silence caused by the note having ended does not pass as
             // silence from the levels.
             return std::pair{peak + (p.voiceOf(60) != nullptr ? 0.0 : 1.0), 0.0};
         }},
        {"Mul with no noise and no sample is silent",
         []
         {
             Played p(44100.0f, {});
             p.set(GranularSynth::pVaOperation, 1.0f);
             p.set(GranularSynth::pVaLevel, 1.0f);
             p.harness->noteOn(60, 100);
             return std::pair{double(p.render(0.3).peak()), 0.0};
         }},
        {"at 44.1 kHz the oscillator's feedback coefficient is exactly 0.75",
         []
         {
             Played p;
             // 0.75 is exact in binary floating point, so a zero tolerance is possible here.
             return std::pair{double(p.play(60)->vaFeedbackCoefficient), 0.75};
         },
         0.0},
        {"the low-pass state stays within ±1 under a hot input",
         []
         {
             // A constant full-scale sample, with normalising at 0 and noise, oscillator and
             // resonance at 1, drives the filter hard.
             Played p(44100.0f, std::vector<float>(4000, 1.0f));
             p.set(GranularSynth::pSampleNormalize, 0.0f);
             p.set(GranularSynth::pNoiseLevel, 1.0f);
             p.set(GranularSynth::pVaLevel, 1.0f);
             p.set(GranularSynth::pFilterResonance, 1.0f);
             p.set(GranularSynth::pFilterCutoff, 0.2f);
             Voice* v = p.play(40, 127);
             double worst = 0.0;
             for (int b = 0; b < 100; ++b)
             {
                 p.harness->processBlock();
                 // The state is looked at once per block, after the block has been rendered, for
                 // both channels.
                 worst = std::max(
                     {worst, double(std::fabs(v->filterLow[0])), double(std::fabs(v->filterLow[1]))});
             }
             // The second flag requires the state to have passed 0.5, so a filter that was hardly
             // driven cannot satisfy the bound. Expected 2 means both flags hold.
             return std::pair{double(worst <= 1.0) + double(worst > 0.5), 2.0};
         }},
        {"Filter Mode 0, 0.5, 1: low-, band- and high-pass",
         []
         {
             // The oscillator alone, a plain sine without its feedback, at 65 Hz, 2 and 4 kHz
             // and 8 kHz through the default cutoff: the low-pass keeps the low note, the
             // high-pass the high one, the band-pass the middle one.
             auto level = [](float mode, int key)
             {
                 // A fresh rig per measurement keeps filter state and parameters of one mode out
                 // of the next.
                 Played p(44100.0f, {});
                 p.set(GranularSynth::pVaLevel, 1.0f);
                 p.set(GranularSynth::pVaShape, 0.5f);
                 p.set(GranularSynth::pFilterMode, mode);
                 p.set(GranularSynth::pFilterResonance, 0.0f);
                 p.harness->noteOn(key, 100);
                 // The first 0.2 s is thrown away so that the note's onset does not enter the RMS
                 // of the second 0.2 s.
                 p.render(0.2);
                 return rmsOf(p.render(0.2).left);
             };
             // Comparing two notes in the same mode cancels the overall level, so the thresholds
             // depend on the filter's slope and not on the volume settings.
             const double lowPass = level(0.0f, 108) / level(0.0f, 36);
             const double highPass = level(1.0f, 108) / level(1.0f, 36);
             // Dividing by the louder of the two outer notes makes the middle one beat both sides
             // by 2.5.
             const double bandPass = level(0.5f, 96) / std::max(level(0.5f, 36), level(0.5f, 120));
             return std::pair{double(lowPass < 0.3) + double(highPass > 10.0) + double(bandPass > 2.5), 3.0};
         }},
        {"All glides from the previous pitch after a pause",
         []
         {
             Played p;
             p.set(GranularSynth::pGlideMode, 1.0f);
             p.set(GranularSynth::pGlideTime, 0.5f);
             p.play(60);
             p.harness->noteOff(60);
             p.render(1.0);
             const Voice* v = p.play(72);
             // Seven ticks into a glide of ⌊5 × 0.2575 × 44100 / 64⌋ ticks from half the frequency:
             // the first starts at the half.
             const double ticks = std::floor(5.0 * 0.2575 * 44100.0 / 64.0);
             return std::pair{double(v->glideRatio), 1.0 - 0.5 * (ticks - 6.0) / ticks};
         },
         1e-4},
        {"Legato glides only while another note is held",
         []
         {
             Played p;
             p.set(GranularSynth::pGlideMode, 0.5f);
             p.play(60);
             p.harness->noteOff(60);
             p.render(1.0);
             // The order matters: 72 starts with nothing held and must show a ratio of exactly 1.
             // It is then left held, so 76 starts as a legato note, four semitones up, from a
             // ratio near 2^(-4/12) = 0.794. After one block it must still be below 0.9.
             const double alone = p.play(72)->glideRatio;
             const double held = p.play(76)->glideRatio;
             return std::pair{double(alone == 1.0) + double(held < 0.9), 2.0};
         }},
        {"a released voice keeps its glide position",
         []
         {
             Played p;
             p.set(GranularSynth::pGlideMode, 1.0f);
             p.set(GranularSynth::pGlideTime, 0.5f);
             p.play(60);
             p.harness->noteOff(60);
             p.render(1.0);
             Voice* v = p.play(72);
             p.harness->noteOff(72);
             p.harness->processBlock();
             // The reference is taken one block after the note-off, so movement before the release
             // is not counted. From there the ratio may not change at all.
             const float at = v->glideRatio;
             p.render(0.1);
             return std::pair{double(v->glideRatio - at), 0.0};
         },
         0.0},
    });
}

// ---- grains -------------------------------------------------------------------------------------

TEST(GranularGrains, PlacementPitchAndScheduling)
{
    runCases({
        {"Grain Reverse % 100 plays every grain backwards, ending below 0",
         []
         {
             Played p;
             p.set(GranularSynth::pReverseProbability, 1.0f);
             p.set(GranularSynth::pGrainSpread, 0.0f);
             p.set(GranularSynth::pGrainPosition, 0.0f);
             Voice* v = p.play(60);
             int forward = 0;
             for (int i = 0; i < 50; ++i)
             {
                 Grain g;
                 // spawn fills the grain it is given and leaves the player's own grain count
                 // alone, so a local Grain can be used to sample the random draws without
                 // disturbing the voice.
                 v->grains.spawn(g);
                 forward += g.step >= 0.0f ? 1 : 0;
             }
             // At position 0 a reversed grain reads frame 0 once and ends.
             GrainPlayer one;
             // A separate player started on the same voice and sample has had nothing rendered
             // yet, unlike v->grains, which has already run for a block.
             one.start(v, v->sample, false);
             std::vector<float> l(4, 0.0f), r(4, 0.0f);
             one.render(l.data(), r.data(), 1);
             const int64_t afterOne = one.grainCount;
             return std::pair{double(forward) + double(afterOne), 0.0};
         }},
        {"Grain Spread 0 puts every grain at the centre exactly",
         []
         {
             Played p;
             p.set(GranularSynth::pGrainSpread, 0.0f);
             Voice* v = p.play(60);
             // The position is written straight into the voice, after which spawn uses it without
             // another block moving it. The centre is a fraction of frames - 2, here 3998 for 4000
             // frames: 3998 × 0.37 = 1479.26, truncated to 1479.
             v->position.current = 0.37f;
             double worst = 0.0;
             for (int i = 0; i < 50; ++i)
             {
                 Grain g;
                 v->grains.spawn(g);
                 worst = std::max(worst, std::fabs(double(g.startPosition) - std::trunc(3998.0f * 0.37f)));
             }
             return std::pair{worst, 0.0};
         },
         0.0},
        {"Position Start above Position End moves the centre backwards",
         []
         {
             Played p;
             p.set(GranularSynth::pGrainSpread, 0.0f);
             p.set(GranularSynth::pPositionStart, 0.8f);
             p.set(GranularSynth::pPositionEnd, 0.2f);
             Voice* v = p.play(60);
             Grain a, b;
             v->position.current = 0.0f;
             v->grains.spawn(a);
             v->position.current = 1.0f;
             v->grains.spawn(b);
             // Both positions are packed into one number. Position 0 gives trunc(3198.4) = 3198
             // and position 1 gives trunc(799.6) = 799, so the expected value is 3198 + 799000 =
             // 802198.
             return std::pair{double(a.startPosition) + 1000.0 * double(b.startPosition),
                              std::trunc(3998.0f * 0.8f) + 1000.0 * std::trunc(3998.0f * 0.2f)};
         },
         0.0},
        {"Grain Stereo Spread 0 gives 0.75 on both sides",
         []
         {
             Played p(44100.0f, std::vector<float>(100, 1.0f));
             p.set(GranularSynth::pSampleNormalize, 0.0f);
             p.set(GranularSynth::pGrainStereoSpread, 0.0f);
             Voice* v = p.play(60);
             Grain g;
             v->grains.spawn(g);
             // The right gain is weighted by 10 so that an error in one side is not hidden by an
             // opposite one in the other: 0.75 + 7.5 = 8.25.
             return std::pair{double(g.gainLeft) + 10.0 * double(g.gainRight), 7.5 + 0.75};
         }},
        {"a very high note on a low root clamps the step to 64",
         []
         {
             Played p;
             // Key 60 plays this sample at step 1, so key 127 alone gives 2^(67/12), about 47.9,
             // which is below the limit. The two transposes push the step past 64.
             p.set(GranularSynth::pSampleTranspose, 1.0f);
             p.set(GranularSynth::pGrainTranspose, 1.0f);
             Voice* v = p.play(127);
             Grain g;
             v->grains.spawn(g);
             return std::pair{double(g.step), 64.0};
         },
         0.0},
        {"Grain Transpose acts as a continuous value",
         []
         {
             Played p;
             // 0.5 is no transposition and 1/48 of the range is one semitone, so this is half a
             // semitone up. The expected step is about 1.0293; rounding to whole semitones would
             // give 1 or 1.0595 instead.
             p.set(GranularSynth::pGrainTranspose, 0.5f + 0.5f / 48.0f);
             Voice* v = p.play(60);
             return std::pair{double(v->grains.grainStep()), std::exp2(0.5 / 12.0)};
         },
         1e-5},
        {"steady state starts 16 grains at most, at window phases 1024·j/(m + 1)",
         []
         {
             Played p;
             p.set(GranularSynth::pSteadyStateTrigger, 1.0f);
             p.set(GranularSynth::pGrainInterval, 0.0f);
             p.set(GranularSynth::pGrainLength, 1.0f);
             p.harness->noteOn(60, 100);
             // One sample is rendered instead of a full block, because a longer run would move the
             // phases further and let grains end or start.
             p.harness->processBlock(1);
             const GrainPlayer& g = p.voiceOf(60)->grains;
             // One sample rendered since the start: each phase has moved on by one increment.
             double worst = std::fabs(double(g.grainCount) - 17.0);
             for (int j = 1; j < 17; ++j)
                 worst =
                     std::max(worst, std::fabs(double(g.grains[j].windowPhase) -
                                               (1024.0 * j / 17.0 + double(g.grains[j].windowIncrement))));
             return std::pair{worst, 0.0};
         },
         1e-3},
        {"Grain Sync with 16 at 120 bpm and 48 kHz: a grain every 6000 samples",
         []
         {
             Played p(48000.0f);
             p.set(GranularSynth::pGrainIntervalSync, 1.0f);
             p.set(GranularSynth::pGrainInterval, 16.0f / 17.0f);
             Voice* v = p.play(60);
             Grain g;
             // spawn returns the number of samples until the next grain. At 120 bpm a beat lasts
             // 24000 samples at 48 kHz, and a quarter of it is 6000.
             return std::pair{double(v->grains.spawn(g)), 6000.0};
         },
         0.0},
        {"an Oscillator grain reads 1024 frames per cycle",
         []
         {
             Played p(44100.0f, sine(8000, 3));
             p.set(GranularSynth::pSamplePlaybackMode, 1.0f);
             p.set(GranularSynth::pGrainSpread, 0.0f);
             Voice* v = p.play(60);
             GrainPlayer one;
             one.start(v, v->sample, false);
             // g refers to the live grain, so its start position must be copied before rendering
             // moves it.
             const Grain& g = one.grains[0];
             const float first = g.readPosition;
             // 1023 samples is shorter than the grain's 1040, so the grain is still in its slot
             // when the read position is checked.
             std::vector<float> l(1023, 0.0f), r(1023, 0.0f);
             one.render(l.data(), r.data(), 1023);
             const double read = double(g.readPosition - first);
             // Three results are packed together: 1023 frames read, a length of 1040 weighted by
             // 1000, and a countdown of -1.
             return std::pair{read + 1000.0 * g.length + double(one.countdown), 1023.0 + 1040000.0 - 1.0};
         },
         0.0},
        {"with 127 live grains a due grain waits grain 0's length + 64",
         []
         {
             Played p;
             Voice* v = p.play(60);
             GrainPlayer full;
             full.start(v, v->sample, false);
             // start has filled slot 0. The other slots are filled by hand, and the count is then
             // set to match, since spawn does not raise it. A countdown of 0 makes a new grain due
             // at once, with no slot free.
             for (int i = 1; i < GrainPlayer::maxGrains; ++i)
                 full.spawn(full.grains[i]);
             full.grainCount = GrainPlayer::maxGrains;
             full.countdown = 0;
             const int32_t length = full.grains[0].length;
             std::vector<float> l(8, 0.0f), r(8, 0.0f);
             full.render(l.data(), r.data(), 8);
             // The postponed countdown is length + 64 and has already run down by the 8 rendered
             // samples. The count, weighted by 1e6, must still be at its maximum, so no grain was
             // added and none ended.
             return std::pair{double(full.countdown) + 1e6 * double(full.grainCount),
                              double(length + 64 - 8) + 1e6 * GrainPlayer::maxGrains};
         },
         0.0},
    });
}

// ---- engine with voices -------------------------------------------------------------------------

TEST(GranularVoice, PolyVolumeAndTheEnginesOutput)
{
    Played p;
    GranularSynth& g = p.engine();
    // The top value allows 32 voices. Of the 40 notes, eight are therefore expected to be in a
    // fast release, and those may still be in the active list, which is why the loop tests the
    // flag and not the list's size.
    g.setParameter(GranularSynth::pPolyphony, 1.0f);
    for (int k = 0; k < 40; ++k)
        p.harness->noteOn(30 + k, 100, k);
    p.harness->processBlock();
    int unreleased = 0;
    for (size_t i = 0; i < g.getActiveVoiceCount(); ++i)
        unreleased += g.getActiveVoice(i)->releasedFast ? 0 : 1;
    EXPECT_EQ(unreleased, 32);
    // MIDI controller 123 is All Notes Off. The list must be empty before the next part, which
    // takes voice 0 to be its single note.
    p.harness->controller(123, 0);
    p.render(0.2);
    EXPECT_EQ(g.getActiveVoiceCount(), 0u);

    // One voice: the engine's output is the voice's times "Volume" × 0.25.
    g.setParameter(GranularSynth::pOutputVolume, 1.0f);
    p.harness->noteOn(60, 100);
    p.harness->processBlock();
    const TestSupport::StereoRender out = p.harness->renderBlock();
    const auto* v = static_cast<const Voice*>(g.getActiveVoice(0));
    // Without this check a silent voice would make both comparisons below hold as 0 = 0.
    ASSERT_NE(v->lastLeft, 0.0f);
    EXPECT_FLOAT_EQ(out.left.back(), 0.25f * v->lastLeft);
    EXPECT_FLOAT_EQ(out.right.back(), 0.25f * v->lastRight);
}

// ---- short samples, swaps, soak -----------------------------------------------------------------

TEST(GranularVoice, ShortSamplesReadOnlyInsideTheirData)
{
    // The sizes lie around the smallest length that can be interpolated, with 1000 frames as an
    // ordinary case. Both playback modes and mono and stereo data are crossed with them, giving 16
    // rigs.
    for (int frames : {1, 2, 3, 1000})
        for (float mode : {0.0f, 1.0f})
            for (int channels : {1, 2})
            {
                SCOPED_TRACE(testing::Message()
                             << frames << " frames, mode " << mode << ", " << channels << " ch");
                Played p(44100.0f, std::vector<float>(size_t(frames * channels), 0.5f), channels);
                // Even a one-frame file must load, otherwise the rest would run without a sample
                // and test nothing about reading.
                ASSERT_NE(p.engine().currentSample(), nullptr);
                p.set(GranularSynth::pSamplePlaybackMode, mode);
                // Full spread, mixed directions and the densest grains send reads to both ends of
                // the data, while the keys from 20 to 120 vary the step widely.
                p.set(GranularSynth::pGrainSpread, 1.0f);
                p.set(GranularSynth::pReverseProbability, 0.5f);
                p.set(GranularSynth::pGrainInterval, 0.0f);
                p.set(GranularSynth::pSteadyStateTrigger, 1.0f);
                p.set(GranularSynth::pPolyphony, 1.0f);
                for (int k = 0; k < 6; ++k)
                    p.harness->noteOn(20 + 20 * k, 100, k);
                const TestSupport::StereoRender out = p.render(0.5);
                EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
                if (frames < 2)
                {
                    EXPECT_EQ(p.voiceOf(20)->grains.grainCount, 0) << "too short to read: no grains";
                }
            }
}

TEST(GranularVoice, ReplacingTheSampleWhileNotesSoundIsSafe)
{
    Played p(44100.0f, sine(3000, 5, 2), 2);
    // The second sample differs in both length and channel count, 500 mono frames against 3000
    // stereo ones, so a voice that mixed the old and the new one would read far outside the data.
    p.writeWav("other.wav", 1, sine(500, 2));
    p.set(GranularSynth::pPolyphony, 1.0f);
    p.set(GranularSynth::pGrainInterval, 0.0f);
    // Notes are not released between rounds, so voices from earlier rounds can still be sounding
    // on a replaced sample when the next swap comes.
    for (int round = 0; round < 6; ++round)
    {
        p.harness->noteOn(48 + round, 100, round * 7);
        p.render(0.05);
        // The voices started on the old sample keep reading it (AddressSanitizer watches).
        p.loadSample(round % 2 == 0 ? "other.wav" : "s.wav");
        p.render(0.05);
        // The passes come after the swap and some rendering, and run to twice the grace count,
        // which gives the content manager the chance to retire the replaced sample while voices
        // may still be using it.
        p.maintain(2 * content::gracePasses);
    }
    const TestSupport::StereoRender out = p.render(0.2);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    // Some output is required, since silence would also count as finite.
    EXPECT_GT(out.peak(), 0.0f);
}

TEST(GranularVoice, SoakWithDenseGrainsStaysFiniteAndQuiet)
{
    // Two seconds of stereo at 44.1 kHz; 440 cycles over 88200 frames make 220 Hz.
    std::vector<float> two = sine(88200, 440, 2);
    Played p(44100.0f, two, 2);
    p.set(GranularSynth::pGrainInterval, 0.0f);
    p.set(GranularSynth::pGrainLength, 1.0f);
    p.set(GranularSynth::pGrainSpread, 1.0f);
    p.set(GranularSynth::pReverseProbability, 0.3f);
    p.set(GranularSynth::pSteadyStateTrigger, 1.0f);
    p.set(GranularSynth::pNoiseLevel, 0.3f);
    p.set(GranularSynth::pNoiseColor, 1.0f);
    p.set(GranularSynth::pFilterResonance, 0.9f);
    p.set(GranularSynth::pPolyphony, 1.0f);
    const auto report = p.harness->soak(3.0, 127);
    EXPECT_TRUE(report.finite);
    // The soak must really have played notes, or the finite check would say little.
    EXPECT_GT(report.notesSent, 10);
    EXPECT_EQ(report.unitsHeldAfter, 0);
}

TEST(GranularVoice, SteadyPlayingAllocatesNothing)
{
    Played p(44100.0f, sine(88200, 440, 2), 2);
    p.set(GranularSynth::pPolyphony, 1.0f);
    // The shortest interval keeps grains starting throughout the measured stretch, so creating a
    // grain or a voice's buffers there may not allocate either.
    p.set(GranularSynth::pGrainInterval, 0.0f);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(*p.harness, 64), 0);
}

// ---- golden renders -----------------------------------------------------------------------------

// One Classic grain with every draw fixed (no spread, no stereo spread, no reverse) against a
// model: the window interpolated between its entries, times the sample interpolated between its
// frames, times the pan gains.
TEST(GranularGolden, OneClassicGrainMatchesTheModel)
{
    std::vector<float> data(6000);
    // The values are whole multiples of 1/32767, the scale writeWav uses, so the conversion to 16
    // bits loses nothing. The factor that changes with i % 7 makes neighbouring frames differ
    // strongly, which shows up a read position that is off by one.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = float(std::lround(20000.0 * std::sin(0.0123 * double(i) * double(i % 7 + 1)))) / 32767.0f;
    Played p(48000.0f, data);
    p.set(GranularSynth::pSampleNormalize, 0.0f);
    p.set(GranularSynth::pGrainSpread, 0.0f);
    p.set(GranularSynth::pGrainStereoSpread, 0.0f);
    p.set(GranularSynth::pGrainLevel, 0.8f);
    p.set(GranularSynth::pGrainShapeAttack, 0.3f);
    p.set(GranularSynth::pGrainShapeCurve, 0.4f);
    // 2048 samples long, at half speed: both interpolations land half-way between points.
    p.set(GranularSynth::pGrainLength, 0.14809f);
    // The reset in the constructor ran before these parameters were set, so it is repeated to
    // start the engine with the shape values above.
    p.engine().reset();
    Voice* v = p.play(48);
    ASSERT_NE(v, nullptr);
    GrainPlayer one;
    one.start(v, v->sample, false);
    const Grain g0 = one.grains[0];
    // The model below has the length, step and start written into it, so a difference here stops
    // the test before it reports misleading sample errors.
    ASSERT_EQ(g0.length, 2048);
    ASSERT_EQ(g0.step, 0.5f);
    // 0.1 stands for the position parameter, which this test leaves at its default. 5998 × 0.1 =
    // 599.8, truncated to 599.
    const double start = std::trunc(5998.0f * 0.1f);
    ASSERT_EQ(g0.startPosition, start);

    // The buffers are 52 samples longer than the grain, and the model expects exact silence there.
    std::vector<float> l(2100, 0.0f), r(2100, 0.0f);
    one.render(l.data(), r.data(), 2100);
    const Sample* s = v->sample;
    double worst = 0.0;
    for (int i = 0; i < 2100; ++i)
    {
        double expected = 0.0;
        if (i < 2048)
        {
            // 1024 window entries over 2048 samples advance the phase by 0.5, so odd samples fall
            // midway between two entries.
            const double phase = 0.5 * i;
            const int wi = int(phase);
            // An attack of 0.3 covers 0.499 × 0.3 + 0.001 = 0.1507 of the window, entries 0 to
            // 154, and a curve of 0.4 gives the exponent 3. The decay of 0.1 is the default.
            const double w0 = windowModel(wi, 0.3, 0.1, 0.4);
            // The remainder wraps the neighbour of entry 1023 to entry 0, which the last sample
            // needs: i = 2047 has phase 1023.5.
            const double w = w0 + (windowModel((wi + 1) % 1024, 0.3, 0.1, 0.4) - w0) * (phase - wi);
            const double pos = start + 0.5 * i;
            const int ip = int(pos);
            // The frames come from the loaded sample and not from data, so the comparison does not
            // depend on how the loader scales 16-bit values.
            const double a = s->getFloats()[ip] + (s->getFloats()[ip + 1] - s->getFloats()[ip]) * (pos - ip);
            // 0.75 is the gain of each side at zero stereo spread and 0.8 the grain level.
            expected = a * w * 0.75 * 0.8;
        }
        worst = std::max({worst, std::fabs(l[size_t(i)] - expected), std::fabs(r[size_t(i)] - expected)});
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(TestSupport::Dsp::peakOf(l), 0.2) << "a grain that sounds";
    EXPECT_EQ(one.grainCount, 0) << "ended with its window, the next one not due yet";
}

// The filter's coefficients against the recursion in double precision: five squarings of the
// one-step update, then the last.
TEST(GranularGolden, FilterCoefficientRecursionMatchesTheModel)
{
    for (double cutoff : {40.0, 440.0, 2500.0, 12000.0})
        for (double res : {0.0, 0.5, 1.0})
        {
            SCOPED_TRACE(testing::Message() << cutoff << " Hz, " << res);
            const double rate = 48000.0;
            // For 440 Hz at 48 kHz this is about 0.0018.
            const double g = cutoff * (pi / 16.0) / rate;
            // Damping runs from 1.4 at resonance 0 down to 0.01 at 1, so it stays above zero.
            const double damping = 1.4 - 1.39 * res;
            double a = g * g, c = 1.0 - a - damping * g, b = g * (1.0 + c), q = g;
            for (int i = 0; i < 5; ++i)
            {
                // The new values are held apart until they are complete, because a2 and b2 both
                // need the old a and b. b2 uses the new c2, not c.
                const double c2 = c * c - q * q, b2 = b * (c2 + 1.0 - a), a2 = a * (2.0 - a) + b * b;
                // q must take the old b before b is replaced, since the next c2 subtracts its
                // square.
                q = b;
                a = a2;
                b = b2;
                c = c2;
            }
            // The sixth squaring is applied to c alone; a and b are compared as they stand after
            // five.
            c = c * c - q * q;
            float fa, fb, fc, fd;
            Voice::filterCoefficients(float(cutoff), float(res), float(rate), fa, fb, fc, fd);
            // The absolute part covers coefficients near zero and the relative part the float
            // rounding of larger ones.
            EXPECT_NEAR(fa, a, 1e-6 + 1e-5 * std::fabs(a));
            EXPECT_NEAR(fb, b, 1e-6 + 1e-5 * std::fabs(b));
            EXPECT_NEAR(fc, c, 1e-6 + 1e-5 * std::fabs(c));
            EXPECT_NEAR(fd, damping, 1e-6);
        }
}
} // namespace
