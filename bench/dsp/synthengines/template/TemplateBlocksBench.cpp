// The template engines' blocks at the pace a voice drives them: the note-sync LFO once per sample,
// the segment envelope a block at a time, and the two note generators a 512-frame block at a time
// at 48 kHz with 100-frame steps.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/template/Arp.h"
#include "dsp/synthengines/template/NoteSyncLfo.h"
#include "dsp/synthengines/template/SegmentEnvelope.h"
#include "dsp/synthengines/template/StepSequencer.h"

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
/** Swallows the generated notes as an engine's note ring would, at the cost of a call. */
struct NullHandler : Midi::MidiProcessorHandler
{
    void noteOn(int32_t note, int32_t velocity, int64_t offset) override { sink += note + velocity + offset; }
    void noteOff(int32_t note, int64_t offset) override { sink += note + offset; }
    vqStreamInfo* streamInfo() override { return &info; }
    vqStreamInfo info;
    int64_t sink = 0;
};

void BM_ArpeggiatorEightKeys(benchmark::State& state)
{
    NullHandler handler;
    handler.info.setSampleRate(48000.0f);
    Midi::Arp arp(&handler);
    arp.enabled = true;
    arp.syncToHost = false;
    arp.stepLength = 100;
    arp.mode = Midi::Arp::upAndDown;
    arp.octaves = 2;
    for (int32_t key = 0; key < 8; ++key)
        arp.noteOn(60 + 2 * key, 100, 0);
    for (auto _ : state)
        arp.process(blockFrames);
    benchmark::DoNotOptimize(handler.sink);
    perItem(state, "per_block", 1.0);
}
BENCHMARK(BM_ArpeggiatorEightKeys);

void BM_StepSequencer32x4(benchmark::State& state)
{
    NullHandler handler;
    handler.info.setSampleRate(48000.0f);
    handler.info.setTempo(120.0);
    handler.info.transportFlags[0] = 1;
    Midi::StepSequencer<32, 4> sequencer(&handler);
    sequencer.useGlobalGate = false;
    sequencer.running = true;
    sequencer.resyncPending = true;
    sequencer.setStepLength(100.0);
    for (int32_t lane = 0; lane < 4; ++lane)
        for (int32_t step = 0; step < 32; ++step)
            sequencer.lanes[lane].steps[step].note = 48 + 5 * lane + step % 7;
    for (auto _ : state)
        sequencer.tick(blockFrames);
    benchmark::DoNotOptimize(handler.sink);
    perItem(state, "per_block", 1.0);
}
BENCHMARK(BM_StepSequencer32x4);
} // namespace
