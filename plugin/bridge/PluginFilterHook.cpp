// The one function JUCE's plug-in client asks of a product: the audio processor the VST3
// wrapper exposes, here the hosted engine instance.
#include "plugin/PlumeDarur.h"
#include "plugin/bridge/JuceMessageThread.h"
#include "plugin/bridge/VELMVSTPluginFormat.h"

namespace Reru
{
/** What the bundle joins to the engine before the first instance (its editor): each bundle
    defines it in a source of its own. */
void composeBundle();
} // namespace Reru

namespace
{
constexpr int hookBlockSize = 512;
constexpr double hookSampleRate = 44100.0;
constexpr const char* moduleId = "KELP1";

// JUCE's VST3 wrapper dereferences the processor it is given without a check, so an engine that
// cannot be made is stood in for by a processor that stays silent rather than crashing the host.
class UnavailableEngine final : public juce::AudioProcessor
{
public:
    UnavailableEngine()
        : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Plume Darur"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The engine's timers tick in JUCE's message loop, the host's run loop inside a host: set
    // before the engine makes its first timer.
    Reru::useJuceMessageThread();
    Reru::composeBundle();
    auto instance = juce::VELMVSTPluginFormat::createCustomVSTFromMainCall(
        reinterpret_cast<void*>(&Reru::entryPoint_detailsFromJsonFiles), hookBlockSize, {}, moduleId,
        hookSampleRate);
    if (instance == nullptr) return new UnavailableEngine();
    return instance.release();
}
