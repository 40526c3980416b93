/*
 * Wraps a hosted VST2 engine in a plug-in instance that passes the host's calls on to it and adds
 * a faded bypass, parameter texts asked of the engine, a check on incoming states and an editor
 * that follows the hosted one's size. Calls that alter the engine mark it as changed, and an
 * instance that ends with an unmarked engine can hand it over instead of closing it. Changes
 * inside the engine come back through the listener callbacks, which rely on wrapper and engine
 * numbering their parameters alike.
 */
#include "plugin/bridge/VELMVSTPluginFormat.h"

#include "analytics/Reporter.h"
#include "framework/shell/HostDeviceCodes.h"
#include "framework/shell/SystemAlerts.h"
#include "platform/os/MessageBox.h"
#include "plugin/bridge/PromptMessageThread.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <atomic>

namespace juce
{
namespace
{
constexpr int parameterVersionHint = 1;

// Asks for the effect name first and for the product string only when that comes back empty; with
// neither, the result is an empty string.
String askEffectName(AudioPluginInstance& hosted)
{
    for (const int32 opcode : {int32(effGetEffectName), int32(effGetProductString)})
    {
        // Zeroed anew for each question, so an opcode the engine leaves unanswered reads as empty
        // text.
        char text[256] = {};
        VSTPluginFormat::dispatcher(&hosted, opcode, 0, 0, text, 0.0f);
        // Ends a text that fills the whole buffer: at most 255 bytes of it are read.
        text[sizeof(text) - 1] = 0;
        if (text[0] != 0) return String::fromUTF8(text);
    }
    return {};
}
constexpr const char* productName = "Plume Darur";

/** Host calls reach the engine's message-thread side as the message thread: JUCE's message loop
    waits while they run, so none of them overlaps a timer tick of the engine. Audio calls and
    parameter writes do not take it. */
using MessageThreadCall = Reru::PromptMessageManagerLock;
constexpr const char* productVersion = "1.1.5";
constexpr int releaseBuild = 3;

/** Whether bytes begin as a program or bank of a VST2 plug-in does ("CcnK", a byte count, then
    one of the four kinds): the only states this bridge ever hands the host. */
bool isProgramOrBank(const void* data, int size)
{
    // The reads below reach no further than byte 11, so this minimum also keeps them inside the
    // data.
    if (data == nullptr || size < 28) return false;
    const auto* bytes = static_cast<const uint8*>(data);
    // Reads four bytes with the first as the highest, whatever the machine's own byte order: 43 63
    // 6E 4B becomes 0x43636E4B, which is what tag makes of "CcnK".
    const auto word = [bytes](int at)
    {
        return (uint32(bytes[at]) << 24) | (uint32(bytes[at + 1]) << 16) | (uint32(bytes[at + 2]) << 8) |
               uint32(bytes[at + 3]);
    };
    const auto tag = [](const char* text)
    {
        return (uint32(uint8(text[0])) << 24) | (uint32(uint8(text[1])) << 16) |
               (uint32(uint8(text[2])) << 8) | uint32(uint8(text[3]));
    };
    if (word(0) != tag("CcnK")) return false;
    // The kind stands at offset 8, behind the tag and the byte count.
    const uint32 kind = word(8);
    return kind == tag("FxCk") || kind == tag("FxBk") || kind == tag("FPCh") || kind == tag("FBCh");
}

/** A state the host gave that is no state of this plug-in is refused aloud, as the engine
    refuses a state it cannot read; the instrument keeps what it had. */
void reportForeignState(int size)
{
    Vuvazi::showAlertForStrings(Platform::MessageBoxTitle::error,
                                String("The state the host gave (" + String(size) +
                                       " bytes) was not loaded: it is not a saved state of " + productName +
                                       ", or it is damaged")
                                    .toStdString(),
                                1, false);
}
} // namespace

/** One parameter of the hosted instance, seen through the wrapper. */
class VELMVSTPluginInstance::Parameter final : public AudioPluginInstance::HostedParameter
{
public:
    /** The engine declares no defaults of its own; what it holds when the instance is made (the
        values its content and initial preset give) is each parameter's default. */
    Parameter(AudioPluginInstance& hostedInstance, AudioProcessorParameter& hostedParameter, bool isMeta,
              std::atomic<bool>& engineChangedFlag)
        : HostedParameter(parameterVersionHint), instance(hostedInstance), inner(hostedParameter),
          defaultValue(hostedParameter.getValue()), meta(isMeta), engineChanged(engineChangedFlag)
    {
    }

