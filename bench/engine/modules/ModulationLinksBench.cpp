/*
 * Times one control tick of modulation links over 64 notes. Stub modulator and oscillator modules
 * are registered with the factories, placed in two racks and linked; starting the notes then takes
 * their links from the instrument's pool. In the timed loop each note's modulator voices update,
 * and the note then applies the links to its children. Two static flags on the modulator voice,
 * set from the benchmark argument before any module is made, choose whether the sources move and
 * whether they count changes. The voices are released before the racks are emptied, and the racks
 * go before the instrument.
 */
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/MacroVoice.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/modules/VoiceManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// The enumerator is used as a bit number, so it is shifted into a mask here.
constexpr std::uint32_t perNote = 1u << Reru::ReruPluginInfo::supportsVoicePerNote;
constexpr Reru::ReruPluginInfo modulatorInfo{"@LinkBenchMod", "LinkBenchMod", "", perNote, 0, 0.1f};
constexpr Reru::ReruPluginInfo oscInfo{"@LinkBenchOsc", "LinkBenchOsc", "", perNote, 0, 0.1f};
constexpr int notes = 64;
constexpr int modulatorsPerNote = 4;
// Together with the two counts above this gives 64 * 4 * 8 = 2048 links per tick.
constexpr int parametersLinked = 8;

class RampVoice : public Reru::ReruModulator::ModulatorVoice
{
public:
    // The flag is copied once, at construction, so changing counts later has no effect on voices
    // that already exist.
    explicit RampVoice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth) { countsChanges = counts; }
    float getOutput(std::int32_t) override { return value; }
    // Moving sources climb by 0.001 a call and fall back to 0 on the call after reaching 1, so the
    // value differs each time. Held sources go from 0 to 1 on the first call and stay there.
    void computeOutput() override
    {
        const float before = value;
        if (held)
            value = 1.0f;
        else
            value = value < 1.0f ? value + 0.001f : 0.0f;
        // Reported only on a real change: a held source reports its first step from 0 to 1 and
        // nothing after it.
        if (value != before) noteChange();
    }
    /** Sources that sit still, as a one-shot envelope does at its top. */
    static inline bool held = false;
    /** Sources that count their changes, as the macro control does. */
    static inline bool counts = false;
    float value = 0.0f;
};

class RampModulator : public Reru::ReruModulator
{
public:
    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override { return modulatorInfo; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<RampVoice>(this); }
    static Reru::ReruModulator* make(Reru::ReruInstrument* owner, const std::string& uid)
    {
        return new RampModulator(owner, uid);
    }
};

class SilentOscVoice : public Reru::ReruOsc::OscVoice
{
public:
    using OscVoice::OscVoice;
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    void updateFrequency(float) override {}
};

class SilentOsc : public Reru::ReruOsc
{
public:
    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return oscInfo; }
    Vuvazi::IVoiceManager* createVoiceManager() override
    {
        return new Vuvazi::VoiceManager<SilentOscVoice>(this);
    }
    static Reru::ReruOsc* make(Reru::ReruInstrument* owner, const std::string& uid)
    {
        return new SilentOsc(owner, uid);
    }
};

