// plume-render: loads a VST3 bundle the way a host does, plays a MIDI file or the demo groove
// through it on an audio thread of its own while the message loop runs, and writes a 24-bit or
// 32-bit float WAV; runs without a display. With --editor-png it also saves a picture of the
// plug-in's editor, which needs an X display.
#include "tools/RenderHost/BlockScheduler.h"
#include "tools/RenderHost/EditorSnapshot.h"
#include "tools/RenderHost/OutputFile.h"
#include "tools/RenderHost/Performance.h"
#include "tools/RenderHost/RenderOptions.h"
#include "tools/RenderHost/RenderPlayHead.h"
#include "tools/RenderHost/RenderSummary.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <thread>

namespace
{
using namespace RenderHost;

/** Without --seconds the render goes on after the performance until the output has stayed below
    -80 dBFS for a whole second (a delay's echoes have gaps, a reverb fades slowly), so that the
    WAV ends in silence rather than a cut; a tail that never quietens stops after a minute. */
constexpr float quietLevel = 1.0e-4f;
constexpr double quietSeconds = 1.0;
constexpr double tailCapSeconds = 60.0;
/** Peaks below this (-90 dBFS) count as silence for --check-tail. */
constexpr float silenceLevel = 3.1622776e-5f;

int failWith(const juce::String& message)
{
    std::cerr << "plume-render: " << message << "\n";
    return 1;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const RenderOptions& options, juce::String& error)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options.pluginPath);
    if (!bundle.exists())
    {
        error = "no such plug-in: " + bundle.getFullPathName();
        return nullptr;
    }
    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat(0)->findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "not a VST3 plug-in that can be loaded: " + bundle.getFullPathName();
        return nullptr;
    }
    return formats.createPluginInstance(*types[0], options.sampleRate, options.blockSize, error);
}

void describeBuses(juce::AudioProcessor& processor, bool isInput)
{
    const int count = processor.getBusCount(isInput);
    std::cout << (isInput ? "input buses: " : "output buses: ") << count << "\n";
    for (int i = 0; i < count; ++i)
        if (auto* bus = processor.getBus(isInput, i))
            std::cout << "  " << bus->getName() << ": " << bus->getNumberOfChannels() << " channel(s)"
                      << (bus->isEnabled() ? "" : ", disabled") << "\n";
}

void describePlugin(juce::AudioPluginInstance& plugin)
{
    const auto description = plugin.getPluginDescription();
    std::cout << "plug-in: " << plugin.getName() << " (" << description.manufacturerName << ", "
              << description.version << ")\n";
    describeBuses(plugin, true);
    describeBuses(plugin, false);
    int automatable = 0;
    for (const auto* parameter : plugin.getParameters())
        automatable += parameter->isAutomatable() ? 1 : 0;
    // JUCE's VST3 wrapper adds a read-only parameter per MIDI controller; the automatable ones
    // are what a user sees.
    std::cout << "parameters: " << plugin.getParameters().size() << " (" << automatable << " automatable)\n";
    std::cout << "MIDI input: " << (plugin.acceptsMidi() ? "yes" : "no") << "\n";
    std::cout << "latency: " << plugin.getLatencySamples() << " samples\n";
}

bool loadPerformance(const RenderOptions& options, Performance& performance, juce::String& error)
{
    if (options.midiFile.empty())
    {
        performance = makeDemoGroove();
        return true;
    }
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(options.midiFile);
    juce::FileInputStream input(file);
    if (!input.openedOk())
    {
        error = "cannot read the MIDI file " + file.getFullPathName();
        return false;
    }
    if (!readMidiFile(input, performance, error))
    {
        error = file.getFullPathName() + ": " + error;
        return false;
    }
    return true;
}

bool restoreState(juce::AudioPluginInstance& plugin, const std::string& path, juce::String& error)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
    {
        error = "cannot read the state file " + file.getFullPathName();
        return false;
    }
    if (data.getSize() > size_t(std::numeric_limits<int>::max()))
    {
        error = "the state file is too large: " + file.getFullPathName();
        return false;
    }
    plugin.setStateInformation(data.getData(), int(data.getSize()));
    std::cout << "state restored from " << file.getFullPathName() << " (" << data.getSize() << " bytes)\n";
    return true;
}

