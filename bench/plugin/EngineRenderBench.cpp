// The engine plug-in rendering the demo content through its VST2 face, as the bundle drives it:
// a silent instance (the demo preset, no note or long after its last) per 512-frame block, and a dense kit
// pattern (four drums in sixteenths at 120 beats per minute for 60 seconds) as CPU time per voice-frame, the
// voice-frames counted from the layer's sounding voices after every block; the same pattern with the
// drum layer and one part of the preset; two patterns a dedicated drum sampler is measured on (32
// notes on every thirty-second over the ten drums for 60 seconds, and five minutes of sixteenths
// on four drums), whole and with the drum layer alone; and the least time a recursion of one frame
// takes over the dense pattern.
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/InstalledContent.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tools/DemoKit/DemoKit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

namespace
{
constexpr float rate = 48000.0f;
constexpr int blockSize = 512;

/** The packed demo content (the kit's samples included) in a temporary install folder. */
struct InstalledDemoContent : TestSupport::InstalledContent
{
    InstalledDemoContent() : InstalledContent(PLUME_DEMO_CONTENT) {}
};

/** An instance opened on the demo content as JUCE opens one, processing at 48 kHz. */
struct RunningDemo
{
    RunningDemo() : effect(Reru::entryPoint_detailsFromJsonFiles(host.callback()))
    {
        if (effect == nullptr) return;
        EngineTests::replayHostStartup(effect);
        EngineTests::dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
        EngineTests::dispatch(effect, effSetBlockSize, 0, blockSize);
        EngineTests::dispatch(effect, effMainsChanged, 0, 1);
        EngineTests::dispatch(effect, effStartProcess);
    }
    ~RunningDemo()
    {
        if (effect == nullptr) return;
        EngineTests::dispatch(effect, effStopProcess);
        EngineTests::dispatch(effect, effMainsChanged, 0, 0);
        EngineTests::closeEffect(effect);
    }
    RunningDemo(const RunningDemo&) = delete;
    RunningDemo& operator=(const RunningDemo&) = delete;

    /** The demo preset's drum layer, or null when the preset did not load. */
    Reru::ReruLayer* drums() const
    {
        auto* engine =
            effect != nullptr ? dynamic_cast<Reru::EngineVst*>(AudioEffect::fromAeffect(effect)) : nullptr;
        Reru::ReruInstrument* instrument = engine != nullptr ? engine->getInstrument() : nullptr;
        if (instrument == nullptr || !instrument->isStateLoaded()) return nullptr;
        return dynamic_cast<Reru::ReruLayer*>(instrument->findModule("drums"));
    }

    void process()
    {
        float* outputs[] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, blockSize);
    }

    TestSupport::AlertRecorder alerts;
    InstalledDemoContent content;
    TestSupport::ScriptedHost host;
    AEffect* effect;
    std::array<float, blockSize> left{};
    std::array<float, blockSize> right{};
};

