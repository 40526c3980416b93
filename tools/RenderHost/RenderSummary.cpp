#include "tools/RenderHost/RenderSummary.h"

#include <cmath>

namespace RenderHost
{
RenderSummary::RenderSummary(int numChannels, double rate)
    : channels(size_t(juce::jmax(0, numChannels))), sampleRate(rate)
{
}

void RenderSummary::add(const juce::AudioBuffer<float>& block, int numSamples)
{
    numSamples = juce::jlimit(0, block.getNumSamples(), numSamples);
    const int available = juce::jmin(getNumChannels(), block.getNumChannels());
    for (int c = 0; c < available; ++c)
    {
        auto& levels = channels[size_t(c)];
        const float* samples = block.getReadPointer(c);
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float sample = samples[i];
            if (!std::isfinite(sample))
            {
                ++levels.nonFinite;
                continue;
            }
            levels.peak = juce::jmax(levels.peak, std::abs(sample));
            sum += double(sample) * double(sample);
        }
        levels.sumOfSquares += sum;
    }
    // The part of this block inside the watched window.
    const juce::int64 from = juce::jmax(windowStart, length);
    const juce::int64 to = juce::jmin(windowStart + windowLength, length + numSamples);
    for (juce::int64 frame = from; frame < to; ++frame)
    {
        const int i = int(frame - length);
        for (int c = 0; c < available; ++c)
        {
            const float sample = block.getReadPointer(c)[i];
            if (std::isfinite(sample)) windowPeak = juce::jmax(windowPeak, std::abs(sample));
        }
        ++windowFramesSeen;
    }
    for (int i = 0; i < numSamples; ++i)
    {
        bool above = false;
        for (int c = 0; c < available && !above; ++c)
        {
            const float sample = block.getReadPointer(c)[i];
            above = std::isfinite(sample) && std::abs(sample) > 1.0f;
        }
        framesAboveFullScale += above ? 1 : 0;
    }
    length += numSamples;
}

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
    return channels.at(size_t(channel)).peak;
}

double RenderSummary::getRms(int channel) const
{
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
    if (framesAboveFullScale > 0)
        text << "above full scale: " << juce::String(framesAboveFullScale) << " frames, peak "
             << juce::String(getPeak(), 4) << " (" << (getPeak() > 1.0f ? "+" : "") << decibels(getPeak())
             << ")\n";
    return text;
}
} // namespace RenderHost
