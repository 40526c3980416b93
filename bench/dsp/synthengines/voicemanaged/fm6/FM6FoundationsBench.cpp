// The FM6 foundations at control rate: one engine's table as its constructor builds it, the 32
// slots evaluated as the engine's tick (full range) and a voice's tick (voice range) do every 64
// samples, and one step of an LFO and of a ramp.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;

void BM_FM6ParameterTableBuild(benchmark::State& state)
{
    parameterTypes();
    for (auto _ : state)
    {
        auto table = std::make_unique<FM6ParameterTable>();
        benchmark::DoNotOptimize(table->descriptors[701].name);
    }
}
BENCHMARK(BM_FM6ParameterTableBuild)->Unit(benchmark::kMicrosecond);

/** 32 enabled slots over all types and shapers, a third of them on the rows a voice's tick
    leaves alone, with every source in use. */
struct SlotRig
{
    SlotRig()
    {
        buffers.clear();
        for (int i = 0; i < modulationSourceCount; ++i)
            buffers.sources[i] = float((i * 37) % 100) * 0.01f;
        for (int i = 0; i < slotCount; ++i)
        {
            ModulationSlot& s = slots[i];
            s.enabled = true;
            s.source = 1 + (i * 7) % (modulationSourceCount - 1);
            s.target = i % 3 == 0 ? 208 + (i * 5) % 14 : (i * 13) % 208;
            s.type = i % 4;
            s.shaper = i % shaperCount;
            s.shapingAmount = 0.75f;
            s.min = 0.1f;
            s.max = 0.9f;
            buffers.amounts[i] = 0.5f + 0.01f * float(i);
        }
    }
    ModulationBuffers buffers;
    ModulationSlot slots[slotCount];
    float meters[slotCount] = {};
};

void evaluation(benchmark::State& state, bool fullRange)
{
    SlotRig rig;
    for (auto _ : state)
    {
        evaluateModulation(rig.buffers, rig.slots, fullRange, false, fullRange ? rig.meters : nullptr);
        benchmark::DoNotOptimize(rig.buffers.offsets);
        benchmark::ClobberMemory();
    }
    state.counters["per_sample"] =
        benchmark::Counter(double(state.iterations()) * controlTickFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FM6ModulationFullRange(benchmark::State& state)
{
    evaluation(state, true);
}
BENCHMARK(BM_FM6ModulationFullRange);

void BM_FM6ModulationVoiceRange(benchmark::State& state)
{
    evaluation(state, false);
}
BENCHMARK(BM_FM6ModulationVoiceRange);

void BM_FM6LfoStep(benchmark::State& state)
{
    Lfo lfo;
    lfo.clear();
    lfo.type = int32_t(state.range(0));
    lfo.increment = 0.0123f;
    lfo.level = 0.8f;
    lfo.setUpDelay(0.0f, 500.0f, 48000.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(lfo.step());
}
BENCHMARK(BM_FM6LfoStep)->Arg(Lfo::sine)->Arg(Lfo::random2);

void BM_FM6RampAdvance(benchmark::State& state)
{
    Ramp ramp;
    float shape = 0.6f;
    ramp.trigger(shape, 10000.0f, 48000.0f);
    for (auto _ : state)
    {
        // Keep it running: restart before it ends (7500 ticks), outside the measured step's cost.
        if (ramp.countdown < 0) ramp.trigger(shape = -shape, 10000.0f, 48000.0f);
        benchmark::DoNotOptimize(ramp.advance());
    }
}
BENCHMARK(BM_FM6RampAdvance);

void BM_FM6EngineControlTick(benchmark::State& state)
{
    const auto table = std::make_unique<FM6ParameterTable>();
    float values[Row::count];
    for (int r = 0; r < Row::count; ++r)
        values[r] = table->descriptors[r].defaultValue;
    values[Row::firstLfoSettings + 2] = 1.0f;
    values[Row::firstRamp + 2] = 1.0f;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    auto modulation = std::make_unique<EngineModulation>();
    modulation->prepare();
    SlotRig rig;
    std::copy(std::begin(rig.slots), std::end(rig.slots), modulation->slots);
    std::copy(std::begin(rig.buffers.sources), std::end(rig.buffers.sources), modulation->buffers.sources);
    for (auto _ : state)
    {
        runEngineControlTick(*modulation, values, nullptr, info, parameterTypes(), nullptr);
        benchmark::DoNotOptimize(modulation->meterOutputs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FM6EngineControlTick);
} // namespace
