// The synth engines' support blocks at the pace an engine drives them: LFOs, envelopes and the
// 16-row matrix per voice and control tick, the filters per sample, the buffer cache per acquire and
// recycle pair.
#include "dsp/foundation/Random.h"
#include "dsp/foundation/RealtimeBufferCache.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/synthsupport/Envelope.h"
#include "dsp/patch/synthsupport/ModMatrix.h"
#include "dsp/patch/synthsupport/Modulator.h"
#include "dsp/patch/synthsupport/SynthDiodeLadder.h"
#include "dsp/patch/synthsupport/SynthFilter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int voices = 16;
// One pass advances 16 voices by 64 control ticks, or 1,024 voice ticks, which is the item count
// given to perItem.
constexpr int ticks = 64;
constexpr int blockFrames = 512;

// Reports the time per item in seconds. Call it after the timed loop, when the iteration count is
// complete.
void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LfoTick(benchmark::State& state)
{
    vqStreamInfo stream;
    stream.setSampleRate(48000.0f);
    stream.setTempo(120.0);
    ModulatorParams params;
    // 375 control ticks per second at 48 kHz is one tick every 128 samples.
    params.prepare(&stream, 375.0f);
    params.setParameter(ModulatorParams::rateIndex, 0.8f);
    params.setParameter(ModulatorParams::trigIndex, 1.0f);
    std::vector<Modulator> lfos(voices);
    // All voices start from the same params object, which is declared first and so outlives them.
    for (auto& lfo : lfos)
        lfo.start(&params, true);
    // Each voice's value goes to its own slot, as an engine's source values do.
    float values[voices];
    for (auto _ : state)
    {
        // Every voice ticks once before any voice ticks again, so the loop moves from one voice's
        // state to the next as it would in an engine.
        for (int t = 0; t < ticks; ++t)
            for (int v = 0; v < voices; ++v)
                values[v] = lfos[size_t(v)].tick();
        benchmark::DoNotOptimize(values);
    }
    perItem(state, "per_voice_tick", voices * ticks);
}
BENCHMARK(BM_LfoTick);

void BM_EnvelopeTick(benchmark::State& state)
{
    EnvelopeParams params;
    params.setTimeScale(375.0f);
    params.setParameter(12, 0.5f);
    params.setParameter(9, 0.9f); // a long decay: the curved recurrence runs throughout
    std::vector<Envelope> envs(voices);
    for (auto& env : envs)
        env.start(&params, 0.9f, 0.0f);
    float values[voices];
    for (auto _ : state)
    {
        for (int t = 0; t < ticks; ++t)
            for (int v = 0; v < voices; ++v)
                values[v] = envs[size_t(v)].tick();
        benchmark::DoNotOptimize(values);
    }
    perItem(state, "per_voice_tick", voices * ticks);
}
BENCHMARK(BM_EnvelopeTick);

