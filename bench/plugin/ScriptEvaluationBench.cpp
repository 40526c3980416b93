#include "plugin/DukglueContextOwner.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
/** About 100 KB of script shaped like a content package's: settings tables, helpers and handlers. */
std::string makeContentScript()
{
    std::string script = "var kit = {};\n";
    for (int i = 0; script.size() < 100 * 1024; ++i)
    {
        const std::string n = std::to_string(i);
        script +=
            "kit.pad" + n + " = { name: 'Pad " + n + "', note: " + std::to_string(36 + i % 64) +
            ", gain: " + std::to_string(0.5 + (i % 10) * 0.05) +
            ", layers: ['close', 'room', 'overhead'], choke: " + std::to_string(i % 4) +
            " };\n"
            "function whenPad" +
            n +
            "Changed(value) {\n"
            "    var pad = kit.pad" +
            n +
            ";\n"
            "    var level = Math.max(0, Math.min(1, value * pad.gain));\n"
            "    for (var l = 0; l < pad.layers.length; ++l) { pad[pad.layers[l]] = level / (l + 1); }\n"
            "    return pad.name + ': ' + level.toFixed(3);\n"
            "}\n";
    }
    script += "Object.keys(kit).length";
    return script;
}

const std::string& contentScript()
{
    static const std::string script = makeContentScript();
    return script;
}

void BM_Evaluate100KbContentScript(benchmark::State& state)
{
    Reru::DukglueContextOwner owner;
    owner.registerScriptApi();
    const std::string& script = contentScript();
    if (owner.evaluate(script).empty()) state.SkipWithError("the content script failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(owner.evaluate(script));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_Evaluate100KbContentScript)->Unit(benchmark::kMicrosecond);

/** What a project open pays: a fresh context with its library, then the content script. */
void BM_FreshContextThen100KbContentScript(benchmark::State& state)
{
    Reru::DukglueContextOwner owner;
    const std::string& script = contentScript();
    for (auto _ : state)
    {
        owner.registerScriptApi();
        benchmark::DoNotOptimize(owner.evaluate(script));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_FreshContextThen100KbContentScript)->Unit(benchmark::kMicrosecond);
} // namespace
