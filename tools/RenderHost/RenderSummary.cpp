/*
 * Measures a render as it is produced, without keeping its audio. Each call to add folds one block
 * into running figures per channel and for the whole output, and moves the frame count on; the
 * getters and describe read these at any time. A watched stretch of frames gets a peak of its own,
 * and must be set before the blocks it covers are added.
 */
#include "tools/RenderHost/RenderSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace RenderHost
{
RenderSummary::RenderSummary(int numChannels, double rate)
    : channels(size_t(juce::jmax(0, numChannels))), sampleRate(rate)
{
}

void RenderSummary::add(const juce::AudioBuffer<float>& block, int numSamples)
{
    // Limited to what the block holds, so the loops below cannot read past its end.
    numSamples = juce::jlimit(0, block.getNumSamples(), numSamples);
    const int available = juce::jmin(getNumChannels(), block.getNumChannels());
    // The part of this block inside the watched window, as offsets into the block.
    const auto inBlock = [&](juce::int64 frame)
    { return int(juce::jlimit(juce::int64(0), juce::int64(numSamples), frame - length)); };
    // With 1000 frames counted, a block of 512 and a window of 100 frames from 1200, the offsets
    // are 200 and 300. A window wholly before or after the block gives an empty range.
    const int windowFrom = inBlock(windowStart);
    const int windowTo = juce::jmax(windowFrom, inBlock(windowStart + windowLength));
    // One pass over each channel gathers everything; a frame above full scale on any channel is
    // marked, so that it counts once.
    if (above.size() < size_t(numSamples)) above.resize(size_t(numSamples));
    // The vector only grows, so entries past numSamples may be left from a longer block; only the
    // first numSamples are cleared and counted.
    std::fill_n(above.begin(), numSamples, std::uint8_t(0));
    float peakOfBlock = 0.0f;
    for (int c = 0; c < available; ++c)
    {
        auto& levels = channels[size_t(c)];
        const float* samples = block.getReadPointer(c);
        float peak = levels.peak;
        float blockPeak = 0.0f;
        // Starts from the peak so far, which makes the window's peak the highest over all channels
        // and blocks.
        float inWindow = windowPeak;
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float sample = samples[i];
            const float magnitude = std::abs(sample);
            // NaN fails every comparison, infinity this one.
            if (!(magnitude <= std::numeric_limits<float>::max()))
            {
                // Left out of the peaks and the sum, where one NaN would spoil every later figure.
                ++levels.nonFinite;
                continue;
            }
            blockPeak = juce::jmax(blockPeak, magnitude);
            sum += double(sample) * double(sample);
            // Exactly 1.0 is still within full scale.
            above[size_t(i)] |= magnitude > 1.0f ? 1 : 0;
            if (i >= windowFrom && i < windowTo) inWindow = juce::jmax(inWindow, magnitude);
        }
        levels.peak = juce::jmax(peak, blockPeak);
        levels.sumOfSquares += sum;
        windowPeak = inWindow;
        peakOfBlock = juce::jmax(peakOfBlock, blockPeak);
    }
    lastBlockPeak = peakOfBlock;
    windowFramesSeen += windowTo - windowFrom;
    if (available > 0)
        framesAboveFullScale += std::count(above.begin(), above.begin() + numSamples, std::uint8_t(1));
    // Moved last, because the window's offsets above are taken from the block's first frame.
    length += numSamples;
}

// Starts the window's figures afresh; frames added earlier are not looked at again.
void RenderSummary::watchWindow(juce::int64 start, juce::int64 count)
{
    windowStart = juce::jmax(juce::int64(0), start);
    windowLength = juce::jmax(juce::int64(0), count);
    windowFramesSeen = 0;
    windowPeak = 0.0f;
}

float RenderSummary::getPeak() const
{
    float peak = 0.0f;
    for (const auto& levels : channels)
        peak = juce::jmax(peak, levels.peak);
    return peak;
}

double RenderSummary::getLengthSeconds() const
{
    return sampleRate > 0.0 ? double(length) / sampleRate : 0.0;
}

float RenderSummary::getPeak(int channel) const
{
    // at() throws for a channel that does not exist, including a negative one, which turns into a
    // huge index.
    return channels.at(size_t(channel)).peak;
}

double RenderSummary::getRms(int channel) const
{
    // Divides by all frames, so a skipped NaN or infinite sample weighs as silence.
    return length > 0 ? std::sqrt(channels.at(size_t(channel)).sumOfSquares / double(length)) : 0.0;
}

juce::int64 RenderSummary::getNonFiniteCount(int channel) const
{
    return channels.at(size_t(channel)).nonFinite;
}

juce::int64 RenderSummary::getTotalNonFiniteCount() const
{
    juce::int64 total = 0;
    for (const auto& levels : channels)
        total += levels.nonFinite;
    return total;
}

namespace
{
// Zero has no logarithm and gets its own text; a level of 0.5 gives -6.02 dBFS.
juce::String decibels(double level)
{
    if (level <= 0.0) return "-inf dBFS";
    return juce::String(20.0 * std::log10(level), 2) + " dBFS";
}
} // namespace

juce::String RenderSummary::describe() const
{
    juce::String text;
    text << "length: " << juce::String(getLengthSeconds(), 3) << " s (" << juce::String(length)
         << " samples at " << juce::String(sampleRate, 0) << " Hz)\n";
    for (int c = 0; c < getNumChannels(); ++c)
    {
        text << "channel " << (c + 1) << ": peak " << juce::String(getPeak(c), 4) << " ("
             << decibels(getPeak(c)) << "), RMS " << juce::String(getRms(c), 4) << " (" << decibels(getRms(c))
             << ")";
        if (getNonFiniteCount(c) > 0)
            text << ", " << juce::String(getNonFiniteCount(c)) << " NaN or infinite";
        text << "\n";
    }
    // The number's text has no plus sign of its own, so one is put before it: a peak of 1.5 reads
    // +3.52 dBFS.
    if (framesAboveFullScale > 0)
        text << "above full scale: " << juce::String(framesAboveFullScale) << " frames, peak "
             << juce::String(getPeak(), 4) << " (" << (getPeak() > 1.0f ? "+" : "") << decibels(getPeak())
             << ")\n";
    return text;
}
} // namespace RenderHost
