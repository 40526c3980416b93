// The layer machinery: 64 layer voices, each with one voice of a trivial oscillator, through a
// pre-gain and a post-gain effect, against the oscillator voices alone; and the cost of a note-on
// in the layer's voice manager. Steady rendering is checked to allocate nothing.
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

#include "tests/support/TestHub.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <benchmark/benchmark.h>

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

struct LayerRig
{
    LayerRig()
    {
        ::getOscFactory().getRegistry().registerCreator(
            "@BenchOsc", &Reru::makeModule<BenchOsc, Reru::ReruOsc>, &BenchOsc::info);
        ::getEffectFactory().getRegistry().registerCreator(
            "@BenchGain", &Reru::makeModule<BenchGain, Reru::ReruEffect>, &BenchGain::info);
        instrument->start();
        layer = instrument->addLayer();
        layer->addOscillator("@BenchOsc", "");
        auto* pre = layer->addEffect("@BenchGain", "pre");
        auto* post = layer->addEffect("@BenchGain", "post");
        if (auto* effect = dynamic_cast<Reru::ReruEffect*>(post)) effect->changeProcessingLevel(2);
        layer->redistributeEffects();
        (void)pre;
        layer->layerSettings.polyphony = numVoices;
        layer->applyPolyphony(numVoices);
    }
    ~LayerRig() { instrument.reset(); }

    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project{&hub, &description};
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
    Reru::ReruLayer* layer = nullptr;
};

void BM_Layer64VoicesTwoEffects(benchmark::State& state)
{
    LayerRig rig;
    for (int v = 0; v < numVoices; ++v)
        rig.layer->noteOn(0, static_cast<std::uint8_t>(32 + v), 100);
    if (rig.layer->getNumActiveVoices() != numVoices)
        state.SkipWithError("the layer did not start every voice");
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[2] = {left.data(), right.data()};
    rig.layer->processLayer(nullptr, outputs, 0, blockSize);
    rig.layer->controlTick();
    const std::int64_t before = TestSupport::allocationCount();
    for (auto _ : state)
    {
        rig.layer->processLayer(nullptr, outputs, 0, blockSize);
        rig.layer->controlTick();
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["allocations"] = static_cast<double>(TestSupport::allocationCount() - before);
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(numVoices) * blockSize * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Layer64VoicesTwoEffects);

void BM_Oscillators64VoicesAlone(benchmark::State& state)
{
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int v = 0; v < numVoices; ++v)
            addConstant(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(numVoices) * blockSize * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Oscillators64VoicesAlone);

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
