// The transport-locked effects' cost on one 512-frame stereo block at 48 kHz of busy input, as a
// share of one core ("core_percent": processing time over the block's own duration, in this
// thread's CPU time), with the song position moving on as a host moves it: the trance gate in its
// LP and Phaser modes, the beat cutter with every probability at 50 %, the DJ platter while its
// motion runs; and GrooveOffset::offsetAt alone ("ns_per_call").
#include "dsp/effects/delays/BeatCutter.h"
#include "dsp/effects/delays/DJPlatter.h"
#include "dsp/effects/delays/GrooveOffset.h"
#include "dsp/effects/delays/TranceGate.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

/** Prepares the effect, lets it settle over 200 blocks, then measures; between blocks, every
    restartEvery blocks, restart runs (untimed work is negligible: one parameter write). */
template <class Effect>
void measure(benchmark::State& state, std::vector<std::pair<int64_t, float>> settings, double tempo = 120.0,
             int restartEvery = 0, std::function<void(Effect&)> restart = {})
{
    seedRandomForThisThread(1);
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames, tempo);
    Effect effect(&parent, nullptr);
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    int counter = 0;
    auto block = [&]()
    {
        if (restartEvery > 0 && ++counter % restartEvery == 0) restart(effect);
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        stream.info.advancePosition(blockFrames);
    };
    for (int i = 0; i < 200; ++i)
        block();
    const double start = threadSeconds();
    for (auto _ : state)
    {
        block();
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void TranceGateLowPass(benchmark::State& state)
{
    measure<TranceGate>(state,
                        {{TranceGate::filterModeParameter, 0.25f}, {TranceGate::lfoModParameter, 0.5f}});
}
BENCHMARK(TranceGateLowPass);

void TranceGatePhaser(benchmark::State& state)
{
    measure<TranceGate>(state,
                        {{TranceGate::filterModeParameter, 1.0f}, {TranceGate::lfoModParameter, 0.5f}});
}
BENCHMARK(TranceGatePhaser);

void BeatCutterEveryProbabilityHalf(benchmark::State& state)
{
    measure<BeatCutter>(state, {{BeatCutter::repeatParameter, 0.5f},
                                {BeatCutter::reorderParameter, 0.5f},
                                {BeatCutter::gateParameter, 0.5f},
                                {BeatCutter::scratchParameter, 0.5f},
                                {BeatCutter::freezeParameter, 0.5f},
                                {BeatCutter::randomRateParameter, 0.5f},
                                {BeatCutter::randomSweepParameter, 0.5f}});
}
BENCHMARK(BeatCutterEveryProbabilityHalf);

/** The platter at 1 bpm and "Beats 8": eight minutes of motion, restarted every 40000 blocks. */
void platter(benchmark::State& state, float mode)
{
    measure<DJPlatter>(
        state,
        {{DJPlatter::modeParameter, mode}, {DJPlatter::beatsParameter, 1.0f}, {DJPlatter::onParameter, 1.0f}},
        1.0, 40000,
        [](DJPlatter& platter)
        {
            platter.setParameter(DJPlatter::onParameter, 0.0f);
            platter.setParameter(DJPlatter::onParameter, 1.0f);
        });
}

void DJPlatterStopPlaying(benchmark::State& state)
{
    platter(state, 1.0f);
}
BENCHMARK(DJPlatterStopPlaying);

void DJPlatterBackspinPlaying(benchmark::State& state)
{
    platter(state, 0.0f);
}
BENCHMARK(DJPlatterBackspinPlaying);

void GrooveOffsetAt(benchmark::State& state)
{
    GrooveOffset groove;
    float offsets[16];
    for (int i = 0; i < 16; ++i)
        offsets[i] = 0.01f * float(i % 3);
    groove.setPattern(offsets);
    groove.setLength(3.5);
    double position = -3.0;
    int64_t calls = 0;
    const double start = threadSeconds();
    for (auto _ : state)
    {
        for (int i = 0; i < 256; ++i)
        {
            benchmark::DoNotOptimize(groove.offsetAt(position));
            position += 0.0371;
        }
        calls += 256;
    }
    const double elapsed = threadSeconds() - start;
    state.counters["ns_per_call"] = benchmark::Counter(1e9 * elapsed / double(calls));
}
BENCHMARK(GrooveOffsetAt);
} // namespace
