// Sixteen held notes of the default patch in 512-frame blocks at 48 kHz, two engines of eight
// voices sharing one pool, with every one of the forty matrix rows active and the four controller
// routes on, against the same voices without modulation.
#include "bench/dsp/synthengines/voiceuser/modernanalog/ModernAnalogVoicesRig.h"

namespace
{
using namespace ModernAnalogBench;
namespace T = ModernAnalogTable;

/** Forty active rows on a spread of sources and destinations with control sources; routes on. */
void fillMatrix(ModernAnalogV2& e)
{
    for (int32_t r = 0; r < 40; ++r)
    {
        const int32_t first = r < 20 ? T::matrix1First : T::matrix2First;
        const int32_t k = r % 20;
        for (int32_t g = 0; g < 3; ++g)
            e.setParameter(first + g, 1.0f);
        e.setParameter(first + 3 + k, 1.0f);
        option(e, first + 23 + k, 5 + (r * 5) % 28);
        // Destinations other than the attack and unison-delay rows, which act only at the start.
        option(e, first + 63 + k, 1 + (r * 7) % 57);
        e.setParameter(first + 43 + k, r % 2 ? 0.55f : 0.45f);
        option(e, first + 83 + k, r % 18);
        e.setParameter(first + 103 + k, 0.7f);
    }
    for (int32_t i : {501, 502, 514, 517})
        e.setParameter(i, 1.0f);
    option(e, 503, 1);
    option(e, 504, 3);
    option(e, 515, 0);
    option(e, 518, 9);
}

void sixteenVoices(benchmark::State& state, bool matrix)
{
    ModernAnalogBench::sixteenVoices(state,
                                     [&](ModernAnalogV2& engine)
                                     {
                                         if (matrix) fillMatrix(engine);
                                     });
}

void BM_ModernAnalogUnmodulated(benchmark::State& state)
{
    sixteenVoices(state, false);
}
BENCHMARK(BM_ModernAnalogUnmodulated)->Unit(benchmark::kMicrosecond);

void BM_ModernAnalogFortyRows(benchmark::State& state)
{
    sixteenVoices(state, true);
}
BENCHMARK(BM_ModernAnalogFortyRows)->Unit(benchmark::kMicrosecond);
} // namespace
