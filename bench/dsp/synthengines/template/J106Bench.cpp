// The J106 at a host's pace: sixteen sustained voices in 512-frame blocks at 48 kHz, per voice and
// sample (the voices alone, then a whole block with the output stage), and the output stage on its
// own (shelf, high-pass and chorus with its noise) per block.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/J106.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;
constexpr float rate = 48000.0f;

/** The engine with its block stages reachable one by one. */
class OpenJ106 final : public J106
{
public:
    using J106::J106;
    using J106::postProcess;
    using J106::renderVoices;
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
        stream.setSampleRate(rate);
        stream.blockSize = blockFrames;
        stream.setTempo(120.0);
        // The engine owns its observer.
        engine.setObserver(new Granting);
        engine.prepare(&stream);
        outputs[0] = left.data();
        outputs[1] = right.data();
    }
    /** Everything a voice can do per frame: all three waveforms in four unison lanes, pulse width
        from the LFO, noise, LFO to pitch and cutoff, envelope to cutoff, resonance and drive. */
    void busyPatch()
    {
        engine.setParameter(J106::pPolyphony, 1.0f);
        engine.setParameter(J106::pVoiceMode, 0.5f);
        engine.setParameter(J106::pUnisonDetune, 0.3f);
        engine.setParameter(J106::pPulse, 1.0f);
        engine.setParameter(J106::pSub, 1.0f);
        engine.setParameter(J106::pSubLevel, 0.5f);
        engine.setParameter(J106::pNoiseLevel, 0.1f);
        engine.setParameter(J106::pPwm, 0.5f);
        engine.setParameter(J106::pPwmSource, 0.0f);
        engine.setParameter(J106::pLfoPitch, 0.3f);
        engine.setParameter(J106::pLfoAmount, 0.3f);
        engine.setParameter(J106::pLfoSpeed, 0.5f);
        engine.setParameter(J106::pEnvAmount, 0.4f);
        engine.setParameter(J106::pCutoff, 0.5f);
        engine.setParameter(J106::pResonance, 0.6f);
        engine.setParameter(J106::pDrive, 0.5f);
        engine.setParameter(J106::pChorus1, 1.0f);
        engine.setParameter(J106::pChorusNoise, 1.0f);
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
    OpenJ106 engine;
    std::vector<float> left;
    std::vector<float> right;
    float* outputs[2] = {};
};

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void playSixteen(benchmark::State& state, Bed& bed)
{
    for (int k = 0; k < 16; ++k)
        bed.noteOn(uint8_t(36 + 2 * k));
    bed.block();
    if (bed.engine.getActiveVoiceCount() != 16) state.SkipWithError("sixteen voices expected");
}

/** Argument 0: the default patch (one saw lane, open filter); 1: the busy patch. The voices alone:
    the engine's LFO and noise buffers and the sixteen renders, without the output stage. */
void BM_J106SixteenVoices(benchmark::State& state)
{
    Bed bed;
    bed.engine.setParameter(J106::pPolyphony, 1.0f);
    if (state.range(0) != 0) bed.busyPatch();
    playSixteen(state, bed);
    for (auto _ : state)
    {
        bed.engine.renderVoices(nullptr, bed.outputs, blockFrames, 0);
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "voice_sample", 16.0 * blockFrames);
}
BENCHMARK(BM_J106SixteenVoices)->Arg(0)->Arg(1);

/** A whole block of the busy patch as a host runs it: service, events, voices, output stage. */
void BM_J106SixteenVoiceBlock(benchmark::State& state)
{
    Bed bed;
    bed.busyPatch();
    playSixteen(state, bed);
    for (auto _ : state)
    {
        bed.block();
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "voice_sample", 16.0 * blockFrames);
}
BENCHMARK(BM_J106SixteenVoiceBlock);

/** Shelf, high-pass and chorus (argument: chorus mode 0 … 3, with its noise when on) on one
    sounding block. core_share is CPU seconds per second of audio at 48 kHz: 1 ms reads 0.1 %. */
void BM_J106OutputStage(benchmark::State& state)
{
    Bed bed;
    const int mode = int(state.range(0));
    bed.engine.setParameter(J106::pChorus1, (mode & 1) != 0 ? 1.0f : 0.0f);
    bed.engine.setParameter(J106::pChorus2, (mode & 2) != 0 ? 1.0f : 0.0f);
    bed.engine.setParameter(J106::pChorusNoise, 1.0f);
    bed.engine.setParameter(J106::pHpf, 0.1f);
    std::vector<float> signal(blockFrames);
    for (int i = 0; i < blockFrames; ++i)
        signal[size_t(i)] = 0.3f * std::sin(0.05f * float(i));
    for (auto _ : state)
    {
        // A fresh input each time (two 2 KB copies, timed too): the stage works in place.
        std::copy(signal.begin(), signal.end(), bed.left.begin());
        std::copy(signal.begin(), signal.end(), bed.right.begin());
        int64_t flags = 0;
        bed.engine.postProcess(bed.outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(bed.left.data());
    }
    state.counters["core_share"] =
        benchmark::Counter(double(state.iterations()) * double(blockFrames) / double(rate),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_J106OutputStage)->DenseRange(0, 3);
} // namespace
