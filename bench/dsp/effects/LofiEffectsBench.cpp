// The cost of the lo-fi and character effects on one 512-frame stereo block at 48 kHz with a busy
// input, as a share of one core: "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time.
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/effects/drive/Vinyl.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/pitch/TalkBox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
using EffectBench::block;

void DecimatorPlain(benchmark::State& s)
{
    block<Decimator>(s, {{Decimator::sampleRateParameter, 0.5f}, {Decimator::bitDepth, 0.6f}});
}
void DecimatorAntiAlias(benchmark::State& s)
{
    block<Decimator>(s, {{Decimator::sampleRateParameter, 0.5f},
                         {Decimator::bitDepth, 0.6f},
                         {Decimator::antiAliasParameter, 1.0f}});
}
void DigitalDistortionFull(benchmark::State& s)
{
    block<DigitalDistortion>(s, {{DigitalDistortion::depthParameter, 1.0f}, {DigitalDistortion::vary, 0.5f}});
}
void FuzzWahBoth(benchmark::State& s)
{
    block<FuzzWah>(s, {{FuzzWah::fuzz, 1.0f}});
}
void VinylNoiseFull(benchmark::State& s)
{
    block<VinylNoise>(s, {{VinylNoise::depth, 1.0f}});
}
void VinylDefault(benchmark::State& s)
{
    block<Vinyl>(s, {{Vinyl::drive, 0.5f}});
}
void TalkBoxDefault(benchmark::State& s)
{
    block<TalkBox>(s, {{TalkBox::lfoDepthParameter, 1.0f}});
}
} // namespace

BENCHMARK(DecimatorPlain);
BENCHMARK(DecimatorAntiAlias);
BENCHMARK(DigitalDistortionFull);
BENCHMARK(FuzzWahBoth);
BENCHMARK(VinylNoiseFull);
BENCHMARK(VinylDefault);
BENCHMARK(TalkBoxDefault);
BENCHMARK_MAIN();
