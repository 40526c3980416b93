// The three-oscillator engine at a host's pace: four engines of four held voices sharing one
// patch pool, in 512-frame blocks at 48 kHz, with either ladder; and the 64-sample control update
// on its own, as a voice runs it.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using E = MiniClone::MiniClone;

// A Rig builds four engines on one patch and one voice pool, gives each the same settings and four
// held notes, and block() then runs them one after another into the same output buffers. The first
// benchmark times full blocks and divides by the voices found sounding. The other two time
// one-sample blocks after writing each voice's control countdown by hand, and differ only in the
// value written, so subtracting their results isolates the control update.
constexpr int blockFrames = 512;
constexpr int engineCount = 4;
constexpr int voicesPerEngine = 4;

/** Grants every voice the engine asks for. */
using BenchSupport::GrantingObserver;

class StubParent : public vqDSP_Parent
{
};

// Neither copied nor moved: the engines and patch hold pointers to its members, and outputs points
// into its own buffers.
struct Rig
{
    explicit Rig(float model)
    {
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        patch = std::make_unique<TarnPatch>(&parent, &info, nullptr, &pool, nullptr);
        for (int e = 0; e < engineCount; ++e)
        {
            auto& engine = engines.emplace_back(std::make_unique<E>(patch.get(), &info));
            engine->setObserver(new GrantingObserver);
            engine->prepare(&info);
            // Has to leave room for voicesPerEngine notes, because the control benchmarks divide
            // by that constant and not by a count of sounding voices.
            engine->setParameter(E::pPolyphony, 4.0f / 5.0f);
            engine->setParameter(E::pOsc2Volume, 0.8f);
            engine->setParameter(E::pOsc3Volume, 0.6f);
            engine->setParameter(E::pNoiseVolume, 0.2f);
            engine->setParameter(E::pCutoff, 0.6f);
            engine->setParameter(E::pResonance, 0.5f);
            engine->setParameter(E::pAnalog, 0.5f);
            engine->setParameter(E::pFilterModel, model);
            // Runs all the engines made so far, not just the new one. By the end of the
            // constructor the first engine has done five blocks and the last one two.
            block();
            for (int v = 0; v < voicesPerEngine; ++v)
            {
                TarnMidiEvent note;
                note.kind = TarnMidiEvent::noteOn;
                // Gives sixteen different keys: engine 0 holds 40, 47, 54 and 61, engine 3 holds
                // 43, 50, 57 and 64. The step of 7 exceeds the largest e, so no two engines share
                // a key.
                note.key = uint8_t(40 + 7 * v + e);
                note.value = 100;
                engine->handleMidiMessage(note.bytes(), 0);
            }
        }
        block();
    }
    ~Rig()
    {
        engines.clear(); // voices go back to the pool before the patch goes
        patch.reset();
    }
    void block()
    {
        for (auto& engine : engines)
        {
            int64_t flags = 7;
            engine->process(nullptr, outputs, blockFrames, &flags, 0);
        }
    }

    StubParent parent;
    vqStreamInfo info;
    // Declared before patch and engines, which use it, so it is destroyed after them.
    TarnVoiceManager pool{E::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    std::unique_ptr<TarnPatch> patch;
    std::vector<std::unique_ptr<E>> engines;
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

void perVoiceSample(benchmark::State& state, int voices)
{
    // With 16 voices a block is 512 * 16 = 8192 voice-samples, so a block time of 81.92 µs reads
    // as 10 ns.
    state.counters["per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * voices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MiniCloneSixteenVoices(benchmark::State& state)
{
    Rig rig(float(state.range(0)));
    int voices = 0;
    // Counted once before timing; the divisor and the label keep this number for the whole run.
    for (auto& engine : rig.engines)
        voices += engine->getActiveVoiceCount();
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "Modern, " : "Classic, ") + std::to_string(voices) +
                   " voices");
    perVoiceSample(state, voices);
}
BENCHMARK(BM_MiniCloneSixteenVoices)->Arg(0)->Arg(1);

/** One-sample blocks with the control update due in every voice; less the same blocks without
    it (the next benchmark), this is what one update costs a voice. */
void BM_MiniCloneControlUpdate(benchmark::State& state)
{
    Rig rig(0.0f);
    for (auto _ : state)
    {
        // The walk through the voice lists is inside the timed loop. The paired benchmark makes
        // the same walk, so its cost cancels in the subtraction.
        for (auto& engine : rig.engines)
            for (TarnVoice* v = engine->getFirstVoice(); v != nullptr; v = v->nextInUser)
                E::stateOf(v).controlCountdown = 1;
        for (auto& engine : rig.engines)
        {
            int64_t flags = 7;
            engine->process(nullptr, rig.outputs, 1, &flags, 0);
        }
        benchmark::DoNotOptimize(rig.left.data());
    }
    // One iteration counts as 4 * 4 = 16 voice updates, which assumes that all the notes from Rig
    // are still held.
    state.counters["per_voice"] =
        benchmark::Counter(double(state.iterations()) * engineCount * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MiniCloneControlUpdate);

/** The same one-sample blocks without the update, to subtract. */
void BM_MiniCloneOneSampleWithoutUpdate(benchmark::State& state)
{
    Rig rig(0.0f);
    for (auto _ : state)
    {
        // Written anew before every one-sample block, so the countdown cannot run down to an
        // update however long the benchmark runs.
        for (auto& engine : rig.engines)
            for (TarnVoice* v = engine->getFirstVoice(); v != nullptr; v = v->nextInUser)
                E::stateOf(v).controlCountdown = 32;
        for (auto& engine : rig.engines)
        {
            int64_t flags = 7;
            engine->process(nullptr, rig.outputs, 1, &flags, 0);
        }
        benchmark::DoNotOptimize(rig.left.data());
    }
    // Must use the same divisor as BM_MiniCloneControlUpdate, or the two figures can't be
    // subtracted.
    state.counters["per_voice"] =
        benchmark::Counter(double(state.iterations()) * engineCount * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MiniCloneOneSampleWithoutUpdate);
} // namespace
