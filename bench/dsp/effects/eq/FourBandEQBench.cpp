// The four-band EQ's cost on one 512-frame stereo block at 48 kHz of busy input, as a share of one
// core ("core_percent"), with every band cutting or boosting; and while a change glides.
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/effects/eq/FourBandEQ.h"

#include <benchmark/benchmark.h>

using namespace Duzar::Ruzave;

namespace
{
void FourBandEQAllBands(benchmark::State& state)
{
    EffectBench::block<FourBandEQ>(state, {{FourBandEQ::lowGain, 0.7f},
                                           {FourBandEQ::midGain, 0.3f},
                                           {FourBandEQ::hiMidGain, 0.8f},
                                           {FourBandEQ::highGain, 0.4f},
                                           {FourBandEQ::lowCut, 0.2f},
                                           {FourBandEQ::highCut, 0.8f}});
}
BENCHMARK(FourBandEQAllBands);

/** Every block starts a glide: the guarded bandwidth and the thirteen steps per frame. */
void FourBandEQGliding(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames);
    FourBandEQ eq(&parent, nullptr);
    eq.prepare(stream.get());
    const auto left = TestSupport::Dsp::noise(EffectBench::blockFrames, 1, 0.5f);
    const auto right = TestSupport::Dsp::noise(EffectBench::blockFrames, 2, 0.5f);
    std::vector<float> outLeft(EffectBench::blockFrames), outRight(EffectBench::blockFrames);
    const float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    int n = 0;
    const double start = EffectBench::threadSeconds();
    for (auto _ : state)
    {
        eq.setParameter(FourBandEQ::midFreq, (++n % 2) != 0 ? 0.3f : 0.7f);
        int64_t flags = 0;
        eq.process(inputs, outputs, EffectBench::blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = EffectBench::threadSeconds() - start;
    const double audio = double(state.iterations()) * EffectBench::blockFrames / EffectBench::sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}
BENCHMARK(FourBandEQGliding);
} // namespace
