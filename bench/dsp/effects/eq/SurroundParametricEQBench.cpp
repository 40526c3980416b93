// The five-channel parametric equaliser on a 512-frame 5.1 block at 48 kHz, given as "core%"
// (1 means 1 % of one core): with all eight stages working, and at its defaults.
#include "bench/dsp/effects/SurroundBlockBench.h"

#include "dsp/effects/eq/SurroundParametricEQ.h"

using namespace Duzar::Ruzave;

namespace
{
using EQ = SurroundParametricEQ;

void BM_SurroundParametricEQAllStages(benchmark::State& state)
{
    SurroundBench::run<EQ>(state, {{EQ::lowCutFreq, 0.2f},
                                   {EQ::lowCutType, 1.0f},
                                   {EQ::lowCutIn, 1.0f},
                                   {EQ::lowGain, 0.7f},
                                   {EQ::lowMidGain, 0.3f},
                                   {EQ::highMidGain, 0.7f},
                                   {EQ::highGain, 0.3f},
                                   {EQ::highCutFreq, 0.8f},
                                   {EQ::highCutType, 1.0f},
                                   {EQ::highCutIn, 1.0f},
                                   {EQ::gain, 0.6f}});
}

void BM_SurroundParametricEQDefaults(benchmark::State& state)
{
    SurroundBench::run<EQ>(state, {});
}
} // namespace

BENCHMARK(BM_SurroundParametricEQAllStages);
BENCHMARK(BM_SurroundParametricEQDefaults);
