// Cost of the delay-line effects: one 512-frame stereo block, as a share of one core at 48 kHz
// ("core%": the block's processing time over its 10.7 ms duration, in percent).
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/GranularShifterEffect.h"
#include "modules/effects/ReruRotarySpeaker.h"
#include "modules/effects/SlowdownEffect.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
constexpr int block = 512;
constexpr double blockSeconds = block / 48000.0;
constexpr int toneBlocks = 64;

/** 64 blocks of a tone, copied in block after block so that the lines never settle into silence. */
const std::vector<float>& tone()
{
    static const std::vector<float> samples = []
    {
        std::vector<float> x(block * toneBlocks);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5f * std::sin(0.0123f * static_cast<float>(i));
        return x;
    }();
    return samples;
}

void fill(std::vector<float>& left, std::vector<float>& right, long& blockIndex)
{
    const float* from = tone().data() + (blockIndex++ % toneBlocks) * block;
    std::copy(from, from + block, left.begin());
    std::copy(from, from + block, right.begin());
}

/** Runs the effect block after block; between blocks, perBlock(effect, block index) may move its
    parameters (a host's automation, handed to the voices by a control tick). */
template <class Effect, class PerBlock>
void runEffect(benchmark::State& state, std::vector<std::pair<int, float>> parameters, PerBlock perBlock)
{
    auto* effect = new Effect(nullptr, "bench");
    effect->start();
    effect->setProcessingLevel(1);
    effect->rebuildVoices(false, true);
    for (const auto& [index, value] : parameters)
        effect->setParameter(index, value);
    effect->controlTick();
    std::vector<float> left(block), right(block);
    float* channels[2] = {left.data(), right.data()};
    long n = 0;
    for (auto _ : state)
    {
        perBlock(effect, n);
        fill(left, right, n);
        effect->processReplacing(channels, channels, 0, block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    effect->destroy();
}

template <class Effect> void runEffect(benchmark::State& state, std::vector<std::pair<int, float>> parameters)
{
    runEffect<Effect>(state, std::move(parameters), [](Effect*, long) {});
}

/** The cost of copying the tone into the block alone, included in the others. */
void ToneOnly(benchmark::State& state)
{
    std::vector<float> left(block), right(block);
    long n = 0;
    for (auto _ : state)
    {
        fill(left, right, n);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RotarySpeaker(benchmark::State& state)
{
    runEffect<Reru::ReruRotarySpeaker>(state, {{Reru::ReruRotarySpeaker::bottomSpeedParameter, 0.8f},
                                               {Reru::ReruRotarySpeaker::topSpeedParameter, 0.6f}});
}
void GranularShifterFourTaps(benchmark::State& state)
{
    runEffect<Reru::GranularShifterEffect>(state, {{Reru::GranularShifterEffect::delaySizeParameter, 0.1f}});
}
void GranularShifterTwoTaps(benchmark::State& state)
{
    runEffect<Reru::GranularShifterEffect>(state, {{Reru::GranularShifterEffect::delaySizeParameter, 0.1f},
                                                   {Reru::GranularShifterEffect::fourTapsParameter, 0.0f}});
}
/** "Delay Size" moved before every block (a swept automation lane): each block starts with the
    taps of the loop before fading out over 256 frames while the new ones fade in. */
void GranularShifterSizeSweep(benchmark::State& state)
{
    runEffect<Reru::GranularShifterEffect>(state, {{Reru::GranularShifterEffect::delaySizeParameter, 0.1f}},
                                           [](Reru::GranularShifterEffect* effect, long n)
                                           {
                                               const float size = 0.1f + 0.01f * static_cast<float>(n % 8);
                                               effect->setParameter(
                                                   Reru::GranularShifterEffect::delaySizeParameter, size);
                                               effect->controlTick();
                                           });
}
void SlowdownEngaged(benchmark::State& state)
{
    runEffect<Reru::SlowdownEffect>(state, {{Reru::SlowdownEffect::speedParameter, 0.3f},
                                            {Reru::SlowdownEffect::engagedParameter, 1.0f}});
}
void SlowdownRecording(benchmark::State& state)
{
    runEffect<Reru::SlowdownEffect>(state, {});
}
} // namespace

BENCHMARK(ToneOnly);
BENCHMARK(RotarySpeaker);
BENCHMARK(GranularShifterFourTaps);
BENCHMARK(GranularShifterTwoTaps);
BENCHMARK(GranularShifterSizeSweep);
BENCHMARK(SlowdownEngaged);
BENCHMARK(SlowdownRecording);
