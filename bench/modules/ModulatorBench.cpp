// Speed of the modulator voices: the per-tick step of one voice (64 voices stepped per call,
// reported per voice-tick), an envelope voice's note-on with its 23 parameters pushed, and the
// whole control update of 64 envelope voices; the macro control's tick gliding and settled, a
// snapshot morph writing its eight Inputs, and queuing a control script from the audio thread;
// the chaotic LFOs, the curve interpolator and the value mapper per voice tick, the transfer law
// per evaluation and a pressure message per active voice.
#include "tests/engine/EngineFixture.h"

#include "engine/layers/ReruLayer.h"
#include "framework/modules/VoiceManager.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "modules/modulators/MidiLayerGroupFilter.h"
#include "modules/modulators/MidiStringArticulation.h"
#include "modules/modulators/ModulatorModules.h"
#include "modules/modulators/ReruChaoticLfo.h"
#include "modules/modulators/ReruCurveInterpolator.h"
#include "modules/modulators/ReruDiscreteValueMapper.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruMacroControl.h"
#include "modules/modulators/ReruPolyPressure.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruSnapshotModulator.h"
#include "modules/modulators/ReruValueDifferentiator.h"
#include "modules/modulators/ReruValueShaper.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int voices = 64;

// Holds one module and 64 voices that have each received a note-on, made without a voice manager.
// The module is owned through a plain pointer and freed in the destructor.
template <class Module, class Voice> struct Pool
{
    Pool()
    {
        // A module without an instrument runs at its default rate; the cost does not depend on it.
        module = new Module(nullptr, "bench");
        for (int i = 0; i < voices; ++i)
        {
            // Each voice is marked as allocated before its note-on, as there is no manager to do
            // it. The notes run from 36 to 99, within the MIDI range.
            pool.push_back(std::make_unique<Voice>(module));
            pool.back()->markAllocated();
            pool.back()->noteOn(0, static_cast<std::uint8_t>(36 + i), 100);
        }
    }
    ~Pool()
    {
        // The voices were built from the module pointer, so they go before it.
        pool.clear();
        delete module;
    }
    Module* module;
    std::vector<std::unique_ptr<Voice>> pool;
};

// Counts 64 voice-ticks per iteration, so a caller must step the whole pool exactly once in each
// pass of its loop for the figure to hold.
void perVoiceTick(benchmark::State& state)
{
    state.counters["ns_per_voice_tick"] =
        benchmark::Counter(static_cast<double>(voices) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void EnvelopeTick(benchmark::State& state)
{
    // The mode is written to the voices after the pool's note-ons, because a note-on pushes the
    // parameters into the envelope.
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
    // Flips between 1 and 0 every 64 ticks. The 64 setParameter calls at a flip are timed too, but
    // spread over 64 ticks they come to one call per 64 voice-ticks.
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
        // Reading one voice's result after the pass is enough to make the compiler keep the stored
        // values.
        benchmark::DoNotOptimize(p.pool.front()->delta);
    }
    perVoiceTick(state);
}

// Restarts one voice over and over and steps none. There is no counter, as the time per iteration
// is already the time of one note-on. The voice is marked as allocated again before each, matching
// how the pool starts its voices.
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

// Calls controlUpdate where EnvelopeTick calls computeOutput, so the two results show the step
// alone against the full update.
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
    // The smoothing times are changed in the module's settings directly, so the voices are told
    // through settingsChanged() before the loop.
    p.module->macroSettings.smoothingMs.fill(2000.0f);
    for (auto& v : p.pool)
        v->settingsChanged();
    // Every 64 ticks the four parameters from 7 to 10 move between 0 and 0.5. With 2000 ms of
    // smoothing the glides are long compared with that interval.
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

// No target changes after the note-ons, so this is the resting cost to set against
// MacroTickGliding.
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
    // The module is created directly and not added to an instrument, so its parameter storage is
    // sized here before morph() writes to it.
    module->resizeParameterValues(module->getNumParameters());
    module->snapshotSettings.gridWidth = 16;
    module->snapshotSettings.gridHeight = 4;
    // Every cell gets the same eight values, 0.0 to 0.7 in steps of 0.1, so the cost is measured
    // without regard to the content of the grid.
    for (auto& column : module->snapshotSettings.grid)
        for (auto& cell : column)
            for (std::int32_t j = 0; j < 8; ++j)
                cell[j] = 0.1f * static_cast<float>(j);
    float x = 0.0f;
    for (auto _ : state)
    {
        // The position changes on every pass, x rising by 0.013 while y falls, then starting over
        // at 0, so no two neighbouring calls ask for the same point.
        x = x < 0.99f ? x + 0.013f : 0.0f;
        module->morph(x, 1.0f - x);
        benchmark::DoNotOptimize(x);
    }
    delete module;
}