// All 16 rows active: two plain rows and 14 operators, spread over six destinations (pitch, cutoff,
// resonance, amplitude, pan, a bus), the amplitude rows in gain form.
void BM_ModMatrix16Rows(benchmark::State& state)
{
    ModMatrix matrix;
    matrix.setControlRate(375.0f);
    // Each row owns five consecutive parameters, so row 15 uses 75 to 79. Fields 0, 1 and 3 pass a
    // choice in the integer argument, while fields 2 and 4 pass an amount in the float.
    for (int row = 0; row < ModMatrix::rowCount; ++row)
    {
        matrix.setParameter(5 * row, 1 + row % 4, 0.0f);
        // Rows 0 and 1 are the plain ones; rows 2 to 15 get 35 to 48, a different operator each.
        matrix.setParameter(5 * row + 1, row < 2 ? 26 : 33 + row, 0.0f);
        matrix.setParameter(5 * row + 2, 0, 0.4f);
        static constexpr int destinations[6] = {2, 3, 4, 5, 6, 17};
        // The same row % 6 picks the slot at bind time, and the two must agree. Row 7, for
        // example, gets destination 3 and writes to slot 1.
        matrix.setParameter(5 * row + 3, destinations[row % 6], 0.0f);
        matrix.setParameter(5 * row + 4, 0, 0.7f);
    }
    struct Voice
    {
        ModOperator records[ModMatrix::rowCount];
        float sources[4] = {0.1f, -0.3f, 0.5f, 0.7f};
        float velocity = 0.8f;
        float destinations[6] = {};
    };
    // Binding hands out addresses inside each Voice, and run is given only the records, so the
    // vector must not grow or move its elements after that.
    std::vector<Voice> vs(voices);
    for (auto& v : vs)
        for (int row = 0; row < ModMatrix::rowCount; ++row)
            matrix.bind(row, v.records[row], &v.sources[row % 4], &v.velocity, &v.destinations[row % 6]);
    for (auto _ : state)
    {
        for (int t = 0; t < ticks; ++t)
            for (auto& v : vs)
            {
                for (float& d : v.destinations)
                    d = 0.0f;
                // Slot 3 is the amplitude, reached by rows 3, 9 and 15. Their gain form needs 1 to
                // start from, where the other slots start at 0.
                v.destinations[3] = 1.0f;
                // One source changes per tick, so the inputs do not stay constant. At t = 5,
                // source 1 becomes 5 × 0.1 - 0.3 = 0.2.
                v.sources[t % 4] = float(t % 7) * 0.1f - 0.3f;
                ModMatrix::run(v.records, matrix.activeRows);
            }
        benchmark::DoNotOptimize(vs.data());
        // Makes the compiler treat memory as read and changed, so it must carry out the writes to
        // the destinations in every pass.
        benchmark::ClobberMemory();
    }
    perItem(state, "per_voice_tick", voices * ticks);
}
BENCHMARK(BM_ModMatrix16Rows);

// Called before the timed loops, so making the noise costs the filters nothing; each pass then
// reuses the same 512 samples.
std::vector<float> noiseBlock()
{
    std::vector<float> out(blockFrames);
    fillRandomBipolar(out.data(), blockFrames);
    return out;
}

void BM_SynthFilter(benchmark::State& state)
{
    SynthFilter filter;
    filter.prepare(48000.0f);
    filter.setCutoffResonance(0.05f, 0.7f);
    const std::vector<float> in = noiseBlock();
    // Collects the output across passes so that the compiler cannot drop the filter's work.
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (float x : in)
        {
            const float* slots = filter.process(x);
            sink += slots[SynthFilter::lowPassSlot] + slots[SynthFilter::highPassSlot];
        }
        benchmark::DoNotOptimize(sink);
    }
    perItem(state, "per_sample", blockFrames);
}
BENCHMARK(BM_SynthFilter);

void BM_SynthDiodeLadder(benchmark::State& state)
{
    SynthDiodeLadder ladder;
    ladder.prepare(48000.0f);
    // The cutoff is given as 2000 here and as 0.05 for SynthFilter, so the two arguments are on
    // different scales and cannot be exchanged.
    ladder.setCutoffResonance(2000.0f, 0.97f);
    const std::vector<float> in = noiseBlock();
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (float x : in)
            sink += ladder.process(x);
        benchmark::DoNotOptimize(sink);
    }
    perItem(state, "per_sample", blockFrames);
}
BENCHMARK(BM_SynthDiodeLadder);

void BM_BufferCacheAcquireRecycle(benchmark::State& state)
{
    RealtimeBufferCache cache;
    cache.configure(2205, 32);
    // Eight nodes are out at the same time, so the cache cannot serve every request with the one
    // buffer just returned. All are back before the next pass, and the count of 8 given to perItem
    // must match this array.
    RealtimeBufferCache::BufferNode* held[8];
    for (auto _ : state)
    {
        // The reference is needed: acquire's result has to land in held for the second loop to
        // recycle it.
        for (auto*& node : held)
            node = cache.acquire();
        for (auto* node : held)
            cache.recycle(node);
        benchmark::DoNotOptimize(held);
    }
    perItem(state, "per_pair", 8);
}
BENCHMARK(BM_BufferCacheAcquireRecycle);
} // namespace
