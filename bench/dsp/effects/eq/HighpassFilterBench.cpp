// The resonant high-pass effect on a 512-frame stereo block of noise at 48 kHz, as
// "core_percent" (1 means 1 % of one core), with a cutoff set: its coefficients are recomputed
// once per millisecond.
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/eq/HighpassFilter.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_HighpassFilter(benchmark::State& state)
{
    EffectBench::block<HighpassFilter>(
        state, {{HighpassFilter::cutoffParameter, 0.6f}, {HighpassFilter::resonanceParameter, 0.5f}});
}
} // namespace

BENCHMARK(BM_HighpassFilter);
BENCHMARK_MAIN();
