#pragma once
// The shared measure of the effect benchmarks: one 512-frame stereo block at 48 kHz of busy
// input, as a share of one core. "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time so that other load on the machine
// does not count against the effect.
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

namespace EffectBench
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

/** Prepares the effect, lets it settle over 200 blocks of noise, then measures. */
template <class Effect>
void run(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    for (int i = 0; i < 200; ++i)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
    }
    const double start = threadSeconds();
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

/** A fresh effect with the given parameter values, measured. */
template <class Effect> void block(benchmark::State& state, std::vector<std::pair<int64_t, float>> settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    run(state, effect, stream);
}
} // namespace EffectBench
