#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
// Construction, the host's start-up calls (project, script context, content scripts) and close.
void engineOpen(benchmark::State& state)
{
    TestSupport::AlertRecorder alerts;
    EngineTests::InstalledContent content;
    TestSupport::ScriptedHost host;
    for (auto _ : state)
    {
        AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        EngineTests::replayHostStartup(effect);
        EngineTests::closeEffect(effect);
        host.clearCalls();
    }
}
BENCHMARK(engineOpen)->Unit(benchmark::kMillisecond);

void stateChunkGetAndSet(benchmark::State& state)
{
    TestSupport::AlertRecorder alerts;
    EngineTests::InstalledContent content;
    TestSupport::ScriptedHost host;
    AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    EngineTests::replayHostStartup(effect);
    for (auto _ : state)
    {
        void* data = nullptr;
        const auto size = EngineTests::dispatch(effect, effGetChunk, 0, 0, &data);
        EngineTests::dispatch(effect, effSetChunk, 0, size, data);
    }
    EngineTests::closeEffect(effect);
}
BENCHMARK(stateChunkGetAndSet)->Unit(benchmark::kMicrosecond);
} // namespace
