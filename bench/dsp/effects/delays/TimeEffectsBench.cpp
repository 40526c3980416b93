// The cost of the recorded-time effects on one 512-frame stereo block at 48 kHz, as a share of one
// core: "core_percent" is the processing time over the block's own duration, in percent. The
// Prepare benchmarks time a prepare at an unchanged rate, as the adapter runs one on the audio
// thread when it clears on a transport start or stop.
#include "dsp/effects/delays/GrainCloud.h"
#include "dsp/effects/delays/HalfSpeed.h"
#include "dsp/effects/delays/Stutter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

template <class Effect>
void runBlocks(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    // Two seconds first, so the rings hold sound and every grain slot is busy.
    for (int i = 0; i < 2 * 48000 / blockFrames; ++i)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        stream.info.position += blockFrames * stream.info.beatsPerSample;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        stream.info.position += blockFrames * stream.info.beatsPerSample;
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

/** Length 800 %: every grain lasts eight clock periods, so all eight slots play. */
void GrainCloudBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    GrainCloud effect(&parent, nullptr);
    effect.setParameter(GrainCloud::paramLength, 1.0f);
    effect.setParameter(GrainCloud::paramRandomPitch, 0.5f);
    effect.setParameter(GrainCloud::paramRandomPan, 0.5f);
    effect.setParameter(GrainCloud::paramFeedback, 0.5f);
    effect.setParameter(GrainCloud::paramMix, 0.5f);
    runBlocks(state, effect, stream);
}
BENCHMARK(GrainCloudBlock);

/** With both filters and both live bands, in a crossfade for part of the time. */
void HalfSpeedBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    HalfSpeed effect(&parent, nullptr);
    effect.setParameter(HalfSpeed::paramLoopLength, 0.0f);
    effect.setParameter(HalfSpeed::paramSmooth, 1.0f);
    effect.setParameter(HalfSpeed::paramHPF, 0.3f);
    effect.setParameter(HalfSpeed::paramLPF, 0.7f);
    effect.setParameter(HalfSpeed::paramMix, 0.7f);
    runBlocks(state, effect, stream);
}
BENCHMARK(HalfSpeedBlock);

/** Short synced steps with pitch and pan, so two voices play much of the time. */
void StutterBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Stutter effect(&parent, nullptr);
    effect.setParameter(Stutter::paramSteps, 1.0f);
    effect.setParameter(Stutter::paramInterval, 1.0f);
    effect.setParameter(Stutter::paramPitchMod, 0.8f);
    effect.setParameter(Stutter::paramPanMod, 0.5f);
    effect.setParameter(Stutter::paramMix, 0.7f);
    runBlocks(state, effect, stream);
}
BENCHMARK(StutterBlock);

template <class Effect> void PrepareAtUnchangedRate(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    effect.prepare(stream.get());
    for (auto _ : state)
    {
        effect.prepare(stream.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PrepareAtUnchangedRate<GrainCloud>)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareAtUnchangedRate<HalfSpeed>)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareAtUnchangedRate<Stutter>)->Unit(benchmark::kMicrosecond);
} // namespace
