// The engine on the demo content (the packed kit of the build tree, installed in a temporary
// folder): it opens, loads its initial preset, plays each drum at its own pitch and carries its
// state through a chunk into a second instance.
#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/HostDeviceCodes.h"
#include "framework/threads/Executionner.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SamplerEngine.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/InstalledContent.h"
#include "tests/support/ScopedEnv.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace EngineTests;

namespace
{
constexpr float rate = 48000.0f;
constexpr int blockSize = 256;

/** The packed demo content in a temporary install folder. */
struct InstalledDemoKit : TestSupport::InstalledContent
{
    InstalledDemoKit() : InstalledContent(PLUME_DEMO_CONTENT) {}
};

Reru::EngineVst& engineOf(AEffect* effect)
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}

/** One product instance opened as JUCE opens it, at the test's rate and block size. */
struct DemoEngine
{
    explicit DemoEngine(TestSupport::ScriptedHost& host)
        : effect(Reru::entryPoint_detailsFromJsonFiles(host.callback()))
    {
        if (effect != nullptr) startProcessing(effect, rate, blockSize);
    }
    ~DemoEngine() { stopAndClose(effect); }
    DemoEngine(const DemoEngine&) = delete;
    DemoEngine& operator=(const DemoEngine&) = delete;

    Reru::EngineVst& engine() const { return engineOf(effect); }

    std::string chunk() const
    {
        void* data = nullptr;
        const auto size = dispatch(effect, effGetChunk, 0, 0, &data);
        return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                               : std::string();
    }

    /** A note on at the first sample of the render, held throughout; the louder channel (a drum
        placed off centre sounds louder on its own side, the same waveform on both). */
    std::vector<float> renderNote(int note, int velocity, int samples) const
    {
        std::vector<float> left, right;
        left.reserve(static_cast<std::size_t>(samples));
        right.reserve(static_cast<std::size_t>(samples));
        std::array<float, blockSize> l{}, r{};
        for (int done = 0; done < samples; done += blockSize)
        {
            if (done == 0)
            {
                VstMidiEvent on{};
                on.type = kVstMidiType;
                on.byteSize = sizeof(VstMidiEvent);
                on.midiData[0] = static_cast<char>(0x99);
                on.midiData[1] = static_cast<char>(note);
                on.midiData[2] = static_cast<char>(velocity);
                VstEvents events{};
                events.numEvents = 1;
                events.events[0] = reinterpret_cast<VstEvent*>(&on);
                dispatch(effect, effProcessEvents, 0, 0, &events);
            }
            l.fill(0.0f);
            r.fill(0.0f);
            float* outputs[] = {l.data(), r.data()};
            effect->processReplacing(effect, nullptr, outputs, blockSize);
            const int count = std::min(blockSize, samples - done);
            left.insert(left.end(), l.begin(), l.begin() + count);
            right.insert(right.end(), r.begin(), r.begin() + count);
        }
        const auto peak = [](const std::vector<float>& side)
        {
            float most = 0.0f;
            for (const float s : side)
                most = std::max(most, std::abs(s));
            return most;
        };
        return peak(right) > peak(left) ? right : left;
    }

    AEffect* effect;
};

float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

