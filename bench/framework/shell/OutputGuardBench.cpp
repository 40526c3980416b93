// The shell's last pass over the output: the finite check, alone and fused with the output gain,
// per sample-channel (items are sample-channels) at typical host block sizes. For comparison, the
// plain gain loop the shell ran before, which the fused pass replaces.
#include "framework/shell/OutputGuard.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
struct Buffers
{
    explicit Buffers(std::int32_t frames) : left(static_cast<std::size_t>(frames)), right(left.size())
    {
        std::mt19937 random(82);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            left[i] = uniform(random);
            right[i] = uniform(random);
        }
        channels[0] = left.data();
        channels[1] = right.data();
    }
    std::vector<float> left, right;
    float* channels[2] = {};
};

void GuardOnly(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Buffers b(frames);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Vuvazi::OutputGuard::applyGainAndFindNonFinite(b.channels, 2, frames, 1.0f));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}

void GuardFusedWithGain(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Buffers b(frames);
    // Alternating gains keep the samples from drifting to 0 or infinity across iterations.
    float gain = 0.5f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Vuvazi::OutputGuard::applyGainAndFindNonFinite(b.channels, 2, frames, gain));
        benchmark::ClobberMemory();
        gain = 1.0f / gain;
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}

void GainLoopAlone(benchmark::State& state)
{
    const auto frames = static_cast<std::int32_t>(state.range(0));
    Buffers b(frames);
    float gain = 0.5f;
    for (auto _ : state)
    {
        for (float* channel : b.channels)
            for (std::int32_t k = 0; k < frames; ++k)
                channel[k] *= gain;
        benchmark::ClobberMemory();
        gain = 1.0f / gain;
    }
    state.SetItemsProcessed(state.iterations() * 2 * frames);
}
} // namespace

BENCHMARK(GuardOnly)->Arg(128)->Arg(512)->Arg(2048);
BENCHMARK(GuardFusedWithGain)->Arg(128)->Arg(512)->Arg(2048);
BENCHMARK(GainLoopAlone)->Arg(128)->Arg(512)->Arg(2048);
