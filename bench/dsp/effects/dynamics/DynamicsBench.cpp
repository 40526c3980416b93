// The dynamics effects on music-like stereo input at 48 kHz in 512-frame blocks, each set so
// that it is reducing. "core_percent" is the share of one core that one stream of blocks takes:
// the time per block over the block's 10.67 ms. Run with --benchmark_repetitions=10 and read
// the "_min" rows on a busy machine.
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/dynamics/DeEsser.h"
#include "dsp/effects/dynamics/Dyn3Compressor.h"
#include "dsp/effects/dynamics/Expander.h"
#include "dsp/effects/dynamics/Gate.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/dynamics/NoiseGate.h"
#include "dsp/effects/dynamics/Pumper.h"
#include "dsp/effects/dynamics/SafetyLimiter.h"

#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Times one effect's process call per iteration while walking through four seconds of synthetic
// music. Each benchmark function only names an effect type and its settings. runEffect then picks
// the material, applies the settings, prepares the effect and runs the timed loop. Everything
// built before that loop stays out of the figure. The registrations at the end attach a minimum
// over repetitions to each benchmark.
constexpr float rate = 48000.0f;
constexpr int64_t blockFrames = 512;
constexpr size_t materialFrames = 4 * 48000;

/** Four seconds of a drum-bus-like mix: kick, snare noise and hats on a 120 bpm grid, a bass
    line and a sustained chord, peaking near full scale; the right side a little different. */
struct Music
{
    Music(float gain)
    {
        // Two separate noise sequences, so that the sides can differ; they are swapped between
        // snare and hat further down.
        const std::vector<float> hiss = TestSupport::Dsp::noise(materialFrames, 77);
        const std::vector<float> hiss2 = TestSupport::Dsp::noise(materialFrames, 78);
        left.resize(materialFrames);
        right.resize(materialFrames);
        const double twoPi = 2.0 * std::numbers::pi;
        for (size_t n = 0; n < materialFrames; ++n)
        {
            const double t = double(n) / rate;
            // Sample positions within a beat (0.5 s) and an eighth (0.25 s). The 192000 frames
            // hold exactly eight beats, so the grid carries on when playback wraps to the start.
            const size_t inBeat = n % 24000, inEighth = n % 12000;
            const double kickTime = double(inBeat) / rate;
            // The sine's argument is the integral of a falling pitch, 50 + 60·exp(-30t) Hz: it
            // starts at 110 Hz and settles at 50 Hz without a phase jump.
            const double kick =
                std::exp(-kickTime * 18.0) *
                std::sin(twoPi * (50.0 * kickTime + 60.0 * (1.0 - std::exp(-kickTime * 30.0)) / 30.0));
            // The half-second offset puts the snare on every second beat: n = 0 gives 0.5 s, which
            // is silent, and n = 24000 gives 0, a fresh hit. At the 0.2 s cut the envelope is
            // already down to exp(-5), about 0.007.
            const double snareTime = double((n + 24000) % 48000) / rate;
            const double snare = snareTime < 0.2 ? std::exp(-snareTime * 25.0) : 0.0;
            const double hat = std::exp(-double(inEighth) / rate * 60.0);
            // The slow factor swings between 0.2 and 1.0 once every two seconds, so the level
            // keeps moving between the drum hits.
            const double bass = 0.25 * std::sin(twoPi * 55.0 * t) * (0.6 + 0.4 * std::sin(twoPi * 0.5 * t));
            const double chord = 0.08 * (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.2 * t) +
                                         std::sin(twoPi * 329.6 * t));
            const double common = 0.6 * kick + bass + chord;
            left[n] = gain * float(common + 0.35 * snare * hiss[n] + 0.12 * hat * hiss2[n]);
            right[n] = gain * float(common + 0.35 * snare * hiss2[n] + 0.1 * hat * hiss[n]);
        }
    }
    std::vector<float> left, right;
};

