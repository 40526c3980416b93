// What the time check of content scripts costs: built twice, against the product's duktape (the
// executor counts instructions and asks the heap's check now and then) and against the same
// duktape built without the check. Compare the two programs' figures.
#include "bench/platform/ContentScriptText.h"

#include <benchmark/benchmark.h>
#include <duktape.h>

#include <chrono>
#include <string>

namespace
{
/** The heap's hooks with a deadline no run reaches, as a script within its budget sees them. */
struct Budget
{
    plume_duk_heap_hooks hooks{&pastDeadline};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);

    static int pastDeadline(void* udata)
    {
        return std::chrono::steady_clock::now() >= static_cast<Budget*>(udata)->deadline ? 1 : 0;
    }
};

struct Heap
{
    Heap() : ctx(duk_create_heap(nullptr, nullptr, nullptr, &budget, nullptr)) {}
    ~Heap() { duk_destroy_heap(ctx); }
    bool evaluate(const std::string& text)
    {
        const bool ok = duk_peval_lstring(ctx, text.data(), text.size()) == 0;
        duk_pop(ctx);
        return ok;
    }
    Budget budget;
    duk_context* ctx;
};

void BM_Evaluate100KbContentScript(benchmark::State& state)
{
    Heap heap;
    const std::string& script = BenchScripts::contentScript();
    for (auto _ : state)
        if (!heap.evaluate(script)) state.SkipWithError("the content script failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_Evaluate100KbContentScript)->Unit(benchmark::kMicrosecond);

/** The content script's handlers called over and over: script time spent in loops and calls. */
void BM_CallContentHandlers(benchmark::State& state)
{
    Heap heap;
    if (!heap.evaluate(BenchScripts::contentScript())) state.SkipWithError("the content script failed");
    const std::string calls = "var s = 0; for (var i = 0; i < 200; ++i) { s += whenPad"
                              "7Changed(i / 200).length; "
                              "s += whenPad42Changed(1 - i / 200).length; } s";
    for (auto _ : state)
        if (!heap.evaluate(calls)) state.SkipWithError("the handlers failed");
}
BENCHMARK(BM_CallContentHandlers)->Unit(benchmark::kMicrosecond);
} // namespace
