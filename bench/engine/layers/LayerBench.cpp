// The layer machinery: 64 layer voices, each with one voice of a trivial oscillator, through a
// pre-gain and a post-gain effect or none, against the oscillator voices alone, and the three in
// turn as ratios; and the cost of a note-on in the layer's voice manager. Steady rendering is
// checked to allocate nothing.
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/LayerVoiceManager.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/state/JsonPluginDescription.h"

#include "bench/support/ThreadCpuClock.h"
#include "tests/support/TestHub.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace
{
}

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int numVoices = 64;
constexpr int blockSize = 128;

/** A trivial sound source: a constant, so that the figure is the machinery around it. Never
    inlined, so that the layer's voices and the loop alone run the same machine code. */
[[gnu::noinline]] void addConstant(float* left, float* right, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
    {
        left[i] += 0.01f;
        right[i] += 0.01f;
    }
}

class BenchOsc : public Reru::ReruOsc
{
public:
    class Voice : public Reru::ReruOsc::OscVoice
    {
    public:
        using OscVoice::OscVoice;
        bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            addConstant(outputs[0] + offset, outputs[1] + offset, frames);
            return true;
        }
        void updateFrequency(float) override {}
    };
    static inline const Reru::ReruPluginInfo info{"@BenchOsc", "BenchOsc", "", 1u << 3, 0, 0.5f};
    using ReruOsc::ReruOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

/** A one-voice gain effect. */
class BenchGain : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < frames; ++i)
                    outputs[c][offset + i] = inputs[c][offset + i] * 0.9f;
            return true;
        }
    };
    static inline const Reru::ReruPluginInfo info{"@BenchGain", "BenchGain", "", 1u << 4, 0, 1.0f};
    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

/** One layer of 64 voices of the trivial oscillator, with the pre-gain and post-gain effects or
    none. */
struct LayerRig
{
    explicit LayerRig(bool withEffects = true)
    {
        ::getOscFactory().getRegistry().registerCreator(
            "@BenchOsc", &Reru::makeModule<BenchOsc, Reru::ReruOsc>, &BenchOsc::info);
        ::getEffectFactory().getRegistry().registerCreator(
            "@BenchGain", &Reru::makeModule<BenchGain, Reru::ReruEffect>, &BenchGain::info);
        instrument->start();
        layer = instrument->addLayer();
        layer->addOscillator("@BenchOsc", "");
        if (withEffects)
        {
            layer->addEffect("@BenchGain", "pre");
            auto* post = layer->addEffect("@BenchGain", "post");
            if (auto* effect = dynamic_cast<Reru::ReruEffect*>(post)) effect->changeProcessingLevel(2);
            layer->redistributeEffects();
        }
        layer->layerSettings.polyphony = numVoices;
        layer->applyPolyphony(numVoices);
    }
    ~LayerRig() { instrument.reset(); }

    /** Holds a note on every voice and renders a first block and control tick; false when the
        layer did not start every voice. */
    bool startVoices()
    {
        for (int v = 0; v < numVoices; ++v)
            layer->noteOn(0, static_cast<std::uint8_t>(32 + v), 100);
        if (layer->getNumActiveVoices() != numVoices) return false;
        renderBlock();
        return true;
    }

    void renderBlock()
    {
        float* outputs[2] = {left.data(), right.data()};
        layer->processLayer(nullptr, outputs, 0, blockSize);
        layer->controlTick();
        benchmark::DoNotOptimize(left.data());
    }

    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project{&hub, &description};
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
    Reru::ReruLayer* layer = nullptr;
    std::vector<float> left = std::vector<float>(blockSize);
    std::vector<float> right = std::vector<float>(blockSize);
};

/** The oscillator voices alone, without the layer around them. */
void renderOscillatorsAlone(std::vector<float>& left, std::vector<float>& right)
{
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    for (int v = 0; v < numVoices; ++v)
        addConstant(left.data(), right.data(), blockSize);
    benchmark::DoNotOptimize(left.data());
}

