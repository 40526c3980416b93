// The template engines' blocks at the pace a voice drives them: the note-sync LFO once per sample,
// the segment envelope a block at a time.
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/template/SegmentEnvelope.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool synced> void BM_NoteSyncLfoProcess(benchmark::State& state)
{
    NoteSyncLfoParams params;
    params.setParameter(NoteSyncLfoParams::syncIndex, synced ? 1.0f : 0.0f);
    params.setParameter(NoteSyncLfoParams::rateIndex, 0.62f);
    params.setParameter(NoteSyncLfoParams::shapeIndex, 0.0f); // the sine: the dearest shape
    params.setParameter(NoteSyncLfoParams::fadeIndex, 0.9f);  // a fade running throughout
    NoteSyncLfo lfo;
    lfo.start(&params, true, false, 48000.0f, 120.0f, 0.0f);
    float out[blockFrames];
    for (auto _ : state)
    {
        for (int i = 0; i < blockFrames; ++i)
            out[i] = lfo.process(120.0f);
        benchmark::DoNotOptimize(out);
    }
    perItem(state, "per_sample", blockFrames);
}
BENCHMARK(BM_NoteSyncLfoProcess<false>)->Name("BM_NoteSyncLfoProcessFree");
BENCHMARK(BM_NoteSyncLfoProcess<true>)->Name("BM_NoteSyncLfoProcessSynced");

// A whole note: attack, decay, a stretch of sustain and the release, all curved stages, rendered
// in blocks as a voice does.
void BM_SegmentEnvelopeRender(benchmark::State& state)
{
    SegmentEnvelope env;
    SegmentEnvelope::Settings settings{0.05f, 0.4f, 0.3f, 0.4f};
    env.configure(settings, 48000.0f, 1.0f / 48000.0f);
    constexpr int blocks = 100;
    float out[blockFrames];
    for (auto _ : state)
    {
        env.trigger(true);
        for (int b = 0; b < blocks; ++b)
        {
            if (b == 60) env.enterRelease(false);
            env.render(out, blockFrames);
            benchmark::DoNotOptimize(out);
        }
    }
    perItem(state, "per_sample", blocks * blockFrames);
}
BENCHMARK(BM_SegmentEnvelopeRender);
} // namespace
