// The stereo and chorus effects' cost per 512-frame stereo block at 48 kHz. "core%" is the share of
// one core the effect takes in real time: the time per block over the block's 10.7 ms (the library
// prints the inverted rate with a trailing "s").
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DimensionChorus.h"
#include "dsp/effects/modulation/Ensemble.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/StereoPanTrim.h"
#include "dsp/effects/modulation/StereoWidth.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockFrames = 512;

template <typename E> void runEffect(benchmark::State& state, std::vector<std::pair<int64_t, float>> settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    E effect(&parent, nullptr);
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());

    // A second of noise, walked through block by block, so the effect never sees one block only.
    const std::vector<float> sourceL = TestSupport::Dsp::noise(48000, 1, 0.5f);
    const std::vector<float> sourceR = TestSupport::Dsp::noise(48000, 2, 0.5f);
    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
    size_t at = 0;
    for (auto _ : state)
    {
        const float* inputs[2] = {sourceL.data() + at, sourceR.data() + at};
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        at = at + 2 * blockFrames > sourceL.size() ? 0 : at + blockFrames;
    }
    const double blockSeconds = double(blockFrames) / double(sampleRate);
    state.counters["core%"] = benchmark::Counter(double(state.iterations()) * blockSeconds / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void panTrim(benchmark::State& state)
{
    runEffect<StereoPanTrim>(state, {{StereoPanTrim::panLeft, 0.3f}, {StereoPanTrim::levelRight, 0.6f}});
}
void width(benchmark::State& state)
{
    runEffect<StereoWidth>(
        state, {{StereoWidth::low, 0.2f}, {StereoWidth::delay, 0.7f}, {StereoWidth::panTrim, 0.6f}});
}
void chorus(benchmark::State& state)
{
    runEffect<Chorus>(state, {{Chorus::feedback, 0.5f}, {Chorus::depth, 0.4f}});
}
void multiChorusSixSine(benchmark::State& state)
{
    runEffect<MultiChorus>(state, {{MultiChorus::mode, 1.0f}, {MultiChorus::lfoWave, 1.0f}});
}
void multiChorusSixCascade(benchmark::State& state)
{
    runEffect<MultiChorus>(state, {{MultiChorus::mode, 1.0f}, {MultiChorus::lfoWave, 0.0f}});
}
void multiChorusFour(benchmark::State& state)
{
    runEffect<MultiChorus>(state, {});
}
void dimensionChorus(benchmark::State& state)
{
    runEffect<DimensionChorus>(state, {});
}
void ensemble(benchmark::State& state)
{
    runEffect<Ensemble>(state, {{Ensemble::delay, 0.5f}});
}
} // namespace

BENCHMARK(panTrim);
BENCHMARK(width);
BENCHMARK(chorus);
BENCHMARK(multiChorusSixSine);
BENCHMARK(multiChorusSixCascade);
BENCHMARK(multiChorusFour);
BENCHMARK(dimensionChorus);
BENCHMARK(ensemble);