/** A note's voice holding one voice of each module of the racks. */
class NoteVoice : public Reru::MacroVoice<Reru::ReruPlugin::ReruVoice>
{
public:
    // The racks are kept by reference and must outlive the voice. The reserved child lists match
    // the set-up: one sound source and four modulators.
    NoteVoice(Reru::ReruPlugin* module, Reru::OscsStack& oscs, Reru::ModulatorsStack& modulators)
        : MacroVoice(module), oscs(oscs), modulators(modulators)
    {
        reserveChildLists(1, 0, modulatorsPerNote);
    }
    std::int32_t getNumChannels() override { return 2; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    Reru::LayerPlayState* getLayerState() override { return nullptr; }
    Reru::OscsStack* getOscillatorsRack() override { return &oscs; }
    Reru::ModulatorsStack* getModulatorsRack() override { return &modulators; }

    Reru::OscsStack& oscs;
    Reru::ModulatorsStack& modulators;
};

// Makes a module in either kind of rack. The key must already be registered with the matching
// factory. The voices are rebuilt last, once the parent instrument and processing level are set.
template <class Rack>
Reru::ReruPlugin* place(Rack& rack, Reru::ReruInstrument& instrument, const std::string& key,
                        const std::string& uid)
{
    Reru::ReruPlugin* module = rack.addPlugin(key, uid);
    module->setParentInstrument(&instrument);
    module->setProcessingLevel(0);
    module->rebuildVoices(false, false);
    return module;
}

/** One control tick of 64 notes, each with 4 modulator voices linked to 8 parameters of the
    note's sound source: the modulators compute, then every target applies its links. Argument 0:
    sources that move at every tick; 1: sources that sit still, whose links are not recomputed;
    2: sources that sit still and count their changes, so that the targets skip their updates. */
void BM_ControlTickLinks(benchmark::State& state)
{
    // Argument 0 clears both flags, 1 sets held alone and 2 sets both. The flags are static and
    // outlive a run, so each run assigns both, and does so before any voice is constructed.
    RampVoice::held = state.range(0) != 0;
    RampVoice::counts = state.range(0) == 2;
    ::getModulatorFactory().getRegistry().registerCreator("@LinkBenchMod", &RampModulator::make,
                                                          &modulatorInfo);
    ::getOscFactory().getRegistry().registerCreator("@LinkBenchOsc", &SilentOsc::make, &oscInfo);
    Reru::PluginEvents hub(nullptr);
    Reru::ReruProject project(&hub, nullptr);
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "bench");
    instrument->start();
    instrument->makePrimary(true);
    // Grown to the full 2048 links before any note starts, because the notes draw their links from
    // this pool.
    instrument->getLinkPool().grow(notes * modulatorsPerNote * parametersLinked);
    {
        // The inner scope destroys the racks while the instrument they were given still exists.
        Reru::OscsStack oscs(instrument->getOwner(), instrument.get(), nullptr);
        Reru::ModulatorsStack modulators(instrument->getOwner(), instrument.get(), nullptr);
        Reru::ReruPlugin* osc = place(oscs, *instrument, "@LinkBenchOsc", "osc");
        for (int m = 0; m < modulatorsPerNote; ++m)
        {
            auto* modulator = static_cast<Reru::ReruModulator*>(
                place(modulators, *instrument, "@LinkBenchMod", "mod" + std::to_string(m)));
            // Every modulator links to the same eight consecutive parameters, so each parameter of
            // the sound source gathers four links per note. The links are set up before the notes
            // start, so that the starting voices take them up.
            for (int p = 0; p < parametersLinked; ++p)
                modulator->addModulationLink(osc, Reru::ReruOsc::levelParameter + p, 0);
        }
        std::vector<std::unique_ptr<NoteVoice>> voices;
        for (int n = 0; n < notes; ++n)
        {
            voices.push_back(std::make_unique<NoteVoice>(osc, oscs, modulators));
            // The keys run from 36 to 99, one for each note and all within the MIDI range.
            voices.back()->startChildVoices(0, static_cast<std::uint8_t>(36 + n), 100, voices.back().get());
        }
        // There is no return here: with the error set the timed loop runs no iterations, and the
        // clean-up below still takes place.
        if (instrument->getLinkPool().getInUse() != notes * modulatorsPerNote * parametersLinked)
            state.SkipWithError("the notes are not linked as set up");
        for (auto _ : state)
            for (auto& voice : voices)
            {
                // Every modulator of the note goes first, so that the targets read this tick's
                // outputs and not those of the tick before.
                for (auto* modulatorVoice : voice->modulatorVoices)
                    modulatorVoice->controlUpdate();
                voice->updateChildModulations();
            }
        // Links applied over the whole run; the rate is inverted to give time per link.
        const auto links = static_cast<double>(notes * modulatorsPerNote * parametersLinked);
        state.counters["ns_per_link"] =
            benchmark::Counter(links * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // Child voices come from the modules in the racks, so they are let go before the note
        // voices are destroyed and the modules removed.
        for (auto& voice : voices)
            voice->releaseChildVoices();
        voices.clear();
        modulators.removeAllPlugins();
        oscs.removeAllPlugins();
    }
}
BENCHMARK(BM_ControlTickLinks)->Arg(0)->Arg(1)->Arg(2);
} // namespace
