/*
 * Loads the built VST3 bundle as a host would, plays MIDI through it and measures the audio and
 * state that come back. BundleHost finds and prepares the plug-in, toSequence turns notes into
 * timed events, and Player or render drives them through block by block into one buffer for
 * analyse and countDifferences. The state helpers open JUCE's saved host state, reach the engine's
 * chunk inside it and can put changed bytes back. Other helpers prepare altered demo content, list
 * programs and parameters, and run the message loop while a test waits.
 */
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/ContentPacker/ContentPacker.h"
#include "tools/RenderHost/BlockScheduler.h"
#include "tools/RenderHost/Performance.h"
#include "tools/RenderHost/RenderPlayHead.h"

#include "E2EBuildPaths.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <random>

namespace E2E
{
std::filesystem::path bundlePath()
{
    return E2EBuildPaths::bundle;
}

std::filesystem::path demoContentPath()
{
    return E2EBuildPaths::demoContent;
}

std::filesystem::path demoSourcePath()
{
    return E2EBuildPaths::demoSource;
}

std::filesystem::path demoStagePath()
{
    return E2EBuildPaths::demoStage;
}

// A file that is missing or cannot be parsed gives an empty array, not an error, so a caller
// should check that it received entries.
juce::Array<juce::var> declaredParameters()
{
    const auto definition =
        juce::JSON::parse(juce::File(juce::String((demoSourcePath() / "parameters.json").string())));
    // The file is either the entry array or an object holding it under "p".
    const auto& entries = definition.isArray() ? definition : definition["p"];
    if (const auto* array = entries.getArray()) return *array;
    return {};
}

// Copies the staged demo content, lets the callback edit the copy, then packs and installs it. If
// the copy fails, the callback returns false or the packing fails, the constructor stops early and
// nothing is installed; the empty path from installedContainer shows this.
ChangedDemoContent::ChangedDemoContent(const std::function<bool(const std::filesystem::path& folder)>& change)
{
    const auto source = work.path() / "source";
    std::error_code error;
    std::filesystem::copy(demoStagePath(), source, std::filesystem::copy_options::recursive, error);
    if (error || !change(source)) return;
    const auto container = work.path() / "data.zodod";
    if (!Reru::ContentPacker::pack(source.string(), container.string(), {}).ok) return;
    installed = std::make_unique<TestSupport::InstalledContent>(container);
}

std::filesystem::path ChangedDemoContent::installedContainer() const
{
    return installed != nullptr ? installed->installFolder() / "data.zodod" : std::filesystem::path();
}

BundleHost::BundleHost()
{
    // The bundle's module stays loaded until the process ends, as a host that keeps its plug-ins'
    // modules does: the engine leaves a few process-wide objects to the end of the process, which
    // the leak checker would otherwise find orphaned once JUCE unloads the module.
    std::error_code error;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    // RTLD_NODELETE is what keeps the module mapped when JUCE later closes its own handle.
    for (const auto& entry :
         std::filesystem::directory_iterator(bundlePath() / "Contents" / "x86_64-linux", error))
        if (entry.path().extension() == ".so") ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
    // The format manager takes ownership of the raw pointer.
    formats.addFormat(new juce::VST3PluginFormat());
    formats.getFormat(0)->findAllTypesForFile(types, juce::String(bundlePath().string()));
}

std::unique_ptr<juce::AudioPluginInstance> BundleHost::create(double sampleRate, int blockSize,
                                                              juce::String& error)
{
    if (types.isEmpty())
    {
        error = "no plug-in in " + juce::String(bundlePath().string());
        return nullptr;
    }
    // The first type found in the bundle is used. On failure JUCE fills in the error text and the
    // pointer is null.
    auto plugin = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
    if (plugin == nullptr) return nullptr;
    // The buses are enabled before preparing, because the bus layout decides how many channels the
    // plug-in prepares for.
    plugin->enableAllBuses();
    plugin->prepareToPlay(sampleRate, blockSize);
    return plugin;
}

juce::MidiMessageSequence toSequence(const std::vector<Note>& notes, double sampleRate)
{
    juce::MidiMessageSequence sequence;
    for (const auto& note : notes)
    {
        auto on = juce::MidiMessage::noteOn(RenderHost::demoChannel, note.number, juce::uint8(note.velocity));
        // Notes are given in samples and JUCE is given seconds: a start of 24000 at 48 kHz becomes
        // 0.5.
        on.setTimeStamp(double(note.start) / sampleRate);
        auto off = juce::MidiMessage::noteOff(RenderHost::demoChannel, note.number);
        off.setTimeStamp(double(note.start + note.length) / sampleRate);
        sequence.addEvent(on);
        sequence.addEvent(off);
    }
    sequence.sort();
    return sequence;
}

// The output holds the whole render, while storage holds one block. Storage has the larger of the
// two channel counts because processBlock reads its inputs from and writes its outputs to the same
// buffer.
Player::Player(juce::AudioPluginInstance& pluginToPlay, const juce::MidiMessageSequence& events,
               double sampleRate, int blockSizeToUse, int totalSamples)
    : plugin(pluginToPlay), blockSize(blockSizeToUse),
      output(pluginToPlay.getTotalNumOutputChannels(), totalSamples),
      storage(juce::jmax(pluginToPlay.getTotalNumInputChannels(), pluginToPlay.getTotalNumOutputChannels()),
              blockSizeToUse),
      playHead(std::make_unique<RenderHost::RenderPlayHead>(sampleRate, RenderHost::demoTempoBpm)),
      scheduler(std::make_unique<RenderHost::BlockScheduler>(events, sampleRate))
{
    // Reserves space up front, so that filling the MIDI buffer between blocks rarely has to
    // allocate.
    midi.ensureSize(4096);
    output.clear();
}

Player::~Player()
{
    // The play head dies with the player but the plug-in lives on, so its pointer must be cleared
    // first.
    plugin.setPlayHead(nullptr);
}

// Plays one block and appends it to the output, or returns false once the output is full. The last
// block may be shorter: 1000 samples in blocks of 512 are played as 512 and 488.
bool Player::playNextBlock(const BeforeBlock& beforeBlock)
{
    if (done >= output.getNumSamples()) return false;
    const int count = juce::jmin(blockSize, output.getNumSamples() - done);
    // Refers to the memory of storage without copying it, which allows a short last block without
    // a new allocation. It must be cleared, since it still holds the previous block's output.
    juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), storage.getNumChannels(), count);
    block.clear();
    midi.clear();
    scheduler->fillNextBlock(count, midi);
    playHead->setPosition(done);
    plugin.setPlayHead(playHead.get());
    // Called once the events and the position are set and right before processing, with the
    // block's first sample and its length, so a change made here applies from this block on.
    if (beforeBlock) beforeBlock(done, count);
    plugin.processBlock(block, midi);
    for (int c = 0; c < output.getNumChannels(); ++c)
        output.copyFrom(c, done, block, c, 0, count);
    done += count;
    return true;
}

