// The modern analogue voices: sixteen held notes of the default patch (oscillators "Auto", 4×;
// ladder LP24; hybrid LP24) in 512-frame blocks at 48 kHz, in two engines of eight voices each
// sharing one pool; the same at 1× and with each filter-1 family.
#include "bench/dsp/synthengines/voiceuser/modernanalog/ModernAnalogVoicesRig.h"

namespace
{
using namespace ModernAnalogBench;
namespace T = ModernAnalogTable;

void sixteenVoices(benchmark::State& state, int32_t oversamplingOption, int32_t filter1Mode)
{
    ModernAnalogBench::sixteenVoices(state,
                                     [&](ModernAnalogV2& engine)
                                     {
                                         option(engine, T::oversampling, oversamplingOption);
                                         if (filter1Mode >= 0) option(engine, T::filter1Mode, filter1Mode);
                                     });
}

// Option 0 "Auto" (4×), 1 is 1×.
void BM_ModernAnalogDefaultPatch(benchmark::State& state)
{
    sixteenVoices(state, 0, -1);
}
BENCHMARK(BM_ModernAnalogDefaultPatch)->Unit(benchmark::kMicrosecond);

void BM_ModernAnalogOscillatorsAt1x(benchmark::State& state)
{
    sixteenVoices(state, 1, -1);
}
BENCHMARK(BM_ModernAnalogOscillatorsAt1x)->Unit(benchmark::kMicrosecond);

// Each filter-1 family at 1×: ladder LP24, "Sallen LP12", "SVF", "Comb", "Phaser", "Bell Q2".
void BM_ModernAnalogFilter1Family(benchmark::State& state)
{
    sixteenVoices(state, 1, int32_t(state.range(0)));
}
BENCHMARK(BM_ModernAnalogFilter1Family)
    ->Arg(0)
    ->Arg(8)
    ->Arg(10)
    ->Arg(11)
    ->Arg(12)
    ->Arg(14)
    ->Unit(benchmark::kMicrosecond);
} // namespace
