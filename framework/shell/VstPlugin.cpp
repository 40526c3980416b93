/*
 * Connects a VST2 host to an engine object. Host calls arrive through the dispatcher and the
 * AudioEffectX overrides, sound passes through processReplacing, and the state travels as chunks.
 * Work crosses threads through two call rings, atomics and calls scheduled on mainTimer, while
 * audioMutex keeps rates, block sizes, buffers and the engine pointer from changing during a block
 * and keptChunksMutex guards the chunks the host gave. A description without a name ends
 * construction early and leaves a shell that just stores chunks and hands them back.
 */
#include "framework/shell/VstPlugin.h"

#include "framework/midi/MidiEventsGenerator.h"
#include "framework/modules/IBlockSizeBuffers.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/shell/EditorScale.h"
#include "framework/shell/LocalEvents.h"
#include "framework/shell/ShellEditor.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/shell/VstInstancesTracker.h"
#include "framework/state/Configuration.h"
#include "framework/state/ParametersDescription.h"
#include "framework/state/PluginDescription.h"
#include "framework/state/ZlibStream.h"
#include "framework/threads/Executionner.h"
#include "framework/threads/UiThread.h"
#include "platform/os/Display.h"
#include "platform/os/MessageBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Vuvazi
{
namespace
{
constexpr std::uint32_t callRingCapacity = 10240;
// What setStartingSampleRate last said; 0 until it says anything.
std::atomic<float> startingSampleRate{0.0f};
constexpr std::uint32_t midiGeneratorCapacity = 256;
constexpr std::int32_t maxChannels = 64;
// Scratch buffers hold room for the largest oversampling factor, so a factor change never reallocates.
constexpr std::int32_t maxOversamplingFactor = 16;
// Larger announced block sizes are refused: the scratch buffers would not be worth their memory.
constexpr VstInt32 maxBlockSize = 65536;
// The host string buffers the plug-in side fills hold 64 characters.
constexpr size_t maxHostNameLength = 63;
// These lengths leave out the zero that copyText adds, so up to 25 bytes are written for a program
// name and up to 24 for a parameter name.
constexpr size_t maxProgramNameLength = 24;
constexpr size_t maxParameterNameLength = 23;
// Unlike the name lengths above, this counts the ending zero: snprintf keeps at most seven
// characters.
constexpr int parameterTextBytes = 8;
// Compared with the host's rate before oversampling, so at 22050 Hz a block comes out silent even
// with a factor of 4.
constexpr float minimumProcessingRate = 44100.0f;

/** Flush-to-zero and denormals-are-zero for the scope of a block, with denormal and underflow
    exceptions masked; the previous control state comes back at the end. */
class ScopedFlushDenormals
{
public:
#if defined(__x86_64__) || defined(__SSE__)
    ScopedFlushDenormals() : saved(_mm_getcsr())
    {
        constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040, denormalMask = 0x0100,
                           underflowMask = 0x0800;
        // Flush-to-zero takes effect only while the underflow exception is masked, so that mask is
        // set along with it. The OR leaves the thread's rounding mode and its other masks as they
        // were.
        _mm_setcsr(saved | flushToZero | denormalsAreZero | denormalMask | underflowMask);
    }
    ~ScopedFlushDenormals()
    {
        _mm_setcsr(saved);
    }

private:
    unsigned saved;
#else
    // On other processors the guard leaves the floating-point mode alone.
    ScopedFlushDenormals() = default;
#endif
};

// Brings the description's counts into 0..64, so -1 gives 0 and 100 gives 64. Meters, scratch
// buffers, decimators and upsamplers are sized through it and therefore agree with the counts told
// to the host.
std::int32_t channelCount(std::int32_t count)
{
    return std::clamp<std::int32_t>(count, 0, maxChannels);
}

/** The hub a shell makes for itself when it is given none: engine objects owned by it reach the shell's
    rates, tempo and timer through it. */
class ShellHub : public LocalEvents, public IShellServices
{
public:
    // The hub is made in the shell's own initialiser list, before the shell's later members exist,
    // so the constructor just passes the pointer on and stores it. The shell deletes the hub in
    // its destructor, which keeps the pointer valid for the hub's whole life.
    explicit ShellHub(VstPlugin* shell) : LocalEvents(shell), shell(shell) {}
    float getProcessingSampleRate() const override { return shell->getProcessingSampleRate(); }
    float getInverseProcessingSampleRate() const override { return shell->getInverseProcessingSampleRate(); }
    bool hasTempo() const override { return shell->hasTempo(); }
    float getTempo() const override { return shell->getTempo(); }
    float getInverseTempo() const override { return shell->getInverseTempo(); }
    MainTimer* getMainTimer() const override { return shell->getMainTimer(); }

private:
    VstPlugin* shell;
};

// First called while the base class arguments are worked out, so a null description throws before
// any part of the shell has been built and nothing needs undoing.
PluginDescription& required(PluginDescription* description)
{
    if (description == nullptr) throw std::invalid_argument("a plug-in shell needs a plug-in description");
    return *description;
}

// Needs room for maxLength + 1 bytes, because the zero goes after the text: "abcdef" with a limit
// of 3 leaves "abc" and a zero. The limit counts bytes.
void copyText(char* out, const std::string& text, size_t maxLength)
{
    const size_t length = std::min(text.size(), maxLength);
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}

// Null channels are skipped. The frame count must not be negative, since it is turned into an
// unsigned size; processReplacing returns on such counts before it calls this.
void silence(float** outputs, VstInt32 channels, VstInt32 frames)
{
    if (outputs == nullptr) return;
    for (VstInt32 c = 0; c < channels; ++c)
        if (outputs[c] != nullptr) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

// "{}" or the writer's empty object ("{", a blank line, "}") stand for no state at all.
bool isEmptyState(const std::string& text)
{
    // Up to two characters count as empty whatever they are, the same limit setStateFromText uses
    // when it loads the default state for texts shorter than three.
    if (text.size() <= 2) return true;
    std::string compact;
    for (char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') compact += ch;
    return compact == "{}";
}

// One turn of the spin loops that wait for pendingChunkReaders to fall to zero.
void pause()
{
#if defined(__x86_64__) || defined(__SSE__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Half-band taps c1..c9 at offsets +-1, +-3, ... +-17 from the centre tap 0.5.
constexpr float halfBand[9] = {0.31435624f,    -0.09475159f,  0.046314213f,    -0.02408817f,  0.012025041f,
                               -0.0054317084f, 0.0020742626f, -0.00057268824f, 5.1894494e-05f};
} // namespace

// An absolute part replaces the path altogether, and a slash is added just where one is missing:
// "a/b" and "c" give "a/b/c", "a/" and "c" give "a/c", and an empty path gives "c".
std::string appendToPath(const std::string& path, const std::string& part)
{
    if (!part.empty() && part.front() == '/') return part;
    std::string result = path;
    if (!result.empty() && result.back() != '/') result += '/';
    return result + part;
}

// Written in place of an empty state, so the host never gets an empty chunk for it, and recognised
// by setStateFromText through an exact comparison. Changing a single character would send the
// placeholders in sessions already saved to the engine as if they were real states.
const std::string VstPlugin::placeholderState =
    "{\"isDummy\":true, \"unused\":\"" + std::string(40, '-') + "\"}";

// ---- oversampling records

void VstPlugin::Decimator::reset()
{
    // The history feeds the first outputs of the next block, so it is cleared when it no longer
    // belongs to the signal: after a change of factor, or after a block that was not finite.
    std::fill(std::begin(evens), std::end(evens), 0.0f);
    std::fill(std::begin(odds), std::end(odds), 0.0f);
}

// Reads 2n samples and writes n, low-passed at half the input rate. The last 17 even and 9 odd
// samples are carried from call to call, so consecutive blocks join without a seam. The level is
// kept: 0.5 plus twice the sum of the nine taps is about 0.99995.
void VstPlugin::Decimator::process(const float* input, float* output, std::int32_t n)
{
    // Output m is 0.5 x odd[m - 9] + the sum over k of c_k x (even[m - 8 - k] + even[m - 9 + k]): the
    // two phases are split into contiguous runs (history first) so the loops over m vectorise. A run's
    // inputs are copied out before its outputs are written, which makes processing in place safe.
    constexpr std::int32_t run = 64;
    float even[17 + run] = {};
    float odd[9 + run] = {};
    float y[run];
    std::copy(std::begin(evens), std::end(evens), even);
    std::copy(std::begin(odds), std::end(odds), odd);
    for (std::int32_t start = 0; start < n; start += run)
    {
        // With n = 150 the runs are 64, 64 and 22 outputs long.
        const std::int32_t count = std::min(run, n - start);
        const float* pairs = input + 2 * static_cast<std::ptrdiff_t>(start);
        for (std::int32_t i = 0; i < count; ++i)
        {
            even[17 + i] = pairs[2 * i];
            odd[9 + i] = pairs[2 * i + 1];
        }
        // Whole runs even for a shorter last one (its extra outputs are dropped): fixed trip counts
        // vectorise.
        for (std::int32_t i = 0; i < run; ++i)
            y[i] = 0.5f * odd[i];
        // The filter is symmetric, so a tap weighs one sample on either side of the centre. For k
        // = 1 these are even[8 + i] and even[9 + i]; for k = 9 they are even[i], the oldest, and
        // even[17 + i], the one just read in.
        for (int k = 1; k <= 9; ++k)
        {
            const float c = halfBand[k - 1];
            const float* later = even + 8 + k;
            const float* earlier = even + 9 - k;
            for (std::int32_t i = 0; i < run; ++i)
                y[i] += c * (later[i] + earlier[i]);
        }
        std::copy(y, y + count, output + start);
        // Slides the newest 17 even and 9 odd samples to the front as history for the next run.
        // After a short run source and destination overlap, which std::copy allows because the
        // destination starts before the source.
        std::copy(even + count, even + count + 17, even);
        std::copy(odd + count, odd + count + 9, odd);
    }
    // What is left at the front after the last run goes back into the members for the next call.
    std::copy(even, even + 17, std::begin(evens));
    std::copy(odd, odd + 9, std::begin(odds));
}

// Draws a straight line from the previous sample to each new one, ending on the new sample itself.
// With factor 4, step 0.25, previous 0 and an input of 1 it writes 0.25, 0.5, 0.75 and 1. The last
// sample is kept, so the next block continues from it; output needs room for frames x factor
// samples.
void VstPlugin::Upsampler::process(const float* input, float* output, std::int32_t frames)
{
    if (frames <= 0) return;
    // Without a factor nothing is written to output; just the last sample is remembered, as the
    // starting point for later interpolation.
    if (factor <= 0)
    {
        previous = input[frames - 1];
        return;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float x = input[i];
        const float d = x - previous;
        for (std::int32_t k = 1; k <= factor; ++k)
            *output++ = previous + d * (static_cast<float>(k) * step);
        previous = x;
    }
}

// ---- construction and teardown

VstPlugin::VstPlugin(audioMasterCallback audioMaster, LocalEvents* hub, PluginDescription* description,
                     ParametersDescription* parameters, InternalPlugin* engineObject, Clock clockSource)
    : AudioEffectX(audioMaster, required(description).getNumPrograms(),
                   parameters != nullptr ? std::max<std::int32_t>(parameters->count(), 0) : 0),
      clock(std::move(clockSource)), mainTimer(0, clock), globalEvents(&mainTimer), engine(engineObject),
      localEvents(hub != nullptr ? hub : new ShellHub(this)), parametersDescription(parameters),
      pluginDescription(&required(description)),
      outputVuMeter(channelCount(required(description).getNumOutputs())),
      inputVuMeter(channelCount(required(description).getNumInputs())), uiCalls(callRingCapacity),
      audioCalls(callRingCapacity)
{
    // Starts the clock for getChunk's reuse window; the first request still writes a chunk, since
    // an empty cache is not reused.
    lastChunkTime = now();
    // Points into the hub, so it must not be used once the destructor has deleted localEvents.
    midiActivityEvent = &localEvents->midiActivity;
    // setChunk and setTempo ask isUiThread whether to act at once or leave the work to the timer,
    // so the thread is registered before either can be called.
    setUiThread();
    // Parameter changes the host sends through the effect's function pointer now pass
    // setParameterGate, which drops those for parameters that cannot be automated.
    setParameterEntryPoint(&VstPlugin::setParameterGate);
    char product[kVstMaxProductStrLen] = {};
    isVst2AaxHost = getHostProductString(product) && std::strcmp(product, "VST2AAX") == 0;
    // This call and the next are scheduled even for a shell without content and run on through a
    // suspend, unlike the drain of uiCalls, which suspend cancels and resume schedules again.
    tempoDeliveryCall = mainTimer.scheduleCall(this, &VstPlugin::deliverTempoChange, 0, "", nullptr);
    // A module silenced for output that was not finite is reported whether or not anyone has
    // the editor open.
    nonFiniteReportCall = mainTimer.scheduleCall(this, &VstPlugin::reportNonFiniteCall, 0, "", nullptr);

    // Without content the chunks a host sets are kept and handed back as they came: the host must
    // go on saving them as chunks, or a session saved now would lose the user's settings.
    programsAreChunks(true);
    // Everything below needs content: channels, buffers, configuration, MIDI and the hub's
    // requests are not set up for a nameless description.
    if (pluginDescription->getName().empty()) return;

    const std::int32_t numInputs = channelCount(pluginDescription->getNumInputs());
    const std::int32_t numOutputs = channelCount(pluginDescription->getNumOutputs());
    // One decimator for each output and halving stage: the largest factor, 16, takes four stages
    // because each halves the rate.
    decimators = new std::vector<Decimator>(static_cast<size_t>(numOutputs) * 4);
    upsamplers = new std::vector<Upsampler>(static_cast<size_t>(numInputs));
    // The description gives an exponent, not a factor: 2 stands for 4x. The call comes after the
    // vectors are made because it writes the factor into the upsamplers.
    setOversampling(pluginDescription->getNumDecimators());

    // Singletons are destroyed newest first, so asking for the tracker before the configuration
    // lets it outlive a configuration registry that is first made below.
    Executionner<VstInstancesTracker>::getInstance();
    const std::string folder = getPluginFolder();
    configuration = ConfigurationRegistry::getConfiguration(folder);
    if (configuration == nullptr)
    {
        showAlertForStrings(Platform::MessageBoxTitle::engine,
                            "Unable to load configuration in " + folder + "!", 0, false);
    }
    if (configuration != nullptr)
    {
        const EditorScale scale =
            chooseEditorScale(*configuration, *pluginDescription, Platform::mainDisplaySize());
        setEditorScaling(scale.folder, scale.scale);
    }
    VstInstancesTracker::trackInstance(this);

    setUniqueID(PluginDescription::makeUniqueId(pluginDescription->getVstId()));
    setNumInputs(numInputs);
    setNumOutputs(numOutputs);
    isSynth(pluginDescription->isSynth());
    // A tail of 0 or 1 samples is reported to the host as no tail.
    noTail(pluginDescription->getTailSize() < 2);
    canProcessReplacing(true);
    programsAreChunks(true);

    // Source 0 takes the events the host sends to processEvents. With MIDI output, source 1 takes
    // those of internalMidi and source 2 a copy of what hostMidiOut sends to the host, so the
    // engine hears both.
    midiSources.setNumSources(1);
    if (pluginDescription->hasMidiOut())
    {
        midiSources.setNumSources(3);
        internalMidi = new MidiEventsGenerator(midiGeneratorCapacity);
        hostMidiOut = new MidiEventsGenerator(midiGeneratorCapacity);
    }

    // Zeroed so that setSampleRate does not take the starting rate for an unchanged one and return
    // before it has set the reciprocal, the guard rate and the meters.
    sampleRate = 0.0f;
    const float startingRate = getStartingSampleRate();
    setSampleRate(startingRate > 0.0f ? startingRate : 44100.0f);
    {
        // ensureBuffers expects its caller to hold audioMutex. setSampleRate takes and releases
        // the same mutex itself, so the lock cannot start earlier: a std::mutex must not be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(audioMutex);
        ensureBuffers();
    }

    if (engine != nullptr)
    {
        engine->volume(0, 1.0f);
        engine->pan(0, 0.5f);
        engine->pitchBend(0, 0.5f);
    }

    // Just a definite yes counts; 0, which means the host does not know, and -1 both leave the
    // time info unread.
    hostSendsTimeInfo = canHostDo("sendVstTimeInfo") == 1;
    float startTempo = 120.0f;
    if (hostSendsTimeInfo)
    {
        const VstTimeInfo* info = getTimeInfo(kVstTempoValid);
        if (info != nullptr && (info->flags & kVstTempoValid) != 0)
            startTempo = static_cast<float>(info->tempo);
    }
    // The comparison also catches NaN.
    if (!(startTempo >= 20.0f && startTempo < 1000.0f)) startTempo = 120.0f;
    // Stored one below the start value so that the first block sees a change: with a host at 120
    // this holds 119, and the block then stores 120, raises tempoChangedFlag and posts the tempo
    // to the listeners.
    tempo.store(startTempo - 1.0f);
    inverseTempo.store(1.0f / (startTempo - 1.0f));

    // A virtual call inside a constructor reaches this class's version, so an override of suspend
    // in a subclass does not run here.
    suspend();

    // The connections below capture this shell, so the destructor has to drop them with
    // disconnectAll before the shell is gone.
    localEvents->loadStateRequest.connectScoped(*this,
                                                [this](const std::string& path) { loadStateFromFile(path); });
    localEvents->saveStateRequest.connectScoped(*this,
                                                [this](const std::string& path) { saveStateToFile(path); });
    localEvents->pluginFolderRequest.connectScoped(*this,
                                                   [this](std::string& out) { out = getPluginFolder(); });
    localEvents->noteOnRequest.connectScoped(
        *this, [this](unsigned char note, unsigned char velocity, unsigned char channel, bool toHost)
        { sendMidiRequest(0x90, note, velocity, channel, toHost); });
    localEvents->controlChangeRequest.connectScoped(
        *this, [this](unsigned char controller, unsigned char value, unsigned char channel, bool toHost)
        { sendMidiRequest(0xB0, controller, value, channel, toHost); });
    localEvents->pitchBendRequest.connectScoped(
        *this,
        [this](float value, unsigned char channel, bool toHost)
        {
            // std::clamp would let NaN through, and converting it to an integer is undefined.
            if (std::isnan(value)) return;
            const auto v = static_cast<std::int32_t>(std::clamp(value, 0.0f, 1.0f) * 16384.0f);
            // MIDI pitch bend has 14 bits, sent low seven first: 0.5 becomes 8192, sent as 0 and
            // 64, while 1.0 becomes 16384 and is capped at 16383, sent as 127 and 127.
            const std::int32_t bend = std::min(v, 16383);
            sendMidiRequest(0xE0, static_cast<std::uint8_t>(bend & 0x7F),
                            static_cast<std::uint8_t>(bend >> 7), channel, toHost);
        });
}

VstPlugin::~VstPlugin()
{
    // Set before anything is taken apart: from here on setParameter and setChunk return at once
    // and processReplacing writes silence.
    closed.store(true, std::memory_order_release);

    std::string* taken = pendingChunk.exchange(nullptr, std::memory_order_acq_rel);
    // An applyPendingChunk that took a chunk before the exchange above may still be handing it to
    // the engine, so its work has to end before the members go.
    while (pendingChunkReaders.load(std::memory_order_acquire) != 0)
        pause();
    delete taken;

    outputVuMeter.setEnabled(false);
    outputVuMeter.reset(true);
    inputVuMeter.setEnabled(false);
    inputVuMeter.reset(true);

    // The timer calls use the editor, the hub and the call ring, so they are cancelled before any
    // of those is deleted.
    mainTimer.cancelCall(idleCall, false);
    mainTimer.cancelCall(uiCallsDrainCall, false);
    mainTimer.cancelCall(tempoDeliveryCall, false);
    mainTimer.cancelCall(nonFiniteReportCall, false);

    delete editor;
    editor = nullptr;

    delete internalMidi;
    internalMidi = nullptr;
    delete hostMidiOut;
    hostMidiOut = nullptr;
    delete inputBuffers;
    inputBuffers = nullptr;
    delete outputBuffers;
    outputBuffers = nullptr;
    delete decimators;
    decimators = nullptr;
    delete upsamplers;
    upsamplers = nullptr;

    // The configuration belongs to a singleton that the teardown below may destroy.
    configuration = nullptr;
    VstInstancesTracker::untrackInstance(this);

    disconnectAll();
    // The shell owns the hub even when the caller passed it in. The engine and the two
    // descriptions are not deleted here and stay with whoever made them.
    delete localEvents;
    localEvents = nullptr;
}

// A clock given to the constructor replaces the system's one, and so also decides what getChunk
// takes for 10 ms.
std::chrono::steady_clock::time_point VstPlugin::now() const
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

// ---- host calls

VstIntPtr VstPlugin::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode)
    {
    case effClose:
        // Waiting events and the last tempo go out before the base class handles the close.
        prepareClose();
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    case effEditOpen:
    {
        // Answered without the base class, so the host gets the editor's own result as 1 or 0.
        const bool opened = openEditor(ptr);
        onEditorOpened();
        return opened ? 1 : 0;
    }
    case effEditClose:
        // The shell editor hears of the closing while its window still exists; the base class
        // handles the close afterwards.
        onEditorClosed();
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    case effString2Parameter:
        return string2parameter(index, static_cast<const char*>(ptr)) ? 1 : 0;
    default:
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
}

void VstPlugin::suspend()
{
    suspended = true;
    suspendedSampleRate = sampleRate;
    suspendedBlockSize = blockSize;
    if (engine != nullptr) engine->onSuspend();
    if (ShellEditor* shellEditor = getShellEditor()) shellEditor->suspend();
    // Calls pushed to uiCalls while suspended wait in the ring, until resume schedules the drain
    // again.
    mainTimer.cancelCall(uiCallsDrainCall, false);
}

void VstPlugin::resume()
{
    wantEvents(1);
    AudioEffectX::resume();
    if (engine != nullptr) engine->onResume();
    if (ShellEditor* shellEditor = getShellEditor()) shellEditor->resume();
    uiCallsDrainCall = mainTimer.scheduleCall(this, &VstPlugin::runUiCalls, 0, "", nullptr);
    suspended = false;
}

bool VstPlugin::runUiCalls(void*&)
{
    uiCalls.drain();
    return true;
}

void VstPlugin::setStartingSampleRate(float rate)
{
    // Zero is accepted because it withdraws the value, so that new shells start at 44100 again.
    // Negative, infinite and NaN rates leave the stored one as it was.
    if (rate == 0.0f || (rate > 0.0f && std::isfinite(rate)))
        startingSampleRate.store(rate, std::memory_order_relaxed);
}

float VstPlugin::getStartingSampleRate()
{
    return startingSampleRate.load(std::memory_order_relaxed);
}

void VstPlugin::setSampleRate(float rate)
{
    // The host may repeat the same rate; returning here keeps the notes sounding, since a real
    // change ends them below.
    if (rate == sampleRate) return;
    // A rate that is not a positive number would give infinite reciprocals to every engine object.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    setInitialDelay(pluginDescription->getInitialDelay());
    std::lock_guard<std::mutex> lock(audioMutex);
    inverseSampleRate = 1.0f / rate;
    sampleRate = rate;
    processingGuardRate.store(rate, std::memory_order_release);
    for (VuMeterProvider* meter : {&outputVuMeter, &inputVuMeter})
    {
        meter->setDecibelRange(pluginDescription->getVuMeterDbMin(), pluginDescription->getVuMeterDbMax());
        meter->setLogarithmic(pluginDescription->getVuMeterDbMode());
    }
    if (engine != nullptr)
    {
        // Notes end before the rate changes under them. The engine runs at the oversampled rate:
        // 48000 with factor 4 gives it 192000.
        engine->allNotesOff(0);
        engine->setSampleRate(rate * oversamplingFactor);
    }
}

void VstPlugin::ensureBuffers()
{
    // Blocks of 512 frames get 8192 samples per channel, and the largest accepted block gets
    // 1048576, which still fits 32 bits. The caller holds audioMutex, because a running block
    // reads these buffers. Later calls resize what exists, and a side without channels gets no
    // buffers.
    const std::int32_t samples = blockSize * maxOversamplingFactor;
    if (inputBuffers != nullptr || outputBuffers != nullptr)
    {
        if (inputBuffers != nullptr) inputBuffers->setBlockSize(samples);
        if (outputBuffers != nullptr) outputBuffers->setBlockSize(samples);
        return;
    }
    const std::int32_t numInputs = channelCount(pluginDescription->getNumInputs());
    const std::int32_t numOutputs = channelCount(pluginDescription->getNumOutputs());
    if (numInputs != 0) inputBuffers = new IBlockSizeBuffers(numInputs, samples);
    if (numOutputs != 0) outputBuffers = new IBlockSizeBuffers(numOutputs, samples);
}

void VstPlugin::setBlockSize(VstInt32 size)
{
    if (size < 0 || size > maxBlockSize) return;
    std::lock_guard<std::mutex> lock(audioMutex);
    const VstInt32 previous = blockSize;
    blockSize = size;
    ensureBuffers();
    // Comes after ensureBuffers on purpose: the buffers are made even if the host announces the
    // size the shell already has, and the engine is spared a call that changes nothing.
    if (size == previous) return;
    if (engine != nullptr) engine->setBlockSize(size * oversamplingFactorInt);
}

void VstPlugin::setOversampling(std::int32_t exponent)
{
    const std::int32_t e = std::clamp<std::int32_t>(exponent, 0, maxOversamplingExponent);
    // An unchanged exponent returns here, so the sounding notes and the decimators' history are
    // left alone.
    if (e == oversamplingExponent) return;
    if (engine != nullptr) engine->allNotesOff(0);
    std::lock_guard<std::mutex> lock(audioMutex);
    // Exponent 3 gives factor 8, and the upsamplers then step by 0.125.
    const std::int32_t factor = 1 << e;
    if (upsamplers != nullptr)
        for (Upsampler& upsampler : *upsamplers)
        {
            upsampler.factor = factor;
            upsampler.step = 1.0f / static_cast<float>(factor);
        }
    oversamplingExponent = e;
    oversamplingFactorInt = factor;
    oversamplingFactor = static_cast<float>(factor);
    inverseOversamplingFactor = 1.0f / oversamplingFactor;
    // processReplacing picks decimators by c * e + s, so a new exponent deals them out
    // differently: number 1 serves output 1 at exponent 1 but the second stage of output 0 at
    // exponent 2. Old history would then leak into another channel. Exponent 0 uses no decimators,
    // and leaving it comes through here again.
    if (e > 0 && decimators != nullptr)
        for (Decimator& decimator : *decimators)
            decimator.reset();
    if (engine != nullptr)
    {
        engine->setSampleRate(sampleRate * oversamplingFactor);
        engine->setBlockSize(blockSize * oversamplingFactorInt);
    }
}

void VstPlugin::setEngine(InternalPlugin* engineObject)
{
    // Waits for a running block to end, so the pointer does not change halfway through one. The
    // new engine is told the current rate and block size, null is allowed, and the former engine
    // is not deleted.
    std::lock_guard<std::mutex> lock(audioMutex);
    engine = engineObject;
    if (engine != nullptr)
    {
        engine->setSampleRate(sampleRate * oversamplingFactor);
        engine->setBlockSize(blockSize * oversamplingFactorInt);
    }
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    // Runs ahead of the early returns, so posted calls are carried out even for empty or silenced
    // blocks. It also stays outside audioMutex, because a posted call that takes that lock itself,
    // as setOversampling does, would otherwise block on its own thread.
    audioCalls.drain();
    if (frames <= 0) return;
    const VstInt32 numInputs = cEffect.numInputs;
    const VstInt32 numOutputs = cEffect.numOutputs;
    if (closed.load(std::memory_order_acquire) ||
        processingGuardRate.load(std::memory_order_acquire) < minimumProcessingRate)
    {
        silence(outputs, numOutputs, frames);
        return;
    }
    if (outputs == nullptr && numOutputs > 0) return;

    std::lock_guard<std::mutex> lock(audioMutex);
    ScopedFlushDenormals flushDenormals;

    const std::int32_t e = oversamplingExponent;
    // Multiplied in 64 bits, so the check itself cannot overflow; the product below is then known
    // to fit 32 bits.
    if (static_cast<std::int64_t>(frames) * oversamplingFactorInt > std::numeric_limits<std::int32_t>::max())
    {
        oversizedBlocks.fetch_add(1, std::memory_order_relaxed);
        silence(outputs, numOutputs, frames);
        return;
    }
    const std::int32_t engineFrames = frames * oversamplingFactorInt;
    const float gainIn = inputGain.load(std::memory_order_relaxed);
    const bool haveInputs = inputs != nullptr && numInputs > 0;
    const bool inPlace = haveInputs && outputs != nullptr &&
                         (inputs == outputs || (numOutputs > 0 && inputs[0] == outputs[0]));
    // The outputs are zeroed before the engine reads its inputs, so inputs that share the host's
    // output buffers must be copied first. A gain needs a copy too, as the host's own input is not
    // to be changed. Otherwise the engine reads the host's buffers directly.
    const bool useInputBuffers = haveInputs && (e > 0 || inPlace || gainIn != 1.0f);
    const bool useOutputBuffers = e > 0 && numOutputs > 0;
    const bool inputsFit =
        !useInputBuffers || (inputBuffers != nullptr && inputBuffers->numChannels >= numInputs &&
                             engineFrames <= inputBuffers->blockSize);
    const bool outputsFit =
        !useOutputBuffers || (outputBuffers != nullptr && outputBuffers->numChannels >= numOutputs &&
                              engineFrames <= outputBuffers->blockSize && decimators != nullptr &&
                              decimators->size() >= static_cast<size_t>(numOutputs) * 4);
    if (!inputsFit || !outputsFit ||
        (e > 0 && haveInputs &&
         (upsamplers == nullptr || upsamplers->size() < static_cast<size_t>(numInputs))))
    {
        // A host that sends more than it announced would overrun the scratch buffers.
        oversizedBlocks.fetch_add(1, std::memory_order_relaxed);
        silence(outputs, numOutputs, frames);
        return;
    }

    // Measures the host's signal before gain and oversampling, and before the outputs are cleared,
    // which would wipe inputs that share their buffers.
    processInputVuMeter(inputs, frames);

    float** engineInputs = inputs;
    if (useInputBuffers)
    {
        float** scratch = inputBuffers->channels.data();
        for (VstInt32 i = 0; i < numInputs; ++i)
        {
            // A missing channel becomes silence; without this the engine would hear what an
            // earlier block left in the scratch buffer.
            if (inputs[i] == nullptr)
                std::memset(scratch[i], 0, sizeof(float) * static_cast<size_t>(engineFrames));
            else if (e > 0)
                (*upsamplers)[static_cast<size_t>(i)].process(inputs[i], scratch[i], frames);
            else
                std::memcpy(scratch[i], inputs[i], sizeof(float) * static_cast<size_t>(frames));
            if (gainIn != 1.0f)
                for (std::int32_t k = 0; k < engineFrames; ++k)
                    scratch[i][k] *= gainIn;
        }
        engineInputs = scratch;
    }

    if (hostSendsTimeInfo)
    {
        if (const VstTimeInfo* info =
                getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid))
        {
            readHostTransport(*info);
            const auto hostTempo = static_cast<float>(info->tempo);
            if ((info->flags & kVstTempoValid) != 0 && std::isfinite(hostTempo) && hostTempo > 0.0f)
                hostTempoSeen.store(true, std::memory_order_release);
            // hostTempo has already been turned into a float, so a tempo such as 120.1 equals the
            // value stored in the last block. Compared as a double it would differ in its last
            // digits and be posted again with every block.
            if ((info->flags & kVstTempoValid) != 0 && hostTempo != tempo.load(std::memory_order_relaxed) &&
                std::isfinite(hostTempo) && hostTempo > 0.0f)
            {
                tempo.store(hostTempo, std::memory_order_release);
                inverseTempo.store(1.0f / hostTempo, std::memory_order_release);
                tempoChangedFlag.store(true, std::memory_order_release);
                postTempoFromAudio(hostTempo);
            }
            // The engine hears of a start or stop just in the block where the host marks a change;
            // the playing flag then tells which of the two it was.
            if ((info->flags & kVstTransportChanged) != 0 && engine != nullptr)
            {
                if ((info->flags & kVstTransportPlaying) != 0)
                    engine->onTransportStarted();
                else
                    engine->onTransportStopped();
            }
        }
    }

    if (internalMidi != nullptr)
    {
        // Takes the events gathered since the last block. The list is passed on even when it is
        // empty, so that source 1 does not keep the previous block's events.
        VstEvents* list = internalMidi->swap();
        if (midiSources.getNumSources() >= 2) midiSources.getSource(1).setEvents(list);
    }
    if (hostMidiOut != nullptr)
    {
        VstEvents* list = hostMidiOut->swap();
        // An empty list tells the host nothing.
        if (list != nullptr && list->numEvents > 0) sendVstEventsToHost(list);
        if (midiSources.getNumSources() >= 3) midiSources.getSource(2).setEvents(list);
    }

    // Without oversampling the engine writes straight into the host's buffers; otherwise it fills
    // the scratch buffers, which are brought down to the host's rate below.
    float** engineOutputs = e == 0 ? outputs : outputBuffers->channels.data();
    // The engine learns of this through outputsArriveSilent. Without an engine these zeros are the
    // whole output of the block.
    if (engineOutputs != nullptr)
        for (VstInt32 c = 0; c < numOutputs; ++c)
            if (engineOutputs[c] != nullptr)
                std::memset(engineOutputs[c], 0, sizeof(float) * static_cast<size_t>(engineFrames));

    if (engine != nullptr)
    {
        midiSources.rewind();
        engine->outputsArriveSilent = engineOutputs != nullptr;
        engine->processReplacingBlockSplitByEvents(&midiSources, engineInputs, engineOutputs, engineFrames);
        // Taken back at once, because the promise holds for this call alone.
        engine->outputsArriveSilent = false;
    }

    if (e > 0)
    {
        for (VstInt32 c = 0; c < numOutputs; ++c)
        {
            float* buffer = engineOutputs[c];
            // Each stage halves the count. With 64 frames and exponent 2 the engine has made 256
            // samples: the first stage turns them into 128, the second into the 64 the host wants.
            std::int32_t n = frames << (e - 1);
            for (std::int32_t s = 0; s < e; ++s)
            {
                const bool last = s == e - 1;
                // Earlier stages write over their own scratch buffer, and the last one writes to
                // the host. If the host gives no buffer for a channel, the last stage stays in the
                // scratch buffer, so its filter history still moves on with the signal.
                float* destination = last && outputs[c] != nullptr ? outputs[c] : buffer;
                (*decimators)[static_cast<size_t>(c * e + s)].process(buffer, destination, n);
                n >>= 1;
            }
        }
    }

    // The host's events belong to this block alone; left in place, they would be played again in a
    // block for which the host sends none.
    if (midiSources.getNumSources() > 0) midiSources.getSource(0).clear();

    float gainOut = outputGain.load(std::memory_order_relaxed);
    if (e > 0) gainOut *= 0.8f;
    // The output gain and the finite check share one pass; from the first sample that is not a
    // number on, the block is silence.
    const std::int32_t firstBad =
        OutputGuard::applyGainAndFindNonFinite(outputs, numOutputs, frames, gainOut);
    // firstBad equals frames when all samples were finite. Otherwise the good frames before it are
    // kept: with 64 frames and firstBad 10, frames 0 to 9 are still heard.
    if (firstBad < frames)
    {
        OutputGuard::silenceFrom(outputs, numOutputs, frames, firstBad);
        nonFiniteBlocks.fetch_add(1, std::memory_order_relaxed);
        nonFiniteReport.noteOutputGuard();
        // A NaN taken into the decimators' state would come back in every later block.
        if (e > 0)
            for (Decimator& decimator : *decimators)
                decimator.reset();
    }

    // Comes last, so the meter shows what the host receives, with the gain applied and bad samples
    // silenced.
    processOutputVuMeter(outputs, frames);
}

// Copies the host's position into hostTransport once per block, with a flag beside each value that
// may be missing. Values the host does not mark as valid, or that make no sense, are left out
// instead of being passed on.
void VstPlugin::readHostTransport(const VstTimeInfo& info)
{
    HostTransport& transport = hostTransport;
    ++transport.block;
    transport.frame = 0;
    transport.playing = (info.flags & kVstTransportPlaying) != 0;
    // Positions that are not finite would poison every beat computed from them.
    transport.hasPosition = (info.flags & kVstPpqPosValid) != 0 && std::isfinite(info.ppqPos);
    transport.position = transport.hasPosition ? info.ppqPos : 0.0;
    // A bar that starts after the current position is refused, so the distance from barStart to
    // the position is not negative.
    const bool hasBar = transport.hasPosition && (info.flags & kVstBarsValid) != 0 &&
                        std::isfinite(info.barStartPos) && info.barStartPos <= info.ppqPos;
    transport.barStart = hasBar ? info.barStartPos : 0.0;
    transport.hasTimeSignature = (info.flags & kVstTimeSigValid) != 0 && info.timeSigNumerator > 0 &&
                                 info.timeSigNumerator <= 64 && info.timeSigDenominator > 0 &&
                                 info.timeSigDenominator <= 64;
    // Counted in quarter notes: 6/8 gives 4 x 6 / 8 = 3 and 4/4 gives 4. Without a valid signature
    // the last known length stays.
    if (transport.hasTimeSignature)
        transport.beatsPerBar = 4.0 * info.timeSigNumerator / static_cast<double>(info.timeSigDenominator);
}

void VstPlugin::postTempoFromAudio(float bpm)
{
    // No allocation and no lock on the audio thread: the newest tempo waits here for the next tick.
    pendingTempo.store(bpm, std::memory_order_relaxed);
    // Set after the tempo, with release order, so that the tick which sees this flag also sees
    // that tempo or a newer one.
    tempoPending.store(true, std::memory_order_release);
}

bool VstPlugin::deliverTempoChange(void*&)
{
    // The exchange clears the flag before the tempo is read, so a tempo posted in between raises
    // it again for the next tick. Several changes before one tick reach the listeners as one:
    // after 120 and 121 just 121 is fired.
    if (tempoPending.exchange(false, std::memory_order_acq_rel) && localEvents != nullptr)
        localEvents->tempoChanged.fire(pendingTempo.load(std::memory_order_relaxed));
    return true;
}

const std::atomic<float>* VstPlugin::processOutputVuMeter(float** buffers, VstInt32 frames)
{
    if (buffers == nullptr) return nullptr;
    return outputVuMeter.process(buffers, 0, frames);
}

const std::atomic<float>* VstPlugin::processInputVuMeter(float** buffers, VstInt32 frames)
{
    if (buffers == nullptr) return nullptr;
    return inputVuMeter.process(buffers, 0, frames);
}

// The way in for the host's parameter changes. Parameters that cannot be automated are ignored
// here, while the plug-in's own code can still set them through setParameterAutomated, which calls
// setParameter directly.
void VstPlugin::setParameterGate(AEffect* effect, int index, float value)
{
    guardedCall(effect, false,
                [&](AudioEffect& object)
                {
                    auto* plugin = dynamic_cast<VstPlugin*>(&object);
                    if (plugin != nullptr && plugin->canParameterBeAutomated(index))
                        plugin->setParameter(index, value);
                    return true;
                });
}

void VstPlugin::setParameter(VstInt32 index, float value)
{
    if (closed.load(std::memory_order_acquire) || engine == nullptr) return;
    // Host values are normalised: NaN is refused, the rest kept inside 0..1.
    if (std::isnan(value)) return;
    setEngineParameter(index, std::clamp(value, 0.0f, 1.0f));
}

void VstPlugin::setEngineParameter(VstInt32 index, float value)
{
    // Checked against the engine's own count, because the count given to the host was fixed at
    // construction and the engine can be exchanged later.
    if (engine == nullptr || index < 0 || index >= engine->getNumParameters()) return;
    engine->setParameter(index, value);
}

float VstPlugin::getParameter(VstInt32 index)
{
    return engine != nullptr ? engine->getParameter(index) : 0.0f;
}

void VstPlugin::setParameterAutomated(VstInt32 index, float value)
{
    // The base class call also tells the host, which may record the change. A parameter that
    // cannot be automated is set without the host hearing of it.
    if (canParameterBeAutomated(index))
        AudioEffectX::setParameterAutomated(index, value);
    else
        setParameter(index, value);
}

void VstPlugin::setProgramName(const char* name)
{
    if (engine != nullptr) engine->setName(name);
}

void VstPlugin::getProgramName(char* name)
{
    // Hosts and validators list programs by name: one is never left without.
    const std::string current = engine != nullptr ? engine->getName() : std::string();
    copyText(name, current.empty() ? std::string(defaultProgramName) : current, maxProgramNameLength);
}

bool VstPlugin::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text)
{
    // Index 0 is valid even when there are no programs. The engine knows the name of the current
    // program alone, so the others get the default name.
    if (index < 0 || index >= std::max<VstInt32>(numPrograms, 1)) return false;
    if (index == curProgram)
        getProgramName(text);
    else
        copyText(text, defaultProgramName, maxProgramNameLength);
    return true;
}

void VstPlugin::getParameterLabel(VstInt32 index, char* label)
{
    label[0] = 0;
}

void VstPlugin::getParameterName(VstInt32 index, char* text)
{
    copyText(text, parametersDescription != nullptr ? parametersDescription->name(index) : std::string(),
             maxParameterNameLength);
}

void VstPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    const float value = getParameter(index) * 100.0f;
    // Converting NaN or a huge value to an integer is undefined.
    const int shown = std::isfinite(value) ? static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f)) : 0;
    // Shows a whole percentage, cut and not rounded: 0.5 gives "050", 0.999 gives "099" and 1
    // gives "100".
    std::snprintf(text, parameterTextBytes, "%03d", shown);
}

