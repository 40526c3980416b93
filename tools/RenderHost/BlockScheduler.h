#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace RenderHost
{
/** Hands a performance to a processor block by block: each event lands in the block that holds
    its sample (its time times the sample rate, rounded), at its offset within that block. At one
    sample a note-off goes before a note-on, so a repeated note is not cut by its own end. */
class BlockScheduler
{
public:
    BlockScheduler(const juce::MidiMessageSequence& eventsInSeconds, double sampleRate);

    /** Adds the events of the next numSamples samples to `midi` and moves on by numSamples. */
    void fillNextBlock(int numSamples, juce::MidiBuffer& midi);

    /** The first sample of the next block. */
    juce::int64 getPosition() const { return position; }
    /** The sample of the last event; 0 without events. */
    juce::int64 getLastEventSample() const;

private:
    struct Scheduled
    {
        juce::int64 sample;
        juce::MidiMessage message;
    };
    std::vector<Scheduled> events;
    size_t next = 0;
    juce::int64 position = 0;
};
} // namespace RenderHost
