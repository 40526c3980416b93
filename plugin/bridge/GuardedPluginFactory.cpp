// The bundle's VST3 entry point: JUCE's plug-in factory, with every audio processor it makes
// behind a guard on the length of a process call. JUCE's wrapper renders into buffers of the
// largest block the host announced in setupProcessing and never checks a call against it, so a
// host that sends a longer block would have it write past them. The guard plays such a block as
// pieces of the announced length instead. The edit controller's MIDI mapping is behind a guard
// too: JUCE's answers every controller number a host asks about, valid or not, reading past its
// own table for the ones that are not.
#include "plugin/bridge/JuceRuntimeHold.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

// JUCE's own factory function, renamed when the bundle compiles JUCE's VST3 wrapper.
extern "C" Steinberg::IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
using namespace Steinberg;

// FUID wraps the 16 bytes of an id, so they are taken out for the SDK's comparison of raw ids.
bool sameIid(const TUID a, const FUID& b)
{
    return FUnknownPrivate::iidEqual(a, b.toTUID());
}

/** Reference counting shared by the guard's objects. */
class RefCounted
{
protected:
    uint32 addReference() { return ++references; }
    uint32 releaseReference()
    {
        // The result of the atomic decrement is kept rather than read again. When two threads
        // release at a count of 2, one gets 1 and the other 0, and only the latter destroys the
        // object; a second read could show 0 to both.
        const uint32 left = --references;
        if (left == 0) destroy();
        return left;
    }
    // Virtual so that the delete in destroy runs the derived destructor, and protected so that
    // outside code cannot delete an object through this base while references to it remain.
    virtual ~RefCounted() = default;
    // A hook of its own, so that a derived class can hold something around the deletion, as
    // GuardedProcessor does. Nothing may touch the object once it returns.
    virtual void destroy() { delete this; }

private:
    // Starts at 1: the first reference belongs to whoever called new. createInstance drops it
    // after handing the object on, while GetPluginFactory passes it to the host.
    std::atomic<uint32> references{1};
};

/** The events of one piece of a long block, at offsets within the piece. Lives on the audio
    thread's stack for one process call: reference counting is moot. */
