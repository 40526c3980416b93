#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Analytics
{
class Reporter;
}

namespace juce
{
/** The hosted engine instance: owns JUCE's VST2 instance of an in-process entry function and
    forwards everything to it, adding a meta-parameter list, parameters with version hint 1 and
    an analytics reporter that lives as long as the instance. */
class VELMVSTPluginInstance final : public AudioPluginInstance,
                                    private AudioProcessorListener,
                                    private AudioProcessorParameter::Listener
{
public:
    /** The smallest block size the engine is ever given. */
    static constexpr int minimumBlockSize = 32;
    /** How long the output takes to fade out when bypass starts, and back in when it ends. */
    static constexpr double bypassFadeSeconds = 0.01;

    /** Takes over `hosted`. Parameters whose index is in metaParameterIndices report themselves
        as meta parameters. Starts the analytics reporter for moduleId. */
    VELMVSTPluginInstance(std::unique_ptr<AudioPluginInstance> hosted,
                          std::vector<int32> metaParameterIndices, const String& moduleId);
    /** Closes and frees the engine (or hands it over, see handOverUnchangedEngineTo), then ends
        the analytics reporter. */
    ~VELMVSTPluginInstance() override;

    /** Takes the hosted engine, still open, from an instance closed before anything changed it. */
    using UnchangedEngineTaker = std::function<void(std::unique_ptr<AudioPluginInstance> engine)>;
    /** From now on, when this instance is closed while no host call has changed its engine (a
        host that describes the plug-in makes an instance only to read its buses and name), the
        engine goes to `taker` instead of being closed. Preparing, a reset, the offline flag, a
        state, a program, a parameter's value, a new bus layout and an editor are changes. */
    void handOverUnchangedEngineTo(UnchangedEngineTaker taker);
    /** Whether a host call has changed the hosted engine since this instance was made. */
    bool hasChangedEngine() const { return engineChanged.load(std::memory_order_relaxed); }

    /** The rate the last instance of this process was prepared at, 0 before any was. */
    static double getLastPreparedSampleRate();

    AudioPluginInstance& getHostedInstance() const { return *hosted; }
    const std::vector<int32>& getMetaParameterIndices() const { return metaParameterIndices; }
    Analytics::Reporter* getAnalyticsReporter() const { return reporter.get(); }

    void fillInPluginDescription(PluginDescription& description) const override;
    void getExtensions(ExtensionsVisitor& visitor) const override;

    const String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(AudioBuffer<float>& buffer, MidiBuffer& midi) override;
    void processBlock(AudioBuffer<double>& buffer, MidiBuffer& midi) override;
    /** Lets the engine bypass itself when it can; otherwise the engine goes on playing (MIDI and
        all, so that no note hangs) and its output fades to silence, then back in when bypass
        ends, instead of being cut mid-sound. */
    void processBlockBypassed(AudioBuffer<float>& buffer, MidiBuffer& midi) override;
    void processBlockBypassed(AudioBuffer<double>& buffer, MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;
    void reset() override;
    void setNonRealtime(bool isNonRealtime) noexcept override;
    void setPlayHead(AudioPlayHead* playHead) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    bool hasEditor() const override;
    AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const String getProgramName(int index) override;
    void changeProgramName(int index, const String& newName) override;

    void getStateInformation(MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void getCurrentProgramStateInformation(MemoryBlock& destData) override;
    void setCurrentProgramStateInformation(const void* data, int sizeInBytes) override;

protected:
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    bool canApplyBusesLayout(const BusesLayout& layout) const override;
    bool applyBusLayouts(const BusesLayout& layout) override;

private:
    class Parameter;
    class Editor;

    static BusesProperties busesOf(const AudioProcessor& processor);

    template <typename Sample> void process(AudioBuffer<Sample>& buffer, MidiBuffer& midi, bool bypassed);

    void audioProcessorParameterChanged(AudioProcessor*, int, float) override {}
    void audioProcessorChanged(AudioProcessor*,
                               const AudioProcessorListener::ChangeDetails& details) override;
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void markEngineChanged() { engineChanged.store(true, std::memory_order_relaxed); }

    std::unique_ptr<AudioPluginInstance> hosted;
    /** JUCE names an instance after its module file, which an entry function has not: the
        effect's own name stands in. */
    String effectName;
    std::vector<int32> metaParameterIndices;
    PropertySet analyticsSettings;
    std::unique_ptr<Analytics::Reporter> reporter;
    /** Audio thread only: the gain of the bypass fade (1 playing, 0 bypassed) and its step per
        sample. */
    float bypassGain = 1.0f;
    float bypassFadeStep = 1.0f / float(bypassFadeSeconds * 44100.0);
    /** Set by the host calls that change the engine; parameter writes may come on the audio
        thread. */
    std::atomic<bool> engineChanged{false};
    UnchangedEngineTaker unchangedEngineTaker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VELMVSTPluginInstance)
};

/** Makes hosted engine instances from an entry function that lives in this process. */
class VELMVSTPluginFormat
{
public:
    /** JUCE's VST2 instance of a VST2 main function (host callback in, effect out) living in this
        process (identified, rate and block size set, opened, initialised),
        wrapped in the hosted engine instance; null when the entry function fails or gives no
        effect. The block size given to the engine is never below 32. */
    static std::unique_ptr<VELMVSTPluginInstance>
    createCustomVSTFromMainCall(void* mainCall, int blockSize, std::vector<int32> metaParameterIndices,
                                const String& moduleId, double sampleRate);
    /** The hosted engine instance over an engine already made and opened (one an earlier instance
        handed over); null when there is none. */
    static std::unique_ptr<VELMVSTPluginInstance>
    createFromEngine(std::unique_ptr<AudioPluginInstance> engine, std::vector<int32> metaParameterIndices,
                     const String& moduleId);
};
} // namespace juce