    // A hosted parameter with an ID of its own keeps it; otherwise its index serves as the ID, so
    // parameter 7 becomes "7".
    String getParameterID() const override
    {
        if (auto* hostedOne = dynamic_cast<HostedParameter*>(&inner)) return hostedOne->getParameterID();
        return String(inner.getParameterIndex());
    }
    float getValue() const override { return inner.getValue(); }
    void setValue(float newValue) override
    {
        // Marked on each write, even one that repeats the value already held. A relaxed store
        // takes no lock, which suits writes that may come from the audio thread.
        engineChanged.store(true, std::memory_order_relaxed);
        inner.setValue(newValue);
    }
    float getDefaultValue() const override { return defaultValue; }
    String getName(int maximumLength) const override { return inner.getName(maximumLength); }
    String getLabel() const override { return inner.getLabel(); }
    int getNumSteps() const override { return inner.getNumSteps(); }
    bool isDiscrete() const override { return inner.isDiscrete(); }
    bool isBoolean() const override { return inner.isBoolean(); }
    String getText(float value, int maximumLength) const override
    {
        const MessageThreadCall call;
        // VST2 words only the current value; the engine answers a query of its own for any
        // other, so that a host's text for a value it does not hold has the same units.
        String shown;
        // An exact comparison is enough: a value that differs at all goes to the engine as a
        // query, which leaves the current value alone.
        if (value == inner.getValue())
            shown = inner.getCurrentValueAsText();
        else
            shown = textFromEngine(value);
        if (shown.isEmpty()) return inner.getText(value, maximumLength);
        // A maximum of zero or less means no limit. With a maximum of 5, "-12.0 dB" is cut to
        // "-12.0".
        return maximumLength > 0 ? shown.substring(0, maximumLength) : shown;
    }
    /** Read by the engine through the parameter's own display law; a text it cannot read
        leaves the value as it is. */
    float getValueForText(const String& text) const override
    {
        const MessageThreadCall call;
        // Has to outlive the dispatcher call, because the reading only points at these characters.
        const std::string typed = text.toStdString();
        Vuvazi::HostDeviceCodes::ParameterTextReading reading;
        reading.text = typed.c_str();
        if (VSTPluginFormat::dispatcher(
                &instance, effVendorSpecific, Vuvazi::HostDeviceCodes::parameterReadingQuery,
                inner.getParameterIndex(), &reading, 0.0f) == Vuvazi::HostDeviceCodes::answered)
            return reading.value;
        // Reached when the engine does not answer the query; the current value stands in, so a
        // host that writes the result back changes nothing.
        return inner.getValue();
    }
    bool isOrientationInverted() const override { return inner.isOrientationInverted(); }
    bool isAutomatable() const override { return inner.isAutomatable(); }
    bool isMetaParameter() const override { return meta; }
    Category getCategory() const override { return inner.getCategory(); }
    String getCurrentValueAsText() const override
    {
        const MessageThreadCall call;
        return inner.getCurrentValueAsText();
    }
    StringArray getAllValueStrings() const override
    {
        const MessageThreadCall call;
        return inner.getAllValueStrings();
    }

private:
    // The value travels in the dispatcher's float argument and the text comes back in the buffer.
    // Without the engine's "answered" code the result is empty, and getText then falls back to the
    // hosted parameter's own wording.
    String textFromEngine(float value) const
    {
        char text[256] = {};
        if (VSTPluginFormat::dispatcher(
                &instance, effVendorSpecific, Vuvazi::HostDeviceCodes::parameterTextQuery,
                inner.getParameterIndex(), text, value) != Vuvazi::HostDeviceCodes::answered)
            return {};
        text[sizeof(text) - 1] = 0;
        return String::fromUTF8(text);
    }

    // Both references lead into the hosted engine, which the wrapper lets go in its destructor
    // before the base class deletes these parameters. A destructor added here must not use them.
    AudioPluginInstance& instance;
    AudioProcessorParameter& inner;
    const float defaultValue;
    const bool meta;
    std::atomic<bool>& engineChanged;
};

/** Holds the hosted instance's own editor, at its size. */
class VELMVSTPluginInstance::Editor final : public AudioProcessorEditor
{
public:
    Editor(VELMVSTPluginInstance& owner, std::unique_ptr<AudioProcessorEditor> hostedEditor)
        : AudioProcessorEditor(owner), inner(std::move(hostedEditor))
    {
        addAndMakeVisible(*inner);
        // Changing the size calls resized, which puts the hosted editor at the top left corner.
        setSize(inner->getWidth(), inner->getHeight());
    }

