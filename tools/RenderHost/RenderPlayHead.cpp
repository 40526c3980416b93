/*
 * Derives the whole musical position from the sample set for the block, so nothing accumulates
 * between calls.
 */
#include "tools/RenderHost/RenderPlayHead.h"

#include <cmath>

namespace RenderHost
{
RenderPlayHead::RenderPlayHead(double rate, double tempo) : sampleRate(rate), tempoBpm(tempo) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    PositionInfo info;
    // Needs a rate above 0. At 48000 Hz and 120 bpm, sample 120000 is 2.5 s and quarter 5: bar 1,
    // which began at quarter 4.
    const double seconds = double(position) / sampleRate;
    const double quarters = seconds * tempoBpm / 60.0;
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setBpm(tempoBpm);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setPpqPosition(quarters);
    info.setPpqPositionOfLastBarStart(std::floor(quarters / 4.0) * 4.0);
    info.setBarCount(juce::int64(std::floor(quarters / 4.0)));
    info.setIsPlaying(true);
    return info;
}
} // namespace RenderHost
