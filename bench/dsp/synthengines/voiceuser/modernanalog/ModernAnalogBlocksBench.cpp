// The modern analogue engine's blocks at the pace a voice drives them: the random LFO once per
// control step, the ladder once per sample and its coefficients once per control step.
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace Duzar::Ruzave;

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Time mode at a fast rate with drift, decay, smoothing and a fade: every step does all its work
// and a draw comes every few steps.
void BM_TimeSyncLfoTick(benchmark::State& state)
{
    TimeSyncLfoParams params;
    params.setParameter(TimeSyncLfoParams::rateIndex, 0.9f);
    params.setParameter(TimeSyncLfoParams::driftIndex, 0.5f);
    params.setParameter(TimeSyncLfoParams::decayIndex, 0.5f);
    params.setParameter(TimeSyncLfoParams::smoothIndex, 0.5f);
    params.setParameter(TimeSyncLfoParams::fadeIndex, 0.9f);
    TimeSyncLfo lfo;
    lfo.start(&params, false, 1500.0f, 120.0f);
    constexpr int ticks = 64;
    float out[ticks];
    float position = 0.0f;
    for (auto _ : state)
    {
        for (int t = 0; t < ticks; ++t)
        {
            out[t] = lfo.tick(position, 120.0f);
            position += 0.00133f;
        }
        benchmark::DoNotOptimize(out);
        if (position > 1000.0f) position = 0.0f;
    }
    perItem(state, "per_tick", ticks);
}
BENCHMARK(BM_TimeSyncLfoTick);

void BM_FilterModelProcess(benchmark::State& state)
{
    FilterModel filter;
    filter.setup(int32_t(state.range(0)));
    filter.setCutoffResonance(0.05f, 0.7f);
    constexpr int frames = 512;
    float in[frames];
    unsigned seed = 1;
    for (float& x : in)
    {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * (0.8f / 2147483648.0f);
    }
    float out[frames];
    for (auto _ : state)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = filter.process(in[i]);
        benchmark::DoNotOptimize(out);
    }
    perItem(state, "per_sample", frames);
}
// Low-pass 24 saturates, high-pass 24 has the most weights.
BENCHMARK(BM_FilterModelProcess)->Arg(FilterModel::lowPass24)->Arg(FilterModel::highPass24);

void BM_FilterModelSetCutoffResonance(benchmark::State& state)
{
    FilterModel filter;
    filter.setup(FilterModel::lowPass24);
    constexpr int steps = 64;
    float cutoffs[steps];
    for (int i = 0; i < steps; ++i)
        cutoffs[i] = 0.001f + 0.48f * float(i) / float(steps);
    for (auto _ : state)
    {
        for (int i = 0; i < steps; ++i)
        {
            filter.setCutoffResonance(cutoffs[i], 0.5f);
            benchmark::DoNotOptimize(filter.G);
        }
    }
    perItem(state, "per_call", steps);
}
BENCHMARK(BM_FilterModelSetCutoffResonance);
} // namespace
