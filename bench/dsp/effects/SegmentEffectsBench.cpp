// The cost of the segment reverbs and tap delays on one 512-frame stereo block at 48 kHz with a
// busy input, as a share of one core: "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time.
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/effects/delays/FilterTapDelay.h"
#include "dsp/effects/delays/MultiTapDelay.h"
#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
using EffectBench::block;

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