    // The pointer is cleared before the hosted editor is deleted, so a bounds change reported
    // during the deletion no longer matches it in childBoundsChanged.
    ~Editor() override { inner.reset(); }

    // The hosted editor leads and the wrapper follows its size. A mere move, such as the one
    // resized makes, asks for the size already set, so the two methods do not call each other
    // endlessly.
    void childBoundsChanged(Component* child) override
    {
        if (child == inner.get()) setSize(inner->getWidth(), inner->getHeight());
    }

    void resized() override { inner->setTopLeftPosition(0, 0); }

private:
    std::unique_ptr<AudioProcessorEditor> inner;
};

// Describes the buses by their default layouts, as the base class needs them at construction. The
// layout in use at that moment is copied afterwards, in the constructor's body.
AudioProcessor::BusesProperties VELMVSTPluginInstance::busesOf(const AudioProcessor& processor)
{
    BusesProperties properties;
    for (const bool isInput : {true, false})
        for (int i = 0; i < processor.getBusCount(isInput); ++i)
            if (const auto* bus = processor.getBus(isInput, i))
                properties.addBus(isInput, bus->getName(), bus->getDefaultLayout(),
                                  bus->isEnabledByDefault());
    return properties;
}

// The base class reads the buses from hostedInstance before the pointer is moved into hosted.
// askEffectName then needs hosted filled, and members are initialised in the order of their
// declaration, so hosted has to be declared ahead of effectName.
VELMVSTPluginInstance::VELMVSTPluginInstance(std::unique_ptr<AudioPluginInstance> hostedInstance,
                                             std::vector<int32> metaIndices, const String& moduleId)
    : AudioPluginInstance(busesOf(*hostedInstance)), hosted(std::move(hostedInstance)),
      effectName(askEffectName(*hosted)), metaParameterIndices(std::move(metaIndices))
{
    // This can lead to applyBusLayouts below, which finds the engine's layout equal to the one
    // asked for and so does not mark the engine as changed.
    setBusesLayout(hosted->getBusesLayout());
    setLatencySamples(hosted->getLatencySamples());

    const auto& hostedParameters = hosted->getParameters();
    for (int i = 0; i < hostedParameters.size(); ++i)
    {
        const bool isMeta = std::find(metaParameterIndices.begin(), metaParameterIndices.end(), int32(i)) !=
                            metaParameterIndices.end();
        // Added in the engine's own order, so index i means the same parameter on both sides. The
        // listener is joined only after the wrapper's parameter exists, so a callback finds its
        // counterpart.
        addHostedParameter(std::make_unique<Parameter>(*hosted, *hostedParameters[i], isMeta, engineChanged));
        hostedParameters[i]->addListener(this);
    }
    hosted->addListener(this);

    reporter = Analytics::createReporter(analyticsSettings, getWrapperTypeDescription(wrapperType), moduleId,
                                         productName, productVersion, releaseBuild);
}

VELMVSTPluginInstance::~VELMVSTPluginInstance()
{
    // Held to the end of the destructor, so the engine is handed over or closed as the message
    // thread.
    const MessageThreadCall call;
    // The listeners come off first: an engine that lives on, or that reports something while
    // closing, must not call into an instance that is being destroyed.
    hosted->removeListener(this);
    for (auto* parameter : hosted->getParameters())
        parameter->removeListener(this);
    // The play head came from this instance's host; an engine handed on must not keep pointing at
    // it.
    hosted->setPlayHead(nullptr);
    // Only an engine that nothing has marked is offered to the taker. A changed one, or one
    // without a taker, is closed by the reset below.
    if (unchangedEngineTaker != nullptr && !hasChangedEngine()) unchangedEngineTaker(std::move(hosted));
    hosted.reset();
    Analytics::destroyReporter(reporter);
    metaParameterIndices.clear();
}

// The taker is called from the destructor, with the message lock held. A null taker means the
// engine is closed with the instance.
void VELMVSTPluginInstance::handOverUnchangedEngineTo(UnchangedEngineTaker taker)
{
    unchangedEngineTaker = std::move(taker);
}

void VELMVSTPluginInstance::fillInPluginDescription(PluginDescription& description) const
{
    hosted->fillInPluginDescription(description);
    // Only gaps are filled, and the name comes first because the descriptive name may copy it.
    if (description.name.isEmpty()) description.name = getName();
    if (description.descriptiveName.isEmpty()) description.descriptiveName = description.name;
}

void VELMVSTPluginInstance::getExtensions(ExtensionsVisitor& visitor) const
{
    hosted->getExtensions(visitor);
}

const String VELMVSTPluginInstance::getName() const
{
    const String name = hosted->getName();
    // The fallback was asked for once, in the constructor, so this sends the engine no dispatcher
    // call.
    return name.isNotEmpty() ? name : effectName;
}

namespace
{
// Shared by all instances in the process: the last positive rate that one of them was prepared at,
// or 0.0 before the first. It stands for itself and guards no other data, so relaxed access is
// enough.
std::atomic<double> lastPreparedSampleRate{0.0};
} // namespace

double VELMVSTPluginInstance::getLastPreparedSampleRate()
{
    return lastPreparedSampleRate.load(std::memory_order_relaxed);
}

void VELMVSTPluginInstance::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const MessageThreadCall call;
    markEngineChanged();
    if (sampleRate > 0.0) lastPreparedSampleRate.store(sampleRate, std::memory_order_relaxed);
    const int blockSize = jmax(minimumBlockSize, maximumExpectedSamplesPerBlock);
    // The gain change per sample. A fade of 0.01 seconds at 48000 Hz, for example, gives 1/480,
    // which is 480 samples from full level to silence. A rate of zero keeps the earlier step
    // instead of dividing by zero.
    if (sampleRate > 0.0) bypassFadeStep = float(1.0 / (bypassFadeSeconds * sampleRate));
    // Mode and precision are set before the engine prepares, so that it prepares for the way it
    // will be run.
    hosted->setNonRealtime(isNonRealtime());
    if (hosted->supportsDoublePrecisionProcessing()) hosted->setProcessingPrecision(getProcessingPrecision());
    hosted->prepareToPlay(sampleRate, blockSize);
    // Preparing can change the engine's latency, so it is compared again afterwards.
    if (getLatencySamples() != hosted->getLatencySamples()) setLatencySamples(hosted->getLatencySamples());
}

