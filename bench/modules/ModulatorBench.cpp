// Speed of the modulator voices: the per-tick step of one voice (64 voices stepped per call,
// reported per voice-tick), an envelope voice's note-on with its 23 parameters pushed, and the
// whole control update of 64 envelope voices; the macro control's tick gliding and settled, a
// snapshot morph writing its eight Inputs, and queuing a control script from the audio thread.
#include "tests/engine/EngineFixture.h"

#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "modules/modulators/ModulatorModules.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruMacroControl.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruSnapshotModulator.h"
#include "modules/modulators/ReruValueDifferentiator.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int voices = 64;

template <class Module, class Voice> struct Pool
{
    Pool()
    {
        // A module without an instrument runs at its default rate; the cost does not depend on it.
        module = new Module(nullptr, "bench");
        for (int i = 0; i < voices; ++i)
        {
            pool.push_back(std::make_unique<Voice>(module));
            pool.back()->markAllocated();
            pool.back()->noteOn(0, static_cast<std::uint8_t>(36 + i), 100);
        }
    }
    ~Pool()
    {
        pool.clear();
        delete module;
    }
    Module* module;
    std::vector<std::unique_ptr<Voice>> pool;
};

void perVoiceTick(benchmark::State& state)
{
    state.counters["ns_per_voice_tick"] =
        benchmark::Counter(static_cast<double>(voices) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EnvelopeTick(benchmark::State& state)
{
    Pool<Reru::ReruExtendedEnvelope, Reru::ReruExtendedEnvelope::Voice> p;
    for (auto& v : p.pool)
        v->envelope.mode = Duzar::Ruzave::FM6::StageEnvelope::loopMode; // keeps every stage busy
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->output);
    }
    perVoiceTick(state);
}

void SmootherTick(benchmark::State& state)
{
    Pool<Reru::ReruSmoother, Reru::ReruSmoother::Voice> p;
    float target = 1.0f;
    int ticks = 0;
    for (auto _ : state)
    {
        // A new glide now and then, so the voices filter rather than copy a settled target.
        if (++ticks == 64)
        {
            ticks = 0;
            target = 1.0f - target;
            for (auto& v : p.pool)
                v->setParameter(Reru::ReruSmoother::amountParameter, target);
        }
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->output);
    }
    perVoiceTick(state);
}

void DifferentiatorTick(benchmark::State& state)
{
    Pool<Reru::ReruValueDifferentiator, Reru::ReruValueDifferentiator::Voice> p;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->delta);
    }
    perVoiceTick(state);
}

void EnvelopeNoteOn(benchmark::State& state)
{
    Pool<Reru::ReruExtendedEnvelope, Reru::ReruExtendedEnvelope::Voice> p;
    auto& voice = *p.pool.front();
    for (auto _ : state)
    {
        voice.markAllocated();
        voice.noteOn(0, 60, 100);
        benchmark::DoNotOptimize(voice.envelope.attackLength);
    }
}

void EnvelopeControlUpdate(benchmark::State& state)
{
    Pool<Reru::ReruExtendedEnvelope, Reru::ReruExtendedEnvelope::Voice> p;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->controlUpdate();
        benchmark::DoNotOptimize(p.pool.front()->output);
    }
    perVoiceTick(state);
}
void MacroTickGliding(benchmark::State& state)
{
    Pool<Reru::ReruMacroControl, Reru::ReruMacroControl::Voice> p;
    p.module->macroSettings.smoothingMs.fill(2000.0f);
    for (auto& v : p.pool)
        v->settingsChanged();
    float target = 1.0f;
    int ticks = 0;
    for (auto _ : state)
    {
        // New targets now and then, so all four controls keep gliding.
        if (++ticks == 64)
        {
            ticks = 0;
            target = 1.0f - target;
            for (auto& v : p.pool)
                for (std::int32_t k = 0; k < 4; ++k)
                    v->setParameter(7 + k, target * 0.5f);
        }
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->outputs);
    }
    perVoiceTick(state);
}

void MacroTickSettled(benchmark::State& state)
{
    Pool<Reru::ReruMacroControl, Reru::ReruMacroControl::Voice> p;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->outputs);
    }
    perVoiceTick(state);
}

void SnapshotMorph(benchmark::State& state)
{
    auto* module = new Reru::ReruSnapshotModulator(nullptr, "bench");
    module->resizeParameterValues(module->getNumParameters());
    module->snapshotSettings.gridWidth = 16;
    module->snapshotSettings.gridHeight = 4;
    for (auto& column : module->snapshotSettings.grid)
        for (auto& cell : column)
            for (std::int32_t j = 0; j < 8; ++j)
                cell[j] = 0.1f * static_cast<float>(j);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x < 0.99f ? x + 0.013f : 0.0f;
        module->morph(x, 1.0f - x);
        benchmark::DoNotOptimize(x);
    }
    delete module;
}

void PostControlScript(benchmark::State& state)
{
    Reru::registerModulatorModules();
    EngineTest::EngineSetup setup;
    Vuvazi::UiCallsQueue queue{1u << 16};
    Vuvazi::ThreadCalls calls;
    calls.uiCalls = &queue;
    setup.instrument->setThreadCalls(calls);
    auto* macro = dynamic_cast<Reru::ReruMacroControl*>(setup.instrument->addModulator("lMAC", ""));
    picojson::value settings;
    picojson::parse(settings, R"j({"s1": "noop()"})j");
    macro->settings->readFromJson(settings);
    for (auto _ : state)
    {
        macro->runControlScript(0);
        if (queue.getPendingCount() > (1u << 15))
        {
            state.PauseTiming();
            queue.drain();
            state.ResumeTiming();
        }
    }
    queue.drain();
    setup.instrument->setThreadCalls({});
}
} // namespace

BENCHMARK(MacroTickGliding);
BENCHMARK(MacroTickSettled);
BENCHMARK(SnapshotMorph);
BENCHMARK(PostControlScript);
BENCHMARK(EnvelopeTick);
BENCHMARK(SmootherTick);
BENCHMARK(DifferentiatorTick);
BENCHMARK(EnvelopeNoteOn);
BENCHMARK(EnvelopeControlUpdate);