// The engine's state as the bundle hands it to a VST3 host: JUCE's binary XML whose "IComponent"
// element holds the component's bytes in base64, a VST2 bank with a chunk: "CcnK", its size less
// 8 (big-endian, at 4), "FBCh" at 8, the header up to the big-endian chunk size at 156, then the
// chunk, the instrument's JSON document.
constexpr size_t bankSizeAt = 4;
constexpr size_t bankChunkSizeAt = 156;
constexpr size_t bankChunkAt = 160;

void writeBigEndian(juce::MemoryBlock& block, size_t at, juce::uint32 value)
{
    auto* bytes = static_cast<juce::uint8*>(block.getData()) + at;
    for (int i = 0; i < 4; ++i)
        bytes[i] = juce::uint8(value >> (24 - 8 * i));
}

/** The engine's document in a host state, or an empty text when the state is not such a bank. */
juce::String engineDocumentOf(const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
    auto* element = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock component;
    if (element == nullptr || !component.fromBase64Encoding(element->getAllSubText())) return {};
    const auto* bytes = static_cast<const char*>(component.getData());
    if (component.getSize() < bankChunkAt || std::memcmp(bytes, "CcnK", 4) != 0 ||
        std::memcmp(bytes + 8, "FBCh", 4) != 0)
        return {};
    const auto size = size_t(juce::ByteOrder::bigEndianInt(bytes + bankChunkSizeAt));
    if (size > component.getSize() - bankChunkAt) return {};
    return juce::String::fromUTF8(bytes + bankChunkAt, int(size));
}

/** Hands the plug-in a state that names a preset of its installed content, the form a host's
    saved state takes for an unchanged preset, then reads the state back: the preset must be the
    one now played. */
bool choosePreset(juce::AudioPluginInstance& plugin, const std::string& preset, juce::String& error)
{
    juce::String name(preset);
    if (!name.endsWithIgnoreCase(".velmp")) name += ".velmp";
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), int(state.getSize()));
    auto* element = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock component;
    if (element == nullptr || !component.fromBase64Encoding(element->getAllSubText()) ||
        engineDocumentOf(state).isEmpty())
    {
        error = "--preset: the plug-in's state is not the engine's bank: it cannot choose a preset";
        return false;
    }
    auto* document = new juce::DynamicObject();
    document->setProperty("internalPresetPath", name);
    const juce::String text = juce::JSON::toString(juce::var(document), true);
    const juce::MemoryBlock chunk(text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::MemoryBlock bank(component.getData(), bankChunkAt);
    bank.append(chunk.getData(), chunk.getSize());
    writeBigEndian(bank, bankChunkSizeAt, juce::uint32(chunk.getSize()));
    writeBigEndian(bank, bankSizeAt, juce::uint32(bank.getSize() - 8));
    element->deleteAllTextElements();
    element->addTextElement(bank.toBase64Encoding());
    juce::MemoryBlock chosen;
    juce::AudioProcessor::copyXmlToBinary(*xml, chosen);
    plugin.setStateInformation(chosen.getData(), int(chosen.getSize()));

    juce::MemoryBlock after;
    plugin.getStateInformation(after);
    const juce::var read = juce::JSON::parse(engineDocumentOf(after));
    const juce::String stem = name.dropLastCharacters(6);
    if (read.getProperty("internalPresetPath", {}).toString() != name &&
        read.getProperty("programName", {}).toString() != stem)
    {
        error = "--preset: the installed content has no preset \"" + name + "\" the plug-in could load";
        return false;
    }
    std::cout << "preset: " << name << "\n";
    return true;
}

bool saveState(juce::AudioPluginInstance& plugin, const std::string& path, juce::String& error)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    juce::MemoryBlock data;
    plugin.getStateInformation(data);
    if (!writeWholeFile(file, data.getData(), data.getSize(), error))
    {
        error = "cannot write the state file: " + error;
        return false;
    }
    std::cout << "state saved to " << file.getFullPathName() << " (" << data.getSize() << " bytes)\n";
    return true;
}

/** CPU time of the calling thread: what a render costs, whatever else the machine runs. */
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

struct RenderTimes
{
    double seconds = 0.0;
    /** The render thread's CPU time inside the plug-in's process calls only, without writing and
        measuring the audio. */
    double processCpuSeconds = 0.0;
    double slowestBlockSeconds = 0.0;
};