/** The frequency in [low, high] Hz (1 Hz steps) with the most energy in the samples, Hann-windowed. */
double dominantFrequency(const std::vector<float>& samples, double low, double high)
{
    const std::size_t n = samples.size();
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] = samples[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1)));
    double best = low, bestPower = -1.0;
    for (double f = low; f <= high; f += 1.0)
    {
        const double k = 2.0 * std::cos(2.0 * M_PI * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (const double x : windowed)
        {
            const double s0 = x + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower)
        {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

class EngineDemoKitTest : public ::testing::Test
{
protected:
    TestSupport::AlertRecorder alerts;
    InstalledDemoKit content;
    TestSupport::ScriptedHost host;

    void SetUp() override
    {
        if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "this build packs no demo content";
    }
};
} // namespace

TEST_F(EngineDemoKitTest, OpenLoadsTheInitialPresetAndRunsTheContentScripts)
{
    ASSERT_TRUE(content.isInstalled());
    DemoEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    Reru::EngineVst& engine = opened.engine();
    Reru::ReruInstrument* instrument = engine.getInstrument();
    ASSERT_NE(instrument, nullptr);
    EXPECT_TRUE(instrument->isStateLoaded());
    EXPECT_EQ(instrument->getName(), "Init");
    EXPECT_NE(instrument->findModule("sampler"), nullptr) << "the preset's sampler is built";
    // The content's scripts ran without an error alert, in a context that reaches the instrument.
    EXPECT_EQ(alerts.count(), 0u);
    EXPECT_EQ(engine.evaluate("plugin.programName"), "Init");
    const std::string chunk = opened.chunk();
    EXPECT_NE(chunk.find("\"@ReruInstrument\""), std::string::npos) << "the chunk is the instrument document";
    EXPECT_EQ(chunk.find("isDummy"), std::string::npos);
}

// The preset's effects bus: a plate reverb, then a delay synced to a dotted eighth, fed by a send
// from the kit's layer; a hit keeps sounding through them after its own sample has ended.
TEST_F(EngineDemoKitTest, TheDemoPresetSendsTheKitToAReverbAndADelay)
{
    ASSERT_TRUE(content.isInstalled());
    DemoEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    Reru::ReruInstrument* instrument = opened.engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    auto* bus = dynamic_cast<Reru::EffectsBus*>(instrument->findModule("fxBus"));
    ASSERT_NE(bus, nullptr);
    auto* plate = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("plate"));
    auto* echo = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("echo"));
    ASSERT_NE(plate, nullptr);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(plate->getPluginInfo().key, std::string("@TarnDattorroReverb"));
    EXPECT_EQ(echo->getPluginInfo().key, std::string("@TarnDelay"));
    EXPECT_EQ(echo->getParameterDisplay(7, echo->getParameter(7)), "8D ");
    auto* send = dynamic_cast<Reru::BusSendEffect*>(instrument->findModule("send"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->getTargetBus(), bus);
    EXPECT_NEAR(20.0 * std::log10(send->getParameter(5) * send->getMaxGain()), -12.0, 0.05);
    EXPECT_EQ(alerts.count(), 0u);

    // The rim shot's sample lasts 0.25 s: two seconds on, only the bus still sounds.
    const int samples = static_cast<int>(rate) * 3;
    const auto left = opened.renderNote(DemoKit::noteOf(DemoKit::Drum::rim), 110, samples);
    const std::vector<float> late(left.begin() + static_cast<std::ptrdiff_t>(rate) * 2, left.end());
    EXPECT_GT(peakOf(late), 1e-3f);
}

TEST_F(EngineDemoKitTest, EachDrumSoundsAtItsOwnPitch)
{
    ASSERT_TRUE(content.isInstalled());
    for (const DemoKit::DrumSpec& spec : DemoKit::drums())
    {
        SCOPED_TRACE(spec.name);
        // A fresh instance per drum, so no tail of the previous hit is measured.
        DemoEngine opened(host);
        ASSERT_NE(opened.effect, nullptr);
        const int samples = static_cast<int>(rate * 0.4f);
        const auto left = opened.renderNote(DemoKit::noteOf(spec.drum), 100, samples);
        EXPECT_GT(peakOf(left), 0.05f) << "silent";
        for (const float s : left)
            ASSERT_TRUE(std::isfinite(s));
        if (spec.pitchHz <= 0.0) continue;
        // The tail, past the attack, where the drum's tone dominates.
        const std::vector<float> tail(left.begin() + samples / 4, left.end());
        const double found = dominantFrequency(tail, 30.0, 1000.0);
        EXPECT_NEAR(found, spec.pitchHz, spec.pitchHz * 0.03);
    }
}

TEST_F(EngineDemoKitTest, AChunkCarriesTheSoundIntoASecondInstance)
{
    ASSERT_TRUE(content.isInstalled());
    DemoEngine first(host);
    ASSERT_NE(first.effect, nullptr);
    // A change the initial preset does not make, so the second instance cannot match by chance.
    first.engine().getInstrument()->setName("Carried");
    first.engine().getInstrument()->setStash("from the first instance");
    const std::string chunk = first.chunk();

    TestSupport::ScriptedHost secondHost;
    DemoEngine second(secondHost);
    ASSERT_NE(second.effect, nullptr);
    dispatch(second.effect, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()),
             const_cast<char*>(chunk.data()));
    EXPECT_EQ(second.engine().getInstrument()->getStash(), "from the first instance");
    EXPECT_EQ(second.chunk(), chunk);

    const int samples = static_cast<int>(rate * 0.25f);
    for (const int note : {DemoKit::noteOf(DemoKit::Drum::kick), DemoKit::noteOf(DemoKit::Drum::crash)})
    {
        SCOPED_TRACE(note);
        const auto a = first.renderNote(note, 90, samples);
        const auto b = second.renderNote(note, 90, samples);
        EXPECT_GT(peakOf(a), 0.05f);
        EXPECT_EQ(a, b);
    }
}

