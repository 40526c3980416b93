// Writing and reading the layer rack of an instrument with 8 layers of 10 modules each (4 sound
// sources, 3 effects and 3 modulators), as text: the rack-state part of saving and loading an
// instrument's full state.
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/state/JsonText.h"
#include "tests/support/TestHub.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace
{
// With ten modules in each, the rack holds 80 modules.
constexpr int numLayers = 8;

// The three stub modules add no state of their own, so the text holds just what the shared classes
// write, and their voices do no audio work.
class BenchOsc : public Reru::ReruOsc
{
public:
    class Voice : public Reru::ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
        void updateFrequency(float) override {}
    };
    // Registered by address, so it has static lifetime and outlasts every module and rig.
    static inline const Reru::ReruPluginInfo info{"@StateOsc", "StateOsc", "", 1u << 3, 0, 0.5f};
    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

class BenchEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
    };
    static inline const Reru::ReruPluginInfo info{"@StateFx", "StateFx", "", 1u << 4, 0, 1.0f};
    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

// Its output is a constant 0: the modulators are here to be saved and loaded, not to modulate.
class BenchModulator : public Reru::ReruModulator
{
public:
    class Voice : public Reru::ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;
        ~Voice() override = default;
        float getOutput(std::int32_t) override { return 0.0f; }
    };
    static inline const Reru::ReruPluginInfo info{"@StateMod", "StateMod", "", 1u << 4, 0, 0.5f};
    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

struct InstrumentRig
{
    // The creators are registered before the first layer is filled, because modules are added by
    // key and the factories must know the keys by then.
    InstrumentRig()
    {
        ::getOscFactory().getRegistry().registerCreator(
            "@StateOsc", &Reru::makeModule<BenchOsc, Reru::ReruOsc>, &BenchOsc::info);
        ::getEffectFactory().getRegistry().registerCreator(
            "@StateFx", &Reru::makeModule<BenchEffect, Reru::ReruEffect>, &BenchEffect::info);
        ::getModulatorFactory().getRegistry().registerCreator(
            "@StateMod", &Reru::makeModule<BenchModulator, Reru::ReruModulator>, &BenchModulator::info);
        instrument->start();
        // Layers are made with made-up uids, one per second of the uid clock: a clock that
        // moves on instead of waiting keeps the set-up short.
        static std::atomic<std::int64_t> seconds{1'700'000'000};
        // The generator is shared by the whole process and keeps these functions after the
        // constructor returns, so they capture nothing and use the static counter. A wait of
        // whatever length adds one second, for example 1'700'000'000 to 1'700'000'001. The counter
        // is not reset for a later rig, so the clock does not run backwards between benchmarks.
        Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.load())); },
            [](std::chrono::milliseconds) { seconds.fetch_add(1); });
        for (int l = 0; l < numLayers; ++l)
        {
            Reru::ReruLayer* layer = instrument->addLayer();
            // The layer number keeps module uids distinct across the instrument, from L0osc0 to
            // L7mod2.
            const std::string prefix = "L" + std::to_string(l);
            for (int i = 0; i < 4; ++i)
                layer->addOscillator("@StateOsc", prefix + "osc" + std::to_string(i));
            for (int i = 0; i < 3; ++i)
                layer->addEffect("@StateFx", prefix + "fx" + std::to_string(i));
            for (int i = 0; i < 3; ++i)
                layer->addModulator("@StateMod", prefix + "mod" + std::to_string(i));
        }
    }
    // Ends the instrument while the project, description and hub it depends on are still alive.
    ~InstrumentRig() { instrument.reset(); }

    // Builds a JSON tree from the rack and then turns it into text; callers that time this pay for
    // both steps.
    std::string write()
    {
        picojson::value state;
        instrument->layers.getState(state);
        return Vuvazi::toJsonText(state);
    }
    // Text that does not parse returns false before the rack is touched. A refusal by setState
    // comes later, when the previous layers are already gone, and they are not put back.
    bool read(const std::string& text)
    {
        picojson::value state;
        std::string error;
        if (!Vuvazi::parseJson(text, state, error)) return false;
        // Each read starts from an empty rack, so its time includes taking down the layers of the
        // read before.
        instrument->layers.removeAllPlugins();
        return instrument->layers.setState(state);
    }

    // The order of these members matters: the project takes pointers to the hub and the
    // description, and the instrument takes one to the project.
    TestSupport::TestHub hub{48000.0f};
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project{&hub, &description};
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
};

void BM_WriteLayers8x10(benchmark::State& state)
{
    // The rig is built outside the loop, so making the layers and modules is not timed.
    InstrumentRig rig;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const std::string text = rig.write();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteLayers8x10)->Unit(benchmark::kMillisecond);

void BM_ReadLayers8x10(benchmark::State& state)
{
    InstrumentRig rig;
    // Written once before the loop, so each iteration covers parsing, emptying the rack and
    // restoring it from the same text.
    const std::string text = rig.write();
    for (auto _ : state)
        if (!rig.read(text)) state.SkipWithError("the rack state was refused");
    // Taken after the last read, so it shows 8 when the layers were all restored.
    state.counters["layers"] = static_cast<double>(rig.instrument->layers.size());
}
BENCHMARK(BM_ReadLayers8x10)->Unit(benchmark::kMillisecond);

void BM_RoundTripLayers8x10(benchmark::State& state)
{
    InstrumentRig rig;
    // From the second iteration on, the text is written from layers that were themselves read
    // back, so a loss in one pass would carry into the next.
    for (auto _ : state)
        if (!rig.read(rig.write())) state.SkipWithError("the rack state was refused");
}
BENCHMARK(BM_RoundTripLayers8x10)->Unit(benchmark::kMillisecond);
} // namespace