bool VstPlugin::canParameterBeAutomated(VstInt32 index)
{
    return parametersDescription != nullptr && parametersDescription->isAutomatable(index);
}

bool VstPlugin::beginEdit(VstInt32 index)
{
    if (index < 0 || index >= cEffect.numParams) return false;
    // The engine hears of an edit to any parameter, the host just of those it can automate. The
    // rest still answer true, since there was nothing to ask the host. endEdit mirrors this.
    if (engine != nullptr) engine->beginParameterEdit(index);
    if (canParameterBeAutomated(index)) return AudioEffectX::beginEdit(index);
    return true;
}

bool VstPlugin::endEdit(VstInt32 index)
{
    if (index < 0 || index >= cEffect.numParams) return false;
    if (engine != nullptr) engine->endParameterEdit(index);
    if (canParameterBeAutomated(index)) return AudioEffectX::endEdit(index);
    return true;
}

bool VstPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= pluginDescription->getNumInputs()) return false;
    copyText(properties->label, pluginDescription->getInputName(index), sizeof(properties->label) - 1);
    // VST2 sets the stereo flag on the first pin of a pair, so pins 0, 2 and 4 carry it and pins
    // 1, 3 and 5 do not.
    properties->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
    return true;
}

bool VstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= pluginDescription->getNumOutputs()) return false;
    copyText(properties->label, pluginDescription->getOutputName(index), sizeof(properties->label) - 1);
    properties->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
    return true;
}

