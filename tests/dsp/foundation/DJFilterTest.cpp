// The DJ filter: its tables, the sweeps of the knob, the mute at the closed end, the dead band, the
// crossfade between its sections and when those are redesigned.
#include "BlocksTestSignals.h"

#include "dsp/foundation/DJFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::DJFilter;
using namespace BlocksTest;

constexpr float rate = 44100.0f;
constexpr int sweepFrames = 4410; // 0.2 x rate steps, two per frame

// A filter prepared as its owners prepare it, with stereo buffers to run it on.
struct DJ
{
    explicit DJ(float sampleRate = rate, int keepSound = 0)
    {
        filter.setSampleRate(sampleRate);
        filter.setResonance(0.0f);
        filter.setBypassed(false);
        filter.setMode(keepSound);
    }

    /** Runs frames of signal (repeated from its start as needed) through both channels; answers left
        (sweeps advance between the left and the right sample, so the right one differs while they run). */
    std::vector<float> run(const std::vector<float>& signal, std::size_t frames)
    {
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i)
            left[i] = right[i] = signal.empty() ? 0.0f : signal[i % signal.size()];
        float* channels[2] = {left.data(), right.data()};
        filter.process(channels, channels, static_cast<std::int64_t>(frames));
        return left;
    }
    std::vector<float> silence(std::size_t frames) { return run({}, frames); }

    DJFilter filter;
};

