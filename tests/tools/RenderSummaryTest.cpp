/*
 * Feeds hand-made audio blocks to RenderSummary and checks the figures it gathers: length, peak,
 * RMS, non-finite samples, frames above full scale and the peak of a watched window. Blocks go in
 * through add, which carries its totals from one call to the next; the getters and describe then
 * report on all that was added. The first tests use values small enough to work out by hand, and
 * the last compares every figure with a slow model computed beside it.
 */
#include "tools/RenderHost/RenderSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace RenderHost;

TEST(RenderSummaryTest, PeakAndRmsPerChannelAcrossBlocks)
{
    RenderSummary summary(2, 48000.0);
    // 100 blocks of 480 frames make 48000 frames, exactly one second at this rate.
    juce::AudioBuffer<float> block(2, 480);
    // Channel 1: a full-scale square wave (RMS 1); channel 2: half scale for one block, silence after.
    for (int b = 0; b < 100; ++b)
    {
        for (int i = 0; i < 480; ++i)
        {
            block.setSample(0, i, i % 2 == 0 ? 1.0f : -1.0f);
            // The negative value shows that the peak is taken from the magnitude.
            block.setSample(1, i, b == 0 ? -0.5f : 0.0f);
        }
        summary.add(block, 480);
    }
    EXPECT_EQ(summary.getLengthSamples(), 48000);
    EXPECT_DOUBLE_EQ(summary.getLengthSeconds(), 1.0);
    EXPECT_FLOAT_EQ(summary.getPeak(0), 1.0f);
    EXPECT_NEAR(summary.getRms(0), 1.0, 1e-12);
    EXPECT_FLOAT_EQ(summary.getPeak(1), 0.5f);
    // One block in a hundred has a square of 0.25, so the mean square is 0.0025 and its root 0.05.
    EXPECT_NEAR(summary.getRms(1), std::sqrt(0.25 / 100.0), 1e-12);

    const auto text = summary.describe();
    EXPECT_TRUE(text.contains("length: 1.000 s (48000 samples at 48000 Hz)")) << text;
    EXPECT_TRUE(text.contains("channel 1: peak 1.0000 (0.00 dBFS), RMS 1.0000 (0.00 dBFS)")) << text;
    // Decibels are 20 * log10(value): 0.5 gives -6.02 and 0.05 gives -26.02. The text numbers
    // channels from 1, the getters from 0.
    EXPECT_TRUE(text.contains("channel 2: peak 0.5000 (-6.02 dBFS), RMS 0.0500 (-26.02 dBFS)")) << text;
}

TEST(RenderSummaryTest, NonFiniteSamplesAreCountedApartAndSilenceIsMinusInfinity)
{
    RenderSummary summary(2, 44100.0);
    juce::AudioBuffer<float> block(3, 4);
    block.clear();
    block.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
    block.setSample(0, 1, std::numeric_limits<float>::infinity());
    block.setSample(0, 2, 0.25f);
    block.setSample(2, 0, 1.0f); // beyond the summary's channels
    summary.add(block, 3);       // only the first three samples

    // Frames holding NaN or infinity still count towards the length.
    EXPECT_EQ(summary.getLengthSamples(), 3);
    EXPECT_EQ(summary.getNonFiniteCount(0), 2);
    EXPECT_EQ(summary.getTotalNonFiniteCount(), 2);
    EXPECT_FLOAT_EQ(summary.getPeak(0), 0.25f);
    // One NaN or infinity added to the running sum of squares would spoil it for good, so such
    // samples must stay out of it.
    EXPECT_TRUE(std::isfinite(summary.getRms(0)));
    EXPECT_FLOAT_EQ(summary.getPeak(1), 0.0f);
    const auto text = summary.describe();
    EXPECT_TRUE(text.contains("2 NaN or infinite")) << text;
    EXPECT_TRUE(text.contains("channel 2: peak 0.0000 (-inf dBFS), RMS 0.0000 (-inf dBFS)")) << text;

    // With nothing added the length is zero, and the RMS must come out as 0 instead of the NaN
    // that 0 / 0 would give.
    RenderSummary empty(1, 48000.0);
    EXPECT_EQ(empty.getRms(0), 0.0);
    EXPECT_EQ(empty.getLengthSeconds(), 0.0);
}

