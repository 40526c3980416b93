// The bass engine at a host's pace: a held note through the whole chain, and the idle block that
// only waits for a note.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;

/** Grants every voice the engine asks for. */
using BenchSupport::GrantingObserver;

struct Rig
{
    Rig()
    {
        info.sampleRate = 48000.0f;
        info.blockSize = blockFrames;
        engine.setObserver(new GrantingObserver);
        engine.prepare(&info);
    }
    void block()
    {
        int64_t flags = vqDSP::flagOutputSilent;
        engine.process(nullptr, outputs, blockFrames, &flags, 0);
    }
    vqStreamInfo info;
    VintageBassline engine{nullptr, &info};
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

void perSample(benchmark::State& state)
{
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * blockFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VintageBasslineSounding(benchmark::State& state)
{
    Rig rig;
    rig.engine.setParameter(VintageBassline::pAmpDecay, 1.0f); // the note never ends
    rig.engine.setParameter(VintageBassline::pEQGain, 0.5f);   // the boost filter at work
    rig.engine.setParameter(VintageBassline::pSub, 0.5f);
    rig.engine.setParameter(VintageBassline::pFifth, 0.5f);
    TarnMidiEvent note;
    note.kind = TarnMidiEvent::noteOn;
    note.key = 40;
    note.value = 100;
    rig.engine.handleMidiMessage(note.bytes(), 0);
    rig.block();
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    perSample(state);
}
BENCHMARK(BM_VintageBasslineSounding);

void BM_VintageBasslineIdle(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    perSample(state);
}
BENCHMARK(BM_VintageBasslineIdle);
} // namespace