/** Plays the performance through the prepared plug-in into the WAV (the audio thread's work). */
bool render(juce::AudioPluginInstance& plugin, const RenderOptions& options, const Performance& performance,
            RenderSummary& summary, RenderTimes& times, juce::String& error)
{
    const int numOutputs = plugin.getTotalNumOutputChannels();
    const int numChannels = juce::jmax(plugin.getTotalNumInputChannels(), numOutputs);
    const double rate = options.sampleRate;
    const bool untilQuiet = options.seconds <= 0.0;
    const double seconds = untilQuiet ? performance.getLengthSeconds() + tailCapSeconds : options.seconds;
    const juce::int64 total = juce::int64(std::llround(seconds * rate));
    const juce::int64 performanceEnd = juce::int64(std::llround(performance.getLengthSeconds() * rate));
    const juce::int64 quietNeeded = juce::int64(std::llround(quietSeconds * rate));
    juce::int64 quietFor = 0;
    juce::int64 done = 0;

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile(options.outFile);
    auto stream = openOutputFile(outFile, error);
    if (stream == nullptr) return false;
    juce::WavAudioFormat wav;
    // 32 bits are IEEE float samples in JUCE's WAV writer.
    const int bits = options.floatOutput ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, unsigned(numOutputs), bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot make a " + juce::String(options.floatOutput ? "32-bit float" : "24-bit") +
                " WAV with " + juce::String(numOutputs) + " channels at " + juce::String(rate) + " Hz";
        return false;
    }
    stream.release(); // the writer owns it now

    RenderPlayHead playHead(rate, performance.tempoBpm);
    BlockScheduler scheduler(performance.events, rate);
    plugin.setPlayHead(&playHead);

    juce::AudioBuffer<float> storage(numChannels, options.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    bool written = true;
    const auto startTicks = juce::Time::getHighResolutionTicks();
    while (done < total)
    {
        const int count = int(juce::jmin(juce::int64(options.blockSize), total - done));
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), numChannels, count);
        block.clear();
        midi.clear();
        scheduler.fillNextBlock(count, midi);
        playHead.setPosition(done);

        const auto blockStart = juce::Time::getHighResolutionTicks();
        const double cpuStart = threadCpuSeconds();
        plugin.processBlock(block, midi);
        times.processCpuSeconds += threadCpuSeconds() - cpuStart;
        times.slowestBlockSeconds = juce::jmax(
            times.slowestBlockSeconds,
            juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - blockStart));

        summary.add(block, count);
        written = written && writer->writeFromFloatArrays(block.getArrayOfReadPointers(), numOutputs, count);
        done += count;
        // The summary has just looked at every sample of the block: its peak says whether the
        // output is quiet.
        quietFor = summary.getLastBlockPeak() < quietLevel ? quietFor + count : 0;
        if (untilQuiet && done >= performanceEnd && quietFor >= quietNeeded) break;
    }
    if (untilQuiet)
        std::cout << "tail: " << juce::String(double(done - performanceEnd) / rate, 3)
                  << " s after the performance"
                  << (quietFor >= quietNeeded ? ", ending below -80 dBFS" : ", cut at the cap") << "\n";
    times.seconds =
        juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks() - startTicks);
    plugin.setPlayHead(nullptr);

    written = writer->flush() && written;
    writer.reset();
    if (!written)
    {
        error = "writing " + outFile.getFullPathName() + " failed";
        return false;
    }
    std::cout << "wrote " << outFile.getFullPathName() << "\n";
    return true;
}

/** Runs work on a thread of its own, as a host's audio thread, while this thread (the message
    thread) goes on dispatching its message loop, as a host's does while it plays. */
template <typename Work> void runWhileDispatching(Work&& work)
{
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            work();
            done.store(true, std::memory_order_release);
        });
    auto* messages = juce::MessageManager::getInstance();
    while (!done.load(std::memory_order_acquire))
        messages->runDispatchLoopUntil(5);
    audio.join();
}

