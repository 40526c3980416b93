/*
 * Times how much an instrument's block costs as its racks fill with modules that do no audio work.
 * One class template supplies all four module kinds, each registered under its own key with a
 * plugin info record that tells them apart. The benchmark registers the types, fills the racks by
 * key, then renders blocks without sending a note. The uid generator runs on a simulated clock
 * shared by all runs.
 */
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The enumerator is a bit position, so it is shifted into a mask before it goes into the info
// records.
constexpr std::uint32_t singleVoice = 1u << Reru::ReruPluginInfo::supportsSingleVoice;

/** A voice that adds nothing: what is measured is the engine's walk over racks and voices. */
class TrivialVoice : public Reru::ReruPlugin::ReruVoice
{
public:
    using ReruVoice::ReruVoice;
    std::int32_t getNumChannels() override { return 2; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
};

// Base chooses the kind of module and Info its identity. Info is a template argument, so it must
// point to an object with static storage, as the constants below do. make is the creator function
// that the registries store.
template <class Base, const Reru::ReruPluginInfo* Info> class Trivial : public Base
{
public:
    using Base::Base;
    const Reru::ReruPluginInfo& getPluginInfo() override { return *Info; }
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    Vuvazi::IVoiceManager* createVoiceManager() override
    {
        return new Vuvazi::VoiceManager<TrivialVoice>(this);
    }
    static Base* make(Reru::ReruInstrument* owner, const std::string& uid) { return new Trivial(owner, uid); }
};

constexpr Reru::ReruPluginInfo effectInfo{"@BenchFx", "BenchFx", "", singleVoice, 0, 0.1f};
constexpr Reru::ReruPluginInfo modulatorInfo{"@BenchMod", "BenchMod", "", singleVoice, 0, 0.1f};
constexpr Reru::ReruPluginInfo playerInfo{"@BenchMidi", "BenchMidi", "", singleVoice, 0, 0.1f};
constexpr Reru::ReruPluginInfo utilityInfo{"@BenchUtil", "BenchUtil", "", singleVoice, 0, 0.1f};

// Kept outside the benchmark and only ever increased, so the simulated time does not go back when
// the benchmark runs again.
std::atomic<std::int64_t> uidSeconds{1'700'000'000};

void registerBenchTypes()
{
    // The first function is the clock and the second stands in for waiting: it ignores the length
    // asked for and moves the clock on by one second, so waiting for a fresh timestamp takes no
    // real time. This must be in place before modules are created.
    Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidSeconds.load())); },
        [](std::chrono::milliseconds) { uidSeconds.fetch_add(1); });
    ::getEffectFactory().getRegistry().registerCreator(
        "@BenchFx", &Trivial<Reru::ReruEffect, &effectInfo>::make, &effectInfo);
    ::getModulatorFactory().getRegistry().registerCreator(
        "@BenchMod", &Trivial<Reru::ReruModulator, &modulatorInfo>::make, &modulatorInfo);
    ::getMidiPlayerFactory().getRegistry().registerCreator(
        "@BenchMidi", &Trivial<Reru::ReruMidiPlayer, &playerInfo>::make, &playerInfo);
    ::getUtilityFactory().getRegistry().registerCreator(
        "@BenchUtil", &Trivial<Reru::ReruUtility, &utilityInfo>::make, &utilityInfo);
}

/** Renders 512-frame blocks (four control ticks each) through an instrument whose effect,
    modulator, MIDI-player and utility racks each hold the given number of trivial modules. */
void BM_InstrumentBlockPerModule(benchmark::State& state)
{
    // The library may call this function several times while it settles on an iteration count, so
    // registration is repeated within one process.
    registerBenchTypes();
    const auto perRack = static_cast<int>(state.range(0));
    Reru::PluginEvents hub(nullptr);
    Reru::ReruProject project(&hub, nullptr);
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "bench");
    instrument->start();
    instrument->makePrimary(true);
    // The index goes into the uid, so modules within a rack do not clash.
    for (int i = 0; i < perRack; ++i)
    {
        instrument->addEffect("@BenchFx", "fx" + std::to_string(i));
        instrument->addModulator("@BenchMod", "mod" + std::to_string(i));
        instrument->addMidiPlayer("@BenchMidi", "midi" + std::to_string(i));
        instrument->addUtility("@BenchUtil", "util" + std::to_string(i));
    }
    constexpr std::int32_t frames = 512;
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // Four racks are filled, so the arguments 2, 8 and 32 give 8, 32 and 128 modules.
    const double modules = 4.0 * perRack;
    state.counters["modules"] = modules;
    // Counts one unit per module per block, so the inverted rate is block time shared among the
    // modules. A figure that stays level from 8 to 128 modules means the cost grows in proportion
    // to their number.
    state.counters["perModulePerBlock"] =
        benchmark::Counter(modules * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Destroyed while the project and hub it was built on still exist.
    instrument.reset();
}
BENCHMARK(BM_InstrumentBlockPerModule)->Arg(2)->Arg(8)->Arg(32);
} // namespace
