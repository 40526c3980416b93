// The DSP library's reverb cores, early reflections, overlap-add processor and autocorrelator.
// Block figures are given as "core%": the share of one core that a 512-frame stereo block at
// 48 kHz takes in real time (a figure of 1 means 1 % of a core).
#include "dsp/foundation/AnimatedReverbCore.h"
#include "dsp/foundation/Autocorrelator.h"
#include "dsp/foundation/EarlyReflections.h"
#include "dsp/foundation/OverlapFFT.h"
#include "dsp/foundation/StereoReverbCore.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

void BM_EarlyReflections(benchmark::State& state)
{
    EarlyReflections reflections;
    reflections.setSampleRate(false, sampleRate);
    reflections.setType(13);
    reflections.setPredelay(0.2f);
    reflections.setTailDelay(0.3f);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left(blockSize), right(blockSize), reflL(blockSize), reflR(blockSize);
    for (int i = 0; i < 8; ++i) // past the fade that brings the pattern in
        reflections.process(left.data(), right.data(), reflL.data(), reflR.data(), blockSize);
    for (auto _ : state)
    {
        left = inL;
        right = inR;
        reflections.process(left.data(), right.data(), reflL.data(), reflR.data(), blockSize);
        benchmark::DoNotOptimize(reflL.data());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_EarlyReflections);

// A derived processor that only scales its spectra: the figure is the frame machinery and the
// transforms. Mono in, the same result on both outputs.
class ScaledSpectra : public OverlapFFT
{
protected:
    void processSpectrum(float* spectrum, int32_t n) override
    {
        for (int32_t i = 0; i < 2 * n; ++i)
            spectrum[i] *= 0.25f;
    }
};

void BM_OverlapFFT(benchmark::State& state)
{
    ScaledSpectra processor;
    processor.setFrameSize(1024, 4);
    const auto input = noiseBlock(3);
    std::vector<float> left(blockSize), right(blockSize);
    const float* inputs[1] = {input.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        processor.process(inputs, outputs, blockSize, 0);
        benchmark::DoNotOptimize(left.data());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_OverlapFFT);

// One analysis of a 1024-sample frame over lags 3 … 512; the time per analysis.
void BM_AutocorrelatorCompute(benchmark::State& state)
{
    Autocorrelator autocorrelator;
    autocorrelator.setSize(1024, 512);
    std::vector<float> samples(1024 + 512);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.05 * i) + 0.3 * std::sin(0.13 * i));
    float clarity = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(autocorrelator.compute(samples.data(), 3, 512, &clarity));
    reportCoreShare(state);
}
BENCHMARK(BM_AutocorrelatorCompute);
} // namespace
