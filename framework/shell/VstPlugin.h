#pragma once

#include "framework/PicoEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/modules/VuMeter.h"
#include "framework/shell/OutputGuard.h"
#include "framework/shell/ShellServices.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/MainTimer.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "framework/threads/ThreadCalls.h"
#include "platform/vst2/AudioEffectX.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vuvazi
{
class Configuration;
class IBlockSizeBuffers;
class InternalPlugin;
class LocalEvents;
class MidiEventsGenerator;
class ParametersDescription;
class PluginDescription;
class ShellEditor;

/** A part that begins with '/' replaces the path; otherwise it is appended after a '/' (none after an
    empty path or one that already ends with '/'). */
std::string appendToPath(const std::string& path, const std::string& part);

/** The framework's plug-in object: turns the VST2 calling interface into calls on one engine object,
    with block processing (oversampling, gains, tempo, MIDI merging), host chunks, the message-thread
    timer and the call rings between the message thread and the audio thread. */
class VstPlugin : public AudioEffectX, public picoevents::ScopedCallbacksHolder, public IShellServices
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /** The state a host receives for an empty engine state; handing it back restores the default state. */
    static const std::string placeholderState;
    /** The name of a program that has none of its own (no preset loaded, no content). */
    static constexpr const char* defaultProgramName = "Default";
    /** The largest oversampling exponent (factor 16). */
    static constexpr std::int32_t maxOversamplingExponent = 4;

    /** hub: the instance's event hub, owned from now on (null: the shell makes one through which engine
        objects also reach its rates, tempo and timer). The
        description is required; both descriptions must outlive the shell; engine may be null. clock feeds the
       timer and the chunk cache (the steady clock when empty). */
    VstPlugin(audioMasterCallback audioMaster, LocalEvents* hub, PluginDescription* description,
              ParametersDescription* parameters, InternalPlugin* engine, Clock clock = {});
    ~VstPlugin() override;

    // Calls from the host.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    /** The host's typed text for a parameter: sets the value it stands for and answers true,
        or answers false and changes nothing. A null text asks whether texts are read at all.
        None is read here. */
    virtual bool string2parameter(VstInt32 index, const char* text) { return false; }
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    /** The rate engines made from now on start at and open at, until their host sets one: a
        host bridge that knows the rate its host runs at says it (the host it speaks to inside
        may answer a default while the engine opens), so that the engine's first prepare finds
        its voices already made for that rate. Without it engines start at 44.1 kHz and open at
        the rate their host answers; 0 takes back what was said. */
    static void setStartingSampleRate(float rate);
    /** What setStartingSampleRate said last, 0 if nothing. */
    static float getStartingSampleRate();
    void setBlockSize(VstInt32 size) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setParameterAutomated(VstInt32 index, float value) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset = false) override;
    /** Whether the plug-in runs without content (its description has no name): chunks are then
        kept as the host gives them and handed back unchanged. */
    bool keepsChunksAsGiven() const;
    /** Whether a save hands back the host's chunk as it was given: without content, and after
        a chunk the engine could not apply whole (until the host gives another or the user
        chooses a preset). */
    bool handsBackGivenChunk(bool isPreset);
    /** The user chose another state (a preset): saves write the engine's state again. */
    void stopHandingBackGivenChunks();
    bool canParameterBeAutomated(VstInt32 index) override;
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 getNumMidiOutputChannels() override;
    VstInt32 processEvents(VstEvents* events) override;
    VstInt32 getGetTailSize() override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstPlugCategory getPlugCategory() override;
    VstInt32 getVstVersion() override { return 2400; }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(const char* text) override;

    // Operations a subclass may change.
    virtual std::string getPluginFolder();
    virtual VuMeterProvider* getOutputVuMeter() { return &outputVuMeter; }
    virtual VuMeterProvider* getInputVuMeter() { return &inputVuMeter; }
    virtual const std::atomic<float>* processOutputVuMeter(float** buffers, VstInt32 frames);
    virtual const std::atomic<float>* processInputVuMeter(float** buffers, VstInt32 frames);
    /** The engine changed a host parameter's value itself. */
    virtual void onHostParameterChanged(VstInt32 index) {}
    /** Writes an engine parameter; indices outside the engine's parameters are ignored. */
    virtual void setEngineParameter(VstInt32 index, float value);
    /** The host is closing the plug-in: from now on blocks are silent and writes are ignored. */
    virtual void prepareClose();
    virtual VstInt32 loadDefaultState() { return 0; }
    /** The placeholder or a text of fewer than three characters loads the default state; anything
        else goes to the engine. */
    virtual VstInt32 setStateFromText(const std::string& text);
    virtual VstInt32 loadStateFromFile(const std::string& path);
    virtual bool saveStateToFile(const std::string& path);
    virtual bool wantsIdleTimer() { return false; }
    virtual void onEditorOpened();
    virtual void onEditorClosed();
    /** Applies a parked chunk, refreshes the host display after a state change, fires the hub's idle and
        MIDI activity events and gives the editor its idle time. Answers whether an editor exists. */
    virtual bool onIdle(void*& userData);
    virtual bool openEditor(void* parent);
    virtual void beforeGetState() {}
    virtual std::uint8_t getDefaultMidiChannel() { return 0; }
    virtual bool useCompression();

    /** Oversamples the engine by 2^exponent, the exponent limited to 0..4. */
    void setOversampling(std::int32_t exponent);
    /** The plug-in folder with the relative part appended. */
    std::string getResourcePath(const std::string& relative);
    /** Message thread: a new tempo; the hub's tempoChanged subscribers hear of it. */
    void setTempo(float bpm);
    /** Tells the host a parameter changed (automation), unless only automatable ones are wanted and
        this one is not. */
    void notifyHostParameterChange(VstInt32 index, bool onlyIfAutomatable, float value);

    // IShellServices
    float getProcessingSampleRate() const override;
    float getInverseProcessingSampleRate() const override;
    bool hasTempo() const override { return tempoChangedFlag.load(std::memory_order_acquire); }
    bool hasHostTempo() const override { return hostTempoSeen.load(std::memory_order_acquire); }
    float getTempo() const override { return tempo.load(std::memory_order_acquire); }
    float getInverseTempo() const override { return inverseTempo.load(std::memory_order_acquire); }
    MainTimer* getMainTimer() const override { return const_cast<MainTimer*>(&mainTimer); }
    HostTransport* getHostTransport() const override { return const_cast<HostTransport*>(&hostTransport); }

    /** The engine clears the tempo-changed flag once it has taken the new tempo. */
    void clearTempoChanged() { tempoChangedFlag.store(false, std::memory_order_release); }
    ThreadCalls getThreadCalls();
    GlobalEventsQueue& getGlobalEvents() { return globalEvents; }
    UiCallsQueue& getUiCalls() { return uiCalls; }
    AudioCallsQueue& getAudioCalls() { return audioCalls; }
    InternalPlugin* getEngine() const { return engine; }
    LocalEvents* getLocalEvents() const { return localEvents; }
    PluginDescription* getPluginDescription() const { return pluginDescription; }
    ParametersDescription* getParametersDescription() const { return parametersDescription; }
    Configuration* getConfiguration() const { return configuration; }
    /** The editor as the shell's editor kind, or null. */
    ShellEditor* getShellEditor() const;
    MidiEventsGenerator* getHostMidiOut() const { return hostMidiOut; }
    MidiEventsGenerator* getInternalMidi() const { return internalMidi; }
    std::int32_t getOversamplingExponent() const { return oversamplingExponent; }
    std::int32_t getOversamplingFactor() const { return oversamplingFactorInt; }
    bool isClosed() const { return closed.load(std::memory_order_acquire); }
    bool isSuspended() const { return suspended; }
    bool isVst2AaxHostDetected() const { return isVst2AaxHost; }
    bool doesHostSendTimeInfo() const { return hostSendsTimeInfo; }
    float getInputGain() const { return inputGain.load(std::memory_order_relaxed); }
    float getOutputGain() const { return outputGain.load(std::memory_order_relaxed); }
    void setInputGain(float gain) { inputGain.store(gain, std::memory_order_relaxed); }
    void setOutputGain(float gain) { outputGain.store(gain, std::memory_order_relaxed); }
    /** Blocks written as silence because they were larger than the block size the host announced. */
    std::uint64_t getOversizedBlockCount() const { return oversizedBlocks.load(std::memory_order_relaxed); }
    /** Blocks whose output held a sample that was not finite, silenced from there on. */
    std::uint64_t getNonFiniteBlockCount() const { return nonFiniteBlocks.load(std::memory_order_relaxed); }
    NonFiniteReport* getNonFiniteReport() override { return &nonFiniteReport; }
    /** Message thread: shows the report of samples that were not finite, once per load. The
        plug-in's message-thread timer calls it from creation on, editor open or not. */
    void reportNonFiniteOutput();

    /** One half-band decimation stage (35 taps, linear phase, 17 samples of delay at its input rate),
        with the input it keeps from earlier blocks: the last 17 even and 9 odd samples. */
    struct Decimator
    {
        float evens[17] = {};
        float odds[9] = {};
        void reset();
        /** Halves the rate: n outputs from 2n inputs; output may be the input buffer. */
        void process(const float* input, float* output, std::int32_t n);
    };

    /** Linear upsampling of one input channel by factor, one input sample of latency. */
    struct Upsampler
    {
        std::int32_t factor = 1;
        float step = 1.0f;
        float previous = 0.0f;
        void process(const float* input, float* output, std::int32_t frames);
    };