void PostControlScript(benchmark::State& state)
{
    // The module types must be registered before addModulator can find them by key.
    Reru::registerModulatorModules();
    EngineTest::EngineSetup setup;
    // Room for 65536 calls. The loop drains once more than 32768 are waiting, so posting continues
    // with about half the queue free.
    Vuvazi::UiCallsQueue queue{1u << 16};
    Vuvazi::ThreadCalls calls;
    calls.uiCalls = &queue;
    setup.instrument->setThreadCalls(calls);
    auto* macro = dynamic_cast<Reru::ReruMacroControl*>(setup.instrument->addModulator("lMAC", ""));
    picojson::value settings;
    picojson::parse(settings, R"j({"s1": "noop()"})j");
    // The script text must be in the macro's settings before the loop, which runs script 0; s1 is
    // the one filled in.
    macro->settings->readFromJson(settings);
    for (auto _ : state)
    {
        macro->runControlScript(0);
        if (queue.getPendingCount() > (1u << 15))
        {
            // Draining runs the waiting calls, which is the receiving thread's work, so the clock
            // is stopped for it.
            state.PauseTiming();
            queue.drain();
            state.ResumeTiming();
        }
    }
    // Calls still waiting are run while the macro and the instrument exist.
    queue.drain();
    // The queue is declared after the setup and so is destroyed before it; clearing the calls
    // keeps the instrument from holding a pointer to a dead queue.
    setup.instrument->setThreadCalls({});
}
// Value initialisation zeroes the remaining fields, including the frame offset. The cast to char
// keeps the bits: a status of 0x90 may read as negative but is still the same byte.
VstMidiEvent midiEvent(std::uint8_t status, std::uint8_t note, std::uint8_t velocity)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(note);
    e.midiData[2] = static_cast<char>(velocity);
    return e;
}

// The string articulation's choice for one note-on, through its voice, over the notes of the neck.
void StringChoice(benchmark::State& state)
{
    Reru::registerModulatorModules();
    EngineTest::EngineSetup setup;
    auto* strings = dynamic_cast<Reru::MidiStringArticulation*>(
        setup.instrument->addMidiPlayer("@MidiStringArticulation", "strings"));
    VstMidiEvent notes[32];
    // Notes 28 to 59, built once so that the loop does not pay for it.
    for (int i = 0; i < 32; ++i)
        notes[i] = midiEvent(0x90, static_cast<std::uint8_t>(28 + i), 100);
    // Voice 0 is already active without a note having been sent, and is fetched once before the
    // timing.
    auto* voice =
        dynamic_cast<Reru::MidiStringArticulation::Voice*>(strings->voiceManager.load()->getActiveVoice(0));
    // Read once, so both arguments run the same loop with the same test in it.
    const bool throughVoice = state.range(0) != 0;
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(throughVoice ? voice->handleMidiEvent(&notes[i])
                                              : strings->handleMidiEvent(&notes[i]));
        // The step of 7 shares no factor with 32, so all notes are visited before one repeats: 0,
        // 7, 14, 21, 28, 3 and so on. Neighbouring note-ons thus differ in pitch.
        i = (i + 7) & 31;
    }
    state.counters["ns_per_note_on"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A layer-group filter's test of one note-on against its resolved source.
void GroupTest(benchmark::State& state)
{
    // The source sits on the instrument and the filter on a layer, so the filter has to find its
    // source by the name "strings", which is the id given to addMidiPlayer.
    Reru::registerModulatorModules();
    EngineTest::EngineSetup setup;
    auto* strings = dynamic_cast<Reru::MidiStringArticulation*>(
        setup.instrument->addMidiPlayer("@MidiStringArticulation", "strings"));
    auto* filter = dynamic_cast<Reru::MidiLayerGroupFilter*>(
        setup.instrument->addLayer()->addMidiPlayer("@MidiLayerGroupFilter", "filter"));
    picojson::value program;
    picojson::parse(program, R"({"layerGroupSource": "strings", "filterValue": "D"})");
    filter->setProgramState(program, false);
    // Called after the program names the source, so that the name is resolved before the first
    // test.
    setup.instrument->refreshAllModules();
    // Equal to the filter's value "D", so the comparison runs over matching text. It is set after
    // the refresh, as the last step of the setup.
    strings->group = "D";
    VstMidiEvent note = midiEvent(0x90, 50, 100);
    auto* voice =
        dynamic_cast<Reru::MidiLayerGroupFilter::Voice*>(filter->voiceManager.load()->getActiveVoice(0));
    const bool throughVoice = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(throughVoice ? voice->handleMidiEvent(&note)
                                              : filter->handleMidiEvent(&note));
    state.counters["ns_per_note_on"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LorenzTick(benchmark::State& state)
{
    Pool<Reru::ReruLorenzLFO, Reru::ReruLorenzLFO::Voice> p;
    // The step is written into the voices directly, giving every voice the same fixed advance per
    // tick.
    for (auto& v : p.pool)
        v->step = 0.01f;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->x);
    }
    perVoiceTick(state);
}

void RosslerTick(benchmark::State& state)
{
    Pool<Reru::ReruRosslerLFO, Reru::ReruRosslerLFO::Voice> p;
    // The same step as in LorenzTick, so the two systems are compared under equal conditions.
    for (auto& v : p.pool)
        v->step = 0.01f;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->x);
    }
    perVoiceTick(state);
}