// The level only selects between two ready-made mixes: anything above 1 plays the 1.6 mix,
// whatever its exact value.
template <typename Effect>
void runEffect(benchmark::State& state, std::initializer_list<std::pair<int64_t, float>> settings,
               float level = 1.0f)
{
    // Statics in a template exist once per effect type. Both mixes are built on the first run for
    // that type, ahead of the timed loop, and reused by later repetitions.
    static const Music normal(1.0f), hot(1.6f);
    const Music& music = level > 1.0f ? hot : normal;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, int32_t(blockFrames));
    Effect effect(&parent, stream.get());
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    // The settings are already in place here, so no parameter changes during the timed loop.
    effect.prepare(stream.get());
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    float* outputs[2] = {outLeft.data(), outRight.data()};
    size_t position = 0;
    for (auto _ : state)
    {
        const float* inputs[2] = {music.left.data() + position, music.right.data() + position};
        // Cleared for each block, so nothing the effect writes here carries over into the next
        // call.
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
        position += blockFrames;
        // Wraps before a block would read past the end. 192000 / 512 is exactly 375, so the last
        // block starts at 191488 and no frame is skipped.
        if (position + blockFrames > materialFrames) position = 0;
    }
    // Time per block divided by the block's own duration, in percent.
    state.counters["core_percent"] =
        benchmark::Counter(double(blockFrames) / rate / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** The fastest repetition: on a shared machine the others measure the neighbours too. */
double smallest(const std::vector<double>& values)
{
    // The list must not be empty, as the result is dereferenced. The library computes statistics
    // only from two repetitions up, so a single run prints no "_min" row.
    return *std::min_element(values.begin(), values.end());
}

void compressor(benchmark::State& state)
{
    runEffect<Compressor>(state, {});
}
void compressorOptoWithSens(benchmark::State& state)
{
    runEffect<Compressor>(
        state, {{Compressor::mode, 1.0f}, {Compressor::lowSens, 0.2f}, {Compressor::highSens, 0.8f}});
}
void dyn3Compressor(benchmark::State& state)
{
    runEffect<Dyn3Compressor>(state, {{Dyn3Compressor::mix, 0.7f}});
}
void expander(benchmark::State& state)
{
    runEffect<Expander>(state, {{Expander::threshold, 0.75f}});
}
void gate(benchmark::State& state)
{
    runEffect<Gate>(state, {{Gate::threshold, 0.75f}});
}
// Same threshold as the plain gate, so the gap between the two figures is the cost of the three
// filter settings.
void gateWithKeyFilter(benchmark::State& state)
{
    runEffect<Gate>(
        state,
        {{Gate::threshold, 0.75f}, {Gate::keyFilter, 0.5f}, {Gate::highpass, 0.2f}, {Gate::lowpass, 0.8f}});
}
void noiseGateWithDenoise(benchmark::State& state)
{
    runEffect<NoiseGate>(state, {{NoiseGate::threshold, 0.8f},
                                 {NoiseGate::denoiseFilter, 1.0f},
                                 {NoiseGate::denoiseThreshold, 0.7f}});
}
void deEsser(benchmark::State& state)
{
    runEffect<DeEsser>(state, {{DeEsser::pressure, 0.5f}});
}
// Differs from the segmented run only in lookAhead, 0 against 0.35, so the two can be compared
// directly.
void maximizerShortPath(benchmark::State& state)
{
    runEffect<Maximizer>(state, {{Maximizer::lookAhead, 0.0f}});
}
void maximizerSegmentedPath(benchmark::State& state)
{
    runEffect<Maximizer>(state, {{Maximizer::lookAhead, 0.35f}});
}
// The level of 1.6 selects the hotter mix, which pushes the peaks up without touching a parameter.
void safetyLimiter(benchmark::State& state)
{
    runEffect<SafetyLimiter>(state, {}, 1.6f);
}
void pumper(benchmark::State& state)
{
    runEffect<Pumper>(state, {});
}

// The name given here becomes the suffix of the extra row, printed beside the library's own mean,
// median and deviation.
BENCHMARK(compressor)->ComputeStatistics("min", smallest);
BENCHMARK(compressorOptoWithSens)->ComputeStatistics("min", smallest);
BENCHMARK(dyn3Compressor)->ComputeStatistics("min", smallest);
BENCHMARK(expander)->ComputeStatistics("min", smallest);
BENCHMARK(gate)->ComputeStatistics("min", smallest);
BENCHMARK(gateWithKeyFilter)->ComputeStatistics("min", smallest);
BENCHMARK(noiseGateWithDenoise)->ComputeStatistics("min", smallest);
BENCHMARK(deEsser)->ComputeStatistics("min", smallest);
BENCHMARK(maximizerShortPath)->ComputeStatistics("min", smallest);
BENCHMARK(maximizerSegmentedPath)->ComputeStatistics("min", smallest);
BENCHMARK(safetyLimiter)->ComputeStatistics("min", smallest);
BENCHMARK(pumper)->ComputeStatistics("min", smallest);
} // namespace
