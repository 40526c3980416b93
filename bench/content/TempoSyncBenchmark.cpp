/*
 * Times the lookups in the tempo-sync division tables and the loading of those tables. The lookups
 * share one loaded set and sweep their position from 0 to 1, so the figures average over the table
 * instead of showing a single entry.
 */
#include "content/ProjectTempoSyncDivisionsManagers.h"

#include <benchmark/benchmark.h>

namespace
{
const Reru::ProjectTempoSyncDivisionsManagers& builtInTables()
{
    // Loaded on the first call, which each lookup benchmark makes before its timed loop.
    static const auto tables = []
    {
        Reru::ProjectTempoSyncDivisionsManagers loaded;
        loaded.loadFromText("");
        return loaded;
    }();
    return tables;
}

// The audio-thread conversions: one index computation per call.
void rateAt(benchmark::State& state)
{
    const auto& table = builtInTables().getDefaultDivisions();
    float x = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.rateAt(120.0f, x));
        // About a thousand steps per sweep; rounding may carry x slightly past 1 before it returns
        // to 0.
        x = x >= 1.0f ? 0.0f : x + 0.001f;
    }
}
BENCHMARK(rateAt);

void divisionToSeconds(benchmark::State& state)
{
    const auto& table = builtInTables().getAllDivisions();
    float x = 0.0f;
    for (auto _ : state)
    {
        // Takes the reciprocal of the 120 that rateAt is given.
        benchmark::DoNotOptimize(table.divisionToSeconds(1.0f / 120.0f, x));
        x = x >= 1.0f ? 0.0f : x + 0.001f;
    }
}
BENCHMARK(divisionToSeconds);

// The display path: a map lookup and the returned text.
void labelAt(benchmark::State& state)
{
    const auto& table = builtInTables().getAllDivisions();
    float x = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.labelAt(x));
        x = x >= 1.0f ? 0.0f : x + 0.001f;
    }
}
BENCHMARK(labelAt);

// Project open: reading the built-in table.
void loadBuiltInTable(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Construction, loading and destruction all fall inside the timing.
        Reru::ProjectTempoSyncDivisionsManagers tables;
        tables.loadFromText("");
        benchmark::DoNotOptimize(tables.getAllDivisions().size());
    }
}
BENCHMARK(loadBuiltInTable);
} // namespace
