#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace RenderHost
{
/** Length, peak and RMS per channel of a render, gathered block by block, and the frames that
    rise above full scale (a 24-bit file clips them). Samples that are NaN or infinite are counted
    apart and left out of peak, RMS and clipping. */
class RenderSummary
{
public:
    RenderSummary(int numChannels, double sampleRate);

    /** Takes the first numSamples samples of the summary's channels from `block`, in one pass
        over each channel; allocates only when a block is longer than every block before it. */
    void add(const juce::AudioBuffer<float>& block, int numSamples);
    /** The peak of the finite samples of the last block added, over all channels. */
    float getLastBlockPeak() const { return lastBlockPeak; }

    int getNumChannels() const { return int(channels.size()); }
    juce::int64 getLengthSamples() const { return length; }
    double getLengthSeconds() const;
    float getPeak(int channel) const;
    double getRms(int channel) const;
    juce::int64 getNonFiniteCount(int channel) const;
    juce::int64 getTotalNonFiniteCount() const;
    /** Frames in which some channel is above full scale (magnitude above 1). */
    juce::int64 getFramesAboveFullScale() const { return framesAboveFullScale; }
    /** The largest peak of all channels. */
    float getPeak() const;

    /** Watches the frames from `start` on, `count` of them: their peak over all channels is kept
        apart (the tail after the last hit). */
    void watchWindow(juce::int64 start, juce::int64 count);
    /** The peak inside the watched window; 0 before it is reached. */
    float getWindowPeak() const { return windowPeak; }
    /** How many frames of the watched window were rendered. */
    juce::int64 getWindowFramesSeen() const { return windowFramesSeen; }

    /** Lines for a person: the length, then peak and RMS (linear and dBFS) of each channel, then
        the frames above full scale with the peak, when there are any. */
    juce::String describe() const;

private:
    struct Levels
    {
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 nonFinite = 0;
    };
    std::vector<Levels> channels;
    double sampleRate;
    juce::int64 length = 0;
    juce::int64 framesAboveFullScale = 0;
    juce::int64 windowStart = 0;
    juce::int64 windowLength = 0;
    juce::int64 windowFramesSeen = 0;
    float windowPeak = 0.0f;
    float lastBlockPeak = 0.0f;
    /** Per frame of the block being added: 1 when some channel is above full scale. */
    std::vector<std::uint8_t> above;
};
} // namespace RenderHost