juce::AudioBuffer<float> render(juce::AudioPluginInstance& plugin, const juce::MidiMessageSequence& events,
                                double sampleRate, int blockSize, int totalSamples,
                                const BeforeBlock& beforeBlock)
{
    Player player(plugin, events, sampleRate, blockSize, totalSamples);
    while (player.playNextBlock(beforeBlock))
    {
    }
    return player.getOutput();
}

// NaN and infinite samples are counted and then skipped, so one of them cannot spoil the peak or
// the sum. The next finite sample is compared with the last finite one: 0.1, NaN, 0.4 gives a step
// of 0.3. Skipped samples still count in the divisor of the RMS.
SignalStats analyse(const juce::AudioBuffer<float>& audio)
{
    SignalStats stats;
    double sumOfSquares = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* samples = audio.getReadPointer(c);
        float previous = 0.0f;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = samples[i];
            const int kind = std::fpclassify(x);
            if (kind == FP_NAN || kind == FP_INFINITE)
            {
                ++stats.nonFinite;
                continue;
            }
            if (kind == FP_SUBNORMAL) ++stats.denormal;
            stats.peak = juce::jmax(stats.peak, std::abs(x));
            sumOfSquares += double(x) * double(x);
            // The first sample of a channel has no predecessor, so audio that starts at 0.5 does
            // not count as a jump.
            if (i > 0) stats.largestStep = juce::jmax(stats.largestStep, std::abs(x - previous));
            previous = x;
        }
    }
    const double count = double(audio.getNumChannels()) * audio.getNumSamples();
    // An empty buffer has an RMS of 0 instead of a division by zero.
    stats.rms = count > 0 ? std::sqrt(sumOfSquares / count) : 0.0;
    return stats;
}

// Renders of different shape count as different throughout, using the larger of each dimension: 2
// x 100 against 1 x 120 gives 240. Comparing bits also means that 0.0 and -0.0 differ.
juce::int64 countDifferences(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return juce::int64(juce::jmax(a.getNumChannels(), b.getNumChannels())) *
               juce::jmax(a.getNumSamples(), b.getNumSamples());
    juce::int64 differences = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            // Bit patterns, so that NaN equals NaN only when both renders made the same one.
            if (std::memcmp(a.getReadPointer(c) + i, b.getReadPointer(c) + i, sizeof(float)) != 0)
                ++differences;
    return differences;
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

namespace
{
// A VST2 bank with a chunk: "CcnK", size, "FBCh", version, id, version, programs, 128 reserved
// bytes, then the big-endian chunk size and the chunk.
constexpr size_t bankChunkSizeAt = 156;
// The seven four-byte fields take 28 bytes and the reserved area 128, which puts the size at 156
// and the chunk four bytes later.
constexpr size_t bankChunkAt = 160;

// JUCE saves a VST3 plug-in's state as XML in a binary wrapper, with the component's own bytes as
// base64 text under "IComponent". State of another form, or without that element, gives an empty
// block.
juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), int(hostState.getSize()));
    if (xml == nullptr) return component;
    if (auto* element = xml->getChildByName("IComponent"))
        component.fromBase64Encoding(element->getAllSubText());
    return component;
}

