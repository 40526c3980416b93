/*
 * Builds a six-in, six-out effect of the caller's chosen type, applies the settings, prepares it
 * and times its process call on noise. The same input buffers are fed to every block, so only the
 * effect's own state moves on. A hundred untimed blocks, about 1.07 s of audio, come before the
 * timed loop so that start-up behaviour weighs less in the figure.
 */
#pragma once
// The measure of the 5.1 tools' benchmarks: one 512-frame 5.1 block at 48 kHz of busy input, as
// "core%": the share of one core the block takes in real time (1 means 1 % of a core).
#include "dsp/foundation/vqDSP.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace SurroundBench
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

template <typename T>
void run(benchmark::State& state, const std::vector<std::pair<int64_t, float>>& settings,
         int64_t flagsIn = 0x700000)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    stream.info.inputs = stream.info.outputs = 6;
    T effect(&parent, stream.get());
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    std::array<std::vector<float>, 6> in, out;
    const float* inputs[6];
    float* outputs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[size_t(c)] = TestSupport::Dsp::noise(blockSize, uint32_t(c + 1), 0.25f);
        out[size_t(c)].assign(blockSize, 0.0f);
        inputs[c] = in[size_t(c)].data();
        outputs[c] = out[size_t(c)].data();
    }
    for (int i = 0; i < 100; ++i)
    {
        // process gets the address of the flags, so a fresh copy per call keeps a change from
        // reaching the next block.
        int64_t flags = flagsIn;
        effect.process(inputs, outputs, blockSize, &flags, 0);
    }
    for (auto _ : state)
    {
        int64_t flags = flagsIn;
        effect.process(inputs, outputs, blockSize, &flags, 0);
        benchmark::DoNotOptimize(outputs[0]);
        benchmark::ClobberMemory();
    }
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    // The inverted rate is time per block over a hundredth of its duration: 106.67 µs spent on a
    // 10.67 ms block reads 1.
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace SurroundBench
