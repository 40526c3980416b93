// A small VST3 instrument for the render tool's own tests: each note is a decaying sine, one
// gain parameter, state is that parameter. It is never installed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
// One voice only: phase, increment and level belong to the latest note, and a new note-on takes
// over from one still ringing. Note-offs have no effect; a note ends by fading.
class TestSynth final : public juce::AudioProcessor
{
public:
    TestSynth()
        : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The processor takes ownership of the parameter, so the member is a plain pointer that is
        // never deleted here.
        addParameter(
            gain = new juce::AudioParameterFloat(juce::ParameterID{"gain", 1}, "Gain", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return "Plume Test Synth"; }
    void prepareToPlay(double rate, int) override
    {
        sampleRate = rate;
        // The increment may keep an old value: with the level at zero the output is silent until a
        // note-on sets both.
        phase = level = 0.0;
    }
    void releaseResources() override {}

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();
        // Factor per sample that brings the level down to 1/e in 0.2 s, which is 9600 samples at
        // 48000 Hz.
        const double decay = std::exp(-1.0 / (0.2 * sampleRate));
        int position = 0;
        // Renders from the current position up to end and leaves the position there, so successive
        // calls join without gap or overlap. An end already reached renders nothing.
        auto renderUntil = [&](int end)
        {
            for (; position < end; ++position)
            {
                const float sample = float(std::sin(phase) * level * gain->get());
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample(c, position, sample);
                phase += increment;
                level *= decay;
            }
        };
        for (const auto event : midi)
        {
            // Sound before the event must be rendered with the old note's state. The limit keeps
            // an event stamped past the block from writing outside the buffer.
            renderUntil(juce::jmin(event.samplePosition, buffer.getNumSamples()));
            const auto message = event.getMessage();
            // JUCE answers false here for velocity 0, so such a message is passed over like a
            // note-off.
            if (message.isNoteOn())
            {
                // Radians per sample: note 69 is 440 Hz, about 0.0576 at 48000 Hz. The phase runs
                // on from the previous note.
                increment = juce::MathConstants<double>::twoPi *
                            juce::MidiMessage::getMidiNoteInHertz(message.getNoteNumber()) / sampleRate;
                level = message.getFloatVelocity();
            }
        }
        renderUntil(buffer.getNumSamples());
    }

    // Five time constants of 0.2 s, after which the level is below 1% of its start.
    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& data) override
    {
        // The false makes the stream replace the block's content instead of appending to it.
        juce::MemoryOutputStream(data, false).writeFloat(gain->get());
    }
    void setStateInformation(const void* data, int size) override
    {
        // Data of any other size is ignored and the gain keeps its value.
        if (size == int(sizeof(float)))
            *gain = juce::MemoryInputStream(data, size_t(size), false).readFloat();
    }

private:
    juce::AudioParameterFloat* gain = nullptr;
    double sampleRate = 44100.0, phase = 0.0, increment = 0.0, level = 0.0;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestSynth();
}
