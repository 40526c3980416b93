// The cost of the two choruses, the double vibrato and the volume modulation on one 512-frame
// stereo block at 48 kHz, as a share of one core: "core_percent" is the processing time over the
// block's own duration, in percent. The chorus core alone is reported per mono sample.
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/JunoChorus.h"
#include "dsp/effects/modulation/JunoChorusCore.h"
#include "dsp/effects/modulation/VintageChorus.h"
#include "dsp/effects/modulation/VolumeMods.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Measures whole effects as a share of a core and one chorus core as time per sample. The effect
// benchmarks set their parameters on a fresh instance and pass it to runBlocks, which prepares it,
// refills the buffers before each block and sums the time of the process calls alone.
// JunoChorusCorePerSample bypasses runBlocks and drives its core directly, leaving the timing to
// the benchmark library.
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

/** Runs the effect in place, as the engine does, refilling the block from the input each time. */
template <class Effect>
void runBlocks(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> left(blockFrames), right(blockFrames);
    // The same pointers serve as input and output, so process overwrites what it reads.
    float* channels[2] = {left.data(), right.data()};
    double elapsed = 0.0;
    for (auto _ : state)
    {
        // Without this refill the output of one block would be the input of the next, and the
        // signal measured would change from iteration to iteration.
        std::copy(inLeft.begin(), inLeft.end(), left.begin());
        std::copy(inRight.begin(), inRight.end(), right.begin());
        // Started after the copies, so that refilling does not count towards core_percent. The
        // library's own time columns cover the whole loop body and do include the copies, so they
        // are not the basis of this counter.
        const auto start = std::chrono::steady_clock::now();
        int64_t flags = 0;
        effect.process(channels, channels, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        // Summed per block because the timed stretches are interrupted by the copies. The cost of
        // reading the clock around each block is small beside the 10.67 ms that a block lasts.
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // All iterations count as audio, since each one processes a full block: 3000 iterations make
    // 32 s, and 0.16 s of summed processing time then gives 0.5 percent.
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void JunoChorusBothModesWithNoiseBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    JunoChorus effect(&parent, nullptr);
    effect.setParameter(JunoChorus::chorusOne, 1.0f);
    effect.setParameter(JunoChorus::chorusTwo, 1.0f);
    effect.setParameter(JunoChorus::chorusNoise, 1.0f);
    runBlocks(state, effect, stream);
}
BENCHMARK(JunoChorusBothModesWithNoiseBlock);

void VintageChorusBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    VintageChorus effect(&parent, nullptr);
    effect.setParameter(VintageChorus::feedback, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(VintageChorusBlock);

void DoubleVibratoMultBlock(benchmark::State& state)
{
    // Both modulations, drift, vary, stereo and the compressed product path.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    DoubleVibrato effect(&parent, nullptr);
    // crossModulationType is left at its default here. DoubleVibratoDiffBlock sets the same values
    // and adds only that parameter, so the difference between the two results is the cost of the
    // type. Keep the shared values equal in both.
    effect.setParameter(DoubleVibrato::depth, 0.8f);
    effect.setParameter(DoubleVibrato::vary, 0.5f);
    effect.setParameter(DoubleVibrato::stereo, 0.5f);
    effect.setParameter(DoubleVibrato::crossModulation, 0.5f);
    effect.setParameter(DoubleVibrato::fastSlowBalance, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(DoubleVibratoMultBlock);

void DoubleVibratoDiffBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    DoubleVibrato effect(&parent, nullptr);
    effect.setParameter(DoubleVibrato::depth, 0.8f);
    effect.setParameter(DoubleVibrato::vary, 0.5f);
    effect.setParameter(DoubleVibrato::stereo, 0.5f);
    effect.setParameter(DoubleVibrato::crossModulation, 0.5f);
    // The one setting that DoubleVibratoMultBlock does not make.
    effect.setParameter(DoubleVibrato::crossModulationType, 1.0f);
    effect.setParameter(DoubleVibrato::fastSlowBalance, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(DoubleVibratoDiffBlock);

void VolumeModsBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    VolumeMods effect(&parent, nullptr);
    effect.setParameter(VolumeMods::depth, 0.8f);
    effect.setParameter(VolumeMods::stereo, 1.0f);
    effect.setParameter(VolumeMods::dropOuts, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(VolumeModsBlock);

void JunoChorusCorePerSample(benchmark::State& state)
{
    JunoChorusCore core;
    core.setMode(1);
    // The second argument is the sample period, the reciprocal of the first: 1 / 48000 is about
    // 20.8 microseconds.
    core.prepare(sampleRate, 1.0f / sampleRate);
    const std::vector<float> input = TestSupport::Dsp::noise(blockFrames, 3, 0.5f);
    std::vector<float> left(blockFrames), right(blockFrames);
    for (auto _ : state)
    {
        // One mono input yields two outputs. The input is not written to, so it needs no refill
        // and the loop can be timed as a whole.
        core.process(input.data(), left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // Counts input samples, not output values: 512 per iteration although two channels are
    // written. The library derives items_per_second from it.
    state.SetItemsProcessed(int64_t(state.iterations()) * blockFrames);
    // kIsRate divides the sample count by the measured time and kInvert turns the result over,
    // giving seconds per sample. With 512 million samples in 2 s the rate is 256 million per
    // second, and the inverse is about 3.9e-9, which the console prints with the suffix n.
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()) * blockFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(JunoChorusCorePerSample);
} // namespace
