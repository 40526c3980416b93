// The soft clipper on a 512-frame stereo block of noise at 48 kHz, as "core_percent" (1 means
// 1 % of one core): at its defaults (tanh at 100 % drive), and with anti-aliasing, release
// smoothing and the inter-sample peak estimate all on.
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/drive/SoftClipper.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_SoftClipperDefaults(benchmark::State& state)
{
    EffectBench::block<SoftClipper>(state, {});
}

void BM_SoftClipperAntiAliasedReleaseTruePeak(benchmark::State& state)
{
    EffectBench::block<SoftClipper>(state, {{SoftClipper::adaaParameter, 1.0f},
                                            {SoftClipper::releaseModeParameter, 1.0f},
                                            {SoftClipper::truePeakParameter, 1.0f}});
}

void BM_SoftClipperSineAntiAliasedReleaseTruePeak(benchmark::State& state)
{
    EffectBench::block<SoftClipper>(state, {{SoftClipper::curveParameter, 0.5f},
                                            {SoftClipper::adaaParameter, 1.0f},
                                            {SoftClipper::releaseModeParameter, 1.0f},
                                            {SoftClipper::truePeakParameter, 1.0f}});
}
} // namespace

BENCHMARK(BM_SoftClipperDefaults);
BENCHMARK(BM_SoftClipperAntiAliasedReleaseTruePeak);
BENCHMARK(BM_SoftClipperSineAntiAliasedReleaseTruePeak);
BENCHMARK_MAIN();
