// The DSP library's reverb cores, early reflections, overlap-add processor and autocorrelator.
// Block figures are given as "core%": the share of one core that a 512-frame stereo block at
// 48 kHz takes in real time (a figure of 1 means 1 % of a core).
#include "dsp/foundation/AnimatedReverbCore.h"
#include "dsp/foundation/StereoReverbCore.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

void reportCoreShare(benchmark::State& state)
{
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<float> noiseBlock(uint32_t seed)
{
    std::vector<float> out(blockSize);
    for (auto& v : out)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23) *
            0.25f;
    }
    return out;
}

void BM_StereoReverbCore(benchmark::State& state)
{
    StereoReverbCore core;
    core.setSampleRate(sampleRate);
    core.setTime(0.8f);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        left = inL;
        right = inR;
        core.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_StereoReverbCore);

// Mode 7 (every chain moving) and mode 8 (counter-motion) are the most expensive settings.
void BM_AnimatedReverbCore(benchmark::State& state)
{
    AnimatedReverbCore core;
    core.setSampleRate(sampleRate);
    core.setTime(0.8f);
    core.setModulation(0.8f, 0.01f);
    core.setModulationMode(static_cast<int32_t>(state.range(0)));
    core.clear();
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        left = inL;
        right = inR;
        core.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_AnimatedReverbCore)->Arg(7)->Arg(8);
} // namespace