TEST_F(EngineDemoKitTest, TheDemoPresetPlaysADensePatternWithoutStealing)
{
    // Kick, snare and both hi-hats on every sixteenth at 120 beats per minute, each played to
    // its end: more than sixteen hits sound at once, never more than the preset's 64 voices.
    ASSERT_TRUE(content.isInstalled());
    DemoEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    auto* layer = dynamic_cast<Reru::ReruLayer*>(opened.engine().getInstrument()->findModule("drums"));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getPolyphony(), 64);
    Vuvazi::IVoiceManager* manager = layer->voiceManager.load();
    ASSERT_NE(manager, nullptr);

    const DemoKit::Drum drums[] = {DemoKit::Drum::kick, DemoKit::Drum::snare, DemoKit::Drum::closedHat,
                                   DemoKit::Drum::openHat};
    constexpr int sixteenth = 6000;
    std::array<float, blockSize> l{}, r{};
    std::int32_t most = 0;
    std::int64_t fading = 0;
    for (int done = 0; done < static_cast<int>(rate) * 3; done += blockSize)
    {
        std::vector<VstMidiEvent> notes;
        for (int at = (done + sixteenth - 1) / sixteenth * sixteenth; at < done + blockSize; at += sixteenth)
            for (const DemoKit::Drum drum : drums)
            {
                VstMidiEvent on{};
                on.type = kVstMidiType;
                on.byteSize = sizeof(VstMidiEvent);
                on.deltaFrames = at - done;
                on.midiData[0] = static_cast<char>(0x99);
                on.midiData[1] = static_cast<char>(DemoKit::noteOf(drum));
                on.midiData[2] = 100;
                notes.push_back(on);
            }
        std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * (notes.size() + 2));
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<VstInt32>(notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
        if (!notes.empty()) dispatch(opened.effect, effProcessEvents, 0, 0, list);
        float* outputs[] = {l.data(), r.data()};
        opened.effect->processReplacing(opened.effect, nullptr, outputs, blockSize);
        most = std::max(most, layer->getNumActiveVoices());
        fading += manager->getFadingVoices();
    }
    EXPECT_GT(most, 16) << "the pattern needs more voices than the layer's old sixteen";
    EXPECT_LE(most, 64);
    EXPECT_EQ(fading, 0) << "no hit is stolen: every one plays to its end";
}

// A host that builds an instance only to describe it never resumes it: that instance reads no
// sample. The first instance that is resumed decodes the kit; a further one shares it.
TEST_F(EngineDemoKitTest, TheKitIsDecodedOnceAndNotForAnInstanceOnlyDescribed)
{
    ASSERT_TRUE(content.isInstalled());
    using Registry = Reru::InMemorySampleDataRegistry;
    const std::uint64_t before = Registry::numDecodes();
    {
        AEffect* described = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(described, nullptr);
        replayHostStartup(described);
        auto* sampler =
            dynamic_cast<Reru::Sampler::Engine*>(engineOf(described).getInstrument()->findModule("sampler"));
        ASSERT_NE(sampler, nullptr);
        EXPECT_EQ(sampler->getMultisamplePath(), "Demo Kit.velmm") << "the state still names its kit";
        EXPECT_EQ(sampler->getKit(), nullptr);
        EXPECT_EQ(Registry::numDecodes(), before);
        const std::string chunk = [&]
        {
            void* data = nullptr;
            const auto size = dispatch(described, effGetChunk, 0, 0, &data);
            return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
        }();
        EXPECT_NE(chunk.find("Demo Kit.velmm"), std::string::npos);
        closeEffect(described);
    }
    EXPECT_EQ(Registry::numDecodes(), before);

    DemoEngine first(host);
    ASSERT_NE(first.effect, nullptr);
    const std::uint64_t decoded = Registry::numDecodes() - before;
    EXPECT_EQ(decoded, Vuvazi::Executionner<Registry>::getInstance()->numSamplesInMemory());
    EXPECT_GE(decoded, DemoKit::drums().size());
    TestSupport::ScriptedHost secondHost;
    DemoEngine second(secondHost);
    ASSERT_NE(second.effect, nullptr);
    EXPECT_EQ(Registry::numDecodes() - before, decoded) << "the second instance shares the kit";
    const int samples = static_cast<int>(rate * 0.25f);
    const int kick = DemoKit::noteOf(DemoKit::Drum::kick);
    const auto a = first.renderNote(kick, 90, samples);
    EXPECT_GT(peakOf(a), 0.05f);
    EXPECT_EQ(a, second.renderNote(kick, 90, samples));
}

