// Sixteen held notes of the default patch in 512-frame blocks at 48 kHz, two engines of eight
// voices sharing one pool, with every one of the forty matrix rows active and the four controller
// routes on, against the same voices without modulation.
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

void option(ModernAnalogV2& e, int32_t row, int32_t index)
{
    e.setParameter(row, e.getParameterDescriptor(row)->type->indexToNormalised(index));
}

/** Forty active rows on a spread of sources and destinations with control sources; routes on. */
void fillMatrix(ModernAnalogV2& e)
{
    for (int32_t r = 0; r < 40; ++r)
    {
        const int32_t first = r < 20 ? T::matrix1First : T::matrix2First;
        const int32_t k = r % 20;
        for (int32_t g = 0; g < 3; ++g)
            e.setParameter(first + g, 1.0f);
        e.setParameter(first + 3 + k, 1.0f);
        option(e, first + 23 + k, 5 + (r * 5) % 28);
        // Destinations other than the attack and unison-delay rows, which act only at the start.
        option(e, first + 63 + k, 1 + (r * 7) % 57);
        e.setParameter(first + 43 + k, r % 2 ? 0.55f : 0.45f);
        option(e, first + 83 + k, r % 18);
        e.setParameter(first + 103 + k, 0.7f);
    }
    for (int32_t i : {501, 502, 514, 517})
        e.setParameter(i, 1.0f);
    option(e, 503, 1);
    option(e, 504, 3);
    option(e, 515, 0);
    option(e, 518, 9);
}

struct Rig
{
    explicit Rig(bool matrix)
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
            if (matrix) fillMatrix(*engine);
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

void sixteenVoices(benchmark::State& state, bool matrix)
{
    Rig rig(matrix);
    if (rig.activeVoices() != 2 * voicesPerEngine) state.SkipWithError("not every voice sounds");
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.counters["voices"] = double(rig.activeVoices());
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * 2 * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ModernAnalogUnmodulated(benchmark::State& state)
{
    sixteenVoices(state, false);
}
BENCHMARK(BM_ModernAnalogUnmodulated)->Unit(benchmark::kMicrosecond);

void BM_ModernAnalogFortyRows(benchmark::State& state)
{
    sixteenVoices(state, true);
}
BENCHMARK(BM_ModernAnalogFortyRows)->Unit(benchmark::kMicrosecond);
} // namespace
