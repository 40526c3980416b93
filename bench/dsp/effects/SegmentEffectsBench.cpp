// The cost of the segment reverbs and tap delays on one 512-frame stereo block at 48 kHz with a
// busy input, as a share of one core: "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time.
#include "dsp/effects/FilterTapDelay.h"
#include "dsp/effects/MultiTapDelay.h"
#include "dsp/effects/NonLinearReverb.h"
#include "dsp/effects/SpringReverb.h"
#include "dsp/effects/TapeDelay.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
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

template <class Effect> void block(benchmark::State& state, std::vector<std::pair<int64_t, float>> settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    run(state, effect, stream);
}

void NonLinearGated(benchmark::State& s)
{
    block<NonLinearReverb>(s, {});
}
void NonLinearReverse(benchmark::State& s)
{
    block<NonLinearReverb>(s, {{NonLinearReverb::shape, 1.0f}});
}
void Spring(benchmark::State& s)
{
    block<SpringReverb>(s, {});
}
void MultiTap(benchmark::State& s)
{
    block<MultiTapDelay>(s, {});
}
void TapeDefault(benchmark::State& s)
{
    block<TapeDelay>(s, {});
}
void TapeFourHeads(benchmark::State& s)
{
    std::vector<std::pair<int64_t, float>> all;
    for (int32_t n = 1; n <= 4; ++n)
        all.push_back({TapeDelay::headIndex(n, TapeDelay::headOn), 1.0f});
    block<TapeDelay>(s, all);
}
void FilterTapAllFilteredSine(benchmark::State& s)
{
    std::vector<std::pair<int64_t, float>> settings = {{FilterTapDelay::modMode, 0.2f},
                                                       {FilterTapDelay::cutoffDepth, 0.5f}};
    for (int32_t n = 1; n <= 8; ++n)
        settings.push_back({FilterTapDelay::tapIndex(n, FilterTapDelay::tapFilter), float(n % 3 + 1) / 3.0f});
    block<FilterTapDelay>(s, settings);
}
} // namespace

BENCHMARK(NonLinearGated);
BENCHMARK(NonLinearReverse);
BENCHMARK(Spring);
BENCHMARK(MultiTap);
BENCHMARK(TapeDefault);
BENCHMARK(TapeFourHeads);
BENCHMARK(FilterTapAllFilteredSine);
BENCHMARK_MAIN();
