// The algorithmic reverb's cost on one 512-frame stereo block at 48 kHz of busy input, as a share
// of one core ("core_percent": processing time over the block's duration, in this thread's CPU
// time): at its defaults, and with the modulation, the EQ and the compressor on.
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/effects/reverbs/AlgorithmicReverb.h"

#include <benchmark/benchmark.h>

using namespace Duzar::Ruzave;

namespace
{
void AlgorithmicReverbDefaults(benchmark::State& state)
{
    EffectBench::block<AlgorithmicReverb>(state, {});
}
BENCHMARK(AlgorithmicReverbDefaults);

void AlgorithmicReverbModEQCompressor(benchmark::State& state)
{
    EffectBench::block<AlgorithmicReverb>(state, {{AlgorithmicReverb::modOn, 1.0f},
                                                  {AlgorithmicReverb::eqOn, 1.0f},
                                                  {AlgorithmicReverb::compOn, 1.0f},
                                                  {AlgorithmicReverb::eqFirst + 2, 0.7f},
                                                  {AlgorithmicReverb::size, 1.0f},
                                                  {AlgorithmicReverb::decay, 0.7f}});
}
BENCHMARK(AlgorithmicReverbModEQCompressor);
} // namespace
