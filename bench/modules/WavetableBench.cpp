// Speed of the wavetable oscillator's parts: the render loops for a full voice pool, and the
// message-thread work of building a wavetable (one transform, one row's analysis and rebuild).
#include "engine/dsp/FftTransform.h"
#include "modules/oscillators/WavetableDefinition.h"
#include "modules/oscillators/WavetableRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Reru::Osc::WavetableDefinition;
using Reru::Osc::WavetableOsc;

constexpr float rate = 48000.0f;
constexpr int voices = 64;
constexpr int block = 512;

/** A saw-like row with a few extra partials, rebuilt per note range. */
std::vector<float> row(std::size_t length, int variant)
{
    // The ramp runs from -1 to just under 1 and jumps back at the wrap, which spreads harmonics
    // over the whole spectrum. The added sine completes 3 + variant whole cycles, so it joins up
    // at the row's ends; variants 0 to 3 give partials 3 to 6.
    std::vector<float> samples(length);
    for (std::size_t j = 0; j < length; ++j)
    {
        const double x = double(j) / double(length);
        samples[j] = float(2.0 * x - 1.0 + 0.3 * std::sin(2.0 * std::numbers::pi * (3 + variant) * x));
    }
    return samples;
}

const std::vector<std::unique_ptr<WavetableDefinition>>& rows()
{
    // The rows are built on the first call and then shared by every argument combination. They
    // live until the program exits, so the raw pointers passed to startRow stay valid for each
    // pool.
    static const auto built = []
    {
        std::vector<std::unique_ptr<WavetableDefinition>> r;
        for (int i = 0; i < 4; ++i)
        {
            auto definition = std::make_unique<WavetableDefinition>(2048, 1024);
            definition->analyseWaveform(row(2048, i));
            definition->setSingleTable(false, true);
            r.push_back(std::move(definition));
        }
        return r;
    }();
    return built;
}

// The state process needs for one voice. Each of the three smoothers takes four targets at a time,
// matching the four entries in ratios.
struct Voice
{
    std::unique_ptr<WavetableOsc::WavetableRenderer> renderer =
        std::make_unique<WavetableOsc::WavetableRenderer>();
    WavetableOsc::VectorDezipper left, right, phase;
    WavetableOsc::WavetableRenderer::Ratios ratios{};
};

