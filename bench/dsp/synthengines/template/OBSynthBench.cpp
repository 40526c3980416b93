// The OB synth at 48 kHz in 512-frame blocks: sixteen voices (two notes at unison 8) per voice and
// host sample at x1, x2 and x4; the output stage at x4 (two half-band stages, the DC blocker and the
// unison gain) per output sample; one global LFO tick; and prepare applying all 719 parameters.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/GlobalLfo.h"
#include "dsp/synthengines/template/OBOutputStage.h"
#include "dsp/synthengines/template/OBSynth.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;
constexpr float rate = 48000.0f;

void BM_OBOutputStageX4PerOutputSample(benchmark::State& state)
{
    // The stage is fed at factor 4, so each channel holds 4 * 512 = 2048 input samples for 512
    // output frames.
    std::vector<float> mixLeft(4 * blockFrames), mixRight(4 * blockFrames);
    for (size_t i = 0; i < mixLeft.size(); ++i)
    {
        mixLeft[i] = std::sin(0.01f * float(i));
        mixRight[i] = std::cos(0.013f * float(i));
    }
    std::vector<float> left(blockFrames, 0.0f), right(blockFrames, 0.0f);
    OBOutputStage stage;
    // The coefficient is derived from the oversampled rate, 4 * 48000 = 192000 Hz, and not from
    // the host rate.
    stage.setCoefficient(OBOutputStage::dcCoefficient(4.0f * rate));
    for (auto _ : state)
    {
        stage.decimateAndAdd(mixLeft.data(), mixRight.data(), 4, left.data(), right.data(), blockFrames,
                             0.5f);
        // Passing the pointers to DoNotOptimize and then clobbering memory makes the compiler
        // treat the buffers as read, so the writes can't be dropped.
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    // Items are output frames: 512 per iteration, although 2048 input frames go in, and a
    // left/right pair counts once.
    state.SetItemsProcessed(int64_t(state.iterations()) * blockFrames);
}
BENCHMARK(BM_OBOutputStageX4PerOutputSample);

void BM_GlobalLfoTick(benchmark::State& state)
{
    GlobalLfo lfo;
    lfo.shape = int32_t(state.range(0));
    // This comes to 0.000125 per sample, or 0.064 over a block of 512.
    lfo.step = 2.0f * 3.0f / rate;
    lfo.scale = 2.0f;
    lfo.offset = -1.0f;
    lfo.stepCount = 4.0f;
    std::vector<float> out(blockFrames);
    for (auto _ : state)
    {
        // The same object is filled again in each iteration and is not set up afresh, so any state
        // it keeps carries over from block to block.
        lfo.fill(out.data(), blockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockFrames);
}
BENCHMARK(BM_GlobalLfoTick)
    ->Arg(GlobalLfo::shapeSine)
    ->Arg(GlobalLfo::shapeSmoothRandom)
    ->Arg(GlobalLfo::shapeStepper);

// Answers the engine's budget requests by writing 1 into the integer the request points to; other
// kinds of notice are ignored.
struct Granting final : vqObserver
{
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        // The write goes through an int32_t pointer, so it needs a non-null address and a size of
        // exactly four bytes.
        if (kind == kindBudgetRequest && data != nullptr && size == 4) *static_cast<int32_t*>(data) = 1;
    }
    void resetNotice() override {}
};

/** Argument: the oversampling option (0 x1, 1 x2, 2 x4). Both oscillators, sub and noise, the
    filter with resonance, envelope and LFO routes: the voice's whole per-sample path. */
void BM_OBSynthSixteenVoices(benchmark::State& state)
{
    vqStreamInfo stream;
    stream.setSampleRate(rate);
    stream.blockSize = blockFrames;
    stream.setTempo(120.0);
    auto* engine = new OBSynth(nullptr, &stream);
    // Set before prepare, so that a request made from there on finds an observer to answer it.
    // Nothing here deletes the observer; it belongs to the engine.
    engine->setObserver(new Granting);
    engine->prepare(&stream);
    engine->setParameter(OBSynth::pPolyphony, 1.0f);
    engine->setParameter(OBSynth::pUnisonVoices, 1.0f);
    // Maps the argument to a normalised value: 0 gives 0.0, 1 gives 0.5 and 2 gives 1.0.
    engine->setParameter(OBSynth::pOversampling, 0.5f * float(state.range(0)));
    engine->setParameter(OBSynth::pOsc2Mix, 0.5f);
    engine->setParameter(OBSynth::pSubMix, 0.3f);
    engine->setParameter(OBSynth::pNoiseMix, 0.1f);
    engine->setParameter(OBSynth::pResonance, 0.5f);
    engine->setParameter(OBSynth::pPoleBlend, 0.5f);
    engine->setParameter(OBSynth::pOsc1Shape, 0.8f);
    engine->setParameter(OBSynth::pEnv3Cutoff, 0.7f);
    engine->setParameter(64, 1.0f);
    engine->setParameter(OBSynth::pVoiceLfoSpeed, 0.4f);
    engine->setParameter(210, 1.0f);
    engine->setParameter(225, 0.7f);
    std::vector<float> left(blockFrames), right(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
    // Two notes are enough for sixteen voices, because each one sounds eight in unison.
    for (uint8_t key : {48, 55})
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = key;
        e.value = 100;
        engine->handleMidiMessage(e.bytes(), 0);
    }
    // One host block: voices are serviced first, then the engine renders. The flags are set anew
    // on each call because process receives their address and may change them.
    auto block = [&]
    {
        engine->serviceVoices(blockFrames);
        int64_t flags = vqDSP::flagOutputSilent;
        engine->process(nullptr, outputs, blockFrames, &flags, 0);
    };
    // One untimed block starts the queued notes, so the count below sees them and the loop
    // measures voices that already sound.
    block();
    int sounding = 0;
    // An active voice here stands for a whole note, so its inner voices are added up: 2 notes * 8
    // = 16. The static cast is unchecked and relies on the engine using exactly this voice type.
    for (size_t i = 0; i < engine->getActiveVoiceCount(); ++i)
        sounding += int(static_cast<UnisonVoice<64, 8>*>(engine->getActiveVoice(i))->engineVoices.size());
    // After this call the timed loop runs no iterations, but the function goes on and still
    // deletes the engine.
    if (sounding != 16) state.SkipWithError("sixteen voices expected");
    for (auto _ : state)
    {
        block();
        benchmark::DoNotOptimize(left.data());
    }
    // Rate and invert together give seconds per item, with 16 * 512 = 8192 items per iteration.
    // Samples are counted at the host rate, so the extra work of x2 and x4 shows as a higher cost
    // per sample.
    state.counters["voice_sample"] =
        benchmark::Counter(double(state.iterations()) * 16.0 * blockFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The stream was declared before the engine and is still alive here, so the engine never
    // outlasts the stream it was given.
    delete engine;
}
BENCHMARK(BM_OBSynthSixteenVoices)->Arg(0)->Arg(1)->Arg(2);

void BM_OBSynthPrepareAppliesEveryParameter(benchmark::State& state)
{
    vqStreamInfo stream;
    stream.setSampleRate(rate);
    stream.blockSize = blockFrames;
    stream.setTempo(120.0);
    auto* engine = new OBSynth(nullptr, &stream);
    // The first prepare stays outside the timing, so the loop measures preparing an engine that
    // has been prepared before.
    engine->prepare(&stream);
    for (auto _ : state)
    {
        engine->prepare(&stream);
        benchmark::ClobberMemory();
    }
    delete engine;
}
BENCHMARK(BM_OBSynthPrepareAppliesEveryParameter)->Unit(benchmark::kMicrosecond);
} // namespace
