// The FM engine at a host's pace: 16 held voices of four operators phase-modulating each other,
// six envelopes, both filters on or both off, in 512-frame blocks at 48 kHz; and the engine's and
// a voice's 64-sample control tick on their own.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Duzar::Ruzave::FM6::FM6Voice;
using Engine = Duzar::Ruzave::FM6::FM6;
namespace Row = Duzar::Ruzave::FM6::Row;

constexpr int blockFrames = 512;
constexpr int voiceCount = 16;

using BenchSupport::GrantingObserver;

class StubParent : public vqDSP_Parent
{
};

// Operators count from 1 and the settings within one from 0: (1, 0) is the first operator row, and
// (3, 11) lies two strides and 11 rows after it.
int operatorRow(int n, int j)
{
    return Row::firstOperator + Row::operatorStride * (n - 1) + j;
}

struct Rig
{
    explicit Rig(bool filters)
    {
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        // The patch keeps company with the parent, info and pool members by address, so they are
        // declared before it and outlive it.
        patch = std::make_unique<TarnPatch>(&parent, &info, nullptr, &pool, nullptr);
        engine = std::make_unique<Engine>(patch.get(), &info);
        engine->setObserver(new GrantingObserver);
        engine->prepare(&info);
        engine->setParameter(Row::polyphony, 1.0f);
        for (int n = 1; n <= 4; ++n)
        {
            engine->setParameter(Row::firstOperatorEnabled + n - 1, 1.0f);
            // The value is n / 64, so the four operators get 1/64 to 4/64, all exact in a float.
            engine->setParameter(operatorRow(n, 0), 0.015625f * float(n));
            engine->setParameter(operatorRow(n, 6), 0.5f);
            engine->setParameter(operatorRow(n, 12), 0.3f);
        }
        engine->setParameter(operatorRow(1, 9), 0.9f);  // 2 into 1
        engine->setParameter(operatorRow(2, 10), 0.8f); // 3 into 2
        engine->setParameter(operatorRow(3, 11), 0.7f); // 4 into 3
        engine->setParameter(operatorRow(4, 11), 0.6f); // 4 into itself
        // Without filters these rows are left untouched, so the run with filters off relies on the
        // engine's default types.
        if (filters)
        {
            engine->setParameter(Row::filter1Type, 1.0f / 23.0f);
            engine->setParameter(Row::filter2Type, 5.0f / 23.0f);
            engine->setParameter(16, 0.6f);
            engine->setParameter(17, 0.5f);
            engine->setParameter(18, 0.3f);
            engine->setParameter(19, 0.4f);
            engine->setParameter(20, 0.3f);
        }
        block();
        for (int v = 0; v < voiceCount; ++v)
        {
            TarnMidiEvent note;
            note.kind = TarnMidiEvent::noteOn;
            // Sixteen different keys, 36 to 81 in steps of three, so no note repeats a key that is
            // already held.
            note.key = uint8_t(36 + 3 * v);
            note.value = 100;
            engine->handleMidiMessage(note.bytes(), 0);
        }
        // Eight blocks are 4096 samples, or 64 control ticks, so the notes are well under way
        // before a benchmark starts timing. No note-off is sent, so they stay held.
        for (int b = 0; b < 8; ++b)
            block();
    }
    ~Rig()
    {
        engine.reset(); // voices go back to the pool before the patch goes
        patch.reset();
    }
    void block()
    {
        // A fresh value for every call, because process receives a pointer to it.
        int64_t flags = 7;
        engine->process(nullptr, outputs, blockFrames, &flags, 0);
    }

    StubParent parent;
    vqStreamInfo info;
    TarnVoiceManager pool{Engine::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    std::unique_ptr<TarnPatch> patch;
    std::unique_ptr<Engine> engine;
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

void BM_FM6SixteenVoices(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
    // The count is read back from the engine and used as the divisor and in the label, so the cost
    // per voice stays right even if fewer than sixteen voices started.
    const int voices = rig.engine->getActiveVoiceCount();
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.SetLabel(std::string(state.range(0) != 0 ? "filters on, " : "filters off, ") +
                   std::to_string(voices) + " voices");
    // With sixteen voices an iteration is 512 × 16 = 8192 voice-samples.
    state.counters["per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * voices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FM6SixteenVoices)->Arg(1)->Arg(0);

void BM_FM6VoiceControlTick(benchmark::State& state)
{
    Rig rig(true);
    // The notes held by the rig give the engine a first voice; without one, this pointer would be
    // null and the loop could not use it.
    TarnVoice* voice = rig.engine->getFirstVoice();
    for (auto _ : state)
    {
        // Ticks the same voice over and over with no audio rendered between, so its control state
        // moves on by one tick per iteration.
        FM6Voice::of(voice).controlTick(voice);
        benchmark::ClobberMemory();
    }
    // One iteration is one tick, so the inverted rate is the time of a single tick and needs no
    // further divisor.
    state.counters["per_tick"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FM6VoiceControlTick);

void BM_FM6EngineControlTick(benchmark::State& state)
{
    Rig rig(true);
    for (auto _ : state)
    {
        // Called directly, because a 512-frame block would hold eight ticks mixed with the
        // rendering of the voices.
        rig.engine->runEngineTick();
        benchmark::ClobberMemory();
    }
    state.counters["per_tick"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FM6EngineControlTick);
} // namespace