protected:
    /** Makes engine (may be null) the engine object, between two audio blocks, with the shell's
        current sample rate and block size; the previous one is not destroyed. */
    void setEngine(InternalPlugin* engine);

private:
    static void setParameterGate(AEffect* effect, int index, float value);
    bool runUiCalls(void*& userData);
    bool deliverTempoChange(void*& userData);
    bool reportNonFiniteCall(void*& userData);
    void applyPendingChunk();
    /** Applies a chunk's text, and keeps the text when the engine could not apply it whole. */
    void applyChunkText(const std::string& text, bool isPreset);
    /** The engine's state as chunk bytes; false (reported once) when it cannot be written. */
    bool writeEngineChunk(std::string& chunk);
    static void applyPendingChunkCall(void* plugin, void* argument);
    void postTempoFromAudio(float bpm);
    /** Takes the transport of the block from the host's time information. */
    void readHostTransport(const VstTimeInfo& info);
    void ensureBuffers();
    std::int32_t bufferCapacity() const;
    std::chrono::steady_clock::time_point now() const;
    void sendMidiRequest(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint8_t channel,
                         bool toHost);

    Clock clock;
    MainTimer mainTimer;
    GlobalEventsQueue globalEvents;
    float oversamplingFactor = 1.0f;
    float inverseOversamplingFactor = 1.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    std::int32_t oversamplingFactorInt = 1;
    std::int32_t oversamplingExponent = 0;
    InternalPlugin* engine;
    bool isVst2AaxHost = false;
    std::atomic<bool> closed{false};
    std::mutex audioMutex;
    std::atomic<float> tempo{119.0f};
    std::atomic<float> inverseTempo{1.0f / 119.0f};
    std::atomic<bool> tempoChangedFlag{true};
    std::atomic<bool> hostTempoSeen{false};
    bool hostSendsTimeInfo = false;
    HostTransport hostTransport;
    float suspendedSampleRate = 0.0f;
    VstInt32 suspendedBlockSize = 0;
    MidiEventsAggregator midiSources;
    LocalEvents* localEvents;
    ParametersDescription* parametersDescription;
    PluginDescription* pluginDescription;
    MidiEventsGenerator* hostMidiOut = nullptr;
    MidiEventsGenerator* internalMidi = nullptr;
    VuMeterProvider outputVuMeter;
    VuMeterProvider inputVuMeter;
    std::chrono::steady_clock::time_point lastChunkTime;
    std::string chunkCache;
    /** Without content there is no instrument to hold a state: the last chunk the host set (bank
        and program apart) is kept as it came and handed back on save, so that a session saved
        while the content is missing loses nothing of the user's settings. */
    std::mutex keptChunksMutex;
    std::string keptChunks[2];
    bool hasKeptChunk[2] = {false, false};
    /** The chunk last given was not applied whole: it is handed back until another is given. */
    bool keepsGivenChunk[2] = {false, false};
    /** Whether chunkCache was written by the engine after the host last gave a chunk. */
    bool writtenSinceGiven = false;
    /** A save that could not be written is reported once per instance. */
    bool reportedFailedSave = false;
    std::atomic<std::string*> pendingChunk{nullptr};
    std::atomic<std::int64_t> pendingChunkReaders{0};
    UiCallsQueue uiCalls;
    AudioCallsQueue audioCalls;
    std::atomic<float> inputGain{1.0f};
    std::atomic<float> outputGain{1.0f};
    MainTimer::CallID idleCall;
    MainTimer::CallID uiCallsDrainCall;
    MainTimer::CallID tempoDeliveryCall;
    MainTimer::CallID nonFiniteReportCall;
    bool suspended = false;
    bool displayChanged = false;
    picoevents::Event<bool>* midiActivityEvent = nullptr;
    std::atomic<bool> midiReceived{false};
    bool midiReceivedShown = false;
    bool midiReceivedReset = false;
    Configuration* configuration = nullptr;
    IBlockSizeBuffers* inputBuffers = nullptr;
    IBlockSizeBuffers* outputBuffers = nullptr;
    std::vector<Upsampler>* upsamplers = nullptr;
    std::vector<Decimator>* decimators = nullptr;
    // The rate the audio thread tests before it takes the mutex.
    std::atomic<float> processingGuardRate{44100.0f};
    std::atomic<float> pendingTempo{0.0f};
    std::atomic<bool> tempoPending{false};
    std::atomic<std::uint64_t> oversizedBlocks{0};
    std::atomic<std::uint64_t> nonFiniteBlocks{0};
    NonFiniteReport nonFiniteReport;
};
} // namespace Vuvazi