VstInt32 VstPlugin::getNumMidiOutputChannels()
{
    return pluginDescription->hasMidiOut() ? 16 : 0;
}

VstInt32 VstPlugin::processEvents(VstEvents* events)
{
    // The list waits in source 0 until the next processReplacing plays and clears it. The flag set
    // below is what onIdle turns into the MIDI activity event.
    if (midiSources.getNumSources() > 0) midiSources.getSource(0).setEvents(events);
    if (events != nullptr && events->numEvents > 0) midiReceived.store(true, std::memory_order_release);
    return 0;
}

VstInt32 VstPlugin::getGetTailSize()
{
    // The description counts its tail in samples at 44100 Hz: 44100 becomes 48000 at a rate of
    // 48000. The clamp below comes before the conversion because an integer cannot hold larger
    // values.
    const double samples = static_cast<double>(pluginDescription->getTailSize()) * sampleRate / 44100.0;
    return static_cast<VstInt32>(std::clamp(samples, -2147483648.0, 2147483647.0));
}

bool VstPlugin::getEffectName(char* name)
{
    copyText(name, pluginDescription->getName(), maxHostNameLength);
    return true;
}

bool VstPlugin::getVendorString(char* text)
{
    copyText(text, pluginDescription->getVendorName(), maxHostNameLength);
    return true;
}

