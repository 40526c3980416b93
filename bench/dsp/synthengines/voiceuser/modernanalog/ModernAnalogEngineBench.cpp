// The modern analogue engine's control-rate step modulator, its frame at a reduced rate and its
// prepare.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/StepModulator.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sixteen short smoothed S-curve steps with drift, looping for ever: every few periods a step
// ends and the drift draws.
void BM_StepModulatorProcess(benchmark::State& state)
{
    StepModulatorParams p;
    p.setParameter(StepModulatorParams::syncRow, 1.0f);
    p.setParameter(StepModulatorParams::speedRow, 0.7f);
    p.setParameter(StepModulatorParams::driftRow, 0.3f);
    p.setParameter(StepModulatorParams::smoothRow, 0.5f);
    p.setParameter(StepModulatorParams::numStepsRow, 1.0f);
    p.setParameter(StepModulatorParams::loopEndRow, 1.0f);
    p.setParameter(StepModulatorParams::repeatRow, 1.0f);
    for (int s = 0; s < 16; ++s)
    {
        p.setParameter(StepModulatorParams::firstStepRow + 2 * s, 0.0f);
        p.setParameter(StepModulatorParams::firstStepRow + 2 * s + 1, float(9 + s % 12) / 28.0f);
    }
    StepModulator m;
    m.start(&p, false, false, 1500.0f, 120.0f, 0.0);
    constexpr int periods = 64;
    float out[periods];
    for (auto _ : state)
    {
        for (int t = 0; t < periods; ++t)
            out[t] = m.process(0.0, 120.0f);
        benchmark::DoNotOptimize(out);
    }
    perItem(state, "ns_per_period", periods);
}
BENCHMARK(BM_StepModulatorProcess);

struct Host
{
    explicit Host(float rate) : buffers(3, std::vector<float>(512))
    {
        info.setSampleRate(rate);
        info.blockSize = 512;
        info.outputs = 3;
        info.setTempo(120.0);
        for (int c = 0; c < 3; ++c)
            pointers[c] = buffers[size_t(c)].data();
    }
    vqStreamInfo info;
    std::vector<std::vector<float>> buffers;
    float* pointers[3];
};

// 96 kHz rendered at 48 kHz: engine modulators every 32 internal samples, a declick tail and the
// interpolation back to the host rate; no voices.
void BM_EngineFrame96k(benchmark::State& state)
{
    Host host(96000.0f);
    ModernAnalogV2 engine(nullptr, &host.info);
    TarnVoice stolen;
    for (auto _ : state)
    {
        // A fresh tail now and then keeps a declick slot busy.
        engine.takeStolenVoiceTail(&stolen, 0.5f, 0.5f);
        int64_t flags = 2;
        engine.process(nullptr, host.pointers, 512, &flags, 0);
        benchmark::DoNotOptimize(host.buffers[0].data());
    }
    // One block lasts 512 / 96000 s: the share of one core it takes.
    state.counters["core_percent"] =
        benchmark::Counter(double(state.iterations()) / (100.0 * 96000.0 / 512.0),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineFrame96k);

void BM_EnginePrepare(benchmark::State& state)
{
    Host host(48000.0f);
    ModernAnalogV2 engine(nullptr, &host.info);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.prepare(&host.info));
    perItem(state, "us_per_prepare", 1e-6);
}
BENCHMARK(BM_EnginePrepare);
} // namespace
