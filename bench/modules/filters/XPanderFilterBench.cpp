// Speed of the multimode filter voices: 64 voices, 512-frame stereo blocks, reported per stereo
// voice-sample (the time of one pass divided by voices x frames). Settled runs
// processSettled; the gliding runs move what their name says on every block.
#include "modules/filters/XPanderFilterEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr int voices = 64;
constexpr int block = 512;

// Bit flags, so one int can ask for several movements at once: cutoff | morph | dryWet is 1 + 2 +
// 4 = 7. With none, the timed loop makes no parameter changes.
enum Glide
{
    none = 0,
    cutoff = 1,
    morph = 2,
    dryWet = 4,
};

template <int N, int A, int B> void render(benchmark::State& state, int glide)
{
#if defined(__SSE__)
    // Block processing runs with denormals flushed.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    using Voice = Reru::XPanderFilterEffect::Voice<Reru::XPanderCore<N, A, B>>;
    auto* module = new Reru::XPanderFilterEffect(nullptr, "bench");
    // Without an instrument the module runs at its default rate: the cost does not depend on it.
    module->setParameter(5, 0.55f);
    module->setParameter(6, 0.6f);
    module->setParameter(7, 0.3f);
    module->setParameter(8, 0.9f);
    module->setParameter(9, 0.2f);
    module->setParameter(Reru::ReruEffect::dryWetParameter, 0.8f);
    std::vector<std::unique_ptr<Voice>> pool;
    // The voices are built and started before the timed loop, so note-on work stays out of the
    // figure.
    for (int i = 0; i < voices; ++i)
    {
        pool.push_back(std::make_unique<Voice>(module));
        pool.back()->markAllocated();
        pool.back()->noteOn(0, 60, 100);
        pool.back()->startWithoutParent();
    }
    std::vector<float> left(block), right(block), outLeft(block), outRight(block);
    for (int i = 0; i < block; ++i)
    {
        left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        right[i] = 0.5f * std::sin(0.013f * static_cast<float>(i));
    }
    // Input and output buffers are separate, so the sines stay the same from block to block and a
    // voice does not filter its own earlier output.
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    bool up = false;
    for (auto _ : state)
    {
        // Flipped once per pass, so that a gliding voice gets a new target before every block:
        // parameter 5 goes 0.6, 0.5, 0.6 and so on. A constant value would let the voice come to
        // rest.
        up = !up;
        for (auto& v : pool)
        {
            if (glide & cutoff) v->applyParameter(5, up ? 0.6f : 0.5f);
            if (glide & morph) v->applyParameter(9, up ? 0.7f : 0.2f);
            if (glide & dryWet) v->applyParameter(3, up ? 0.9f : 0.6f);
            v->render(in, out, 0, block);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    // A rate of samples per second, inverted into time per sample. One pass covers 64 x 512 =
    // 32768 voice-samples, so a pass of 327.68 µs comes to 10 ns. A stereo frame counts once.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(static_cast<double>(voices) * block * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The voices were built with a pointer to the module, so they are destroyed before it.
    pool.clear();
    delete module;
}

template <int N, int A, int B> void Settled(benchmark::State& s)
{
    render<N, A, B>(s, none);
}
// The gliding runs vary N alone, with A and B at 0, so Settled with the same N is the figure to
// compare them with.
template <int N> void GlidingFilter(benchmark::State& s)
{
    render<N, 0, 0>(s, cutoff);
}
template <int N> void GlidingFilterMorphDryWet(benchmark::State& s)
{
    render<N, 0, 0>(s, cutoff | morph | dryWet);
}
template <int N> void GlidingMorph(benchmark::State& s)
{
    render<N, 0, 0>(s, morph);
}
template <int N> void GlidingDryWet(benchmark::State& s)
{
    render<N, 0, 0>(s, dryWet);
}
} // namespace

BENCHMARK(Settled<2, 0, 0>);
BENCHMARK(Settled<4, 0, 0>);
BENCHMARK(Settled<2, 2, 0>);
BENCHMARK(Settled<2, 0, 1>);
BENCHMARK(Settled<2, 0, 2>);
BENCHMARK(Settled<4, 2, 1>);
BENCHMARK(GlidingFilter<2>);
BENCHMARK(GlidingFilter<4>);
BENCHMARK(GlidingMorph<2>);
BENCHMARK(GlidingDryWet<2>);
BENCHMARK(GlidingFilterMorphDryWet<2>);
BENCHMARK(GlidingFilterMorphDryWet<4>);
