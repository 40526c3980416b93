// The cost of the sweep effects on one 512-frame stereo block at 48 kHz, as a share of one core:
// "core_percent" is the processing time over the block's own duration, in percent.
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageFlanger.h"
#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Feeds an effect the same noise block again and again and turns the time taken into core_percent.
// The benchmark functions create the parent, the stream and the effect, set the parameters to be
// measured and hand over to runBlocks, which calls prepare first and then times process.
// Parameters are therefore in place before prepare runs. The objects are locals, so no effect
// instance is shared between two benchmarks.
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

template <class Effect>
void runBlocks(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    // Input and output buffers are separate and the inputs are const, so the noise needs no
    // refilling and the loop holds little besides process.
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    // The clock is read once before the loop and once after it, so the small cost of clearing
    // flags and advancing the stream is counted too.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // Cleared for each block, so that nothing process leaves in the word reaches the next
        // call.
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        // Advanced after process, so that the following block starts 512 frames later in the
        // stream.
        stream.info.advancePosition(blockFrames);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The conversion to double comes first, so the product is not computed in integers. 1000
    // iterations are 512000 frames or about 10.67 s of audio; if they took 0.1 s, core_percent is
    // 100 * 0.1 / 10.67, about 0.94.
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void FlangerBlock(benchmark::State& state)
{
    // The effect is given the parent's address, so the parent is declared first and, as locals are
    // destroyed in reverse order, outlives it.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Flanger effect(&parent, nullptr);
    effect.setParameter(Flanger::feedback, 0.8f);
    effect.setParameter(Flanger::lfoWave, 0.6f);
    runBlocks(state, effect, stream);
}
BENCHMARK(FlangerBlock);

void FlangerSyncedBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Flanger effect(&parent, nullptr);
    effect.setParameter(Flanger::sync, 1.0f);
    effect.setParameter(Flanger::lfoWave, 1.0f);
    runBlocks(state, effect, stream);
}
BENCHMARK(FlangerSyncedBlock);

void VintageFlangerBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    VintageFlanger effect(&parent, nullptr, true);
    effect.setParameter(VintageFlanger::feedback, 0.8f);
    runBlocks(state, effect, stream);
}
BENCHMARK(VintageFlangerBlock);

void PhaserEightPolesBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Phaser effect(&parent, nullptr);
    effect.setParameter(Phaser::poles, 1.0f);
    runBlocks(state, effect, stream);
}
BENCHMARK(PhaserEightPolesBlock);

void VintagePhaserTronBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    VintagePhaser effect(&parent, nullptr);
    effect.setParameter(VintagePhaser::model, 1.0f);
    effect.setParameter(VintagePhaser::feedback, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(VintagePhaserTronBlock);

void VintageTremoloBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    VintageTremolo effect(&parent, nullptr);
    // The registered arguments 0 and 1 become shape 0.0 and 1.0, giving two separately reported
    // runs with the same mode.
    effect.setParameter(VintageTremolo::shape, float(state.range(0)));
    effect.setParameter(VintageTremolo::mode, 1.0f);
    runBlocks(state, effect, stream);
}
BENCHMARK(VintageTremoloBlock)->Arg(0)->Arg(1);
} // namespace