TEST(RenderSummaryTest, FramesAboveFullScaleAreCountedOnceAndReportedWithThePeak)
{
    RenderSummary summary(2, 48000.0);
    juce::AudioBuffer<float> block(2, 6);
    block.clear();
    block.setSample(0, 0, 1.0f);  // at full scale: a 24-bit file still holds it
    block.setSample(0, 1, 1.5f);  // above on one channel
    block.setSample(0, 2, -4.2f); // above on both: one frame
    block.setSample(1, 2, 2.0f);
    block.setSample(1, 3, std::numeric_limits<float>::infinity()); // counted apart
    summary.add(block, 6);
    // Frames 1 and 2 count. Frame 0 sits exactly at 1.0, and frame 3 holds only an infinity beside
    // a zero.
    EXPECT_EQ(summary.getFramesAboveFullScale(), 2);
    // Without a channel, getPeak answers the largest magnitude over all channels, here from -4.2.
    EXPECT_FLOAT_EQ(summary.getPeak(), 4.2f);
    const auto text = summary.describe();
    EXPECT_TRUE(text.contains("above full scale: 2 frames, peak 4.2000 (+12.46 dBFS)")) << text;

    RenderSummary quiet(2, 48000.0);
    // The block is used again, so the loud samples and the infinity must be wiped first.
    block.clear();
    block.setSample(1, 0, -1.0f);
    quiet.add(block, 6);
    EXPECT_EQ(quiet.getFramesAboveFullScale(), 0);
    // The line about full scale is left out when no frame exceeds it; -1.0 does not.
    EXPECT_FALSE(quiet.describe().contains("full scale")) << quiet.describe();
}

// The watched window (the tail after the last hit) keeps its own peak over all channels, across
// block edges, and counts the frames it saw.
TEST(RenderSummaryTest, TheWatchedWindowKeepsItsOwnPeak)
{
    RenderSummary summary(2, 1000.0);
    // Start and length are in frames: 150 to 249. The window opens halfway through the second
    // block and closes halfway through the third.
    summary.watchWindow(150, 100);
    juce::AudioBuffer<float> block(2, 100);
    for (int b = 0; b < 3; ++b)
    {
        block.clear();
        // Loud before the window, quiet inside it, loud again after it.
        for (int i = 0; i < 100; ++i)
        {
            const int frame = b * 100 + i;
            const bool inside = frame >= 150 && frame < 250;
            block.setSample(0, i, inside ? 0.0f : 0.9f);
            // The window's peak sits in its very last frame, negative and on the second channel.
            // An end one frame short would miss it, and one frame long would pick up 0.9.
            block.setSample(1, i, inside ? (frame == 249 ? -0.01f : 0.001f) : 0.9f);
        }
        // Index 60 of the second block is frame 160, inside the window. The NaN must not disturb
        // the peak, and its frame still counts as seen.
        if (b == 1) block.setSample(0, 60, std::numeric_limits<float>::quiet_NaN());
        summary.add(block, 100);
    }
    EXPECT_FLOAT_EQ(summary.getWindowPeak(), 0.01f);
    EXPECT_EQ(summary.getWindowFramesSeen(), 100);

    RenderSummary shortRender(1, 1000.0);
    shortRender.watchWindow(150, 100);
    juce::AudioBuffer<float> one(1, 200);
    one.clear();
    shortRender.add(one, 200);
    // The render stops at frame 200, so only frames 150 to 199 of the window were seen.
    EXPECT_EQ(shortRender.getWindowFramesSeen(), 50);
    EXPECT_FLOAT_EQ(shortRender.getWindowPeak(), 0.0f);
}

