// The granular engine's per-voice modulation at 48 kHz: one voice's control tick with three
// envelopes (settings rebuilt and applied, two ticked), two LFOs, four random sources and all
// eight matrix slots active, once per 64 samples.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/GranularSynth.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Granular::GranularSynth;

struct Granting final : vqObserver
{
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4) *static_cast<int32_t*>(data) = 1;
    }
    void resetNotice() override {}
};

struct Bed
{
    Bed() : left(512), right(512)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 512;
        stream.setTempo(120.0);
        engine = std::make_unique<GranularSynth>(nullptr, &stream);
        engine->setObserver(new Granting);
        engine->prepare(&stream);
        // Every slot on, each a different source onto a different target, scales and types
        // mixed; LOOP envelopes synced, the LFOs on a random and a stepper shape.
        for (int s = 0; s < 8; ++s)
        {
            const int b = GranularSynth::pSlotBase + 7 * s;
            engine->setParameter(b, float(s % 3) / 2.0f);
            engine->setParameter(b + 1, float(s + 5) / 15.0f);
            engine->setParameter(b + 2, float(s * 9 + 1) / 71.0f);
            engine->setParameter(b + 3, 1.0f);
            engine->setParameter(b + 6, float(s % 4) / 3.0f);
        }
        engine->setParameter(GranularSynth::pEnvelopeBase + 10, 0.5f);
        engine->setParameter(GranularSynth::pEnvelopeBase + 11, 0.6f);
        engine->setParameter(GranularSynth::pEnvelopeBase + 20, 0.5f);
        engine->setParameter(GranularSynth::pLfoBase, 6.0f / 7.0f);
        engine->setParameter(GranularSynth::pLfoBase + 1, 0.4f);
        engine->setParameter(GranularSynth::pLfoBase + 5, 1.0f);
        engine->setParameter(GranularSynth::pLfoBase + 6, 0.3f);
        engine->setParameter(GranularSynth::pLfoBase + 9, 1.0f);
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = 60;
        e.value = 100;
        e.gain = 1.0f;
        engine->handleMidiMessage(e.bytes(), 0);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 0;
        engine->process(nullptr, outs, 512, &flags, 0);
        voice = static_cast<GranularSynth::Voice*>(engine->getActiveVoice(0));
    }

    vqStreamInfo stream;
    std::unique_ptr<GranularSynth> engine;
    GranularSynth::Voice* voice = nullptr;
    std::vector<float> left, right;
};

void BM_GranularVoiceControlTick(benchmark::State& state)
{
    Bed bed;
    if (bed.voice == nullptr)
    {
        state.SkipWithError("no voice started");
        return;
    }
    for (auto _ : state)
    {
        bed.voice->updateModulation(false);
        benchmark::DoNotOptimize(bed.voice->modulation);
    }
    state.SetItemsProcessed(state.iterations());
    // Per sample, amortised over the control period.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * GranularSynth::controlPeriod,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GranularVoiceControlTick);
} // namespace