bool VstPlugin::getProductString(char* text)
{
    copyText(text, pluginDescription->getProductName(), maxHostNameLength);
    return true;
}

VstInt32 VstPlugin::getVendorVersion()
{
    return pluginDescription->getVendorVersion();
}

VstPlugCategory VstPlugin::getPlugCategory()
{
    return static_cast<VstPlugCategory>(pluginDescription->getPluginCategory());
}

VstIntPtr VstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return AudioEffectX::vendorSpecific(index, value, ptr, opt);
}

VstInt32 VstPlugin::canDo(const char* text)
{
    const std::vector<std::string> texts = pluginDescription->getCanDo();
    // The text must match exactly. A 0 means "don't know" in VST2, where a firm no would be -1.
    return std::find(texts.begin(), texts.end(), text) != texts.end() ? 1 : 0;
}

// ---- own operations

std::string VstPlugin::getPluginFolder()
{
    return pluginDescription->getContentFolder();
}

void VstPlugin::prepareClose()
{
    // Set first, so that setParameter and setChunk bring in nothing new while the waiting events
    // go out below.
    closed.store(true, std::memory_order_release);
    mainTimer.cancelCall(uiCallsDrainCall, false);
    globalEvents.dispatchNowAndRestart();
    void* none = nullptr;
    // Called by hand because the timer may not tick again before the shell goes; a tempo still
    // waiting would otherwise be lost.
    deliverTempoChange(none);
}

