#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace
{
/** Every file of the demo content's source folder, by its path inside the folder. */
std::map<std::string, std::string> demoContent()
{
    std::map<std::string, std::string> files;
    const std::filesystem::path root(PLUME_DEMO_CONTENT_FOLDER);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Construction, the host's start-up calls (project, script context, content scripts, instrument)
// and close, on the demo content.
void engineOpen(benchmark::State& state)
{
    TestSupport::AlertRecorder alerts;
    EngineTests::InstalledContent content(demoContent());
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
    EngineTests::InstalledContent content(demoContent());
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
