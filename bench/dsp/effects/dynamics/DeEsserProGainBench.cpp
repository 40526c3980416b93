// The look-ahead de-esser and the gain on a 512-frame stereo block of noise at 48 kHz, as
// "core_percent" (1 means 1 % of one core). The noise sits well over the de-esser's default
// threshold, so that it reduces all the time.
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/dynamics/DeEsserPro.h"
#include "dsp/effects/dynamics/Gain.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_DeEsserProDefaults(benchmark::State& state)
{
    EffectBench::block<DeEsserPro>(state, {});
}

void BM_DeEsserProBandPass(benchmark::State& state)
{
    EffectBench::block<DeEsserPro>(state, {{DeEsserPro::detectModeParameter, 1.0f}});
}

void BM_GainDefaults(benchmark::State& state)
{
    EffectBench::block<Gain>(state, {});
}
} // namespace

BENCHMARK(BM_DeEsserProDefaults);
BENCHMARK(BM_DeEsserProBandPass);
BENCHMARK(BM_GainDefaults);
BENCHMARK_MAIN();