VstInt32 VstPlugin::setStateFromText(const std::string& text)
{
    // The placeholder and texts too short to hold a state both stand for no state, so they bring
    // back the default instead of leaving the current one in place.
    if (text == placeholderState || text.size() < 3) return loadDefaultState();
    if (engine == nullptr) return 0;
    return engine->setState(text) ? 1 : 0;
}

// A file that cannot be opened gives an empty text, and setStateFromText then loads the default
// state.
VstInt32 VstPlugin::loadStateFromFile(const std::string& path)
{
    std::string text;
    std::ifstream file(path);
    if (file)
    {
        std::ostringstream contents;
        contents << file.rdbuf();
        text = contents.str();
    }
    return setStateFromText(text);
}

bool VstPlugin::saveStateToFile(const std::string& path)
{
    beforeGetState();
    if (engine == nullptr) return false;
    return engine->saveToFile(path, false);
}

void VstPlugin::onEditorOpened()
{
    if (wantsIdleTimer()) idleCall = mainTimer.scheduleCall(this, &VstPlugin::onIdle, 50, "", nullptr);
    if (ShellEditor* shellEditor = getShellEditor()) shellEditor->onOpened();
}

void VstPlugin::onEditorClosed()
{
    // Cancelled before onClosed, so no idle tick reaches an editor that is closing.
    mainTimer.cancelCall(idleCall, false);
    if (ShellEditor* shellEditor = getShellEditor()) shellEditor->onClosed();
}

