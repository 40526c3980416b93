// Speed of the filter voices: 64 voices, 512-frame stereo blocks, reported per stereo
// voice-sample (the time of one call divided by voices × frames).
#include "framework/dsp/DezadFilters.h"
#include "modules/filters/OnePoleLowpassEffect.h"
#include "modules/filters/OneZeroLowpassEffect.h"
#include "modules/filters/ReruButterFilter.h"
#include "modules/filters/ReruDezadFilters.h"
#include "modules/filters/ReruOtaFilter.h"
#include "modules/filters/ReruSh101Filter.h"
#include "modules/filters/ReruTransistorFilter.h"
#include "modules/filters/TwoPoleFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// The reported counters are derived from these two, so changing them keeps the unit of the result,
// though not the memory footprint of the run.
constexpr int voices = 64;
constexpr int block = 512;

/** Glide: every block asks each voice for a new cutoff, so the coefficients follow a glide on
    every sample. */
template <class Module, class Voice>
void renderVoices(benchmark::State& state, float control, bool glide = false,
                  std::initializer_list<std::pair<int, float>> extra = {})
{
    // A module without an instrument renders at its default rate; the cost does not depend on it.
    auto* module = new Module(nullptr, "bench");
    // Parameter 5 is the cutoff that glide moves later; 0.55 lies midway between its two targets.
    module->setParameter(5, 0.55f);
    module->setParameter(6, control);
    // Extra settings come after 5 and 6, so they could override those, and before the mix below,
    // which they could not.
    for (const auto& [index, value] : extra)
        module->setParameter(index, value);
    // A mix between the extremes brings both the dry and the wet signal into the output.
    module->setParameter(Reru::ReruEffect::dryWetParameter, 0.8f);
    // The voices are created after the parameters are set, so they start from the configured
    // module.
    std::vector<std::unique_ptr<Voice>> pool;
    for (int i = 0; i < voices; ++i)
    {
        pool.push_back(std::make_unique<Voice>(module));
        // The voices are made here and not handed out by a voice manager, so each one is marked as
        // allocated by hand before it starts.
        pool.back()->markAllocated();
        pool.back()->startWithoutParent();
    }
    // The two channels have different frequencies, so left and right carry different data. The
    // sines are computed ahead of the loop to keep std::sin out of the timing.
    std::vector<float> left(block), right(block);
    for (int i = 0; i < block; ++i)
    {
        left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        right[i] = 0.5f * std::sin(0.013f * static_cast<float>(i));
    }
    std::vector<float> outLeft(block), outRight(block);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    bool up = false;
    for (auto _ : state)
    {
        // Flipped before use: the first block aims at 0.6, the next at 0.5. Each block's target
        // thus differs from the last, and the glide does not settle for good.
        up = !up;
        for (auto& v : pool)
        {
            if (glide) v->applyParameter(5, up ? 0.6f : 0.5f);
            // Input and output are separate buffers, so each voice and each iteration filters the
            // same signal.
            v->render(in, out, 0, block);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    // One iteration is 64 × 512 = 32768 voice-samples; if it takes 1 ms the counter shows about
    // 30.5 ns.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(voices) * block * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The voices were built from the module pointer, so they are destroyed before the module.
    pool.clear();
    delete module;
}

using Reru::ReruButterFilter::ButterFilter12;
using Reru::ReruButterFilter::ButterFilter24;
using Reru::ReruButterFilter::Engine;

// The module and the voice's template argument are chosen as a pair: Voice<1> with ButterFilter12
// here, Voice<2> with ButterFilter24 below.
void Butter12(benchmark::State& s)
{
    renderVoices<ButterFilter12, Engine::Voice<1>>(s, 0.5f);
}
void Butter24(benchmark::State& s)
{
    renderVoices<ButterFilter24, Engine::Voice<2>>(s, 0.5f);
}
void OnePole(benchmark::State& s)
{
    renderVoices<Reru::OnePoleLowpassEffect, Reru::OnePoleLowpassEffect::Voice>(s, 0.0f);
}
void RcSmoother(benchmark::State& s)
{
    renderVoices<Reru::OneZeroLowpassEffect, Reru::OneZeroLowpassEffect::Voice>(s, 1.0f);
}
void TwoPoles(benchmark::State& s)
{
    renderVoices<Reru::TwoPolesLowpassEffect, Reru::TwoPolesLowpassEffect::Voice>(s, 0.6f);
}
void TwoZeros(benchmark::State& s)
{
    renderVoices<Reru::TwoZeroesHighpassEffect, Reru::TwoZeroesHighpassEffect::Voice>(s, 0.6f);
}

// These aliases fix N in the voice type at compile time, so each N is timed as its own
// instantiation, named here directly.
template <int N>
using OtaVoice = Reru::Filter::ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, N, true>>;
template <int N>
using Sh101Voice =
    Reru::Filter::ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<VSimd<float, 2>, N, true>>;

template <int N> void Ota(benchmark::State& s)
{
    renderVoices<Reru::Filter::ReruOtaFilter, OtaVoice<N>>(s, 0.6f);
}
// Same filter, voice and settings as Ota, so the difference between the two results is the price
// of a moving cutoff.
template <int N> void OtaGliding(benchmark::State& s)
{
    renderVoices<Reru::Filter::ReruOtaFilter, OtaVoice<N>>(s, 0.6f, true);
}
template <int N> void Sh101(benchmark::State& s)
{
    renderVoices<Reru::Filter::ReruSh101Filter, Sh101Voice<N>>(s, 0.6f);
}
// The counterpart of Sh101 with a moving cutoff, to be read against it in the same way.
template <int N> void Sh101Gliding(benchmark::State& s)
{
    renderVoices<Reru::Filter::ReruSh101Filter, Sh101Voice<N>>(s, 0.6f, true);
}

using namespace Reru::Filter;

void DezadVa1(benchmark::State& s)
{
    renderVoices<ReruDezadVa1Filter, ReruDezadVa1Filter::Voice>(s, 0.0f);
}
// This and the next function differ just in parameter 7, 0 here and 1 there, so their difference
// is the cost of that choice.
void DezadSvf(benchmark::State& s)
{
    renderVoices<ReruDezadSVFFilter, ReruDezadSVFFilter::Voice>(s, 0.6f, false, {{7, 0.0f}});
}
void DezadSvfTanh(benchmark::State& s)
{
    renderVoices<ReruDezadSVFFilter, ReruDezadSVFFilter::Voice>(s, 0.6f, false, {{7, 1.0f}});
}
// Parameter 8 has the same value, 3/7, here and in DezadDiode, which keeps the two comparable.
void DezadMoog(benchmark::State& s)
{
    renderVoices<ReruDezadMoogFilter, ReruDezadMoogFilter::Voice>(s, 0.6f, false, {{8, 3.0f / 7.0f}});
}
void DezadDiode(benchmark::State& s)
{
    renderVoices<ReruDezadDiodeFilter, ReruDezadDiodeFilter::Voice>(s, 0.6f, false, {{8, 3.0f / 7.0f}});
}
void DezadKorg35(benchmark::State& s)
{
    renderVoices<ReruDezadKorg35Filter, ReruDezadKorg35Filter::Voice>(s, 0.6f);
}
void Transistor(benchmark::State& s)
{
    renderVoices<Reru::ReruTransistorFilter::Engine, Reru::ReruTransistorFilter::Engine::Voice>(s, 0.6f);
}

/** One double-precision model, one channel: ns per sample. */
template <class Model> void DoubleModel(benchmark::State& state)
{
    Model model;
    // The model receives its sample rate before the parameters, whose fc of 1200 is to be read
    // against it.
    model.reset(48000.0);
    Dezad::FilterParameters p;
    p.fc = 1200.0;
    p.Q = 5.0;
    p.saturate = true;
    model.setParameters(p);
    // The input is prepared ahead of the loop, leaving just the filter and a sum to be timed.
    std::vector<double> x(block);
    for (int i = 0; i < block; ++i)
        x[static_cast<std::size_t>(i)] = 0.5 * std::sin(0.01 * i);
    // Every output goes into the sum, so the compiler cannot drop a sample's work. The filter
    // state carries on from one iteration to the next.
    double sum = 0.0;
    for (auto _ : state)
    {
        for (double v : x)
            sum += model.processSample(v)[Dezad::FilterOutput::LPF2];
        benchmark::DoNotOptimize(sum);
    }
    // There is no voice factor and one channel, so this figure is not in the same unit as
    // ns_per_voice_sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(block) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(DezadVa1);
BENCHMARK(DezadSvf);
BENCHMARK(DezadSvfTanh);
BENCHMARK(DezadMoog);
BENCHMARK(DezadDiode);
BENCHMARK(DezadKorg35);
BENCHMARK(Transistor);
BENCHMARK(DoubleModel<Dezad::VA1Filter>);
BENCHMARK(DoubleModel<Dezad::VASVFilter>);
BENCHMARK(DoubleModel<Dezad::VAMoogFilter>);
BENCHMARK(Ota<1>);
BENCHMARK(Ota<2>);
BENCHMARK(Ota<4>);
BENCHMARK(OtaGliding<1>);
BENCHMARK(OtaGliding<2>);
BENCHMARK(OtaGliding<4>);
BENCHMARK(Sh101<1>);
BENCHMARK(Sh101<2>);
BENCHMARK(Sh101<4>);
BENCHMARK(Sh101Gliding<1>);
BENCHMARK(Sh101Gliding<2>);
BENCHMARK(Sh101Gliding<4>);
BENCHMARK(Butter12);
BENCHMARK(Butter24);
BENCHMARK(OnePole);
BENCHMARK(RcSmoother);
BENCHMARK(TwoPoles);
BENCHMARK(TwoZeros);
} // namespace
