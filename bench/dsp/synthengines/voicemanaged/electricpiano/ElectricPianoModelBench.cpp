// The electric piano at a host's pace: sixteen held voices in 512-frame blocks at 48 kHz inside a
// patch, with bell and noise sounding and with both off, and the tremolo's block on its own so
// that it can be taken out of the per-voice figure.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using E = ElectricPianoModel;

constexpr int blockFrames = 512;
constexpr int voiceCount = 16;
/** Blocks between fresh notes, well inside the bell's and the noise's longest life. */
constexpr int64_t blocksPerPhrase = 256;

/** Grants every voice the engine asks for. */
using BenchSupport::GrantingObserver;

struct Rig
{
    explicit Rig(bool bellAndNoise)
    {
        info.sampleRate = 48000.0f;
        info.blockSize = blockFrames;
        patch.prepare(&info);
        engine.setObserver(new GrantingObserver);
        engine.prepare(&info);
        engine.setParameter(E::pPolyphony, 1.0f); // 16 voices
        engine.setParameter(E::pDecay, 1.0f);
        engine.setParameter(E::pBellOn, bellAndNoise ? 1.0f : 0.0f);
        engine.setParameter(E::pBellMix, 0.8f);
        engine.setParameter(E::pBellDecay, 1.0f);
        engine.setParameter(E::pNoiseOn, bellAndNoise ? 1.0f : 0.0f);
        engine.setParameter(E::pNoiseMix, 0.5f);
        engine.setParameter(E::pNoiseDecay, 1.0f);
        block();
    }
    /** Every voice released at once, then sixteen fresh notes past their start offset. */
    void phrase()
    {
        engine.prepare(&info);
        for (int i = 0; i < voiceCount; ++i)
        {
            TarnMidiEvent note;
            note.kind = TarnMidiEvent::noteOn;
            note.key = uint8_t(36 + 3 * i);
            note.value = uint8_t(70 + i);
            engine.handleMidiMessage(note.bytes(), 0);
        }
        block();
    }
    void block()
    {
        int64_t flags = vqDSP::flagOutputSilent;
        engine.process(nullptr, outputs, blockFrames, &flags, 0);
    }
    bool intact(bool bellAndNoise)
    {
        int n = 0;
        for (TarnVoice* v = engine.getFirstVoice(); v != nullptr; v = v->nextInUser, ++n)
            if (bellAndNoise && !(E::state(v)->bellActive && E::state(v)->noiseActive)) return false;
        return n == voiceCount;
    }

    vqStreamInfo info;
    vqDSP_Parent parent;
    TarnVoiceManager pool{E::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    TarnPatch patch{&parent, &info, nullptr, &pool, nullptr};
    E engine{&patch, &info};
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

void voices(benchmark::State& state, bool bellAndNoise)
{
    auto rig = std::make_unique<Rig>(bellAndNoise);
    rig->phrase();
    if (!rig->intact(bellAndNoise)) state.SkipWithError("the voices did not all start");
    int64_t n = 0;
    for (auto _ : state)
    {
        if (++n % blocksPerPhrase == 0)
        {
            state.PauseTiming();
            if (!rig->intact(bellAndNoise)) state.SkipWithError("a voice lost its bell or noise");
            rig->phrase();
            state.ResumeTiming();
        }
        rig->block();
        benchmark::DoNotOptimize(rig->left.data());
    }
    state.counters["per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * voiceCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Tremolo included: subtract BM_ElectricPianoTremoloBlock per block for the voices alone. */
void BM_ElectricPianoVoicesBellNoise(benchmark::State& state)
{
    voices(state, true);
}
BENCHMARK(BM_ElectricPianoVoicesBellNoise);

void BM_ElectricPianoVoicesPlain(benchmark::State& state)
{
    voices(state, false);
}
BENCHMARK(BM_ElectricPianoVoicesPlain);

/** The engine's tremolo as it runs after the voices: in place on a sounding block. */
void BM_ElectricPianoTremoloBlock(benchmark::State& state)
{
    vqStreamInfo info;
    info.sampleRate = 48000.0f;
    info.blockSize = blockFrames;
    vqDSP_Parent parent;
    VintageTremolo tremolo(&parent, &info);
    tremolo.setParameter(VintageTremolo::depth, 0.0f);
    tremolo.setParameter(VintageTremolo::sync, 1.0f);
    tremolo.setParameter(VintageTremolo::mode, 1.0f);
    tremolo.prepare(&info);
    std::vector<float> left(blockFrames, 0.25f), right(blockFrames, 0.25f);
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        int64_t flags = 0;
        tremolo.process(outputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_ElectricPianoTremoloBlock);
} // namespace
