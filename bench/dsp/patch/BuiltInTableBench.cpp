// The built-in table's render pass: each row in a patch between a source of noise and a probe,
// notes struck for the rows that take them, one block of 256 frames at 48 kHz per iteration. One
// benchmark per row, named after it.
#include "tests/dsp/patch/BuiltInTableRig.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace BuiltInTable;

void renderPass(benchmark::State& state, const TarnBuiltInClass* row)
{
    PatchRun run(48000.0f);
    if (!run.load(row->name, row->kind))
    {
        state.SkipWithError("not loaded");
        return;
    }
    run.start();
    // The chord is struck and the first blocks rendered before the timing starts.
    for (int32_t b = 0; b < 4; ++b)
        run.renderBlock(b);
    int32_t b = 4;
    for (auto _ : state)
    {
        // Within the held part of the run, so that every timed block sounds alike; the probe's
        // capture is dropped now and then so that it does not grow without end.
        run.renderBlock(4 + (b++ % 16));
        if (b % 256 == 0)
            for (auto& tap : run.probe->taps)
                tap.clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

const bool perRow = []
{
    registerTableClasses();
    for (const TarnBuiltInClass& row : tarnBuiltInClasses())
        benchmark::RegisterBenchmark((std::string("BM_TableRenderPass/") + row.name).c_str(), renderPass, &row);
    return true;
}();
} // namespace
