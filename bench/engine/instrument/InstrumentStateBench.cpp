// Writing and reading the whole state of an instrument of 8 layers with 10 modules each
// (3 oscillators, 4 effects and 3 modulators per layer).
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonPluginDescription.h"
#include "framework/state/JsonText.h"
#include "framework/threads/UiThread.h"
#include "platform/os/MessageBox.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

#include <atomic>
#include <memory>
#include <string>

namespace
{
// Both enumerators are bit positions; shifting and joining them gives one mask that declares the
// two voice modes together.
constexpr std::uint32_t bothLevels =
    (1u << Reru::ReruPluginInfo::supportsVoicePerNote) | (1u << Reru::ReruPluginInfo::supportsSingleVoice);
constexpr int layerCount = 8;
constexpr int oscillatorsPerLayer = 3;
constexpr int effectsPerLayer = 4;
constexpr int modulatorsPerLayer = 3;

class TrivialVoice : public Reru::ReruPlugin::ReruVoice
{
public:
    using ReruVoice::ReruVoice;
    std::int32_t getNumChannels() override { return 2; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
};

/** A module with the parameter count of a typical engine module and nothing to render. */
template <class Base, const Reru::ReruPluginInfo* Info> class Trivial : public Base
{
public:
    using Base::Base;
    const Reru::ReruPluginInfo& getPluginInfo() override { return *Info; }
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    // Must agree with moduleEntry, which writes 16 values for each module.
    std::int32_t getNumParameters() override { return 16; }
    std::string getParameterName(std::int32_t index) override { return "P" + std::to_string(index); }
    Vuvazi::IVoiceManager* createVoiceManager() override
    {
        return new Vuvazi::VoiceManager<TrivialVoice>(this);
    }
    // Has the signature the registries expect of a creator. The module is returned as a raw
    // pointer to its base type.
    static Base* make(Reru::ReruInstrument* owner, const std::string& uid) { return new Trivial(owner, uid); }
};

constexpr Reru::ReruPluginInfo oscInfo{"@StateOsc", "StateOsc", "", bothLevels, 0, 1.0f};
constexpr Reru::ReruPluginInfo effectInfo{"@StateFx", "StateFx", "", bothLevels, 0, 0.1f};
constexpr Reru::ReruPluginInfo modulatorInfo{"@StateMod", "StateMod", "", bothLevels, 0, 0.1f};

// Stands outside the engine so that simulated time keeps rising from one BenchEngine to the next.
std::atomic<std::int64_t> uidSeconds{1'700'000'000};

void registerBenchTypes()
{
    // Replaces the real clock and the wait of the uid generator. The wait ignores its length and
    // adds one second to the counter, so building many modules is not slowed by real waiting,
    // which would otherwise end up in the timings.
    Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidSeconds.load())); },
        [](std::chrono::milliseconds) { uidSeconds.fetch_add(1); });
    ::getOscFactory().getRegistry().registerCreator("@StateOsc", &Trivial<Reru::ReruOsc, &oscInfo>::make,
                                                    &oscInfo);
    ::getEffectFactory().getRegistry().registerCreator(
        "@StateFx", &Trivial<Reru::ReruEffect, &effectInfo>::make, &effectInfo);
    ::getModulatorFactory().getRegistry().registerCreator(
        "@StateMod", &Trivial<Reru::ReruModulator, &modulatorInfo>::make, &modulatorInfo);
}

// Builds the saved form of one module: its registered key under "path", its uid and its parameter
// values.
picojson::value moduleEntry(const char* key, const std::string& uid)
{
    picojson::object entry;
    entry["path"] = picojson::value(key);
    entry["uid"] = picojson::value(uid);
    picojson::array values;
    // Parameter 0 gets 1.0 and the others i/32, from 0.03125 up to 0.46875. Multiples of 1/32 are
    // exact in binary, so a round trip through float does not alter them.
    for (int i = 0; i < 16; ++i)
        values.push_back(Vuvazi::makeJsonFloat(i == 0 ? 1.0 : 0.03125 * i));
    entry["parameters"] = picojson::value(values);
    return picojson::value(entry);
}

/** The document of the measured instrument, as an author would write it. */
std::string makeDocument()
{
    picojson::array layers;
    for (int l = 0; l < layerCount; ++l)
    {
        // The layer name starts each module's uid, as in "Layer2Fx3", so no two entries in the
        // document share one and loading has nothing to rename.
        const std::string name = "Layer" + std::to_string(l);
        picojson::array oscs, fxs, mods;
        for (int i = 0; i < oscillatorsPerLayer; ++i)
            oscs.push_back(moduleEntry("@StateOsc", name + "Osc" + std::to_string(i)));
        for (int i = 0; i < effectsPerLayer; ++i)
            fxs.push_back(moduleEntry("@StateFx", name + "Fx" + std::to_string(i)));
        for (int i = 0; i < modulatorsPerLayer; ++i)
            mods.push_back(moduleEntry("@StateMod", name + "Mod" + std::to_string(i)));
        picojson::object layer;
        layer["path"] = picojson::value("@ReruLayer");
        layer["uid"] = picojson::value(name);
        layer["oscs"] = picojson::value(oscs);
        // Effects sit one level deeper than oscillators and modulators: "fxs" holds an object
        // whose key "a" holds the list.
        picojson::object rack;
        rack["a"] = picojson::value(fxs);
        layer["fxs"] = picojson::value(rack);
        layer["mods"] = picojson::value(mods);
        layers.emplace_back(layer);
    }
    picojson::object document;
    document["path"] = picojson::value("@ReruInstrument");
    document["uid"] = picojson::value("Bench");
    document["programName"] = picojson::value("Bench kit");
    document["layers"] = picojson::value(layers);
    document["tags"] = picojson::value(picojson::array{picojson::value("bench")});
    return Vuvazi::toJsonText(picojson::value(document));
}