void InterpolatorTick(benchmark::State& state)
{
    Pool<Reru::ReruCurveInterpolator, Reru::ReruCurveInterpolator::Voice> p;
    // Set before the loop, so every tick runs in the same mode.
    p.module->interpolatorSettings.interpolationMode = 2;
    for (auto& v : p.pool)
    {
        // assign() replaces whatever the voice held, so each has exactly 24 inputs. One of them,
        // at index 7, differs from the rest, so the input is not uniform.
        v->modulations.assign(24, 0.5f);
        v->modulations[7] = 0.37f;
    }
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            v->computeOutput();
        benchmark::DoNotOptimize(p.pool.front()->output);
    }
    perVoiceTick(state);
}

void MapperRead(benchmark::State& state)
{
    Pool<Reru::ReruDiscreteValueMapper, Reru::ReruDiscreteValueMapper::Voice> p;
    // Eight equal inputs per voice, which stay unchanged during the run.
    for (auto& v : p.pool)
        v->modulations.assign(8, 0.6f);
    // Adding up the results gives each read a use, so the compiler cannot skip the mapper.
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (auto& v : p.pool)
            sum += v->getOutput(0);
        benchmark::DoNotOptimize(sum);
    }
    perVoiceTick(state);
}

void TransferLaw(benchmark::State& state)
{
    auto* module = new Reru::ReruValueShaper(nullptr, "bench");
    // As in SnapshotMorph, no instrument has prepared this module, so its parameter storage is
    // sized before setParameter writes index 9.
    module->resizeParameterValues(module->getNumParameters());
    module->setParameter(9, 0.8f);
    float x = 0.0f;
    for (auto _ : state)
    {
        // Sweeps the input in steps of 0.001 and then starts over, so the law is evaluated along
        // its range and not at one point.
        x = x < 1.0f ? x + 0.001f : 0.0f;
        benchmark::DoNotOptimize(module->mapValue(x));
    }
    delete module;
}

void PressureMessage(benchmark::State& state)
{
    Reru::registerModulatorModules();
    EngineTest::EngineSetup setup;
    Reru::ReruLayer* layer = setup.instrument->addLayer();
    auto* pressure = dynamic_cast<Reru::ReruPolyPressure*>(layer->addModulator("nPAft", ""));
    // The level is set before the note-ons, so the voices are started under it.
    pressure->changeProcessingLevel(0);
    for (int i = 0; i < voices; ++i)
        pressure->noteOn(0, static_cast<std::uint8_t>(36 + i), 100);
    // The divisor is taken from the module and not assumed to be 64, so the figure still fits if
    // fewer voices run. It is read once, as the loop starts and ends no notes.
    const std::int32_t active = pressure->getNumActiveVoices();
    std::uint8_t value = 0;
    for (auto _ : state)
    {
        // Runs through 0 to 127 and wraps, so each message carries a value different from the
        // last.
        value = static_cast<std::uint8_t>((value + 1) & 127);
        // Note 60 is one of those held, started at i = 24. The message names one note, yet its
        // time is divided by all active voices.
        pressure->polyPressure(0, 60, value);
    }
    state.counters["active_voices"] = active;
    state.counters["ns_per_active_voice"] =
        benchmark::Counter(static_cast<double>(active) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Argument 0: through the player's entry (its running voice found under the use count); 1: the
// running voice's own decision.
BENCHMARK(StringChoice)->Arg(0)->Arg(1);
// The arguments mean the same as for StringChoice: 0 enters through the filter module, 1 calls the
// running voice directly.
BENCHMARK(GroupTest)->Arg(0)->Arg(1);
BENCHMARK(LorenzTick);
BENCHMARK(RosslerTick);
BENCHMARK(InterpolatorTick);
BENCHMARK(MapperRead);
BENCHMARK(TransferLaw);
BENCHMARK(PressureMessage);
// Registered next to its settled counterpart, so the two macro figures appear together in the
// output.
BENCHMARK(MacroTickGliding);
BENCHMARK(MacroTickSettled);
BENCHMARK(SnapshotMorph);
BENCHMARK(PostControlScript);
BENCHMARK(EnvelopeTick);
BENCHMARK(SmootherTick);
BENCHMARK(DifferentiatorTick);
BENCHMARK(EnvelopeNoteOn);
BENCHMARK(EnvelopeControlUpdate);