void VELMVSTPluginInstance::releaseResources()
{
    const MessageThreadCall call;
    hosted->releaseResources();
}

// bypassGain carries the fade from block to block: 1 is fully heard, 0 fully bypassed. A block is
// passed straight through at 1, left to the engine's own bypass if it has one, silenced at 0, or
// ramped in between.
template <typename Sample>
void VELMVSTPluginInstance::process(AudioBuffer<Sample>& buffer, MidiBuffer& midi, bool bypassed)
{
    const float target = bypassed ? 0.0f : 1.0f;
    // Exact comparison works because the ramps are clamped and so end on exactly 0 or 1.
    if (bypassGain == target && !bypassed)
    {
        hosted->processBlock(buffer, midi);
        return;
    }
    if (bypassed && hosted->getBypassParameter() != nullptr)
    {
        // The wrapper's gain drops to 0 although the engine does the bypassing, so leaving bypass
        // fades in from silence.
        bypassGain = 0.0f;
        hosted->processBlockBypassed(buffer, midi);
        return;
    }
    // The engine runs in bypass too: it still gets its MIDI and moves on in time, and only its
    // output is turned down.
    hosted->processBlock(buffer, midi);
    const int numSamples = buffer.getNumSamples();
    // Channels of the buffer beyond the outputs are left as they are.
    const int numOutputs = jmin(buffer.getNumChannels(), getTotalNumOutputChannels());
    if (bypassGain == target)
    {
        for (int c = 0; c < numOutputs; ++c)
            buffer.clear(c, 0, numSamples);
        return;
    }
    const float step = bypassed ? -bypassFadeStep : bypassFadeStep;
    for (int c = 0; c < numOutputs; ++c)
    {
        Sample* samples = buffer.getWritePointer(c);
        // Each channel starts from the same gain and so gets the same ramp; the member moves on
        // only once, after all channels.
        float gain = bypassGain;
        for (int i = 0; i < numSamples; ++i)
        {
            gain = bypassed ? jmax(0.0f, gain + step) : jmin(1.0f, gain + step);
            samples[i] *= Sample(gain);
        }
    }
    // Brings the member to where the ramps ended. From 1.0 with a step of 0.25, six bypassed
    // samples get 0.75, 0.5, 0.25, 0, 0 and 0, while this works out 1.0 - 1.5 = -0.5 and clamps it
    // to 0 as well.
    bypassGain = bypassed ? jmax(0.0f, bypassGain + step * float(numSamples))
                          : jmin(1.0f, bypassGain + step * float(numSamples));
}

