/*
 * Times the crossing between script and native code in both directions. A Bench owns a duktape
 * heap with one native object bound as a global; the loop benchmarks compile a script function and
 * call it once per iteration. The empty loop and the raw C function are the baselines for the
 * bound calls, and the last benchmark calls from native code into script.
 */
#include "platform/script/Dukglue.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace
{
struct Voice
{
    std::int32_t level = 0;
    std::int32_t setLevel(std::int32_t v) { return level = v; }
    std::string name() const { return "voice"; }
};

struct Bench
{
    Bench() : ctx(duk_create_heap_default())
    {
        // The same method is bound twice: here the pointer is a template argument, fixed at
        // compile time, and in the next line a run-time argument, so that the two ways can be
        // compared.
        dukglue::registerMethod<&Voice::setLevel>(ctx, "setLevel");
        dukglue::registerMethod(ctx, &Voice::setLevel, "setLevelStored");
        dukglue::registerMethod<&Voice::name>(ctx, "name");
        dukglue::registerGlobal(ctx, &voice, "voice");
    }
    // Runs before the members are destroyed, so the voice still exists while the heap that refers
    // to it is torn down.
    ~Bench() { duk_destroy_heap(ctx); }

    /** Compiles a function that makes `calls` calls, so the loop's own cost is measured apart. */
    void compile(const char* body)
    {
        duk_push_string(ctx, body);
        duk_push_string(ctx, "bench");
        duk_compile(ctx, DUK_COMPILE_FUNCTION);
    }

    duk_context* ctx;
    Voice voice;
};

// Must match the 1000 written in the script texts, or the time per item comes out wrong.
constexpr int calls = 1000;

void runLoop(benchmark::State& state, const char* body)
{
    Bench bench;
    bench.compile(body);
    for (auto _ : state)
    {
        // duk_call takes the function off the stack and leaves the result there. Calling a copy
        // and popping the result keeps the compiled function on top for the next iteration.
        duk_dup_top(bench.ctx);
        duk_call(bench.ctx, 0);
        duk_pop(bench.ctx);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_EmptyScriptLoop(benchmark::State& state)
{
    runLoop(state, "function () { var s = 0; for (var i = 0; i < 1000; i++) s += i; return s; }");
}
BENCHMARK(BM_EmptyScriptLoop);

// The same loop calling a plain duktape C function: the floor the binding adds to.
void BM_ScriptCallsRawCFunction(benchmark::State& state)
{
    Bench bench;
    duk_push_c_function(
        bench.ctx,
        [](duk_context* ctx) -> duk_ret_t
        {
            duk_push_int(ctx, duk_get_int(ctx, 0));
            return 1;
        },
        1);
    // Takes the function off the stack again, so the compiled loop is what lies on top when the
    // timing starts.
    duk_put_global_string(bench.ctx, "raw");
    bench.compile("function () { var s = 0; for (var i = 0; i < 1000; i++) s += raw(i); return s; }");
    for (auto _ : state)
    {
        duk_dup_top(bench.ctx);
        duk_call(bench.ctx, 0);
        duk_pop(bench.ctx);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_ScriptCallsRawCFunction);

// A call from script into a bound native method with one int argument and an int result.
void BM_ScriptCallsBoundMethod(benchmark::State& state)
{
    runLoop(state,
            "function () { var s = 0; for (var i = 0; i < 1000; i++) s += voice.setLevel(i); return s; }");
}
BENCHMARK(BM_ScriptCallsBoundMethod);

void BM_ScriptCallsStoredBoundMethod(benchmark::State& state)
{
    runLoop(
        state,
        "function () { var s = 0; for (var i = 0; i < 1000; i++) s += voice.setLevelStored(i); return s; }");
}
BENCHMARK(BM_ScriptCallsStoredBoundMethod);

void BM_ScriptCallsBoundStringMethod(benchmark::State& state)
{
    runLoop(state,
            "function () { var s = 0; for (var i = 0; i < 1000; i++) s += voice.name().length; return s; }");
}
BENCHMARK(BM_ScriptCallsBoundStringMethod);

// The engine calling a script method through a protected call.
void BM_NativeCallsScriptMethod(benchmark::State& state)
{
    // The script method is set on the bound object, and the call reaches it through the address of
    // the native voice. One iteration is one call, with no script loop around it.
    Bench bench;
    duk_peval_string_noresult(bench.ctx, "voice.tick = function (n) { return 'ok'; }");
    for (auto _ : state)
        benchmark::DoNotOptimize(dukglue::callMethod<std::string>(bench.ctx, &bench.voice, "tick", 1));
}
BENCHMARK(BM_NativeCallsScriptMethod);
} // namespace
