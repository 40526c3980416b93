// "Plume Darur.vst3" through JUCE's VST3 hosting, as the render tool plays it: the demo groove at
// 48 kHz in 512-sample blocks (real-time factor and the slowest block), an idle instance while the
// transport plays, making an instance, and
// opening the demo editor in a window to its first full paint (on the process's first opening and
// on later ones).
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"
#include "tools/RenderHost/EditorSnapshot.h"
#include "tools/RenderHost/Performance.h"

#include <benchmark/benchmark.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// The render tool plays the groove and then two seconds of tails.
constexpr double tailSeconds = 2.0;

/** The demo content installed and one instance of the bundle made with it; a benchmark that
    cannot make it is skipped with the host's error. */
struct DemoInstance
{
    explicit DemoInstance(benchmark::State& state)
    {
        juce::String error;
        plugin = host.create(rate, blockSize, error);
        if (plugin == nullptr) state.SkipWithError(error.toRawUTF8());
    }

    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// The first instance of a process: loading the module, JUCE's start-up in the bundle and the
// instance (what a host pays when it opens a project), timed once per run, before anything else loads it.
// "describedMs" is the part up to the end of the host's describe pass (the module loaded, an
// instance made to read its buses and closed), "madeMs" the making and preparing of the instance.
void firstInstance(benchmark::State& state)
{
    const auto milliseconds = [](Clock::duration d)
    { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state)
    {
        E2E::InstalledDemoContent content;
        const auto started = Clock::now();
        E2E::BundleHost host;
        const auto described = Clock::now();
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        const auto made = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(made - started).count());
        state.counters["describedMs"] = milliseconds(described - started);
        state.counters["madeMs"] = milliseconds(made - described);
        if (plugin == nullptr)
        {
            state.SkipWithError(error.toRawUTF8());
            return;
        }
    }
}
BENCHMARK(firstInstance)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void demoGroove(benchmark::State& state)
{
    DemoInstance demo(state);
    if (demo.plugin == nullptr) return;
    auto& plugin = demo.plugin;
    const auto groove = RenderHost::makeDemoGroove();
    const int length = int((groove.getLengthSeconds() + tailSeconds) * rate);
    double processSeconds = 0.0, slowestBlock = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        E2E::Player player(*plugin, groove.events, rate, blockSize, length);
        Clock::time_point started;
        bool more = true;
        while (more)
        {
            more = player.playNextBlock([&](juce::int64, int) { started = Clock::now(); });
            if (!more) break;
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            processSeconds += seconds;
            slowestBlock = std::max(slowestBlock, seconds);
            ++blocks;
        }
    }
    const double audioSeconds = double(length) / rate * double(state.iterations());
    state.counters["realTimeFactor"] = processSeconds / audioSeconds;
    state.counters["slowestBlockMs"] = slowestBlock * 1000.0;
    state.counters["meanBlockUs"] = blocks > 0 ? processSeconds / double(blocks) * 1.0e6 : 0.0;
    state.counters["blockBudgetMs"] = blockSize / rate * 1000.0;
}
BENCHMARK(demoGroove)->Unit(benchmark::kMillisecond);

// An instance with the demo content and no notes while the host's transport plays: the cost a
// project pays for a loaded but silent track, through the bundle and JUCE's wrapper. Each block is
// timed from the host's call into the bundle to the block's return (the test host's own clearing
// and buffering left out); "coreShare" is that time over the block's duration, in percent of one
// core.
void idleBlock(benchmark::State& state)
{
    DemoInstance demo(state);
    if (demo.plugin == nullptr) return;
    const juce::MidiMessageSequence noNotes;
    const int length = int(60.0 * rate);
    std::optional<E2E::Player> player;
    player.emplace(*demo.plugin, noNotes, rate, blockSize, length);
    // A second of blocks first: the engine's start-up work (its first meters and timers) is not idling.
    for (int block = 0; block < int(rate) / blockSize; ++block)
        player->playNextBlock();
    Clock::time_point started;
    const auto start = [&](juce::int64, int) { started = Clock::now(); };
    double seconds = 0.0;
    for (auto _ : state)
    {
        if (!player->playNextBlock(start))
        {
            player.emplace(*demo.plugin, noNotes, rate, blockSize, length);
            player->playNextBlock(start);
        }
        const double block = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(block);
        seconds += block;
    }
    state.counters["coreShare"] = seconds / (double(state.iterations()) * blockSize / rate) * 100.0;
}
BENCHMARK(idleBlock)->Unit(benchmark::kMicrosecond)->UseManualTime();