bool VstPlugin::onIdle(void*&)
{
    // Runs first, because applying a parked chunk sets displayChanged, which is then handled in
    // this same tick.
    applyPendingChunk();
    if (displayChanged)
    {
        displayChanged = false;
        updateDisplay();
    }
    if (localEvents != nullptr) localEvents->idle.fire();
    if (editor == nullptr) return false;
    // Reading and resetting in one step keeps a note that arrives at this moment from being lost.
    // The event fires on changes alone, so steady MIDI input does not fire it at every tick.
    const bool received = midiReceived.exchange(midiReceivedReset, std::memory_order_acq_rel);
    if (received != midiReceivedShown)
    {
        if (midiActivityEvent != nullptr) midiActivityEvent->fire(received);
        midiReceivedShown = received;
    }
    editor->idle();
    return true;
}

bool VstPlugin::reportNonFiniteCall(void*&)
{
    reportNonFiniteOutput();
    return true;
}

void VstPlugin::reportNonFiniteOutput()
{
    std::string text;
    // takeReport says whether there is anything to tell. The audio thread just notes the trouble;
    // the alert is shown from this timer call, because it must not hold up a block.
    if (!nonFiniteReport.takeReport(text)) return;
    showAlertForStrings(Platform::MessageBoxTitle::warning, text, 1, false);
}