void countVoiceSamples(benchmark::State& state)
{
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(numVoices) * blockSize * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** A block and a control tick of the layer per iteration, with the allocations they make. */
void renderLayerRow(benchmark::State& state, bool withEffects)
{
    LayerRig rig(withEffects);
    if (!rig.startVoices())
    {
        state.SkipWithError("the layer did not start every voice");
        return;
    }
    const std::int64_t before = TestSupport::allocationCount();
    for (auto _ : state)
        rig.renderBlock();
    state.counters["allocations"] = static_cast<double>(TestSupport::allocationCount() - before);
    countVoiceSamples(state);
}

void BM_Layer64VoicesTwoEffects(benchmark::State& state)
{
    renderLayerRow(state, true);
}
BENCHMARK(BM_Layer64VoicesTwoEffects);

void BM_Layer64VoicesAlone(benchmark::State& state)
{
    renderLayerRow(state, false);
}
BENCHMARK(BM_Layer64VoicesAlone);

void BM_Oscillators64VoicesAlone(benchmark::State& state)
{
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
        renderOscillatorsAlone(left, right);
    countVoiceSamples(state);
}
BENCHMARK(BM_Oscillators64VoicesAlone);

// The layer with its two effects, the layer alone and the oscillators alone in turn within every
// iteration, each in this thread's CPU time, so that all three meet the same load of the machine:
// "effects_ns", "layer_ns" and "oscillators_ns" per voice-sample; "ratio" is the layer with its
// effects over the layer alone, "over_oscillators" the layer with its effects over the oscillators.
void BM_LayerTwoEffectsOverLayer(benchmark::State& state)
{
    LayerRig withEffects(true);
    LayerRig alone(false);
    if (!withEffects.startVoices() || !alone.startVoices())
    {
        state.SkipWithError("the layer did not start every voice");
        return;
    }
    std::vector<float> left(blockSize), right(blockSize);
    // Blocks per turn: enough that reading the clock costs nothing beside them.
    constexpr int blocks = 64;
    BenchSupport::CpuTally effectsTime, layerTime, oscillatorsTime;
    for (auto _ : state)
    {
        effectsTime.time(
            [&]
            {
                for (int b = 0; b < blocks; ++b)
                    withEffects.renderBlock();
            });
        layerTime.time(
            [&]
            {
                for (int b = 0; b < blocks; ++b)
                    alone.renderBlock();
            });
        oscillatorsTime.time(
            [&]
            {
                for (int b = 0; b < blocks; ++b)
                    renderOscillatorsAlone(left, right);
            });
    }
    const double voiceSamples =
        static_cast<double>(numVoices) * blockSize * blocks * static_cast<double>(state.iterations());
    state.counters["effects_ns"] = effectsTime.seconds / voiceSamples * 1e9;
    state.counters["layer_ns"] = layerTime.seconds / voiceSamples * 1e9;
    state.counters["oscillators_ns"] = oscillatorsTime.seconds / voiceSamples * 1e9;
    state.counters["ratio"] = layerTime.seconds > 0.0 ? effectsTime.seconds / layerTime.seconds : 0.0;
    state.counters["over_oscillators"] =
        oscillatorsTime.seconds > 0.0 ? effectsTime.seconds / oscillatorsTime.seconds : 0.0;
}
BENCHMARK(BM_LayerTwoEffectsOverLayer)->Unit(benchmark::kMicrosecond);

void BM_LayerVoiceManagerNoteOn(benchmark::State& state)
{
    LayerRig rig;
    auto* manager = dynamic_cast<Reru::ReruLayer::LayerVoiceManager*>(rig.layer->voiceManager.load());
    if (manager == nullptr)
    {
        state.SkipWithError("no layer voice manager");
        return;
    }
    std::uint8_t note = 0;
    int started = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(manager->noteOn(note, 100, 0, nullptr));
        note = static_cast<std::uint8_t>((note + 1) & 0x7f);
        if (++started == numVoices)
        {
            state.PauseTiming();
            manager->stopAllVoices(false);
            started = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LayerVoiceManagerNoteOn);
} // namespace
