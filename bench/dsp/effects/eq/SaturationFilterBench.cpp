// The saturation filter's two cores per sample and channel ("ns_per_sample"), beside one plain
// RBJ biquad as the yardstick, and the effect per 512-frame stereo block at 48 kHz
// ("core_percent").
#include "bench/dsp/effects/EffectBlockBench.h"
#include "dsp/effects/eq/SaturationFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Compares the cost of the filter cores with that of a simple biquad, then times the complete
// effect. The per-sample runs share one path: a filter is configured once, copied for left and
// right, and driven through a small lambda that picks the tick variant to measure. The block runs
// go through EffectBench::block instead and report a different unit, so the two groups cannot be
// compared number for number.
constexpr int32_t blockSize = 512;
constexpr float rate = 48000.0f;

// Needs the final iteration count, so it comes after the loop. A stereo block is 1024 samples:
// 3072 ns per block gives 3.
void reportPerSample(benchmark::State& state, int64_t channels)
{
    state.SetItemsProcessed(state.iterations() * blockSize * channels);
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * blockSize * double(channels) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** One RBJ low-pass biquad in direct form I: the unit the cores are measured against. */
struct Biquad
{
    float b0, b1, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // All coefficients are divided by a0, so tick needs no division. For 2000 Hz and q 0.7, w is
    // 0.2618 and alpha 0.1849, giving b0 = 0.0144, b1 = 0.0288, a1 = -1.6304 and a2 = 0.6879; the
    // gain at 0 Hz is then 1. A q of zero would divide by zero.
    Biquad(float hz, float q)
    {
        const double w = 2.0 * 3.14159265358979 * hz / rate, alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha, c = std::cos(w);
        b0 = b2 = float((1.0 - c) / 2.0 / a0);
        b1 = float((1.0 - c) / a0);
        a1 = float(-2.0 * c / a0);
        a2 = float((1.0 - alpha) / a0);
    }
    float tick(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must move first: with x1 overwritten before this line, both delays would
        // hold the newest input. The same goes for y2 and y1.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <class Core> Core preparedCore(int32_t character, float drive, float resonance)
{
    Core core;
    // Takes the sample period, not the rate in Hz.
    core.setSampleRate(1.0f / rate);
    const float ratio = 2000.0f / rate;
    // The core is handed the cube of the cutoff ratio: 2000 / 48000 is 1/24, so the value passed
    // is 1/13824, about 0.0000723.
    core.setCutoff(ratio * ratio * ratio);
    core.setResonance(resonance);
    core.setDrive(drive);
    // The two requests are plain fields, so they have to be written before applyPendingSettings is
    // called.
    core.requestedResponse = 0;
    core.requestedCharacter = character;
    core.applyPendingSettings();
    core.updateModeParameters();
    return core;
}

/** A stereo owner: one filter per channel, the input block the same every time. */
template <class Filter, class Tick>
void perSample(benchmark::State& state, Filter left, Filter right, Tick tick)
{
    // The filters arrive by value, so left and right keep separate state and each run starts from
    // the configured copy.
    const std::vector<float> inL = TestSupport::Dsp::noise(blockSize, 1, 0.5f);
    const std::vector<float> inR = TestSupport::Dsp::noise(blockSize, 2, 0.5f);
    std::vector<float> outL(blockSize), outR(blockSize);
    for (auto _ : state)
    {
        for (int32_t i = 0; i < blockSize; ++i)
        {
            // The lambda's type is a template parameter, which lets the compiler inline the call,
            // so little besides the filter is timed.
            outL[i] = tick(left, inL[i]);
            outR[i] = tick(right, inR[i]);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    reportPerSample(state, 2);
}

// Uses the same 2000 Hz cutoff as preparedCore, so the yardstick and the cores filter at the same
// point.
void BM_RbjBiquad(benchmark::State& state)
{
    perSample(state, Biquad(2000.0f, 0.7f), Biquad(2000.0f, 0.7f),
              [](Biquad& f, float x) { return f.tick(x); });
}
BENCHMARK(BM_RbjBiquad);

void BM_SaturationLadderTick(benchmark::State& state)
{
    auto core = preparedCore<SaturationLadderCore>(5, 0.6f, 0.7f);
    perSample(state, core, core, [](SaturationLadderCore& f, float x) { return f.tick(x); });
}
BENCHMARK(BM_SaturationLadderTick);

void BM_SaturationLadderTickFixed(benchmark::State& state)
{
    auto core = preparedCore<SaturationLadderCore>(5, 0.6f, 0.7f);
    // Done once, before the core is copied, so both channels carry the computed coefficients and
    // the loop never repeats this step.
    core.computeCoefficients();
    perSample(state, core, core, [](SaturationLadderCore& f, float x) { return f.tickFixed(x); });
}
BENCHMARK(BM_SaturationLadderTickFixed);

void BM_SaturationLadderTickLight(benchmark::State& state)
{
    auto core = preparedCore<SaturationLadderCore>(5, 0.6f, 0.7f);
    perSample(state, core, core, [](SaturationLadderCore& f, float x) { return f.tickLight(x); });
}
BENCHMARK(BM_SaturationLadderTickLight);

// Character, drive and resonance match the ladder runs, so the two cores are measured under equal
// settings.
void BM_SaturationDcfTick(benchmark::State& state)
{
    auto core = preparedCore<SaturationDcfCore>(5, 0.6f, 0.7f);
    perSample(state, core, core, [](SaturationDcfCore& f, float x) { return f.tick(x); });
}
BENCHMARK(BM_SaturationDcfTick);

void BM_SaturationFilterVcfBlock(benchmark::State& state)
{
    EffectBench::block<SaturationFilter>(state, {{SaturationFilter::filterMode, 1.0f},
                                                 {SaturationFilter::distortionGain, 0.6f},
                                                 {SaturationFilter::cutoffFrequency, 0.5f},
                                                 {SaturationFilter::resonanceFactor, 0.7f}});
}
BENCHMARK(BM_SaturationFilterVcfBlock);

// Only filterMode differs from the run above, 0 against 1, so the gap between them is the cost of
// the mode.
void BM_SaturationFilterDcfBlock(benchmark::State& state)
{
    EffectBench::block<SaturationFilter>(state, {{SaturationFilter::filterMode, 0.0f},
                                                 {SaturationFilter::distortionGain, 0.6f},
                                                 {SaturationFilter::cutoffFrequency, 0.5f},
                                                 {SaturationFilter::resonanceFactor, 0.7f}});
}
BENCHMARK(BM_SaturationFilterDcfBlock);
} // namespace