TEST(RenderSummaryTest, EveryFigureMatchesAPerFrameModelOverBlocksOfEveryLength)
{
    // Blocks of changing length, some longer than any before, with NaN, infinities and samples
    // above full scale on one channel or both; each figure is checked against a plain model that
    // looks at every frame on its own.
    const int lengths[] = {7, 512, 3, 1024, 0, 64, 2000, 1};
    constexpr int numChannels = 3;
    RenderSummary summary(numChannels, 1000.0);
    summary.watchWindow(600, 1500);
    double sums[numChannels] = {};
    float peaks[numChannels] = {};
    juce::int64 nonFinite[numChannels] = {};
    juce::int64 above = 0, seen = 0, frame = 0;
    float windowPeak = 0.0f;
    std::uint32_t noise = 1;
    for (const int n : lengths)
    {
        juce::AudioBuffer<float> block(numChannels + 1, n + 5); // a channel and frames past those added
        block.clear();
        float blockPeak = 0.0f;
        for (int i = 0; i < n; ++i, ++frame)
        {
            bool frameAbove = false;
            for (int c = 0; c < numChannels; ++c)
            {
                // The unsigned product wraps around by design, and the fixed seed gives the same
                // samples on each run.
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly and give 0 up to just under 1, which becomes
                // -1.25 to 1.25. About a fifth of the samples therefore lie above full scale.
                float x = (float(noise >> 8) / float(1u << 24) - 0.5f) * 2.5f;
                if (noise % 97 == 0) x = std::numeric_limits<float>::quiet_NaN();
                if (noise % 89 == 0) x = -std::numeric_limits<float>::infinity();
                block.setSample(c, i, x);
                if (!std::isfinite(x))
                {
                    ++nonFinite[c];
                    // Skips this sample only; another channel can still mark the frame as above
                    // full scale.
                    continue;
                }
                peaks[c] = std::max(peaks[c], std::abs(x));
                blockPeak = std::max(blockPeak, std::abs(x));
                frameAbove = frameAbove || std::abs(x) > 1.0f;
                if (frame >= 600 && frame < 2100) windowPeak = std::max(windowPeak, std::abs(x));
            }
            above += frameAbove ? 1 : 0;
            seen += frame >= 600 && frame < 2100 ? 1 : 0;
        }
        for (int c = 0; c < numChannels; ++c)
        {
            // The RMS is compared for exact equality below, and floating-point sums depend on how
            // they are grouped. Adding each sample straight to the grand total could round
            // differently from these subtotals per block.
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                if (const float x = block.getSample(c, i); std::isfinite(x)) sum += double(x) * double(x);
            sums[c] += sum;
        }
        // Index n exists even for the empty block, thanks to the five spare frames. If it were
        // read, 50 would beat every true peak.
        block.setSample(0, n, 50.0f); // past the frames added: never looked at
        summary.add(block, n);
        EXPECT_FLOAT_EQ(summary.getLastBlockPeak(), blockPeak);
    }
    EXPECT_EQ(summary.getLengthSamples(), frame);
    for (int c = 0; c < numChannels; ++c)
    {
        EXPECT_EQ(summary.getPeak(c), peaks[c]);
        // The divisor is the full frame count, non-finite frames included.
        EXPECT_EQ(summary.getRms(c), std::sqrt(sums[c] / double(frame)));
        EXPECT_EQ(summary.getNonFiniteCount(c), nonFinite[c]);
    }
    // Makes sure the next comparison is not merely zero against zero.
    EXPECT_GT(above, 0);
    EXPECT_EQ(summary.getFramesAboveFullScale(), above);
    EXPECT_EQ(summary.getWindowFramesSeen(), seen);
    EXPECT_EQ(summary.getWindowPeak(), windowPeak);
}