// The hat layer's key range is its own note: a kit hit starts no hat voice, the hat's note
// starts one and no drum.
TEST_F(EngineDemoKitTest, TheSynthHatLayerPlaysOnlyItsOwnNote)
{
    ASSERT_TRUE(content.isInstalled());
    struct Case
    {
        int note;
        int hats;
    };
    for (const Case c :
         {Case{DemoKit::noteOf(DemoKit::Drum::kick), 0}, Case{DemoKit::noteOf(DemoKit::Drum::closedHat), 0},
          Case{107, 0}, Case{108, 1}, Case{109, 0}})
    {
        SCOPED_TRACE(c.note);
        DemoEngine opened(host);
        ASSERT_NE(opened.effect, nullptr);
        auto* hat = dynamic_cast<Reru::ReruLayer*>(opened.engine().getInstrument()->findModule("synthHat"));
        ASSERT_NE(hat, nullptr);
        EXPECT_EQ(hat->layerSettings.keyLow, 108);
        EXPECT_EQ(hat->layerSettings.keyHigh, 108);
        opened.renderNote(c.note, 100, blockSize);
        EXPECT_EQ(hat->getNumActiveVoices(), c.hats);
    }
}

namespace
{
/** Every "path" in a state document, at any depth. */
void collectPaths(const picojson::value& value, std::set<std::string>& paths)
{
    if (value.is<picojson::array>())
    {
        for (const picojson::value& element : value.get<picojson::array>())
            collectPaths(element, paths);
        return;
    }
    if (!value.is<picojson::object>()) return;
    for (const auto& [key, member] : value.get<picojson::object>())
    {
        if (key == "path" && member.is<std::string>()) paths.insert(member.get<std::string>());
        collectPaths(member, paths);
    }
}
} // namespace

// The second demo preset plays a module of every family: it loads whole, and its chunk names
// each of them.
TEST_F(EngineDemoKitTest, TheKitFxPresetLoadsAModuleOfEveryFamily)
{
    ASSERT_TRUE(content.isInstalled());
    DemoEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    opened.engine().loadPreset("Kit FX.velmp", nullptr, false);
    Reru::ReruInstrument* instrument = opened.engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    EXPECT_EQ(instrument->getName(), "Kit FX");
    EXPECT_EQ(alerts.count(), 0u);
    picojson::value state;
    ASSERT_TRUE(picojson::parse(state, opened.chunk()).empty());
    std::set<std::string> paths;
    collectPaths(state, paths);
    for (const char* key : {"@Sampler", "@Zuvar", "@WTOSC", "@DuviZIda", "@XPANDF", "LorenzLfo", "@ADSRxt",
                            "@MidiStringArticulation", "@MidiLayerGroupFilter", "@AMBDRV", "@Crossover",
                            "@TarnDattorroReverb", "@TarnDelay", "@Compressor", "@AMBMT"})
        EXPECT_EQ(paths.count(key), 1u) << key;
    auto* wavetable = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("subWavetable"));
    ASSERT_NE(wavetable, nullptr);
    EXPECT_EQ(wavetable->getParameterDisplay(25, wavetable->getParameter(25)), "Sine To Saw");
}

