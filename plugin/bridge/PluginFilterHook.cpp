// The one function JUCE's plug-in client asks of a product: the audio processor the VST3
// wrapper exposes, here the hosted engine instance.
#include "plugin/PlumeDarur.h"
#include "plugin/bridge/JuceAlertSink.h"
#include "plugin/bridge/JuceMessageThread.h"
#include "plugin/bridge/SpareEngine.h"
#include "plugin/bridge/VELMVSTPluginFormat.h"

#include <string>

namespace Reru
{
/** What the bundle joins to the engine before each instance (its editor, the rate its engines
    start at): each bundle defines it in a source of its own. */
void composeBundle(double startingSampleRate);
/** A stamp of what the bundle's engine reads from disk when it is made (its content, the record
    of its last layout), which changes whenever one of them does; each bundle defines it beside
    composeBundle. */
std::string contentStamp();
} // namespace Reru

namespace
{
constexpr int hookBlockSize = 512;
constexpr double defaultSampleRate = 44100.0;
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
    // JUCE's wrapper learns the host's rate only at the first prepare, so the engine starts at
    // the rate an instance of this process was last prepared at (hosts mostly run all theirs at
    // one): that prepare then finds the engine's voices made for it instead of making them again.
    const double lastRate = juce::VELMVSTPluginInstance::getLastPreparedSampleRate();
    const double startingRate = lastRate > 0.0 ? lastRate : defaultSampleRate;
    Reru::composeBundle(startingRate);
    void* const entryFunction = reinterpret_cast<void*>(&Reru::entryPoint_detailsFromJsonFiles);
    // A host that describes the plug-in makes an instance only to read its buses and closes it
    // unchanged: the instance it makes next takes that engine up instead of building its own, as
    // long as nothing the engine read at its making has changed on disk since. An engine that
    // raised an alert meanwhile (its content damaged or missing, a script stopped) is not kept:
    // the next instance's making says again what it meets.
    const unsigned long alertsBefore = Reru::alertsRaised();
    Reru::SpareEngine::Origin origin{entryFunction, startingRate, hookBlockSize, Reru::contentStamp()};
    auto instance =
        juce::VELMVSTPluginFormat::createFromEngine(Reru::SpareEngine::take(origin), {}, moduleId);
    if (instance == nullptr)
    {
        instance = juce::VELMVSTPluginFormat::createCustomVSTFromMainCall(entryFunction, hookBlockSize, {},
                                                                          moduleId, startingRate);
        // The engine may have written the record of its layout as it was made.
        origin.contentStamp = Reru::contentStamp();
    }
    if (instance == nullptr) return new UnavailableEngine();
    instance->handOverUnchangedEngineTo(
        [origin, alertsBefore](std::unique_ptr<juce::AudioPluginInstance> engine)
        {
            if (Reru::alertsRaised() == alertsBefore) Reru::SpareEngine::keep(std::move(engine), origin);
        });
    return instance.release();
}