int run(const RenderOptions& options)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());

    juce::String error;
    Performance performance;
    if (!loadPerformance(options, performance, error)) return failWith(error);

    // Before the plug-in loads: its passing display connections must not be the server's last.
    if (!options.editorPngFile.empty() && !connectEditorDisplay(error)) return failWith(error);
    auto plugin = loadPlugin(formats, options, error);
    if (plugin == nullptr)
        return failWith(error.isEmpty() ? juce::String("the plug-in did not load") : error);
    plugin->enableAllBuses();
    if (!options.loadStateFile.empty() && !restoreState(*plugin, options.loadStateFile, error))
        return failWith(error);
    if (!options.preset.empty() && !choosePreset(*plugin, options.preset, error)) return failWith(error);
    // A VST3 plug-in reports its latency once it is prepared.
    plugin->prepareToPlay(options.sampleRate, options.blockSize);
    describePlugin(*plugin);
    if (plugin->getTotalNumOutputChannels() <= 0) return failWith("the plug-in has no audio output");

    if (!options.editorPngFile.empty())
    {
        EditorSnapshotTimes editorTimes;
        if (!saveEditorSnapshot(*plugin, options.editorPngFile, editorTimes, error)) return failWith(error);
        std::cout << "editor: first full paint after " << juce::String(editorTimes.firstPaintMs, 1)
                  << " ms, closed in " << juce::String(editorTimes.closeMs, 1) << " ms\n";
        std::cout
            << "wrote "
            << juce::File::getCurrentWorkingDirectory().getChildFile(options.editorPngFile).getFullPathName()
            << "\n";
    }

    RenderSummary summary(plugin->getTotalNumOutputChannels(), options.sampleRate);
    const double lastHit = performance.getLastNoteOnSeconds();
    if (options.checkTailSeconds > 0.0 && lastHit >= 0.0)
        summary.watchWindow(juce::int64(std::llround(lastHit * options.sampleRate)),
                            juce::int64(std::llround(options.checkTailSeconds * options.sampleRate)));
    RenderTimes times;
    bool rendered = false;
    runWhileDispatching([&] { rendered = render(*plugin, options, performance, summary, times, error); });
    plugin->releaseResources();
    if (!rendered) return failWith(error);

    if (!options.saveStateFile.empty() && !saveState(*plugin, options.saveStateFile, error))
        return failWith(error);

    std::cout << summary.describe();
    if (summary.getFramesAboveFullScale() > 0)
        std::cout << (options.floatOutput ? "the 32-bit float WAV keeps them as they are\n"
                                          : "the 24-bit WAV clips them at full scale: --float keeps them\n");
    const double audioSeconds = summary.getLengthSeconds();
    std::cout << "render: " << juce::String(times.seconds, 3) << " s for " << juce::String(audioSeconds, 3)
              << " s of audio (real-time factor "
              << juce::String(audioSeconds > 0 ? times.seconds / audioSeconds : 0.0, 4) << "), slowest block "
              << juce::String(times.slowestBlockSeconds * 1000.0, 3) << " ms of "
              << juce::String(options.blockSize / options.sampleRate * 1000.0, 3) << " ms\n";
    const double frames = audioSeconds * options.sampleRate;
    std::cout << "processing: " << juce::String(times.processCpuSeconds, 3)
              << " s of CPU in the plug-in's process calls ("
              << juce::String(frames > 0 ? times.processCpuSeconds / frames * 1.0e9 : 0.0, 3)
              << " ns per frame)\n";
    plugin.reset();

    if (summary.getTotalNonFiniteCount() > 0)
        return failWith("the output holds " + juce::String(summary.getTotalNonFiniteCount()) +
                        " NaN or infinite samples");
    if (options.checkTailSeconds > 0.0)
    {
        if (lastHit < 0.0) return failWith("--check-tail: the performance has no note-on");
        const juce::String window = juce::String(options.checkTailSeconds, 3) + " s after the last hit (" +
                                    juce::String(lastHit, 3) + " s)";
        if (summary.getWindowFramesSeen() <
            juce::int64(std::llround(options.checkTailSeconds * options.sampleRate)))
            return failWith("--check-tail: the render ends before the " + window + " are over");
        const float peak = summary.getWindowPeak();
        std::cout << "tail: peak " << juce::String(peak, 4) << " in the " << window << "\n";
        if (peak < silenceLevel) return failWith("the output is silent in the " + window);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const auto parsed = RenderHost::parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.helpRequested)
    {
        std::cout << RenderHost::renderUsage();
        return 0;
    }
    if (!parsed.options)
    {
        std::cerr << "plume-render: " << parsed.error << "\n" << RenderHost::renderUsage();
        return 2;
    }
    return run(*parsed.options);
}
