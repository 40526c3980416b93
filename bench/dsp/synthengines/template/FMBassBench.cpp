// The FM bass at a host's pace: its full load of twelve voices (two notes of six unison voices) in
// 512-frame blocks at 48 kHz, per voice and sample, and the per-sample filter coefficient update
// of one voice on its own.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/FMBass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;

/** The engine's unison of six allows one note; two sounding notes need the limit lifted. */
class TwoNoteBass final : public FMBass
{
public:
    using FMBass::FMBass;
    void setPolyphonyDirectly(size_t n) { polyphony = n; }
};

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
    Bed() : engine(nullptr, &stream), left(blockFrames), right(blockFrames)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = blockFrames;
        stream.setTempo(120.0);
        // The engine owns its observer.
        engine.setObserver(new Granting);
        engine.prepare(&stream);
        outputs[0] = left.data();
        outputs[1] = right.data();
    }
    void noteOn(uint8_t key)
    {
        TarnMidiEvent e;
        e.kind = 0x10;
        e.key = key;
        e.value = 100;
        engine.handleMidiMessage(e.bytes(), 0);
    }
    void block()
    {
        engine.serviceVoices(blockFrames);
        int64_t flags = vqDSP::flagOutputSilent;
        engine.process(nullptr, outputs, blockFrames, &flags, 0);
    }

    vqStreamInfo stream;
    TwoNoteBass engine;
    std::vector<float> left;
    std::vector<float> right;
    float* outputs[2] = {};
};

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Arguments: the AM shape option (0 Saw, 1 Sine, 2 Tri, the default), and 1 for a vibrato that
    moves the pitch and the cutoff every sample (without it a held note's frequency and filter
    coefficients settle and are not worked out again). */
void BM_FMBassTwelveVoices(benchmark::State& state)
{
    Bed bed;
    bed.engine.setParameter(FMBass::pAmShape, float(state.range(0)) / 2.0f);
    if (state.range(1) != 0)
    {
        bed.engine.setParameter(FMBass::pLfoWheel, 0.0f);
        bed.engine.setParameter(FMBass::pLfoFilterDepth, 0.3f);
        bed.engine.setParameter(FMBass::pResonance, 0.5f);
    }
    bed.engine.setParameter(FMBass::pUnison, 1.0f);
    bed.engine.setParameter(FMBass::pUnisonVoices, 1.0f);
    bed.engine.setPolyphonyDirectly(2);
    bed.noteOn(36);
    bed.noteOn(43);
    bed.block();
    if (bed.engine.getEngineVoiceCount() != 12) state.SkipWithError("twelve voices expected");
    for (auto _ : state)
    {
        bed.block();
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "voice_sample", 12.0 * blockFrames);
}
BENCHMARK(BM_FMBassTwelveVoices)->ArgsProduct({{0, 1, 2}, {0, 1}});

/** What one voice spends per sample on its filters' cutoff: the exponential of the cutoff
    position and modulations, and the coefficients of both ladders. */
void BM_FMBassFilterCoefficientUpdate(benchmark::State& state)
{
    FilterModel left;
    FilterModel right;
    left.setup(FilterModel::lowPass24);
    right.setup(FilterModel::lowPass24);
    const float inverseRate = 1.0f / 48000.0f;
    float position = 0.3f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockFrames; ++i)
        {
            position += 1e-6f;
            const float fc = std::exp(position * 7.6009f + 2.9957323f) * inverseRate;
            const float cut = std::min(0.49f, fc);
            left.setCutoffResonance(cut, 0.3f);
            right.setCutoffResonance(cut, 0.3f);
        }
        benchmark::DoNotOptimize(left.g);
        benchmark::DoNotOptimize(right.g);
        if (position > 0.9f) position = 0.3f;
    }
    perItem(state, "voice_sample", blockFrames);
}
BENCHMARK(BM_FMBassFilterCoefficientUpdate);
} // namespace