class EventWindow final : public Vst::IEventList
{
public:
    // The window is half open. With pieces of 512 samples, an event at offset 511 belongs to the
    // first piece and one at 512 to the second.
    EventWindow(Vst::IEventList& all, int32 start, int32 length, bool takesLateEvents)
        : all(all), start(start), end(start + length), takesLateEvents(takesLateEvents)
    {
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** object) override
    {
        // The pointer is handed out without counting a reference, as the window ends with its
        // piece whatever the count. Nobody may keep it after the process call of that piece.
        if (sameIid(queried, FUnknown::iid) || sameIid(queried, Vst::IEventList::iid))
        {
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getEventCount() override
    {
        // The whole list is walked on each call, which needs no storage however many events there
        // are. Events the list fails to return are skipped here and in getEvent alike, so the
        // count and the indices agree.
        int32 count = 0;
        Vst::Event event{};
        for (int32 i = 0, n = all.getEventCount(); i < n; ++i)
            if (all.getEvent(i, event) == kResultOk && isInside(event)) ++count;
        return count;
    }

    tresult PLUGIN_API getEvent(int32 index, Vst::Event& event) override
    {
        // The decrement is the last test, so it runs only for events of this window: with index 1,
        // the first match brings it to 0 and the second is returned. A negative index never meets
        // 0 and ends in kInvalidArgument.
        for (int32 i = 0, n = all.getEventCount(); i < n; ++i)
            if (all.getEvent(i, event) == kResultOk && isInside(event) && index-- == 0)
            {
                // Offsets become relative to the piece: 700 in a piece that starts at 512 becomes
                // 188. The limit at 0 acts in the first piece alone, which also takes events with
                // a negative offset.
                event.sampleOffset = std::max(0, event.sampleOffset - start);
                return kResultOk;
            }
        return kInvalidArgument;
    }

    // A window is a view for reading the host's input, so adding to it is refused.
    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }

private:
    bool isInside(const Vst::Event& event) const
    {
        // The first piece has no lower bound and the last no upper one, so an event with an offset
        // outside the block still lands in a piece instead of being lost. Between them the end of
        // one window is the start of the next, so no event is in two.
        return (start == 0 || event.sampleOffset >= start) && (takesLateEvents || event.sampleOffset < end);
    }

    Vst::IEventList& all;
    const int32 start;
    const int32 end;
    const bool takesLateEvents;
};

/** An audio processor of JUCE's wrapper, behind the guard. Everything but process goes straight
    through; so do the interfaces the guard does not know. */
class GuardedProcessor final : public Vst::IComponent, public Vst::IAudioProcessor, private RefCounted
{
public:
    // Takes over the two references createInstance got from queryInterface: none is added here,
    // and the destructor releases both.
    GuardedProcessor(Vst::IComponent* componentToGuard, Vst::IAudioProcessor* processorToGuard,
                     std::shared_ptr<Reru::JuceRuntimeKeeper> runtimeToKeep)
        : component(componentToGuard), processor(processorToGuard), runtime(std::move(runtimeToKeep))
    {
        // Uses the member, since the parameter was moved from and is null by now. The destructor's
        // instanceGone is the counterpart.
        runtime->instanceMade();
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** object) override
    {
        // Both bases derive from FUnknown, so that interface has to come from the same base each
        // time: hosts compare FUnknown pointers to tell whether two interfaces belong to one
        // object.
        if (sameIid(queried, FUnknown::iid) || sameIid(queried, IPluginBase::iid) ||
            sameIid(queried, Vst::IComponent::iid))
            *object = static_cast<Vst::IComponent*>(this);
        else if (sameIid(queried, Vst::IAudioProcessor::iid))
            *object = static_cast<Vst::IAudioProcessor*>(this);
        else
            return component->queryInterface(queried, object);
        // Reached only for the guard's own interfaces. A pointer passed through from the component
        // is counted by the component, not here.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    // IComponent
    tresult PLUGIN_API initialize(FUnknown* context) override { return component->initialize(context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID classId) override
    {
        return component->getControllerClassId(classId);
    }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override { return component->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection direction) override
    {
        return component->getBusCount(type, direction);
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection direction, int32 index,
                                  Vst::BusInfo& bus) override
    {
        return component->getBusInfo(type, direction, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return component->getRoutingInfo(in, out);
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection direction, int32 index,
                                   TBool state) override
    {
        return component->activateBus(type, direction, index, state);
    }
    tresult PLUGIN_API setActive(TBool state) override
    {
        // The keeper hears of an activation before the component does, whatever the component then
        // answers. A deactivation is not reported to it.
        if (state) runtime->instanceActivated();
        return component->setActive(state);
    }
    tresult PLUGIN_API setState(IBStream* state) override { return component->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return component->getState(state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection direction, int32 index,
                                         Vst::SpeakerArrangement& arrangement) override
    {
        return processor->getBusArrangement(direction, index, arrangement);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override
    {
        return processor->canProcessSampleSize(size);
    }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        // The wrapper would size its buffers for no sample at all.
        if (setup.maxSamplesPerBlock <= 0) return kInvalidArgument;
        const tresult result = processor->setupProcessing(setup);
        // A refused setup leaves the former length and rate in force, so that the pieces keep to
        // the last setup the wrapper accepted.
        if (result == kResultOk)
        {
            maxBlock = setup.maxSamplesPerBlock;
            sampleRate = setup.sampleRate;
        }
        return result;
    }
    tresult PLUGIN_API setProcessing(TBool state) override { return processor->setProcessing(state); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        // With 1024 samples announced, 1024 pass through untouched and 1025 are split. Calls with
        // 0 samples, which hosts use to hand over parameter changes alone, also take the direct
        // way.
        if (data.numSamples <= maxBlock) return processor->process(data);
        return processInPieces(data);
    }

private:
    /** Channel pointers for the pieces, sized up front: no allocation on the audio thread. */
    static constexpr size_t maxBuses = 16;
    // The total over all buses of one direction, not a limit for each bus.
    static constexpr size_t maxChannels = 64;

    // Private, so that the object ends through its reference count. Both wrapped references go
    // before the keeper hears of it, and the guard's share of the keeper goes last, after this
    // body.
    ~GuardedProcessor() override
    {
        processor->release();
        component->release();
        runtime->instanceGone();
    }

    // JUCE's wrapper takes the message manager lock around each pointer it lets go of as it goes:
    // inside one call the host waits on the message thread once.
    void destroy() override
    {
        // A local outlives the deletion below: the call is still held while the destructor
        // releases the wrapped object, and ends only afterwards.
        const Reru::JuceMessageThreadCall call;
        delete this;
    }

    // Calls the wrapper once per piece, changing only what depends on the position: pointers,
    // length, events and time. A block of 1000 samples with a maxBlock of 512 becomes 0 to 511 and
    // 512 to 999, the second 488 long. maxBlock must stay above 0 or the loop would not advance,
    // which is why setupProcessing refuses other values.
    tresult processInPieces(Vst::ProcessData& data)
    {
        const bool wide = data.symbolicSampleSize == Vst::kSample64;
        // Has to come before the loop: shift writes into arrays of fixed size and does not check
        // the counts itself.
        if (!fits(data.inputs, data.numInputs) || !fits(data.outputs, data.numOutputs))
        {
            // More buses than the guard can lay out: silence rather than an overrun.
            silence(data, wide);
            return kResultOk;
        }
        std::array<uint64, maxBuses> silent{};
        // All bits start set, so that the AND below leaves a channel's bit set only if each piece
        // reported it silent. Flags of 3 and then 1 give 1: channel 0 was silent throughout,
        // channel 1 was not.
        silent.fill(~uint64(0));
        tresult result = kResultOk;
        for (int32 start = 0; start < data.numSamples; start += maxBlock)
        {
            const int32 length = std::min(maxBlock, data.numSamples - start);
            // A shallow copy: whatever is not replaced below still points at the host's own
            // objects.
            Vst::ProcessData piece = data;
            piece.numSamples = length;
            piece.inputs = shift(data.inputs, data.numInputs, start, wide, inputBuses, inputChannels);
            piece.outputs = shift(data.outputs, data.numOutputs, start, wide, outputBuses, outputChannels);
            // Parameter changes come with the first piece, where the wrapper applies them.
            if (start > 0) piece.inputParameterChanges = nullptr;
            const bool last = start + length >= data.numSamples;
            // The window needs a list to refer to even when the host sent none, so noEvents stands
            // in. The piece itself then keeps its null pointer.
            EventWindow events(*(data.inputEvents != nullptr ? data.inputEvents : &noEvents), start, length,
                               last);
            if (data.inputEvents != nullptr) piece.inputEvents = &events;
            Vst::ProcessContext context;
            if (data.processContext != nullptr)
            {
                // Copied afresh from the host's context for each piece, because start counts from
                // the beginning of the block; advancing the previous copy would add the earlier
                // pieces twice. The host's own context stays as it was.
                context = *data.processContext;
                advance(context, start);
                piece.processContext = &context;
            }
            // A failing piece does not end the loop, so the later parts of the block are still
            // rendered. One failure is enough to make the whole answer kResultFalse.
            if (processor->process(piece) != kResultOk) result = kResultFalse;
            // The piece's buses are the guard's copies, and shift overwrites them for the next
            // piece, so their flags have to be collected now.
            for (int32 b = 0; b < data.numOutputs; ++b)
                silent[size_t(b)] &= piece.outputs[b].silenceFlags;
        }
        // The host's bus structures get their flags only here, combined over the whole block.
        for (int32 b = 0; b < data.numOutputs; ++b)
            data.outputs[b].silenceFlags = silent[size_t(b)];
        return result;
    }

    static bool fits(const Vst::AudioBusBuffers* buses, int32 count)
    {
        // No buses fit even with a null pointer; shift hands such a pointer back as it came.
        if (count <= 0) return true;
        if (buses == nullptr || size_t(count) > maxBuses) return false;
        size_t channels = 0;
        // Negative channel counts are taken as 0, so they cannot lower the total. Two buses of 32
        // channels fill the 64 places exactly and pass; one more channel fails.
        for (int32 b = 0; b < count; ++b)
            channels += size_t(std::max(0, buses[b].numChannels));
        return channels <= maxChannels;
    }

    /** The buses of `buses` moved on by `offset` samples, laid out in the given storage. */
    static Vst::AudioBusBuffers* shift(Vst::AudioBusBuffers* buses, int32 count, int32 offset, bool wide,
                                       std::array<Vst::AudioBusBuffers, maxBuses>& busStorage,
                                       std::array<void*, maxChannels>& channelStorage)
    {
        if (buses == nullptr || count <= 0) return buses;
        // The first free place in channelStorage. With buses of 2 and 4 channels, the second bus
        // begins at place 2 and next ends at 6.
        size_t next = 0;
        for (int32 b = 0; b < count; ++b)
        {
            Vst::AudioBusBuffers& shifted = busStorage[size_t(b)];
            // The copy brings the channel count and silence flags along. Only its channel pointers
            // are replaced, so the host's own pointer arrays stay unchanged.
            shifted = buses[b];
            void** channels = &channelStorage[next];
            for (int32 c = 0; c < buses[b].numChannels; ++c)
            {
                void* samples = wide ? static_cast<void*>(buses[b].channelBuffers64[c])
                                     : static_cast<void*>(buses[b].channelBuffers32[c]);
                // A null channel stays null, since with an offset added it would look like a real
                // buffer. The offset is scaled to bytes: 512 samples move a 32-bit channel on by
                // 2048 bytes and a 64-bit one by 4096.
                channels[c] = samples == nullptr ? nullptr
                                                 : static_cast<char*>(samples) +
                                                       size_t(offset) * (wide ? sizeof(Vst::Sample64)
                                                                              : sizeof(Vst::Sample32));
            }
            // The two pointers share one place in the SDK's structure, a union, so only the one
            // for the sample size in use is set.
            if (wide)
                shifted.channelBuffers64 = reinterpret_cast<Vst::Sample64**>(channels);
            else
                shifted.channelBuffers32 = reinterpret_cast<Vst::Sample32**>(channels);
            next += size_t(std::max(0, buses[b].numChannels));
        }
        return busStorage.data();
    }

    void advance(Vst::ProcessContext& context, int32 samples) const
    {
        // The project time in samples has no validity flag in VST3, unlike the two positions
        // below, so it is moved without a test.
        context.projectTimeSamples += samples;
        if ((context.state & Vst::ProcessContext::kContTimeValid) != 0)
            context.continousTimeSamples += samples;
        // The musical position counts quarter notes, so it needs a tempo and a sample rate: 24000
        // samples at 48000 Hz and 120 beats a minute are 0.5 s, or 1.0 quarter note. If either is
        // missing, the position stays as the host sent it.
        if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 &&
            (context.state & Vst::ProcessContext::kTempoValid) != 0 && sampleRate > 0.0)
            context.projectTimeMusic += double(samples) / sampleRate * context.tempo / 60.0;
    }

    static void silence(Vst::ProcessData& data, bool wide)
    {
        // Works on the host's own buffers over the full length of the block, skipping null
        // channels.
        if (data.outputs == nullptr) return;
        for (int32 b = 0; b < data.numOutputs; ++b)
        {
            auto& bus = data.outputs[b];
            for (int32 c = 0; c < bus.numChannels; ++c)
            {
                if (wide && bus.channelBuffers64[c] != nullptr)
                    std::fill_n(bus.channelBuffers64[c], data.numSamples, 0.0);
                else if (!wide && bus.channelBuffers32[c] != nullptr)
                    std::fill_n(bus.channelBuffers32[c], data.numSamples, 0.0f);
            }
            // One bit per channel: 2 channels give (1 << 2) - 1 = 3. A count of 64 is treated
            // apart because shifting a 64-bit value by 64 is undefined in C++.
            bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
        }
    }

    /** An empty list, for hosts that send none. */
    class NoEvents final : public Vst::IEventList
    {
    public:
        tresult PLUGIN_API queryInterface(const TUID, void** object) override
        {
            *object = nullptr;
            return kNoInterface;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        int32 PLUGIN_API getEventCount() override { return 0; }
        tresult PLUGIN_API getEvent(int32, Vst::Event&) override { return kInvalidArgument; }
        tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }
    };

    // Two interfaces of one wrapped object, each holding a reference of its own, hence the two
    // releases in the destructor.
    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    std::shared_ptr<Reru::JuceRuntimeKeeper> runtime;
    // Written by setupProcessing, which a host never runs while processing. Until a host announces
    // its block, the wrapper's buffers hold the 1024 samples JUCE starts with.
    int32 maxBlock = 1024;
    // Stays 0 until a setup is accepted, which advance tests before it divides.
    double sampleRate = 0.0;
    // Refilled by shift for each piece. Inputs and outputs have separate storage because both are
    // in use during the same call.
    std::array<Vst::AudioBusBuffers, maxBuses> inputBuses{};
    std::array<Vst::AudioBusBuffers, maxBuses> outputBuses{};
    std::array<void*, maxChannels> inputChannels{};
    std::array<void*, maxChannels> outputChannels{};
    NoEvents noEvents;
};

/** JUCE's edit controller, whose MIDI mapping answers only for the controllers a VST3 host can
    map: bus 0, channels 0 to 15, controller numbers below kCountCtrlNumber. Everything else goes
    straight through; so do the interfaces the guard does not know. */
class GuardedController final : public Vst::IEditController, public Vst::IMidiMapping, private RefCounted
{
public:
    // Takes over both references from createInstance, like GuardedProcessor, and adds none.
    GuardedController(Vst::IEditController* controllerToGuard, Vst::IMidiMapping* mappingToGuard)
        : controller(controllerToGuard), mapping(mappingToGuard)
    {
    }

    /** The number of MIDI channels JUCE maps controllers on. */
    static constexpr int16 midiChannels = 16;

    tresult PLUGIN_API queryInterface(const TUID queried, void** object) override
    {
        // IMidiMapping has to be caught here: passed on to the wrapped controller, the query would
        // give the host the mapping without its guard.
        if (sameIid(queried, FUnknown::iid) || sameIid(queried, IPluginBase::iid) ||
            sameIid(queried, Vst::IEditController::iid))
            *object = static_cast<Vst::IEditController*>(this);
        else if (sameIid(queried, Vst::IMidiMapping::iid))
            *object = static_cast<Vst::IMidiMapping*>(this);
        else
            return controller->queryInterface(queried, object);
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) override { return controller->initialize(context); }
    tresult PLUGIN_API terminate() override { return controller->terminate(); }

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override
    {
        return controller->setComponentState(state);
    }
    tresult PLUGIN_API setState(IBStream* state) override { return controller->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return controller->getState(state); }
    int32 PLUGIN_API getParameterCount() override { return controller->getParameterCount(); }
    tresult PLUGIN_API getParameterInfo(int32 index, Vst::ParameterInfo& info) override
    {
        return controller->getParameterInfo(index, info);
    }
    tresult PLUGIN_API getParamStringByValue(Vst::ParamID id, Vst::ParamValue value,
                                             Vst::String128 text) override
    {
        return controller->getParamStringByValue(id, value, text);
    }
    tresult PLUGIN_API getParamValueByString(Vst::ParamID id, Vst::TChar* text,
                                             Vst::ParamValue& value) override
    {
        return controller->getParamValueByString(id, text, value);
    }
    Vst::ParamValue PLUGIN_API normalizedParamToPlain(Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->normalizedParamToPlain(id, value);
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized(Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->plainParamToNormalized(id, value);
    }
    Vst::ParamValue PLUGIN_API getParamNormalized(Vst::ParamID id) override
    {
        return controller->getParamNormalized(id);
    }
    tresult PLUGIN_API setParamNormalized(Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->setParamNormalized(id, value);
    }
    tresult PLUGIN_API setComponentHandler(Vst::IComponentHandler* handler) override
    {
        return controller->setComponentHandler(handler);
    }
    IPlugView* PLUGIN_API createView(FIDString name) override { return controller->createView(name); }

    // IMidiMapping
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, Vst::CtrlNumber number,
                                                   Vst::ParamID& id) override
    {
        // The tests run before the wrapped mapping sees the number. The number type is signed, so
        // negatives are ruled out as well, and kCountCtrlNumber itself is already out of range.
        // kResultFalse tells the host that no parameter is assigned; id is left untouched.
        if (busIndex != 0 || channel < 0 || channel >= midiChannels || number < 0 ||
            number >= Vst::kCountCtrlNumber)
            return kResultFalse;
        return mapping->getMidiControllerAssignment(busIndex, channel, number, id);
    }

private:
    ~GuardedController() override
    {
        mapping->release();
        controller->release();
    }

    Vst::IEditController* controller;
    Vst::IMidiMapping* mapping;
};

/** JUCE's factory, handing out its audio processors and edit controllers behind their guards. */
class GuardedFactory final : public IPluginFactory3, private RefCounted
{
public:
    explicit GuardedFactory(IPluginFactory* factoryToGuard) : factory(factoryToGuard)
    {
        // The newer factory interfaces are optional. A failed query leaves its pointer null, and
        // the methods that depend on it then answer kNotImplemented.
        void* found = nullptr;
        if (factory->queryInterface(IPluginFactory2::iid, &found) == kResultOk)
            factory2 = static_cast<IPluginFactory2*>(found);
        found = nullptr;
        if (factory->queryInterface(IPluginFactory3::iid, &found) == kResultOk)
            factory3 = static_cast<IPluginFactory3*>(found);
        for (int32 i = 0, count = factory->countClasses(); i < count; ++i)
        {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk &&
                std::strcmp(info.category, kVstAudioEffectClass) == 0)
            {
                // The ids of the audio effect classes are gathered once for isComponentClass. TUID
                // is a plain array, which a vector cannot hold as an element, so its bytes go into
                // a std::array.
                std::array<char, sizeof(TUID)> id{};
                std::memcpy(id.data(), info.cid, sizeof(TUID));
                componentClasses.push_back(id);
            }
        }
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** object) override
    {
        // This class implements all three versions but admits to the newer ones only if the
        // wrapped factory has them; a host would otherwise pick one whose calls fail. Each version
        // extends the one before, so a single pointer serves them all.
        if (sameIid(queried, FUnknown::iid) || sameIid(queried, IPluginFactory::iid) ||
            (sameIid(queried, IPluginFactory2::iid) && factory2 != nullptr) ||
            (sameIid(queried, IPluginFactory3::iid) && factory3 != nullptr))
        {
            *object = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return addReference(); }
    uint32 PLUGIN_API release() override { return releaseReference(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return factory->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return factory->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return factory->getClassInfo(index, info);
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return factory2 != nullptr ? factory2->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return factory3 != nullptr ? factory3->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return factory3 != nullptr ? factory3->setHostContext(context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString queried, void** object) override
    {
        if (object == nullptr) return kInvalidArgument;
        *object = nullptr;
        // The object is asked for as FUnknown, not as the interface the host wants, so that its
        // kind can be found out before anything is handed over.
        FUnknown* made = nullptr;
        tresult result = kResultFalse;
        {
            // A component's making waits on the message thread once instead of at every lock it takes.
            std::optional<Reru::JuceMessageThreadCall> call;
            // The optional holds the call for components alone, and the enclosing block ends it as
            // soon as the object is made.
            if (isComponentClass(cid)) call.emplace();
            result = factory->createInstance(cid, FUnknown::iid, reinterpret_cast<void**>(&made));
        }
        // Success without an object is turned into kNoInterface, so that the host never gets
        // kResultOk with a null pointer.
        if (result != kResultOk || made == nullptr) return result == kResultOk ? kNoInterface : result;

        void* component = nullptr;
        void* processor = nullptr;
        // The pointers, null to begin with, tell the outcome in place of the results. Each one
        // found carries a reference that must go to a guard or be released below.
        made->queryInterface(Vst::IComponent::iid, &component);
        made->queryInterface(Vst::IAudioProcessor::iid, &processor);
        void* controller = nullptr;
        void* mapping = nullptr;
        // Only an object that is no component is asked for the controller's interfaces, so one
        // that offers both sides is never taken for a controller.
        if (component == nullptr)
        {
            made->queryInterface(Vst::IEditController::iid, &controller);
            made->queryInterface(Vst::IMidiMapping::iid, &mapping);
        }
        tresult answer = kNoInterface;
        if (controller != nullptr && mapping != nullptr)
        {
            auto* guarded = new GuardedController(static_cast<Vst::IEditController*>(controller),
                                                  static_cast<Vst::IMidiMapping*>(mapping));
            // For an interface of the guard's own the count goes 1, 2, 1 and the host holds what
            // is left. If the query is refused, the release destroys the guard, and with it the
            // references it took over.
            answer = guarded->queryInterface(queried, object);
            guarded->release();
        }
        else if (component != nullptr && processor != nullptr)
        {
            auto* guarded = new GuardedProcessor(static_cast<Vst::IComponent*>(component),
                                                 static_cast<Vst::IAudioProcessor*>(processor), runtime);
            answer = guarded->queryInterface(queried, object);
            guarded->release();
        }
        else
        {
            // Neither pair is complete, so no guard took the references over: they are given back
            // here and the host gets the object as it is.
            if (component != nullptr) static_cast<Vst::IComponent*>(component)->release();
            if (processor != nullptr) static_cast<Vst::IAudioProcessor*>(processor)->release();
            if (controller != nullptr) static_cast<Vst::IEditController*>(controller)->release();
            if (mapping != nullptr) static_cast<Vst::IMidiMapping*>(mapping)->release();
            answer = made->queryInterface(queried, object);
        }
        // Drops the reference from the making itself; by now the guard or the host holds its own.
        made->release();
        return answer;
    }

private:
    ~GuardedFactory() override
    {
        // Each interface pointer holds its own reference. The keeper is told only after the last
        // of them has gone.
        if (factory3 != nullptr) factory3->release();
        if (factory2 != nullptr) factory2->release();
        factory->release();
        runtime->factoryGone();
    }

    bool isComponentClass(FIDString cid) const
    {
        // The id arrives as a string pointer but is 16 raw bytes that may contain zeros, so it is
        // compared with memcmp over its full size and not as text.
        if (cid == nullptr) return false;
        return std::any_of(componentClasses.begin(), componentClasses.end(),
                           [cid](const std::array<char, sizeof(TUID)>& id)
                           { return std::memcmp(id.data(), cid, sizeof(TUID)) == 0; });
    }

    /** The classes of the factory's audio processors (its components). */
    std::vector<std::array<char, sizeof(TUID)>> componentClasses;
    // Holding from before JUCE's factory is asked for anything; let go after it is released.
    std::shared_ptr<Reru::JuceRuntimeKeeper> runtime = std::make_shared<Reru::JuceRuntimeKeeper>();
    IPluginFactory* factory;
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The reference returned here passes to the guard, which releases it at its end. The new
    // guard's first reference in turn becomes the host's.
    Steinberg::IPluginFactory* factory = juceGetPluginFactory();
    if (factory == nullptr) return nullptr;
    return new GuardedFactory(factory);
}
