// The cost of rendering through the instrument's audio path: one layer whose voices run a test
// oscillator, against the oscillator alone, so the difference is the framework's share.
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/instrument/InstrumentMidiRouting.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/state/JsonPluginDescription.h"
#include "tests/support/TestHub.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int numVoices = 32;
constexpr int blockSize = 512;

/** A naive sawtooth: the work of a cheap oscillator. */
struct Saw
{
    float phase = 0.0f;
    float increment = 0.01f;
    void start(std::uint8_t note) { increment = 440.0f * std::exp2((note - 69) / 12.0f) / sampleRate; }
    /** Never inlined, and with its state in locals while it runs, so that the voices in the
        instrument and the loop alone run the same machine code. */
    [[gnu::noinline]] void add(float* left, float* right, std::int32_t frames)
    {
        float p = phase;
        const float step = increment;
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float x = 0.05f * (2.0f * p - 1.0f);
            left[i] += x;
            right[i] += x;
            p += step;
            if (p >= 1.0f) p -= 1.0f;
        }
        phase = p;
    }
};

class SawVoice : public Reru::ReruPlugin::ReruVoice
{
public:
    using ReruVoice::ReruVoice;
    std::int32_t getNumChannels() override { return 2; }
    void prepare() override { saw.start(note); }
    bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        saw.add(outputs[0] + offset, outputs[1] + offset, frames);
        return held;
    }
    Saw saw;
};

class SawLayer : public Reru::ReruLayer
{
public:
    using ReruLayer::ReruLayer;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<SawVoice>(this); }
};

class WiredInstrument : public Reru::ReruInstrument
{
public:
    explicit WiredInstrument(Reru::ReruProject* project) : ReruInstrument(project, "instrument") {}
};

void BM_InstrumentOneSecond32Voices(benchmark::State& state)
{
    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description("{}");
    Reru::ReruProject project(&hub, &description);
    auto instrument = std::make_unique<Vuvazi::KeyboardStateMidiProcessor<WiredInstrument>>(&project);
    instrument->makePrimary(true);
    instrument->start();
    auto* layer = new SawLayer(instrument.get(), "layer");
    layer->setParentInstrument(instrument.get());
    layer->start();
    layer->rebuildVoices(false, false);
    instrument->layers.addPlugin(layer);
    for (int v = 0; v < numVoices; ++v)
    {
        const std::uint8_t on[4] = {0x90, static_cast<std::uint8_t>(36 + v), 100, 0};
        instrument->processMidiMessage(on);
    }
    if (layer->getNumActiveVoices() != numVoices) state.SkipWithError("the layer did not start every voice");

    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[2] = {left.data(), right.data()};
    const int blocks = static_cast<int>(sampleRate) / blockSize;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, blockSize);
        }
        benchmark::DoNotOptimize(left.data());
    }
    const double voiceSamples = static_cast<double>(numVoices) * blocks * blockSize;
    // A rate inverted is seconds per unit: counting units of 1e9 voice-samples gives nanoseconds.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(voiceSamples * static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    instrument.reset();
}
BENCHMARK(BM_InstrumentOneSecond32Voices)->Unit(benchmark::kMillisecond);

void BM_OscillatorsAlone32Voices(benchmark::State& state)
{
    std::vector<Saw> saws(numVoices);
    for (int v = 0; v < numVoices; ++v)
        saws[static_cast<std::size_t>(v)].start(static_cast<std::uint8_t>(36 + v));
    std::vector<float> left(blockSize), right(blockSize);
    const int blocks = static_cast<int>(sampleRate) / blockSize;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            // The instrument renders voices a control period (128 samples) at a time.
            for (int piece = 0; piece < blockSize; piece += 128)
                for (Saw& saw : saws)
                    saw.add(left.data() + piece, right.data() + piece, 128);
        }
        benchmark::DoNotOptimize(left.data());
    }
    const double voiceSamples = static_cast<double>(numVoices) * blocks * blockSize;
    // A rate inverted is seconds per unit: counting units of 1e9 voice-samples gives nanoseconds.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(voiceSamples * static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OscillatorsAlone32Voices)->Unit(benchmark::kMillisecond);
} // namespace