TEST(DJFilter, TablesRunFromSixtyHertzAndFromLowResonance)
{
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ(DJFilter::cutoffTable[i], std::round(60.0 * std::pow(18222.0 / 60.0, i / 126.0))) << i;
    EXPECT_EQ(DJFilter::cutoffTable[127], 20000.0f);
    const float firsts[] = {60, 63, 66, 69, 72, 75, 79, 82, 86, 90};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(DJFilter::cutoffTable[i], firsts[i]);
    EXPECT_EQ(DJFilter::cutoffTable[124], 16641.0f);
    EXPECT_EQ(DJFilter::cutoffTable[125], 17414.0f);
    EXPECT_EQ(DJFilter::cutoffTable[126], 18222.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(DJFilter::qTable[i], 0.7 + i * 2.3 / 15.0, 1e-6) << i;
    EXPECT_EQ(DJFilter::qTable[15], 3.0f);

    struct Case
    {
        float x;
        float cutoff;
    };
    const Case cases[] = {{0.0f, 60},  {0.5f / 127, 63}, {0.49f / 127, 60}, {0.5f, 1094},   {1.0f, 20000},
                          {-1.0f, 60}, {2.0f, 20000},    {NAN, 60},         {1e30f, 20000}, {-1e30f, 60}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(DJFilter::lookupTable(DJFilter::cutoffTable, 128, c.x), c.cutoff);
    }
}

TEST(DJFilter, ClosingTheLowPassSweepsToSixtyHertzThenMutes)
{
    for (const int keepSound : {0, 1})
    {
        SCOPED_TRACE(keepSound);
        DJ dj(rate, keepSound);
        const auto noise = sine(1000.0, rate, 441);
        dj.run(noise, 8000); // the high-pass at 60 Hz fades in
        dj.filter.setPosition(0.0f);
        EXPECT_TRUE(dj.filter.isLowPassMode());
        dj.run(noise, sweepFrames - 30);
        EXPECT_GT(dj.filter.lowPassCutoffHz(), 60.0f) << "the sweep takes 0.1 s";
        dj.run(noise, 40);
        EXPECT_EQ(dj.filter.lowPassCutoffHz(), 60.0f);
        dj.run(noise, 8000);
        const auto out = dj.run(noise, 441);
        if (keepSound == 0)
        {
            EXPECT_EQ(dj.filter.outputLevel(), 0.0f);
            for (float y : out)
                ASSERT_EQ(y, 0.0f);
        }
        else
            EXPECT_EQ(dj.filter.outputLevel(), 1.0f);

        // Opening it again brings the level back at the first cutoff change.
        dj.filter.setPosition(0.3f);
        dj.run(noise, 100);
        EXPECT_GT(dj.filter.lowPassCutoffHz(), 60.0f);
        EXPECT_EQ(dj.filter.outputLevelTarget(), 1.0f);
        dj.run(noise, 10000);
        EXPECT_EQ(dj.filter.outputLevel(), 1.0f);
        EXPECT_EQ(dj.filter.lowPassCutoffHz(), DJFilter::cutoffTable[76]); // 0.6 x 127 + 0.5
    }
}

TEST(DJFilter, TheKnobNeverReachesTheTopEntry)
{
    DJ dj;
    dj.filter.setPosition(1.0f);
    dj.silence(sweepFrames + 10);
    EXPECT_EQ(dj.filter.highPassCutoffHz(), 17414.0f);
    EXPECT_FALSE(dj.filter.isSweeping());
    // The cap is forgotten before the sweep changes the cutoff: the level stays up.
    EXPECT_EQ(dj.filter.outputLevelTarget(), 1.0f);
}

TEST(DJFilter, DeadBandFadesToAnExactCopy)
{
    DJ dj;
    const auto signal = sine(3000.0, rate, 4410, 0.5);
    dj.filter.setPosition(0.7f);
    dj.run(signal, 20000);
    dj.filter.setPosition(0.5f);
    EXPECT_TRUE(dj.filter.isBypassed());
    const auto fading = dj.run(signal, 256);
    EXPECT_NE(fading, std::vector<float>(signal.begin(), signal.begin() + 256));
    dj.run(signal, 8000);
    EXPECT_EQ(dj.filter.wet(), 0.0f);
    const auto copied = dj.run(signal, 4410);
    EXPECT_EQ(copied, signal);
}

TEST(DJFilter, LowPassToHighPassCrossfadesWithTheLowPassSweepFirst)
{
    DJ dj;
    dj.filter.setPosition(0.2f);
    dj.silence(sweepFrames - 400); // 800 low-pass steps still to go
    const float lowPassBefore = dj.filter.lowPassCutoffHz();
    const float highPassBefore = dj.filter.highPassCutoffHz();
    dj.filter.setPosition(0.8f);
    EXPECT_FALSE(dj.filter.isLowPassMode());

    int framesUntilHighPassMoves = -1;
    bool blended = false;
    float previousBlend = dj.filter.sectionBlendValue();
    for (int frame = 0; frame < 6000; ++frame)
    {
        dj.silence(1);
        const float blend = dj.filter.sectionBlendValue();
        ASSERT_GE(blend, previousBlend);
        previousBlend = blend;
        blended = blended || (blend > 0.1f && blend < 0.9f);
        if (framesUntilHighPassMoves < 0 && dj.filter.highPassCutoffHz() != highPassBefore)
        {
            framesUntilHighPassMoves = frame;
            EXPECT_EQ(dj.filter.lowPassCutoffHz(), DJFilter::cutoffTable[51])
                << "the low-pass sweep ends first";
        }
    }
    EXPECT_NE(dj.filter.lowPassCutoffHz(), lowPassBefore);
    EXPECT_GE(framesUntilHighPassMoves, 400);
    EXPECT_TRUE(blended);
    EXPECT_EQ(dj.filter.sectionBlendValue(), 1.0f);
}

TEST(DJFilter, ResonanceRedesignsOnlyTheActiveSection)
{
    // a takes its resonance in low-pass mode; b took it before, in high-pass mode, so both its sections
    // carry it.
    DJ a, b;
    b.filter.setResonance(1.0f);
    a.filter.setPosition(0.2f);
    b.filter.setPosition(0.2f);
    a.silence(10000);
    b.silence(10000);
    a.filter.setResonance(1.0f);
    EXPECT_EQ(a.filter.resonanceQ(), 3.0f);
    const auto pulse = impulse(2048);
    EXPECT_EQ(a.run(pulse, 2048), b.run(pulse, 2048)) << "the low-pass section took the resonance at once";
    a.silence(20000);
    b.silence(20000);

    // In the first frames of the crossfade the high-pass sections still differ.
    a.filter.setPosition(0.8f);
    b.filter.setPosition(0.8f);
    EXPECT_NE(a.run(pulse, 16), b.run(pulse, 16));
}

TEST(DJFilter, MutedSectionsKeepTheirDesignUntilHeardAgain)
{
    // muted: closed to 60 Hz and silenced, then opened by one entry (63 Hz), a change it records while
    // its level is 0. kept: held open at 60 Hz. Both then sound through a section designed at 60 Hz.
    DJ muted, kept(rate, 1);
    muted.filter.setPosition(0.0f);
    kept.filter.setPosition(0.0f);
    muted.silence(20000);
    kept.silence(20000);
    ASSERT_EQ(muted.filter.outputLevel(), 0.0f);
    muted.filter.setPosition(0.004f); // 2 x 0.004 x 127 + 0.5 = 1.5: entry 1
    muted.silence(20000);
    EXPECT_EQ(muted.filter.lowPassCutoffHz(), 63.0f);
    EXPECT_EQ(muted.filter.outputLevel(), 1.0f);
    const auto pulse = impulse(4096);
    EXPECT_EQ(muted.run(pulse, 4096), kept.run(pulse, 4096));
}

TEST(DJFilter, StaysFiniteWhereTheTableReachesNyquist)
{
    // At 32 kHz the table's top cutoffs lie above Nyquist.
    DJ dj(32000.0f);
    std::vector<float> noise(3200);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = float(std::sin(double(i) * 1.7) * 0.5);
    for (const float x : {0.8f, 0.49f, 1.0f, 0.2f})
    {
        SCOPED_TRACE(x);
        dj.filter.setPosition(x);
        const auto out = dj.run(noise, 32000);
        for (float y : out)
            ASSERT_LT(std::fabs(y), 20.0f);
    }
}
} // namespace