// The pad router names every drum note "Kit" and the synthesised hat's notes "Hat"; each layer's
// group filter (and the synth layers' own keys) decide which layers a pad starts.
TEST_F(EngineDemoKitTest, TheKitFxPadsStartTheirOwnLayers)
{
    ASSERT_TRUE(content.isInstalled());
    using DemoKit::Drum;
    using DemoKit::noteOf;
    struct Case
    {
        int note;
        // Voices started in the kit, hat, snare sweep, wavetable sub and synth tom layers.
        int voices[5];
    };
    const Case cases[] = {
        {noteOf(Drum::kick), {1, 0, 0, 1, 0}},
        {noteOf(Drum::snare), {1, 0, 1, 0, 0}},
        {noteOf(Drum::lowTom), {1, 0, 0, 0, 1}},
        {noteOf(Drum::closedHat), {1, 0, 0, 0, 0}},
        {108, {0, 1, 0, 0, 0}},
        {109, {0, 1, 0, 0, 0}},
    };
    const char* layers[] = {"drums", "synthHat", "snareSweepLayer", "subLayer", "synthTomLayer"};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.note);
        DemoEngine opened(host);
        ASSERT_NE(opened.effect, nullptr);
        opened.engine().loadPreset("Kit FX.velmp", nullptr, false);
        Reru::ReruInstrument* instrument = opened.engine().getInstrument();
        ASSERT_NE(instrument, nullptr);
        // One block: the voices are counted before the shortest sample (a closed hat) ends.
        const auto left = opened.renderNote(c.note, 100, blockSize);
        for (std::size_t l = 0; l < std::size(layers); ++l)
        {
            auto* layer = dynamic_cast<Reru::ReruLayer*>(instrument->findModule(layers[l]));
            ASSERT_NE(layer, nullptr) << layers[l];
            EXPECT_EQ(layer->getNumActiveVoices(), c.voices[l]) << layers[l];
        }
        EXPECT_GT(peakOf(left), 0.02f) << "silent";
        // The output's peak limiter holds every hit to its -3 dB ceiling.
        EXPECT_LE(peakOf(left), std::pow(10.0f, -3.0f / 20.0f) * 1.001f);
        for (const float s : left)
            ASSERT_TRUE(std::isfinite(s));
    }
}

// The kit's envelope voices take "Kit Decay" through two links from the macro: while the macro
// sits they are not computed again, and a move of the knob reaches them as the links compute it.
TEST_F(EngineDemoKitTest, EnvelopeLinksRestWhileTheMacroSitsAndFollowItWhenItMoves)
{
    ASSERT_TRUE(content.isInstalled());
    DemoEngine opened(host);
    ASSERT_NE(opened.effect, nullptr);
    Reru::ReruInstrument* instrument = opened.engine().getInstrument();
    auto* envelope = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("ampEnv"));
    auto* macro = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("kitMacro"));
    ASSERT_NE(envelope, nullptr);
    ASSERT_NE(macro, nullptr);
    const auto voiceOf = [](Reru::ReruPlugin* module) -> Reru::ReruPlugin::ReruVoice*
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*module);
        if (use.manager == nullptr || use.manager->getNumActiveVoices() == 0) return nullptr;
        return dynamic_cast<Reru::ReruPlugin::ReruVoice*>(use.manager->getActiveVoice(0));
    };
    opened.renderNote(DemoKit::noteOf(DemoKit::Drum::openHat), 100, 4 * blockSize);
    Reru::ReruPlugin::ReruVoice* voice = voiceOf(envelope);
    ASSERT_NE(voice, nullptr);
    auto* source = dynamic_cast<Vuvazi::ModulationSource*>(voiceOf(macro));
    ASSERT_NE(source, nullptr);
    // The links scale the two decay times by the cube of the macro's output (scaled mode, full
    // range, the cubic curve at full amount).
    const auto expected = [&](std::int32_t slot)
    {
        const double x = source->getOutput(0);
        return std::clamp(static_cast<double>(envelope->getParameter(slot)) * x * x * x, 0.0, 1.0);
    };
    const auto render = [&](int blocks)
    {
        std::array<float, blockSize> l{}, r{};
        float* outputs[] = {l.data(), r.data()};
        for (int b = 0; b < blocks; ++b)
            opened.effect->processReplacing(opened.effect, nullptr, outputs, blockSize);
    };
    const std::uint64_t settled = voice->computedUpdates;
    render(8);
    ASSERT_EQ(voiceOf(envelope), voice);
    EXPECT_EQ(voice->computedUpdates, settled) << "the macro sits: nothing to compute";
    for (const std::int32_t slot : {9, 10})
        EXPECT_NEAR(voice->getModulation(slot), expected(slot), 1e-6) << slot;

    opened.effect->setParameter(opened.effect, 4, 0.5f); // "Kit Decay"
    render(2);
    EXPECT_GT(voice->computedUpdates, settled) << "the macro glides: the links compute";
    EXPECT_LT(source->getOutput(0), 1.0f);
    for (const std::int32_t slot : {9, 10})
        EXPECT_NEAR(voice->getModulation(slot), expected(slot), 1e-6) << slot;
    render(60); // past the macro's glide
    ASSERT_EQ(voiceOf(envelope), voice);
    const std::uint64_t landed = voice->computedUpdates;
    render(8);
    EXPECT_EQ(voice->computedUpdates, landed) << "landed again: nothing to compute";
    for (const std::int32_t slot : {9, 10})
        EXPECT_NEAR(voice->getModulation(slot), expected(slot), 1e-6) << slot;
    EXPECT_NEAR(source->getOutput(0), 0.5f, 1e-3);
}

