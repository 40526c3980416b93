#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace RenderHost
{
/** The transport of an offline render: playing from sample 0 at a fixed tempo in 4/4. */
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    RenderPlayHead(double sampleRate, double tempoBpm);

    /** The first sample of the block being processed. */
    void setPosition(juce::int64 sample) { position = sample; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double sampleRate;
    double tempoBpm;
    juce::int64 position = 0;
};
} // namespace RenderHost