bool VstPlugin::openEditor(void* parent)
{
    return editor != nullptr && editor->open(parent);
}

bool VstPlugin::useCompression()
{
    return pluginDescription->useCompression();
}

// Null when there is no editor or when it is of another kind, so callers test the result.
ShellEditor* VstPlugin::getShellEditor() const
{
    return dynamic_cast<ShellEditor*>(editor);
}

std::string VstPlugin::getResourcePath(const std::string& relative)
{
    const std::string folder = getPluginFolder();
    return relative.empty() ? folder : appendToPath(folder, relative);
}

void VstPlugin::setTempo(float bpm)
{
    if (bpm == tempo.load(std::memory_order_relaxed) || !std::isfinite(bpm) || bpm <= 0.0f) return;
    tempo.store(bpm, std::memory_order_release);
    inverseTempo.store(1.0f / bpm, std::memory_order_release);
    tempoChangedFlag.store(true, std::memory_order_release);
    // On the message thread listeners hear of the tempo before this returns; from any other thread
    // it waits for deliverTempoChange, so the event is not fired there.
    if (isUiThread() && localEvents != nullptr)
        localEvents->tempoChanged.fire(bpm);
    else
        postTempoFromAudio(bpm);
}

void VstPlugin::notifyHostParameterChange(VstInt32 index, bool onlyIfAutomatable, float value)
{
    if (audioMaster == nullptr) return;
    if (onlyIfAutomatable && !canParameterBeAutomated(index)) return;
    // Just tells the host; the engine's own value is not touched.
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

float VstPlugin::getProcessingSampleRate() const
{
    return sampleRate * oversamplingFactor;
}

float VstPlugin::getInverseProcessingSampleRate() const
{
    // Multiplies two stored reciprocals, so that callers who ask often cost no division: at 48000
    // with factor 4 the result is 1/192000.
    return inverseSampleRate * inverseOversamplingFactor;
}

ThreadCalls VstPlugin::getThreadCalls()
{
    // The pointers lead into this shell and are valid no longer than it lives.
    return ThreadCalls{&uiCalls, &audioCalls, &mainTimer, &globalEvents};
}

void VstPlugin::sendMidiRequest(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                                std::uint8_t channel, bool toHost)
{
    MidiEventsGenerator* generator = toHost ? hostMidiOut : internalMidi;
    // Generators exist just for plug-ins with MIDI output; for the others the request is dropped.
    if (generator == nullptr) return;
    // Channel 255 stands for the default channel. The low four bits then join the status byte, so
    // a note-on (0x90) for channel 2 is sent as 0x92.
    const std::uint8_t resolved = channel == 255 ? getDefaultMidiChannel() : channel;
    generator->send(static_cast<std::uint8_t>(status | (resolved & 0x0F)), data1 & 0x7F, data2 & 0x7F, 0, 0);
}

// ---- chunks

bool VstPlugin::keepsChunksAsGiven() const
{
    return pluginDescription == nullptr || pluginDescription->getName().empty();
}

bool VstPlugin::handsBackGivenChunk(bool isPreset)
{
    const int slot = isPreset ? 1 : 0;
    std::lock_guard<std::mutex> lock(keptChunksMutex);
    if (!hasKeptChunk[slot]) return false;
    if (!keepsChunksAsGiven() && !keepsGivenChunk[slot]) return false;
    // Copied into the cache because the host reads the bytes after getChunk has returned, when the
    // lock is gone and a setChunk on another thread may already have replaced the kept chunk.
    chunkCache = keptChunks[slot];
    return true;
}

void VstPlugin::stopHandingBackGivenChunks()
{
    // From now on a save writes the engine's state again. The kept copies stay, as getChunk falls
    // back on them when a save fails.
    std::lock_guard<std::mutex> lock(keptChunksMutex);
    keepsGivenChunk[0] = keepsGivenChunk[1] = false;
}

// Catches whatever the engine throws while it writes, so that no exception reaches the host. On
// false the caller must not use chunk and falls back on an older state.
bool VstPlugin::writeEngineChunk(std::string& chunk)
{
    std::string failure;
    try
    {
        beforeGetState();
        std::string text = engine != nullptr ? engine->getState(false) : std::string();
        if (isEmptyState(text))
            chunk = placeholderState;
        else if (useCompression())
        {
            // If compressing fails, the plain text is saved instead, so the engine has to accept
            // both forms when the chunk comes back.
            std::string packed;
            chunk = ZlibStream::compress(text, packed) ? std::move(packed) : std::move(text);
        }
        else
            chunk = std::move(text);
        return true;
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    catch (...)
    {
    }
    // Told once for each shell, because a host that saves often would otherwise raise the same
    // alert every time.
    if (!reportedFailedSave)
    {
        reportedFailedSave = true;
        showAlertForStrings(
            Platform::MessageBoxTitle::warning,
            "The plug-in's state could not be written" +
                (failure.empty() ? std::string() : " (" + failure + ")") +
                ": the host keeps the state saved before, and changes made since are not in it.",
            1, false);
    }
    return false;
}

// The answer points into chunkCache, so it holds until the cache changes again. A chunk that has
// to go back as it was given comes first, then the cache for a quick second request, then a
// freshly written state.
VstInt32 VstPlugin::getChunk(void** data, bool isPreset)
{
    if (handsBackGivenChunk(isPreset))
    {
        *data = chunkCache.data();
        return static_cast<VstInt32>(chunkCache.size());
    }
    const auto current = now();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(current - lastChunkTime).count();
    // Hosts of this kind ask twice in a row: the second answer comes from the cache (never an empty one).
    const bool reuse = isVst2AaxHost && elapsedMs < 10 && !chunkCache.empty();
    if (!reuse)
    {
        std::string chunk;
        const bool written = writeEngineChunk(chunk);
        std::lock_guard<std::mutex> lock(keptChunksMutex);
        if (written)
        {
            chunkCache = std::move(chunk);
            writtenSinceGiven = true;
        }
        else
        {
            // Never an empty state for a plug-in that holds one: the newer of the chunk the host
            // gave last and the last one written.
            const int slot = isPreset ? 1 : 0;
            // If the host gave A and the first save after it fails, A is returned. If a save wrote
            // B in between and a later one fails, the cache still holds B, which is newer, and it
            // stays.
            if (hasKeptChunk[slot] && (!writtenSinceGiven || chunkCache.empty()))
                chunkCache = keptChunks[slot];
            else if (chunkCache.empty())
                chunkCache = placeholderState;
        }
    }
    // Also moved on when the cache was reused, so a row of requests less than 10 ms apart keeps
    // getting the same chunk.
    lastChunkTime = current;
    *data = chunkCache.data();
    return static_cast<VstInt32>(chunkCache.size());
}

VstInt32 VstPlugin::setChunk(void* data, VstInt32 size, bool isPreset)
{
    if (closed.load(std::memory_order_acquire)) return 0;
    const bool hasBytes = data != nullptr && size > 0;
    {
        // Every chunk given is kept: handed back without content, after a load that could not take
        // all of it, or when a save cannot be written.
        std::lock_guard<std::mutex> lock(keptChunksMutex);
        keptChunks[isPreset ? 1 : 0] =
            hasBytes ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
        hasKeptChunk[isPreset ? 1 : 0] = hasBytes;
        keepsGivenChunk[isPreset ? 1 : 0] = false;
        writtenSinceGiven = false;
    }
    // Without content there is nothing to apply the chunk to; keeping it for getChunk is all that
    // is needed.
    if (keepsChunksAsGiven()) return 1;
    if (!isUiThread())
    {
        // Parked, empty or not: a state is applied on the message thread only.
        auto* text = hasBytes ? new std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                              : new std::string();
        // Just the newest parked chunk gets applied: an older one that nobody has taken yet comes
        // back from the exchange and is deleted here.
        std::string* replaced = pendingChunk.exchange(text, std::memory_order_acq_rel);
        while (pendingChunkReaders.load(std::memory_order_acquire) != 0)
            pause();
        delete replaced;
        // Applied at the next tick even when no editor runs the idle call.
        uiCalls.push(&VstPlugin::applyPendingChunkCall, this, nullptr);
        return 1;
    }
    // An older chunk parked by another thread is applied first; left waiting, it would overwrite
    // this newer one at the next tick.
    applyPendingChunk();
    const std::string text =
        hasBytes ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    applyChunkText(text, isPreset);
    return 0;
}

void VstPlugin::applyChunkText(const std::string& text, bool isPreset)
{
    setStateFromText(text);
    // When the engine could take just a part of the state, saving what it holds now would lose the
    // rest. getChunk then hands back the given bytes until a new chunk arrives or
    // stopHandingBackGivenChunks is called.
    const bool whole = engine == nullptr || engine->appliedLastStateWhole();
    std::lock_guard<std::mutex> lock(keptChunksMutex);
    // Only the chunk the host gave last is kept for it; an older parked one is not.
    const int slot = isPreset ? 1 : 0;
    keepsGivenChunk[slot] = !whole && hasKeptChunk[slot] && keptChunks[slot] == text;
}

// Lets the uiCalls ring, which stores a plain function and two pointers, reach the member
// function.
void VstPlugin::applyPendingChunkCall(void* plugin, void*)
{
    static_cast<VstPlugin*>(plugin)->applyPendingChunk();
}

// Takes the parked chunk with an exchange, so two callers cannot apply the same one, and does
// nothing when none waits. The reader count stays raised for the whole call, and the destructor
// and setChunk wait for it to fall.
void VstPlugin::applyPendingChunk()
{
    pendingChunkReaders.fetch_add(1, std::memory_order_acq_rel);
    std::string* taken = pendingChunk.exchange(nullptr, std::memory_order_acq_rel);
    if (taken != nullptr)
    {
        // No exception may leave this function: the count below would stay above zero, and the
        // destructor would then spin forever.
        try
        {
            applyChunkText(*taken, false);
        }
        catch (...)
        {
        }
        // Set even when applying failed, since part of the state may have changed by then. The
        // next onIdle asks the host to refresh its display.
        displayChanged = true;
    }
    delete taken;
    pendingChunkReaders.fetch_sub(1, std::memory_order_acq_rel);
}
} // namespace Vuvazi