namespace
{
/** The host's display text of a parameter at value, as the bridge asks for it. */
std::string textAt(AEffect* effect, int index, float value)
{
    char text[256] = {};
    dispatch(effect, effVendorSpecific, Vuvazi::HostDeviceCodes::parameterTextQuery, index, text, value);
    return text;
}

/** The value a typed text stands for, as the bridge asks for it; nothing when unread. */
std::optional<float> valueOf(AEffect* effect, int index, const std::string& text)
{
    Vuvazi::HostDeviceCodes::ParameterTextReading reading;
    reading.text = text.c_str();
    if (dispatch(effect, effVendorSpecific, Vuvazi::HostDeviceCodes::parameterReadingQuery, index,
                 &reading) != Vuvazi::HostDeviceCodes::answered)
        return std::nullopt;
    return reading.value;
}
} // namespace

TEST_F(EngineDemoKitTest, TypedTextsAreReadByEachParametersOwnDisplayLaw)
{
    DemoEngine demo(host);
    ASSERT_NE(demo.effect, nullptr);
    AEffect* effect = demo.effect;
    constexpr int outputLevel = 0, outputPan = 1, kitTuning = 3;

    // What a host's text field shows, typed back, is the same text: every parameter, its range.
    for (int index = 0; index < effect->numParams; ++index)
        for (float v = 0.0f; v <= 1.0f; v += 0.05f)
        {
            const std::string shown = textAt(effect, index, v);
            SCOPED_TRACE(std::to_string(index) + " at " + std::to_string(v) + ": " + shown);
            const auto read = valueOf(effect, index, shown);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(textAt(effect, index, *read), shown);
        }

    struct Case
    {
        int index;
        const char* text;
        float value; // the closed form of the law; negative: checked below instead
    };
    const Case cases[] = {
        {outputPan, "C", 0.5f},      {outputPan, "L", 0.0f},         {outputPan, "R", 1.0f},
        {outputPan, "75:25", 0.25f}, {outputPan, " 25:75 ", 0.75f},  {outputPan, "c", 0.5f},
        {outputLevel, "-oo", 0.0f},  {outputLevel, "-inf dB", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text));
        const auto read = valueOf(effect, c.index, c.text);
        ASSERT_TRUE(read.has_value());
        EXPECT_NEAR(*read, c.value, 1e-6f);
    }

    // Decibels: a gain law, whatever the content's output gain: 6 dB apart is a factor of
    // 10^(6/20) in the linear value.
    const auto zero = valueOf(effect, outputLevel, "-12.0 dB");
    const auto six = valueOf(effect, outputLevel, "-18 dB");
    ASSERT_TRUE(zero && six);
    EXPECT_NEAR(*six / *zero, std::pow(10.0, -6.0 / 20.0), 1e-5);
    EXPECT_EQ(textAt(effect, outputLevel, *six), "-18.0 dB");

    // Semitones, with the unit the content adds or without: one step per semitone.
    const auto three = valueOf(effect, kitTuning, "3 st");
    const auto four = valueOf(effect, kitTuning, "4");
    const auto none = valueOf(effect, kitTuning, "0 st");
    ASSERT_TRUE(three && four && none);
    EXPECT_EQ(textAt(effect, kitTuning, *three), "3 st");
    EXPECT_NEAR(*four - *three, (*three - *none) / 3.0f, 1e-5f);

    // The host's own call sets the value; a text no law reads leaves it as it was.
    ASSERT_EQ(1, dispatch(effect, effString2Parameter, outputPan, 0, const_cast<char*>("75:25")));
    EXPECT_NEAR(effect->getParameter(effect, outputPan), 0.25f, 1e-6f);
    for (const char* unread : {"", "banana", "75:", "-6 dB", "C#", "1e999"})
    {
        SCOPED_TRACE(unread);
        EXPECT_FALSE(valueOf(effect, outputPan, unread).has_value());
        EXPECT_EQ(0, dispatch(effect, effString2Parameter, outputPan, 0, const_cast<char*>(unread)));
        EXPECT_NEAR(effect->getParameter(effect, outputPan), 0.25f, 1e-6f);
    }
}