// One block of an instance that plays nothing: what every idle instance of a session costs.
// Argument 0: nothing played since the start; 1: the four drums hit once, then 40 seconds of
// silence, by which time the plate's and the echo's tails have ended and the effects sleep.
void silentDemoBlock(benchmark::State& state)
{
    RunningDemo demo;
    if (demo.drums() == nullptr)
    {
        state.SkipWithError("the demo content's initial preset did not load");
        return;
    }
    if (state.range(0) != 0)
    {
        std::vector<VstMidiEvent> hits;
        for (const DemoKit::Drum drum :
             {DemoKit::Drum::kick, DemoKit::Drum::snare, DemoKit::Drum::closedHat, DemoKit::Drum::openHat})
        {
            VstMidiEvent on{};
            on.type = kVstMidiType;
            on.byteSize = sizeof(VstMidiEvent);
            on.midiData[0] = static_cast<char>(0x99);
            on.midiData[1] = static_cast<char>(DemoKit::noteOf(drum));
            on.midiData[2] = 100;
            hits.push_back(on);
        }
        std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * (hits.size() + 2), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<VstInt32>(hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&hits[i]);
        EngineTests::dispatch(demo.effect, effProcessEvents, 0, 0, list);
        for (int b = 0; b < 40 * static_cast<int>(rate) / blockSize; ++b)
            demo.process();
    }
    for (int b = 0; b < 200; ++b) // past the output gains' glide after the start
        demo.process();
    for (auto _ : state)
    {
        demo.process();
        benchmark::DoNotOptimize(demo.left.data());
    }
}
BENCHMARK(silentDemoBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/** Note-ons of one block of the dense pattern, in a list that VstEvents can point into. */
struct BlockNotes
{
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;

    VstEvents* list()
    {
        storage.assign(sizeof(VstEvents) + sizeof(VstEvent*) * (events.size() + 2), 0);
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<VstInt32>(events.size());
        for (std::size_t i = 0; i < events.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        return list;
    }
};

/** The modules of the demo preset that a dedicated sample player has no counterpart of: the hat
    layer, the drums' send, the effects bus with its plate and echo, the glue compressor and the
    limiter. Bit k of a set of them stands for presetParts[k]. */
constexpr const char* presetParts[] = {"synthHat", "send", "fxBus", "plate", "echo", "glue", "limiter"};
enum PresetPart : unsigned
{
    synthHat = 1u << 0,
    send = 1u << 1,
    fxBus = 1u << 2,
    plate = 1u << 3,
    echo = 1u << 4,
    glue = 1u << 5,
    limiter = 1u << 6,
    allParts = (1u << 7) - 1u
};

/** The note-ons of a pattern, each at a frame of its render, in time order. */
struct KitPattern
{
    struct Hit
    {
        std::int64_t at;
        DemoKit::Drum drum;
    };
    std::vector<Hit> hits;
    double seconds = 0.0;
    /** The drum layer's polyphony for the render; 0 keeps the preset's. */
    int polyphony = 0;
};

/** The given drums, each on every sixteenth at 120 beats per minute. */
KitPattern sixteenthsOf(std::initializer_list<DemoKit::Drum> drums, double seconds)
{
    constexpr std::int64_t sixteenth = 6000;
    KitPattern pattern;
    pattern.seconds = seconds;
    const auto total = static_cast<std::int64_t>(static_cast<double>(rate) * seconds);
    for (std::int64_t at = 0; at < total; at += sixteenth)
        for (const DemoKit::Drum drum : drums)
            pattern.hits.push_back({at, drum});
    return pattern;
}

/** Kick, snare, closed and open hi-hat on every sixteenth for 60 seconds. */
const KitPattern& fourDrumSixteenths()
{
    static const KitPattern pattern = sixteenthsOf(
        {DemoKit::Drum::kick, DemoKit::Drum::snare, DemoKit::Drum::closedHat, DemoKit::Drum::openHat}, 60.0);
    return pattern;
}

/** 32 notes on every thirty-second at 120 beats per minute for 60 seconds, taking the ten drums in
    turn, so that every drum plays as often as the others and hundreds of voices sound at once. The
    drum layer's polyphony is asked for more than ever sound at once; the layer holds it to its
    voice pool, whose size the content's description sets. */
KitPattern dense32()
{
    constexpr std::int64_t thirtySecond = 3000;
    constexpr int notesPerStep = 32;
    KitPattern pattern;
    pattern.seconds = 60.0;
    pattern.polyphony = 1024;
    const auto total = static_cast<std::int64_t>(rate) * 60;
    const std::span<const DemoKit::DrumSpec> drums = DemoKit::drums();
    std::size_t next = 0;
    for (std::int64_t at = 0; at < total; at += thirtySecond)
        for (int n = 0; n < notesPerStep; ++n, next = (next + 1) % drums.size())
            pattern.hits.push_back({at, drums[next].drum});
    return pattern;
}

/** A pattern with the parts in bypassMask bypassed, as CPU time per voice-frame. With
    endedByNoteOff each hit after a drum's first is preceded by a note-off of the drum's note. */
void renderPattern(benchmark::State& state, const KitPattern& pattern, bool endedByNoteOff,
                   unsigned bypassMask)
{
    RunningDemo demo;
    Reru::ReruLayer* drums = demo.drums();
    if (drums == nullptr)
    {
        state.SkipWithError("the demo content's initial preset did not load");
        return;
    }
    auto* engine = dynamic_cast<Reru::EngineVst*>(AudioEffect::fromAeffect(demo.effect));
    for (unsigned k = 0; k < std::size(presetParts); ++k)
        if ((bypassMask >> k & 1u) != 0)
        {
            auto* module =
                dynamic_cast<Reru::ReruPlugin*>(engine->getInstrument()->findModule(presetParts[k]));
            if (module == nullptr)
            {
                state.SkipWithError("a module of the demo preset is missing");
                return;
            }
            module->setBypassed(true);
        }
    if (pattern.polyphony > 0)
    {
        drums->layerSettings.polyphony = pattern.polyphony;
        drums->applyPolyphony(pattern.polyphony);
    }
    const auto total = static_cast<std::int64_t>(static_cast<double>(rate) * pattern.seconds);
    // Built up front, so that the timed loop only processes.
    std::vector<BlockNotes> notes(static_cast<std::size_t>(total / blockSize + 1));
    std::array<bool, 128> played{};
    const auto midiEvent = [](std::int64_t at, int status, int note, int velocity)
    {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = static_cast<VstInt32>(at % blockSize);
        event.midiData[0] = static_cast<char>(status);
        event.midiData[1] = static_cast<char>(note);
        event.midiData[2] = static_cast<char>(velocity);
        return event;
    };
    for (const KitPattern::Hit& hit : pattern.hits)
    {
        const int note = DemoKit::noteOf(hit.drum);
        std::vector<VstMidiEvent>& events = notes[static_cast<std::size_t>(hit.at / blockSize)].events;
        if (endedByNoteOff && played[static_cast<std::size_t>(note)])
            events.push_back(midiEvent(hit.at, 0x89, note, 0));
        played[static_cast<std::size_t>(note)] = true;
        events.push_back(midiEvent(hit.at, 0x99, note, 100));
    }
    std::vector<VstEvents*> lists;
    for (BlockNotes& block : notes)
        lists.push_back(block.events.empty() ? nullptr : block.list());

    double voiceFrames = 0.0;
    std::int32_t most = 0;
    for (auto _ : state)
    {
        voiceFrames = 0.0;
        for (std::size_t b = 0; b < lists.size(); ++b)
        {
            if (lists[b] != nullptr) EngineTests::dispatch(demo.effect, effProcessEvents, 0, 0, lists[b]);
            demo.process();
            const std::int32_t sounding = drums->getNumActiveVoices();
            most = std::max(most, sounding);
            voiceFrames += static_cast<double>(sounding) * blockSize;
        }
        benchmark::DoNotOptimize(demo.left.data());
    }
    state.counters["voice_frames"] = voiceFrames;
    // Of the voice-frames the pattern's hits hold when every one plays its sample to the end: below
    // 1 when the layer took voices to start new hits.
    double wholeHits = 0.0;
    for (const KitPattern::Hit& hit : pattern.hits)
        wholeHits += static_cast<double>(std::min(
            static_cast<std::int64_t>(std::lround(DemoKit::specOf(hit.drum).seconds * DemoKit::sampleRate)),
            total - hit.at));
    state.counters["whole_hits_share"] = wholeHits > 0.0 ? voiceFrames / wholeHits : 0.0;
    state.counters["most_voices"] = most;
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(voiceFrames * static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realTimeFactor"] =
        benchmark::Counter(pattern.seconds * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The parts a dedicated sample player has no counterpart of: the hat layer, the send and the
    instrument's effects (the bus bypassed leaves its plate and echo idle). */
constexpr unsigned drumsAlone = synthHat | send | fxBus | glue | limiter;

// Kick, snare, closed and open hi-hat, each on every sixteenth at 120 beats per minute, for 60
// seconds. Argument 0: each hit played to its end (no note-off: the samples end by themselves);
// 1: each hit ended by a note-off at the drum's next hit, as the render tool reads such a MIDI
// file (its reader pairs every note-on with a note-off), so that the demo kit fades it out.
// Second argument 1: the drum layer alone, as a dedicated sample player would play the kit, with
// the hat layer, the send and the instrument's effects bypassed.
void denseKitPattern(benchmark::State& state)
{
    renderPattern(state, fourDrumSixteenths(), state.range(0) != 0, state.range(1) != 0 ? drumsAlone : 0u);
}
BENCHMARK(denseKitPattern)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// dense32 (see above), every hit played to its end. Argument 1: the drum layer alone, as in
// denseKitPattern; 0: the whole preset.
void dense32Pattern(benchmark::State& state)
{
    static const KitPattern pattern = dense32();
    renderPattern(state, pattern, false, state.range(0) != 0 ? drumsAlone : 0u);
}
BENCHMARK(dense32Pattern)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Kick, rim, snare and closed hi-hat, each on every sixteenth at 120 beats per minute, for 300
// seconds, every hit played to its end. Argument 1: the drum layer alone; 0: the whole preset.
// One render per iteration: --benchmark_repetitions gives a median over several.
void longSixteenthsPattern(benchmark::State& state)
{
    static const KitPattern pattern = sixteenthsOf(
        {DemoKit::Drum::kick, DemoKit::Drum::rim, DemoKit::Drum::snare, DemoKit::Drum::closedHat}, 300.0);
    renderPattern(state, pattern, false, state.range(0) != 0 ? drumsAlone : 0u);
}
BENCHMARK(longSixteenthsPattern)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// The drum layer of denseKitPattern/0/1 with one part of the preset sounding beside it: the send
// into the bus with neither of its effects (0), the plate (1), the echo (2), the glue compressor
// (3) or the limiter (4). Each time over denseKitPattern/0/1's is what that part adds.
void denseKitPart(benchmark::State& state)
{
    constexpr unsigned sounding[] = {send | fxBus, send | fxBus | plate, send | fxBus | echo, glue, limiter};
    renderPattern(state, fourDrumSixteenths(), false, allParts & ~sounding[state.range(0)]);
}
BENCHMARK(denseKitPart)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// What one recursion of a frame costs the dense pattern's 60 seconds at least, each step waiting
// for the one before. Argument 0: a one-pole step y = (y - x) * c + x, a subtraction, a product
// and a sum in series, as in the compressor's envelope and the plate's and the echo's filters; 1:
// a falling envelope's step y = y - c * y, a product and a subtraction, as in the limiter's; 2:
// the preset's four in the order its effects run them, three of the first kind and one of the
// second, each over a 128-frame block before the next takes it, as the engine runs its effects a
// control tick at a time. Keeping the effects' roundings keeps each step's operations in series.
void recursionFloor(benchmark::State& state)
{
    const std::int64_t frames = static_cast<std::int64_t>(rate) * 60;
    const std::vector<float> x = TestSupport::Dsp::noise(static_cast<std::size_t>(frames), 1);
    const float c = 0.9f;
    // A slow fall, as a limiter's release: from 1 it stays above 0.05 through the minute, clear of
    // the subnormals whose steps cost many times more.
    const float fall = 1e-6f;
    constexpr std::int64_t tick = 128;
    const float* const in = x.data();
    // Each runs its steps over frames [from, to), then hands its state through DoNotOptimize, so
    // that the compiler cannot merge one recursion's loop with the next one's.
    const auto onePole = [in, c](float& y, std::int64_t from, std::int64_t to)
    {
        for (std::int64_t i = from; i < to; ++i)
            y = (y - in[i]) * c + in[i];
        benchmark::DoNotOptimize(y);
    };
    const auto falling = [fall](float& y, std::int64_t from, std::int64_t to)
    {
        for (std::int64_t i = from; i < to; ++i)
            y = y - fall * y;
        benchmark::DoNotOptimize(y);
    };
    for (auto _ : state)
    {
        float a = 0.0f, b = 0.0f, d = 0.0f, e = 1.0f;
        if (state.range(0) == 0)
            onePole(a, 0, frames);
        else if (state.range(0) == 1)
            falling(e, 0, frames);
        else
            for (std::int64_t at = 0; at < frames; at += tick)
            {
                const std::int64_t end = std::min(at + tick, frames);
                onePole(a, at, end);
                onePole(b, at, end);
                onePole(d, at, end);
                falling(e, at, end);
            }
        benchmark::DoNotOptimize(a + b + d + e);
    }
}
BENCHMARK(recursionFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace
