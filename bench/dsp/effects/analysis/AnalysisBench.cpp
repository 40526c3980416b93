// The oscilloscope and the chord display on 512-frame stereo blocks at 48 kHz, as
// "core_percent" (1 means 1 % of one core). The chord display hears a C major chord; besides its
// average it reports the blocks that ran an analysis (an FFT, the chromagram and the line) apart
// from the others, each block timed on its own (medians).
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/analysis/ChordDisplay.h"
#include "dsp/effects/analysis/Oscilloscope.h"
#include "dsp/foundation/TarnLog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Duzar::Ruzave;

namespace
{
void BM_Oscilloscope(benchmark::State& state)
{
    EffectBench::block<Oscilloscope>(state, {});
}

void discardLine(const char*) {}

double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void BM_ChordDisplay(benchmark::State& state)
{
    setTarnLogSink(&discardLine);
    using EffectBench::blockFrames;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, blockFrames);
    ChordDisplay display(&parent, nullptr);
    display.prepare(stream.get());
    // Two seconds of a C major chord with harmonics, played in a loop.
    const size_t length = 2 * size_t(EffectBench::sampleRate);
    std::vector<float> chord(length, 0.0f);
    for (double f : {130.81, 164.81, 196.0})
        for (int k = 1; k <= 6; ++k)
            for (size_t n = 0; n < length; ++n)
                chord[n] +=
                    float(0.05 / k *
                          std::sin(2.0 * std::numbers::pi * f * k * double(n) / EffectBench::sampleRate));
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    float* outputs[2] = {outLeft.data(), outRight.data()};
    std::vector<double> analysing, plain;
    double total = 0.0;
    size_t position = 0;
    for (auto _ : state)
    {
        const float* inputs[2] = {chord.data() + position, chord.data() + position};
        position = position + 2 * blockFrames <= length ? position + blockFrames : 0;
        const int32_t before = display.getAnalysisCount();
        int64_t flags = 0;
        const double start = EffectBench::threadSeconds();
        display.process(inputs, outputs, blockFrames, &flags, 0);
        const double elapsed = EffectBench::threadSeconds() - start;
        benchmark::DoNotOptimize(outLeft.data());
        total += elapsed;
        (display.getAnalysisCount() != before ? analysing : plain).push_back(elapsed);
        if (analysing.size() % 16 == 15) display.reset();
    }
    const double blockSeconds = double(blockFrames) / EffectBench::sampleRate;
    state.counters["core_percent"] =
        benchmark::Counter(100.0 * total / (double(state.iterations()) * blockSeconds));
    state.counters["analysis_block_core_percent"] =
        benchmark::Counter(100.0 * median(analysing) / blockSeconds);
    state.counters["plain_block_core_percent"] = benchmark::Counter(100.0 * median(plain) / blockSeconds);
    display.reset();
    setTarnLogSink(nullptr);
}
} // namespace

BENCHMARK(BM_Oscilloscope);
BENCHMARK(BM_ChordDisplay);
BENCHMARK_MAIN();