void VELMVSTPluginInstance::processBlock(AudioBuffer<float>& buffer, MidiBuffer& midi)
{
    process(buffer, midi, false);
}

void VELMVSTPluginInstance::processBlock(AudioBuffer<double>& buffer, MidiBuffer& midi)
{
    process(buffer, midi, false);
}

void VELMVSTPluginInstance::processBlockBypassed(AudioBuffer<float>& buffer, MidiBuffer& midi)
{
    process(buffer, midi, true);
}

void VELMVSTPluginInstance::processBlockBypassed(AudioBuffer<double>& buffer, MidiBuffer& midi)
{
    process(buffer, midi, true);
}

bool VELMVSTPluginInstance::supportsDoublePrecisionProcessing() const
{
    return hosted->supportsDoublePrecisionProcessing();
}

void VELMVSTPluginInstance::reset()
{
    const MessageThreadCall call;
    markEngineChanged();
    hosted->reset();
}

void VELMVSTPluginInstance::setNonRealtime(bool isNonRealtime) noexcept
{
    // The base class keeps the mode too, because prepareToPlay reads it back through isNonRealtime
    // and passes it on again.
    AudioPluginInstance::setNonRealtime(isNonRealtime);
    markEngineChanged();
    hosted->setNonRealtime(isNonRealtime);
}

// Does not mark the engine as changed: the destructor takes the play head off again before the
// engine is handed over.
void VELMVSTPluginInstance::setPlayHead(AudioPlayHead* playHead)
{
    AudioPluginInstance::setPlayHead(playHead);
    hosted->setPlayHead(playHead);
}

double VELMVSTPluginInstance::getTailLengthSeconds() const
{
    return hosted->getTailLengthSeconds();
}

bool VELMVSTPluginInstance::acceptsMidi() const
{
    return hosted->acceptsMidi();
}

bool VELMVSTPluginInstance::producesMidi() const
{
    return hosted->producesMidi();
}

bool VELMVSTPluginInstance::isMidiEffect() const
{
    return hosted->isMidiEffect();
}

bool VELMVSTPluginInstance::hasEditor() const
{
    return hosted->hasEditor();
}

AudioProcessorEditor* VELMVSTPluginInstance::createEditor()
{
    const MessageThreadCall call;
    // Marked before the editor is asked for, so the engine counts as changed even when none comes
    // back.
    markEngineChanged();
    std::unique_ptr<AudioProcessorEditor> hostedEditor(hosted->createEditorIfNeeded());
    if (hostedEditor == nullptr) return nullptr;
    // The wrapper editor owns the hosted one from here on, and the caller owns the wrapper editor.
    return new Editor(*this, std::move(hostedEditor));
}

int VELMVSTPluginInstance::getNumPrograms()
{
    return hosted->getNumPrograms();
}

// Takes the message lock but leaves the engine unmarked, as the other queries do: a host that only
// reads can still leave an engine fit to be handed over.
int VELMVSTPluginInstance::getCurrentProgram()
{
    const MessageThreadCall call;
    return hosted->getCurrentProgram();
}

void VELMVSTPluginInstance::setCurrentProgram(int index)
{
    const MessageThreadCall call;
    markEngineChanged();
    hosted->setCurrentProgram(index);
}

const String VELMVSTPluginInstance::getProgramName(int index)
{
    const MessageThreadCall call;
    return hosted->getProgramName(index);
}

void VELMVSTPluginInstance::changeProgramName(int index, const String& newName)
{
    const MessageThreadCall call;
    markEngineChanged();
    hosted->changeProgramName(index, newName);
}

void VELMVSTPluginInstance::getStateInformation(MemoryBlock& destData)
{
    const MessageThreadCall call;
    // Saving a state does not count as a change.
    hosted->getStateInformation(destData);
}

void VELMVSTPluginInstance::setStateInformation(const void* data, int sizeInBytes)
{
    // Checked before the lock and the mark, so a refused state neither reaches the engine nor
    // makes it count as changed. An empty state skips the check and goes to the engine as it is.
    if (sizeInBytes > 0 && !isProgramOrBank(data, sizeInBytes))
    {
        reportForeignState(sizeInBytes);
        return;
    }
    const MessageThreadCall call;
    markEngineChanged();
    hosted->setStateInformation(data, sizeInBytes);
}

