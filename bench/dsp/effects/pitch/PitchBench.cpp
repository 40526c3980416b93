// The cost of the pitch effects on one 512-frame stereo block at 48 kHz, as a share of one core:
// "core_percent" is the processing time over the block's own duration, in percent.
#include "dsp/effects/pitch/FrequencyShifter.h"
#include "dsp/effects/pitch/PitchShift.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

template <class Effect> void runBlocks(benchmark::State& state, Effect& effect)
{
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

/** Argument: the mode index 0 … 3. */
void FrequencyShifterBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    FrequencyShifter effect(&parent, nullptr);
    effect.setParameter(FrequencyShifter::mode, float(state.range(0)) / 3.0f);
    effect.setParameter(FrequencyShifter::freq, 0.6f);
    effect.setParameter(FrequencyShifter::feedback, 0.5f);
    effect.setParameter(FrequencyShifter::mix, 0.7f);
    runBlocks(state, effect);
}
BENCHMARK(FrequencyShifterBlock)->DenseRange(0, 3);
/** One 2048-point frame per 512 samples. */
void PitchShiftBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    PitchShift effect(&parent, nullptr);
    effect.setParameter(PitchShift::shift, 0.8f);
    runBlocks(state, effect);
}
BENCHMARK(PitchShiftBlock);
/** Argument: the mode index 0 … 4, a fifth up. */
void PitchShifterBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    PitchShifter effect(&parent, nullptr);
    effect.setParameter(PitchShifter::mode, float(state.range(0)) / 4.0f);
    effect.setParameter(PitchShifter::shift, (7.0f + 24.0f) / 48.0f);
    effect.setParameter(PitchShifter::mix, 0.7f);
    runBlocks(state, effect);
}
BENCHMARK(PitchShifterBlock)->DenseRange(0, 4);

/** A fifth down, in the mode with the longest ring. */
void PitchShifterDownBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    PitchShifter effect(&parent, nullptr);
    effect.setParameter(PitchShifter::mode, 1.0f);
    effect.setParameter(PitchShifter::shift, (-7.0f + 24.0f) / 48.0f);
    runBlocks(state, effect);
}
BENCHMARK(PitchShifterDownBlock);
} // namespace
