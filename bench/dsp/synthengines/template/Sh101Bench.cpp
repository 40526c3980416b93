// The SH101 at a host's pace, 512-frame blocks at 48 kHz: sixteen voice objects rendered directly
// (the engine itself plays one), per voice and sample, for the default patch and for one that works
// every stage each frame; the whole engine with one voice, the LFO, noise and the lo-fi stage, per
// sample; and the LFO and noise alone, per sample.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/Sh101.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;

constexpr int blockFrames = 512;
constexpr float rate = 48000.0f;
constexpr int voiceCount = 16;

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
    /** The LFO on pitch, pulse width and cutoff, noise in the mix, the lo-fi stage with both
        amounts. */
    void modulatedPatch()
    {
        busyPatch();
        engine.setParameter(Sh101::pLfoShape, 0.3f);
        engine.setParameter(Sh101::pLfoSpeed, 0.6f);
        engine.setParameter(Sh101::pPwmSource, 1.0f);
        engine.setParameter(Sh101::pVcfModAmount, 0.4f);
        engine.setParameter(Sh101::pNoiseLevel, 0.3f);
        engine.setParameter(Sh101::pLofi, 1.0f);
        engine.setParameter(Sh101::pDecimator, 0.2f);
        engine.setParameter(Sh101::pBitcrush, 0.4f);
    }
    void block()
    {
        engine.serviceVoices(blockFrames);
        int64_t flags = vqDSP::flagOutputSilent;
        engine.process(nullptr, outputs, blockFrames, &flags, 0);
    }
    /** Every waveform, the pulse width from the envelope, the envelope and key on the cutoff,
        full resonance: the filter's coefficients change every frame. */
    void busyPatch()
    {
        engine.setParameter(Sh101::pPulseLevel, 0.8f);
        engine.setParameter(Sh101::pSubLevel, 0.6f);
        engine.setParameter(Sh101::pSubMode, 0.0f);
        engine.setParameter(Sh101::pPwmSource, 0.0f);
        engine.setParameter(Sh101::pPulseWidth, 0.7f);
        engine.setParameter(Sh101::pCutoff, 0.4f);
        engine.setParameter(Sh101::pResonance, 0.9f);
        engine.setParameter(Sh101::pVcfEnvAmount, 0.6f);
        engine.setParameter(Sh101::pVcfKbdAmount, 0.5f);
        engine.setParameter(Sh101::pDecay, 0.3f);
        engine.setParameter(Sh101::pSustain, 0.4f);
        engine.setParameter(Sh101::pLfoPitch, 0.3f);
    }
    void startVoices()
    {
        for (int k = 0; k < voiceCount; ++k)
        {
            TarnNoteOn n;
            n.status = 0x10;
            n.key = uint8_t(36 + 2 * k);
            n.velocity = 100;
            Sh101::Voice& v = engine.voices[k];
            v.keyHeld = true;
            v.finished = false;
            v.start(n);
        }
    }

    vqStreamInfo stream;
    Sh101 engine;
    std::vector<float> left;
    std::vector<float> right;
    float* outputs[2] = {};
};

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Argument 0: the default patch (saw through the open filter); 1: the busy patch. */
void BM_Sh101SixteenVoices(benchmark::State& state)
{
    Bed bed;
    if (state.range(0) != 0) bed.busyPatch();
    bed.startVoices();
    for (auto _ : state)
    {
        for (int k = 0; k < voiceCount; ++k)
            bed.engine.voices[k].render(bed.left.data(), bed.right.data(), blockFrames);
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "voice_sample", double(voiceCount) * blockFrames);
}
BENCHMARK(BM_Sh101SixteenVoices)->Arg(0)->Arg(1);

/** The engine as a host runs it, one held note: service, voice, LFO and noise, output stage. */
void BM_Sh101EngineBlock(benchmark::State& state)
{
    Bed bed;
    bed.modulatedPatch();
    TarnMidiEvent e;
    e.kind = 0x10;
    e.key = 48;
    e.value = 100;
    bed.engine.handleMidiMessage(e.bytes(), 0);
    bed.block();
    if (bed.engine.getActiveVoiceCount() != 1) state.SkipWithError("one voice expected");
    for (auto _ : state)
    {
        bed.block();
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "sample", blockFrames);
}
BENCHMARK(BM_Sh101EngineBlock);

/** The LFO and the filtered noise of one block. */
void BM_Sh101LfoAndNoise(benchmark::State& state)
{
    Bed bed;
    bed.modulatedPatch();
    for (auto _ : state)
    {
        bed.engine.modulateBlock(blockFrames);
        benchmark::DoNotOptimize(bed.engine.lfoBuffer.data());
        benchmark::DoNotOptimize(bed.engine.noiseBuffer.data());
    }
    perItem(state, "sample", blockFrames);
}
BENCHMARK(BM_Sh101LfoAndNoise);
} // namespace
