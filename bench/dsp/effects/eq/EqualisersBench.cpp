// The equalisers on a 512-frame stereo block at 48 kHz, given as "core%": the share of one core
// that the block takes in real time (a figure of 1 means 1 % of a core). Each runs with every
// section it has doing work.
#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/GraphicEQ.h"
#include "dsp/effects/eq/HarmonicEQ.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Measures each equaliser by calling process again and again on one fixed noise block. The
// benchmark functions supply only a type and a list of parameter index and value pairs; runEffect
// does the setup and the loop, then reportCoreShare turns the time into a percentage. Setup runs
// before the loop and is not timed.
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

// The library multiplies the value by the iteration count, divides by the time and inverts, which
// leaves time per block over one hundredth of the block's duration. A block lasts 10.67 ms, so
// 53.3 µs per block reads as 0.5.
void reportCoreShare(benchmark::State& state)
{
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Settings go in before prepare, and none change afterwards, so the loop sees the equaliser with
// fixed parameters.
template <typename T>
void runEffect(benchmark::State& state, const std::vector<std::pair<int64_t, float>>& settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    T effect(&parent, stream.get());
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    // The two sides get different noise, at a level of 0.25. The outputs have their own buffers,
    // so every iteration reads the same input.
    const auto inL = TestSupport::Dsp::noise(blockSize, 1, 0.25f);
    const auto inR = TestSupport::Dsp::noise(blockSize, 2, 0.25f);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        // Reset for every call, so that no block starts with flags left by the one before.
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
        // Passing both buffers to the library keeps the compiler from dropping the writes to
        // either channel as unused.
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    reportCoreShare(state);
}

// Both cuts are switched in as well as given a frequency, and all four band gains are moved, some
// up and some down.
void BM_ParametricEQAllStages(benchmark::State& state)
{
    using P = ParametricEQ;
    runEffect<ParametricEQ>(state, {{P::lowCutIn, 1.0f},
                                    {P::lowCutType, 1.0f},
                                    {P::lowCutFreq, 0.2f},
                                    {P::lowGain, 0.7f},
                                    {P::lowMidGain, 0.3f},
                                    {P::highMidGain, 0.6f},
                                    {P::highGain, 0.4f},
                                    {P::highCutIn, 1.0f},
                                    {P::highCutType, 1.0f},
                                    {P::highCutFreq, 0.8f},
                                    {P::gain, 0.6f}});
}
BENCHMARK(BM_ParametricEQAllStages);

void BM_Brio(benchmark::State& state)
{
    runEffect<Brio>(state, {{Brio::low, 0.8f}, {Brio::high, 0.3f}});
}
BENCHMARK(BM_Brio);

void BM_ThreeBandEQ(benchmark::State& state)
{
    runEffect<ThreeBandEQ>(state, {{ThreeBandEQ::lowGain, 0.7f},
                                   {ThreeBandEQ::midGain, 0.3f},
                                   {ThreeBandEQ::highGain, 0.8f},
                                   {ThreeBandEQ::output, 0.45f}});
}
BENCHMARK(BM_ThreeBandEQ);

void BM_GraphicEQ(benchmark::State& state)
{
    // The bands are addressed by bare index, so these numbers must follow any change in the
    // effect's parameter order.
    runEffect<GraphicEQ>(state, {{3, 0.8f}, {5, 0.2f}, {8, 0.9f}});
}
BENCHMARK(BM_GraphicEQ);

void BM_KillEQ(benchmark::State& state)
{
    runEffect<KillEQ>(state, {{KillEQ::lowGain, 0.7f}, {KillEQ::highGain, 0.3f}});
}
BENCHMARK(BM_KillEQ);

// The comb reads the delay line every frame; analysis runs on the decimated input meanwhile.
void BM_HarmonicEQComb(benchmark::State& state)
{
    runEffect<HarmonicEQ>(state, {{HarmonicEQ::mode, 0.8f}, {HarmonicEQ::gain, 0.8f}});
}
BENCHMARK(BM_HarmonicEQComb);

// Same gain as the comb run; only the mode value differs, so the two figures compare the modes.
void BM_HarmonicEQRingMod(benchmark::State& state)
{
    runEffect<HarmonicEQ>(state, {{HarmonicEQ::mode, 1.0f}, {HarmonicEQ::gain, 0.8f}});
}
BENCHMARK(BM_HarmonicEQRingMod);

void BM_Enhancer(benchmark::State& state)
{
    runEffect<Enhancer>(state,
                        {{Enhancer::lowGain, 0.6f}, {Enhancer::highGain, 0.6f}, {Enhancer::harmonics, 0.6f}});
}
BENCHMARK(BM_Enhancer);
} // namespace