// Finds the chunk's length in the bank; the chunk itself starts at bankChunkAt. The size may only
// be used when the result is true.
bool findEngineState(const juce::MemoryBlock& component, size_t& size)
{
    const auto* bytes = static_cast<const unsigned char*>(component.getData());
    // The length is tested first, so the comparisons and the read of the size stay within the
    // block.
    if (component.getSize() < bankChunkAt || std::memcmp(bytes, "CcnK", 4) != 0 ||
        std::memcmp(bytes + 8, "FBCh", 4) != 0)
        return false;
    size = size_t(juce::ByteOrder::bigEndianInt(bytes + bankChunkSizeAt));
    // The subtraction cannot wrap, because shorter blocks were turned away above. A component of
    // 200 bytes can hold a chunk of at most 40.
    return size <= component.getSize() - bankChunkAt;
}
} // namespace

std::string engineStateOf(const juce::MemoryBlock& hostState)
{
    const auto component = componentStateOf(hostState);
    size_t size = 0;
    if (!findEngineState(component, size)) return {};
    // Built from a pointer and a length, so zero bytes inside the chunk do not cut it short.
    return std::string(static_cast<const char*>(component.getData()) + bankChunkAt, size);
}

// Swaps only the component's bytes and keeps the rest of the XML as it was. The result is empty if
// the state cannot be read or has no component, so a caller can tell failure from a changed state.
juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock result;
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), int(hostState.getSize()));
    if (xml == nullptr) return result;
    auto* element = xml->getChildByName("IComponent");
    if (element == nullptr) return result;
    // The old text has to go first: the reader joins all the text under the element, so old and
    // new base64 would run together.
    element->deleteAllTextElements();
    element->addTextElement(bytes.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

// Overwrites the chunk in place and keeps its length, so the size fields of the bank remain
// correct. Longer text is cut and shorter text is padded with spaces: for a chunk of 10 bytes,
// "levels" is followed by four spaces.
juce::MemoryBlock withEngineState(const juce::MemoryBlock& hostState, const std::string& text)
{
    auto component = componentStateOf(hostState);
    size_t size = 0;
    if (!findEngineState(component, size)) return {};
    std::string replacement = text.substr(0, size);
    replacement.resize(size, ' ');
    component.copyFrom(replacement.data(), int(bankChunkAt), replacement.size());
    return withComponentState(hostState, component);
}

juce::StringArray programListOf(juce::AudioPluginInstance& plugin)
{
    // JUCE calls this visitor back with the client matching the plug-in's format. For a plug-in
    // that is not VST3 the pointer stays null and the list comes back empty.
    struct ComponentOf : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } found;
    plugin.getExtensions(found);
    juce::StringArray names;
    if (found.component == nullptr) return names;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    // A successful query adds a reference, which the release at the end gives back.
    if (found.component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units)) !=
            Steinberg::kResultOk ||
        units == nullptr)
        return names;
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info{};
        if (units->getProgramListInfo(list, info) != Steinberg::kResultOk) continue;
        for (Steinberg::int32 k = 0; k < info.programCount; ++k)
        {
            // Zeroed for each program, so a name the plug-in does not fill in reads as empty
            // rather than as the previous one.
            Steinberg::Vst::String128 name{};
            units->getProgramName(info.id, k, name);
            names.add(juce::String(
                juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name))));
        }
    }
    units->release();
    return names;
}

// Leaves out the bypass and whatever a host cannot automate. The pointers belong to the plug-in
// and are valid only while it lives.
std::vector<juce::AudioProcessorParameter*> userParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> result;
    const auto* bypass = plugin.getBypassParameter();
    for (auto* parameter : plugin.getParameters())
        if (parameter != bypass && parameter->isAutomatable()) result.push_back(parameter);
    return result;
}

// Runs the message loop in slices of 2 ms until the condition holds or the time is up. The
// condition is asked before the first slice, so one already met costs no wait, and once more at
// the deadline, so a change made in the last slice still counts. Must be called on the message
// thread.
bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end) return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

void writeRandomBytes(const std::filesystem::path& file, std::size_t size, std::uint32_t seed)
{
    // The standard fixes this generator's sequence, so the same seed and size give the same file
    // on each run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = char(random() & 0xff);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    // Closed before the check, because a write error may show only when the buffered bytes are
    // flushed.
    stream.close();
    EXPECT_TRUE(stream) << "could not write " << size << " bytes to " << file;
}
} // namespace E2E
