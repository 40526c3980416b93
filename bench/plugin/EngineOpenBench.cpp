#include "engine/instrument/ReruInstrument.h"
#include "framework/shell/HostDeviceCodes.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/InstalledContent.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace
{
/** The packed demo content (the kit's samples included) in a temporary install folder. */
struct InstalledDemoContent : TestSupport::InstalledContent
{
    InstalledDemoContent() : InstalledContent(PLUME_DEMO_CONTENT) {}
};

/** False, with the reason on the benchmark, when the demo preset did not load. */
bool demoPresetLoaded(benchmark::State& state, AEffect* effect)
{
    auto* engine =
        effect != nullptr ? dynamic_cast<Reru::EngineVst*>(AudioEffect::fromAeffect(effect)) : nullptr;
    Reru::ReruInstrument* instrument = engine != nullptr ? engine->getInstrument() : nullptr;
    if (instrument != nullptr && instrument->isStateLoaded()) return true;
    state.SkipWithError("the demo content's initial preset did not load");
    return false;
}

// Construction, the host's start-up calls (project, script context, content scripts, instrument,
// initial preset with its samples) and close, on the demo content.
void engineOpen(benchmark::State& state)
{
    TestSupport::AlertRecorder alerts;
    InstalledDemoContent content;
    if (!content.isInstalled()) state.SkipWithError("no packed demo content in the build tree");
    TestSupport::ScriptedHost host;
    for (auto _ : state)
    {
        AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        EngineTests::replayHostStartup(effect);
        const bool loaded = demoPresetLoaded(state, effect);
        EngineTests::closeEffect(effect);
        host.clearCalls();
        if (!loaded) break;
    }
}
BENCHMARK(engineOpen)->Unit(benchmark::kMillisecond);

/** An engine opened on the demo content with its initial preset loaded, for the chunk benchmarks. */
struct OpenedDemo
{
    OpenedDemo() : effect(Reru::entryPoint_detailsFromJsonFiles(host.callback()))
    {
        EngineTests::replayHostStartup(effect);
    }
    ~OpenedDemo() { EngineTests::closeEffect(effect); }
    std::string chunk() const
    {
        void* data = nullptr;
        const auto size = EngineTests::dispatch(effect, effGetChunk, 0, 0, &data);
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }

    TestSupport::AlertRecorder alerts;
    InstalledDemoContent content;
    TestSupport::ScriptedHost host;
    AEffect* effect;
};

void stateChunkGet(benchmark::State& state)
{
    OpenedDemo opened;
    if (!demoPresetLoaded(state, opened.effect)) return;
    for (auto _ : state)
    {
        void* data = nullptr;
        benchmark::DoNotOptimize(EngineTests::dispatch(opened.effect, effGetChunk, 0, 0, &data));
    }
    state.counters["bytes"] = static_cast<double>(opened.chunk().size());
}
BENCHMARK(stateChunkGet)->Unit(benchmark::kMicrosecond);

void stateChunkSet(benchmark::State& state)
{
    OpenedDemo opened;
    if (!demoPresetLoaded(state, opened.effect)) return;
    std::string chunk = opened.chunk();
    for (auto _ : state)
        EngineTests::dispatch(opened.effect, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()),
                              chunk.data());
}
BENCHMARK(stateChunkSet)->Unit(benchmark::kMicrosecond);
// Construction, start-up and close with no content installed: the plug-in says what is missing
// and plays silence.
void engineOpenWithoutContent(benchmark::State& state)
{
    TestSupport::AlertRecorder alerts;
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv data("XDG_DATA_HOME", home.path().string().c_str());
    TestSupport::ScriptedHost host;
    for (auto _ : state)
    {
        AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        EngineTests::replayHostStartup(effect);
        EngineTests::closeEffect(effect);
        host.clearCalls();
        alerts.clear();
    }
}
BENCHMARK(engineOpenWithoutContent)->Unit(benchmark::kMillisecond);

// A host's typed text read back to a value through the parameter's display law, as the bridge
// asks for it: "Output Level" in dB, "Output Pan" as L/C/R, "Kit Tuning" in semitones.
void typedValue(benchmark::State& state)
{
    OpenedDemo opened;
    if (!demoPresetLoaded(state, opened.effect)) return;
    const int index = static_cast<int>(state.range(0));
    const char* const texts[] = {"-6.0 dB", "75:25", "3 st"};
    Vuvazi::HostDeviceCodes::ParameterTextReading reading;
    reading.text = texts[index == 0 ? 0 : index == 1 ? 1 : 2];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(EngineTests::dispatch(opened.effect, effVendorSpecific,
                                                       Vuvazi::HostDeviceCodes::parameterReadingQuery, index,
                                                       &reading));
        benchmark::DoNotOptimize(reading.value);
    }
    state.SetLabel(reading.text);
}
BENCHMARK(typedValue)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
} // namespace