void VELMVSTPluginInstance::getCurrentProgramStateInformation(MemoryBlock& destData)
{
    const MessageThreadCall call;
    hosted->getCurrentProgramStateInformation(destData);
}

void VELMVSTPluginInstance::setCurrentProgramStateInformation(const void* data, int sizeInBytes)
{
    // The same check as for a whole state, so a bank passes here as well as a program; the engine
    // decides what to do with it.
    if (sizeInBytes > 0 && !isProgramOrBank(data, sizeInBytes))
    {
        reportForeignState(sizeInBytes);
        return;
    }
    const MessageThreadCall call;
    markEngineChanged();
    hosted->setCurrentProgramStateInformation(data, sizeInBytes);
}

bool VELMVSTPluginInstance::isBusesLayoutSupported(const BusesLayout& layout) const
{
    return hosted->checkBusesLayoutSupported(layout);
}

bool VELMVSTPluginInstance::canApplyBusesLayout(const BusesLayout& layout) const
{
    return hosted->checkBusesLayoutSupported(layout);
}

// The engine takes the layout first and the wrapper follows only if it agreed, so a refusal leaves
// the wrapper's layout alone. The mark is set before the attempt, so a refused layout counts as a
// change, while one the engine already has does not.
bool VELMVSTPluginInstance::applyBusLayouts(const BusesLayout& layout)
{
    const MessageThreadCall call;
    if (layout != hosted->getBusesLayout())
    {
        markEngineChanged();
        if (!hosted->setBusesLayout(layout)) return false;
    }
    return AudioPluginInstance::applyBusLayouts(layout);
}

void VELMVSTPluginInstance::audioProcessorChanged(AudioProcessor*,
                                                  const AudioProcessorListener::ChangeDetails& details)
{
    // setLatencySamples tells the host of a new latency by itself, so that flag is taken out of
    // the details passed on below; otherwise the host would hear of one change twice.
    if (details.latencyChanged && getLatencySamples() != hosted->getLatencySamples())
        setLatencySamples(hosted->getLatencySamples());
    updateHostDisplay(details.withLatencyChanged(false));
}

// The engine's index finds the wrapper's parameter directly, and an index out of range gives null
// and is ignored. Only the listeners are told: the wrapper's getValue reads the engine, so nothing
// has to be written back.
void VELMVSTPluginInstance::parameterValueChanged(int parameterIndex, float newValue)
{
    if (auto* parameter = getParameters()[parameterIndex])
        parameter->sendValueChangedMessageToListeners(newValue);
}

// Start and end are passed on one for one, so gestures stay paired for the host as long as the
// engine pairs them.
void VELMVSTPluginInstance::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    if (auto* parameter = getParameters()[parameterIndex])
    {
        if (gestureIsStarting)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}

std::unique_ptr<VELMVSTPluginInstance>
VELMVSTPluginFormat::createCustomVSTFromMainCall(void* mainCall, int blockSize,
                                                 std::vector<int32> metaParameterIndices,
                                                 const String& moduleId, double sampleRate)
{
    const MessageThreadCall call;
    if (mainCall == nullptr) return nullptr;
    std::unique_ptr<AudioPluginInstance> hosted(VSTPluginFormat::createCustomVSTFromMainCall(
        mainCall, sampleRate, jmax(VELMVSTPluginInstance::minimumBlockSize, blockSize)));
    // An engine that failed to open arrives as null and leaves as null. The message lock is taken
    // a second time inside, which JUCE allows on a thread that already holds it.
    return createFromEngine(std::move(hosted), std::move(metaParameterIndices), moduleId);
}

// Wraps an engine that is already open. Buses, latency and parameter defaults are read from it as
// it stands now, so its state at this moment decides the defaults the host sees.
std::unique_ptr<VELMVSTPluginInstance>
VELMVSTPluginFormat::createFromEngine(std::unique_ptr<AudioPluginInstance> engine,
                                      std::vector<int32> metaParameterIndices, const String& moduleId)
{
    // The instance's constructor takes no message lock of its own, though it sends dispatcher
    // calls to the engine; this one covers it.
    const MessageThreadCall call;
    if (engine == nullptr) return nullptr;
    return std::make_unique<VELMVSTPluginInstance>(std::move(engine), std::move(metaParameterIndices),
                                                   moduleId);
}
} // namespace juce