// args: interpolation kind, oversampling factor, loop (1: levels and phases move, 2: levels
// move, 3: phases move, 4: all arrived)
void BM_WavetableRender(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int factor = int(state.range(1));
    const int loop = int(state.range(2));
    const bool levelsMove = loop <= 2;
    const bool phasesMove = loop == 1 || loop == 3;

    std::vector<Voice> pool(voices);
    for (int v = 0; v < voices; ++v)
    {
        Voice& voice = pool[v];
        // Steps of 7 spread the pool over notes 36 to 95. Because 7 and 60 share no factor, the
        // first 60 voices get different notes; voice 9 gets 36 + 63 % 60 = 39, and the last four
        // repeat the first four.
        const int note = 36 + (v * 7) % 60;
        const float hz = 440.0f * std::pow(2.0f, float(note - 69) / 12.0f);
        voice.renderer->setGlideCoefficient(rate * float(factor));
        voice.renderer->selectKernel(kind, factor);
        // The increment is in cycles per oversampled frame, so it is divided by the factor, just
        // as the glide coefficient above is given the multiplied rate. Note 69 at factor 2 gives
        // 440 / 48000 / 2, about 0.0046. Both must follow the factor or the pitch and glide would
        // change with it.
        voice.renderer->startRow(rows()[v % 4].get(), std::uint8_t(note), hz / rate / float(factor));
        // The small offsets differ between voices, so the pool does not read its tables in step;
        // the fourth ratio is an octave below the first.
        voice.ratios = {1.0f, 1.0f + 0.001f * float(v % 5), 1.0f - 0.0013f * float(v % 3), 0.5f};
        for (auto* z : {&voice.left, &voice.right, &voice.phase})
            z->setTime(20.0f, rate);
        voice.left.setTarget({0.1f, 0.2f, 0.3f, 0.4f});
        voice.right.setTarget({0.4f, 0.3f, 0.2f, 0.1f});
        voice.phase.setTarget({0.0f, 0.25f, 0.5f, 0.75f});
        // Settles the smoothers on their targets before timing starts. Loop 4 depends on this,
        // since it never sets another target.
        for (auto* z : {&voice.left, &voice.right, &voice.phase})
        {
            z->snap();
            z->step();
        }
    }
    std::vector<float> left(block), right(block);
    int flip = 0;
    for (auto _ : state)
    {
        // New targets every block keep the moving dezippers from arriving (20 ms > one block).
        flip ^= 1;
        for (Voice& voice : pool)
        {
            if (levelsMove)
            {
                // The targets swing between two sets: the first left level goes to 0.2 when flip
                // is 1 and back to 0.1 when it is 0. Repeating one set would let the smoothers
                // arrive and select a different loop.
                voice.left.setTarget({0.1f + 0.1f * flip, 0.2f, 0.3f, 0.4f - 0.1f * flip});
                voice.right.setTarget({0.4f - 0.1f * flip, 0.3f, 0.2f, 0.1f + 0.1f * flip});
            }
            if (phasesMove) voice.phase.setTarget({0.1f * flip, 0.25f, 0.5f, 0.75f - 0.2f * flip});
            voice.renderer->process(left.data(), right.data(), block, voice.ratios, voice.left, voice.right,
                                    voice.phase);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    // This flag multiplies by the iteration count itself, so the value is for one iteration: 64 *
    // 512 = 32768 voice-samples. An iteration of 32.768 microseconds reads as 1 ns.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(double(voices) * block * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registers the full grid of 3 kinds, 3 factors and 4 loops, 36 cases. The names follow the order
// in which the benchmark reads its ranges.
void renderArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kind", "factor", "loop"});
    for (int kind : {0, 1, 2})
        for (int factor : {1, 2, 4})
            for (int loop = 1; loop <= 4; ++loop)
                b->Args({kind, factor, loop});
}
BENCHMARK(BM_WavetableRender)->Apply(renderArguments);

void BM_FftTransform(benchmark::State& state)
{
    const auto log2n = unsigned(state.range(0));
    // The size is derived from its logarithm so that the pair passed to the transform agrees; the
    // argument 12 gives 4096 points. The shift is done in 64 bits.
    const std::uint64_t n = std::uint64_t(1) << log2n;
    std::vector<float> in = row(n, 1), re(n), im(n);
    for (auto _ : state)
    {
        Reru::fftTransform({n, log2n}, in.data(), nullptr, re.data(), im.data(), false);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_FftTransform)->Arg(12)->Unit(benchmark::kMicrosecond);

// One row of a wavetable set as the set builder makes it: analysis, then per-note-range tables
// (12 per octave, so about one inverse transform per note that changes the harmonic count).
void BM_AnalyseAndRebuildRow(benchmark::State& state)
{
    // The source row is made outside the loop, so generating it does not count towards the
    // analysis.
    const auto samples = row(2048, 2);
    WavetableDefinition definition(2048, 1024);
    definition.setOptions(12, true, false, true);
    definition.setSingleTable(false, false);
    // One definition is reused throughout, so iterations after the first replace existing tables.
    // The data pointer is fetched anew each time because a rebuild may move the storage.
    for (auto _ : state)
    {
        definition.analyseWaveform(samples);
        definition.rebuildTables();
        benchmark::DoNotOptimize(definition.getTables().data());
    }
    // Read after the loop, once tables have been built. It has no rate flag, so it reports the
    // plain number of tables behind the time.
    state.counters["tables"] = double(definition.getTables().size());
}
BENCHMARK(BM_AnalyseAndRebuildRow)->Unit(benchmark::kMillisecond);
} // namespace