/** The empty event and parameter-change lists a host hands over on a block without either. */
struct EmptyInputs final : Steinberg::Vst::IEventList, Steinberg::Vst::IParameterChanges
{
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return 0; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32, Steinberg::Vst::Event&) override
    {
        return Steinberg::kInvalidArgument;
    }
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return 0; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32) override { return nullptr; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                  Steinberg::int32&) override
    {
        return nullptr;
    }
};

// The same idle instance, its blocks handed to the bundle's audio processor directly, as a host
// with no per-block work of its own would: what the instance itself costs. JUCE's hosting layer
// (the row above) adds its own walk over the flags of every parameter it caches, bit by bit, on
// each block, which is the host's cost, not the plug-in's.
void idleBundleProcess(benchmark::State& state)
{
    namespace Vst = Steinberg::Vst;
    DemoInstance demo(state);
    if (demo.plugin == nullptr) return;
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::FUnknown* component = nullptr;
    } visitor;
    demo.plugin->getExtensions(visitor);
    auto* component = visitor.component;
    Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr ||
        component->queryInterface(Vst::IAudioProcessor_iid, reinterpret_cast<void**>(&processor)) !=
            Steinberg::kResultOk ||
        processor == nullptr)
    {
        state.SkipWithError("the bundle's component has no audio processor");
        return;
    }
    // One bus buffer per bus JUCE activated, each channel its own block of floats.
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> pointers(2);
    std::vector<Vst::AudioBusBuffers> buses[2];
    for (int direction = 0; direction < 2; ++direction)
    {
        const bool input = direction == 0;
        for (int bus = 0; bus < demo.plugin->getBusCount(input); ++bus)
            for (int c = 0; c < demo.plugin->getChannelCountOfBus(input, bus); ++c)
                channels.emplace_back(std::size_t(blockSize), 0.0f);
    }
    std::size_t next = 0;
    for (int direction = 0; direction < 2; ++direction)
    {
        const bool input = direction == 0;
        pointers[std::size_t(direction)].reserve(channels.size());
        for (int bus = 0; bus < demo.plugin->getBusCount(input); ++bus)
        {
            Vst::AudioBusBuffers buffers{};
            buffers.numChannels = demo.plugin->getChannelCountOfBus(input, bus);
            buffers.channelBuffers32 = pointers[std::size_t(direction)].data() + pointers[std::size_t(direction)].size();
            for (int c = 0; c < buffers.numChannels; ++c)
                pointers[std::size_t(direction)].push_back(channels[next++].data());
            buses[direction].push_back(buffers);
        }
    }
    EmptyInputs empty;
    Vst::ProcessContext context{};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                    Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = rate;
    context.tempo = RenderHost::demoTempoBpm;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = Steinberg::int32(buses[0].size());
    data.inputs = buses[0].data();
    data.numOutputs = Steinberg::int32(buses[1].size());
    data.outputs = buses[1].data();
    data.inputParameterChanges = &empty;
    data.inputEvents = &empty;
    data.processContext = &context;
    Steinberg::int64 position = 0;
    const auto playBlock = [&]
    {
        context.projectTimeSamples = position;
        context.projectTimeMusic = double(position) / rate * RenderHost::demoTempoBpm / 60.0;
        position += blockSize;
        return processor->process(data);
    };
    // A second of blocks first, as for the row above.
    for (int block = 0; block < int(rate) / blockSize; ++block)
        playBlock();
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto started = Clock::now();
        const auto result = playBlock();
        const double block = std::chrono::duration<double>(Clock::now() - started).count();
        if (result != Steinberg::kResultOk)
        {
            state.SkipWithError("the bundle refused a block");
            break;
        }
        state.SetIterationTime(block);
        seconds += block;
    }
    processor->release();
    state.counters["coreShare"] = seconds / (double(state.iterations()) * blockSize / rate) * 100.0;
}
BENCHMARK(idleBundleProcess)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Times the host's creation of an instance; its teardown is left out of the figure.
void timeCreations(benchmark::State& state, E2E::BundleHost& host)
{
    for (auto _ : state)
    {
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        if (plugin == nullptr)
        {
            state.SkipWithError(error.toRawUTF8());
            return;
        }
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
}

// A new instance, prepared, then gone, the module already loaded by the host's first look at it.
void instantiate(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    timeCreations(state, host);
}
BENCHMARK(instantiate)->Unit(benchmark::kMillisecond);

// A further instance while one plays already, as a host opens a second track of the plug-in: the
// samples the first one decoded are shared.
void furtherInstance(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    juce::String error;
    auto first = host.create(rate, blockSize, error);
    if (first == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    timeCreations(state, host);
}
BENCHMARK(furtherInstance)->Unit(benchmark::kMillisecond);

// Creating an instance with no content installed, the module already loaded: the host's call must
// return at once (its alert goes to stderr here, with no display, and waits for the message loop
// on one).
void instantiateWithoutContent(benchmark::State& state)
{
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", home.path().c_str());
    TestSupport::ScopedEnv noDisplay("DISPLAY", nullptr);
    E2E::BundleHost host;
    timeCreations(state, host);
}
BENCHMARK(instantiateWithoutContent)->Unit(benchmark::kMillisecond);

// The host deactivating and reactivating the plug-in with the demo content (a transport reset, a
// change of buffer size, the start of an offline export).
void suspendAndResume(benchmark::State& state)
{
    DemoInstance demo(state);
    if (demo.plugin == nullptr) return;
    auto& plugin = demo.plugin;
    for (auto _ : state)
    {
        plugin->releaseResources();
        plugin->prepareToPlay(rate, blockSize);
    }
}
BENCHMARK(suspendAndResume)->Unit(benchmark::kMillisecond);

// The editor through the bundle as the render tool pictures it: created by the host, shown in a
// window, and its pixels read until two reads 20 ms apart agree (the first full paint), then
// closed. The figure is the time from creating the editor to that paint; "shownToPaintMs" leaves
// the creation out. On a private Xvfb display, which the process keeps (the render host holds its
// connection to the end).
void openEditor(benchmark::State& state)
{
    static TestSupport::XvfbServer server;
    if (server.display().empty()) return state.SkipWithError(server.error().c_str());
    TestSupport::ScopedEnv display("DISPLAY", server.display().c_str());
    // Connected before the host: the private server ends with its last client, and the bundle
    // opens and closes connections of its own.
    juce::String error;
    if (!RenderHost::connectEditorDisplay(error)) return state.SkipWithError(error.toRawUTF8());
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    auto plugin = host.create(rate, blockSize, error);
    if (plugin == nullptr) return state.SkipWithError(error.toRawUTF8());
    TestSupport::TempFolder work;
    const std::string png = (work.path() / "editor.png").string();
    double shownToPaint = 0.0;
    for (auto _ : state)
    {
        RenderHost::EditorSnapshotTimes times;
        const auto started = Clock::now();
        if (!RenderHost::saveEditorSnapshot(*plugin, png, times, error))
            return state.SkipWithError(error.toRawUTF8());
        const double total = std::chrono::duration<double>(Clock::now() - started).count();
        // Closing is not the opening's (writing the 480 x 380 picture, a few milliseconds, stays in).
        state.SetIterationTime(std::max(total - times.closeMs / 1000.0, 0.0));
        shownToPaint += times.firstPaintMs;
    }
    state.counters["shownToPaintMs"] = shownToPaint / double(state.iterations());
}
// The first opening in the process (JUCE's windowing and the fonts start), then later ones.
BENCHMARK(openEditor)
    ->Name("openEditor/first")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(openEditor)
    ->Name("openEditor/later")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

} // namespace
