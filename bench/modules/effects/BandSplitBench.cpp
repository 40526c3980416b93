// Cost of the band-split effects with empty band processors: one 512-frame stereo block, as a
// share of one core at 48 kHz ("core%": the block's processing time over its 10.7 ms duration,
// in percent), and the time per sample, channel and band ("ns/band-sample"). The split filters
// alone are measured too, so that the band machinery (split buffers, child calls, sum) shows as
// the difference.
#include "modules/effects/CrossoverEffects.h"
#include "modules/effects/MidSideProcessorEffect.h"
#include "modules/effects/QuadPoleSplit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 512;
constexpr double blockSeconds = block / 48000.0;

void fill(std::vector<float>& left, std::vector<float>& right)
{
    for (int i = 0; i < block; ++i)
    {
        left[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        right[static_cast<std::size_t>(i)] = 0.4f * std::sin(0.013f * static_cast<float>(i));
    }
}

void report(benchmark::State& state, int bands)
{
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/band-sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block * 2.0 * bands * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Effect> void runModule(benchmark::State& state)
{
    auto* effect = new Effect(nullptr, "bench");
    effect->start();
    effect->setProcessingLevel(1);
    effect->rebuildVoices(false, true);
    effect->controlTick();
    std::vector<float> left(block), right(block);
    fill(left, right);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        effect->processReplacing(channels, channels, 0, block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    report(state, effect->getNumBands());
    effect->destroy();
}

void Crossover2Bands(benchmark::State& state)
{
    runModule<Reru::Crossover2BandsEffect>(state);
}
void Crossover3Bands(benchmark::State& state)
{
    runModule<Reru::Crossover3BandsEffect>(state);
}
void Crossover4Bands(benchmark::State& state)
{
    runModule<Reru::Crossover4BandsEffect>(state);
}
void MidSideProcessor(benchmark::State& state)
{
    runModule<Reru::MidSideProcessorEffect>(state);
}

/** The filters of the 2-band split alone, over the same block. */
void QuadPoleSplitOnly(benchmark::State& state)
{
    Reru::QuadPoleSplit split;
    split.design(3550.0f, 48000.0f, 0);
    std::vector<float> left(block), right(block), out(4 * block);
    fill(left, right);
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            Reru::QuadPoleSplit::Lanes low, high;
            split.process(Reru::QuadPoleSplit::Lanes(left[static_cast<std::size_t>(i)],
                                                     right[static_cast<std::size_t>(i)]),
                          low, high);
            out[static_cast<std::size_t>(4 * i)] = low[0];
            out[static_cast<std::size_t>(4 * i + 1)] = low[1];
            out[static_cast<std::size_t>(4 * i + 2)] = high[0];
            out[static_cast<std::size_t>(4 * i + 3)] = high[1];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, 2);
}
} // namespace

BENCHMARK(Crossover2Bands);
BENCHMARK(Crossover3Bands);
BENCHMARK(Crossover4Bands);
BENCHMARK(MidSideProcessor);
BENCHMARK(QuadPoleSplitOnly);
