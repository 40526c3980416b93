/*
 * Times one content script in two ways, in a context kept across iterations and with the script
 * API registered again before each evaluation, so the difference between the two rows is roughly
 * the cost of that set-up.
 */
#include "plugin/DukglueContextOwner.h"

#include "bench/platform/ContentScriptText.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using BenchScripts::contentScript;

void BM_Evaluate100KbContentScript(benchmark::State& state)
{
    Reru::DukglueContextOwner owner;
    owner.registerScriptApi();
    const std::string& script = contentScript();
    // An empty result counts as failure. This untimed run also keeps the context's first
    // evaluation out of the figure.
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
        // Registered inside the timed loop, so the bytes per second below include it.
        owner.registerScriptApi();
        benchmark::DoNotOptimize(owner.evaluate(script));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_FreshContextThen100KbContentScript)->Unit(benchmark::kMicrosecond);
} // namespace
