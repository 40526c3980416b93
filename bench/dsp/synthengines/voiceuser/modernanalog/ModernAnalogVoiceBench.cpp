// The modern analogue voices: sixteen held notes of the default patch (oscillators "Auto", 4×;
// ladder LP24; hybrid LP24) in 512-frame blocks at 48 kHz, in two engines of eight voices each
// sharing one pool; the same at 1× and with each filter-1 family.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace
{
using namespace Duzar::Ruzave;
namespace T = ModernAnalogTable;

constexpr int blockFrames = 512;
constexpr int voicesPerEngine = 8;

struct Rig
{
    Rig(int32_t oversamplingOption, int32_t filter1Mode)
    {
        _mm_setcsr(_mm_getcsr() | 0x8040u);
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        patch.prepare(&info);
        for (auto& engine : engines)
        {
            engine = std::make_unique<ModernAnalogV2>(&patch, &info);
            engine->prepare(&info);
            auto option = [&](int32_t row, int32_t index) {
                engine->setParameter(row,
                                     engine->getParameterDescriptor(row)->type->indexToNormalised(index));
            };
            option(T::oversampling, oversamplingOption);
            if (filter1Mode >= 0) option(T::filter1Mode, filter1Mode);
            for (int32_t i = 0; i <= 1000 && engine->getPolyphony() != voicesPerEngine; ++i)
                engine->setParameter(T::polyphonie, float(i) / 1000.0f);
        }
        block();
        for (auto& engine : engines)
            for (int i = 0; i < voicesPerEngine; ++i)
            {
                TarnMidiEvent note;
                note.kind = TarnMidiEvent::noteOn;
                note.key = uint8_t(40 + 3 * i);
                note.value = 100;
                note.gain = 1.0f;
                engine->handleMidiMessage(note.bytes(), 0);
            }
        block();
    }
    ~Rig()
    {
        for (auto& engine : engines)
            engine.reset();
    }
    void block()
    {
        for (auto& engine : engines)
        {
            int64_t flags = vqDSP::flagOutputSilent;
            engine->process(nullptr, outputs, blockFrames, &flags, 0);
        }
        info.advancePosition(blockFrames);
    }
    int activeVoices() const { return engines[0]->getActiveVoiceCount() + engines[1]->getActiveVoiceCount(); }

    vqDSP_Parent parent;
    vqStreamInfo info;
    TarnVoiceManager pool{ModernAnalogV2::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    TarnPatch patch{&parent, &info, nullptr, &pool, nullptr};
    std::unique_ptr<ModernAnalogV2> engines[2];
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

void sixteenVoices(benchmark::State& state, int32_t oversamplingOption, int32_t filter1Mode)
{
    Rig rig(oversamplingOption, filter1Mode);
    if (rig.activeVoices() != 2 * voicesPerEngine) state.SkipWithError("not every voice sounds");
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.counters["voices"] = double(rig.activeVoices());
    state.counters["voice_bytes"] = double(ModernAnalogV2::voiceSize);
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * 2 * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Option 0 "Auto" (4×), 1 is 1×.
void BM_ModernAnalogDefaultPatch(benchmark::State& state)
{
    sixteenVoices(state, 0, -1);
}
BENCHMARK(BM_ModernAnalogDefaultPatch)->Unit(benchmark::kMicrosecond);

void BM_ModernAnalogOscillatorsAt1x(benchmark::State& state)
{
    sixteenVoices(state, 1, -1);
}
BENCHMARK(BM_ModernAnalogOscillatorsAt1x)->Unit(benchmark::kMicrosecond);

// Each filter-1 family at 1×: ladder LP24, "Sallen LP12", "SVF", "Comb", "Phaser", "Bell Q2".
void BM_ModernAnalogFilter1Family(benchmark::State& state)
{
    sixteenVoices(state, 1, int32_t(state.range(0)));
}
BENCHMARK(BM_ModernAnalogFilter1Family)
    ->Arg(0)
    ->Arg(8)
    ->Arg(10)
    ->Arg(11)
    ->Arg(12)
    ->Arg(14)
    ->Unit(benchmark::kMicrosecond);
} // namespace