// A running instrument loaded with the bench document, built anew for each benchmark call and
// outside the timed loop.
struct BenchEngine
{
    BenchEngine()
        : hub(nullptr), project(&hub, &description),
          instrument(
              std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "bench"))
    {
        // Called before the first setState, on the thread that builds the engine, which is also
        // the one that runs the timed loops.
        Vuvazi::setUiThread();
        registerBenchTypes();
        instrument->start();
        instrument->makePrimary(true);
        // A refused document would leave little or nothing to measure, so construction stops. The
        // destructor does not run in that case, but members are destroyed in reverse order, so the
        // instrument still goes before the project.
        if (!instrument->setState(makeDocument())) throw std::runtime_error("the bench document was refused");
    }
    ~BenchEngine() { instrument.reset(); }

    // The order is needed: project takes the addresses of hub and description, and instrument
    // takes that of project. Members are initialised in this order whatever the constructor's list
    // says.
    Reru::PluginEvents hub;
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project;
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument;
};

// modules comes to 8 * (3 + 4 + 3) = 80; the layers themselves are not counted. text should be the
// document that was written or read, as its size becomes the byte count.
void setCounters(benchmark::State& state, const std::string& text)
{
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["modules"] = layerCount * (oscillatorsPerLayer + effectsPerLayer + modulatorsPerLayer);
}

/** One host chunk round trip: the state written as text, then read back. */
void BM_InstrumentStateRoundTrip(benchmark::State& state)
{
    BenchEngine engine;
    std::string text;
    for (auto _ : state)
    {
        // The text read back is the one just written, so each pass starts from an instrument
        // restored by the pass before it.
        text = engine.instrument->getState(false);
        if (!engine.instrument->setState(text)) state.SkipWithError("the state was refused");
        benchmark::DoNotOptimize(text.data());
    }
    setCounters(state, text);
}
BENCHMARK(BM_InstrumentStateRoundTrip)->Unit(benchmark::kMillisecond);

void BM_InstrumentStateWrite(benchmark::State& state)
{
    BenchEngine engine;
    // Declared outside the loop because the last text written is still needed for the byte count.
    std::string text;
    for (auto _ : state)
    {
        text = engine.instrument->getState(false);
        benchmark::DoNotOptimize(text.data());
    }
    setCounters(state, text);
}
BENCHMARK(BM_InstrumentStateWrite)->Unit(benchmark::kMillisecond);

void BM_InstrumentStateRead(benchmark::State& state)
{
    BenchEngine engine;
    // Reads the engine's own output rather than makeDocument's text, so the input has the form
    // that a saved state really has. It is written once, before timing, and each pass loads it
    // onto an instrument that already holds the same state.
    const std::string text = engine.instrument->getState(false);
    for (auto _ : state)
        if (!engine.instrument->setState(text)) state.SkipWithError("the state was refused");
    setCounters(state, text);
}
BENCHMARK(BM_InstrumentStateRead)->Unit(benchmark::kMillisecond);
/** A state of count layers that all ask for one uid, each with one oscillator: every layer after
    the first is renamed with "_" until its uid is free. */
std::string sharedUidDocument(int count, bool shared = true)
{
    std::string text = R"({"path": "@ReruInstrument", "uid": "Bench", "layers": [)";
    for (int i = 0; i < count; ++i)
    {
        // When shared, the suffix is empty and all layers are called "L" and all oscillators "O".
        // Otherwise the index is added, giving "L0" with "O0", then "L1" with "O1". The texts
        // differ only in those digits, so the two cases load almost the same amount of JSON.
        const std::string n = shared ? std::string() : std::to_string(i);
        text += std::string(i == 0 ? "" : ",") + R"({"path": "@ReruLayer", "uid": "L)" + n +
                R"(", "oscs": [{"path": "@StateOsc", "uid": "O)" + n + R"("}]})";
    }
    return text + "]}";
}

/** Reading a state of many layers sharing a uid; past the layer limit the state is refused
    before anything is built. */
void BM_LayersSharingOneUidRead(benchmark::State& state)
{
    BenchEngine engine;
    // Answers message boxes with the default button, so a refused state cannot stop the run on a
    // dialog. Despite its name, silent holds what the call returned, not the new sink, and it is
    // handed back after the loop.
    const auto silent = Platform::setMessageBoxSink([](const Platform::MessageBoxRequest&)
                                                    { return Platform::MessageBoxButton::defaultButton; });
    const int count = static_cast<int>(state.range(0));
    const std::string text = sharedUidDocument(count, state.range(1) != 0);
    // Mirrors the instrument's layer limit, so the two must change together. Exactly 1024 layers
    // still count as accepted.
    const bool refused = count > 1024;
    // setState answers true when it accepts, so an answer equal to refused is the wrong one. With
    // 1000 layers refused is false and true is expected; with 5000 refused is true and false is
    // expected.
    for (auto _ : state)
        if (engine.instrument->setState(text) == refused) state.SkipWithError("unexpected answer");
    Platform::setMessageBoxSink(silent);
    state.counters["bytes"] = static_cast<double>(text.size());
    // The number asked for in the document, also when the state was refused and no such layers
    // were built.
    state.counters["layers"] = count;
}
// The second argument: 1 when the layers share one uid, 0 when each has its own (for comparison).
BENCHMARK(BM_LayersSharingOneUidRead)
    ->Args({500, 1})
    ->Args({500, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMillisecond);
} // namespace
