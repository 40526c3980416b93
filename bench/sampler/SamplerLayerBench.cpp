// The instrument's cost per voice-sample when it plays the sampler: 32 held notes of a layer whose
// sampler plays looped samples at their own pitch (ratio 1) or a fifth up, against the sampler's
// players alone on the same samples, a whole block at a time. The difference is what the
// instrument, the layer and the layer voices add around the sample player.
#include "content/ReruProject.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "framework/state/JsonPluginDescription.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SamplerEngine.h"
#include "sampler/SamplerModules.h"
#include "sampler/SamplerVoice.h"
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
constexpr int firstKey = 36;
constexpr int numSamples = 4;

/** Ten seconds of a decaying noisy tone, looped over its whole length so a held note never ends. */
Reru::KitSample loopedSample(int which)
{
    const auto frames = static_cast<std::int64_t>(sampleRate) * 10;
    auto data = std::make_shared<Reru::InMemorySampleData>(1, frames);
    float* samples = data->getChannelData(0);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(which);
    for (std::int64_t i = 0; i < frames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const float tone = std::sin(static_cast<float>(i) * 0.01f * static_cast<float>(which + 1));
        samples[i] = 0.3f * tone + 0.1f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    }
    Reru::KitSample sample;
    sample.data = data;
    sample.numFrames = frames;
    sample.numChannels = 1;
    sample.sampleRate = sampleRate;
    sample.hasLoop = true;
    sample.loopStart = 0;
    sample.loopEnd = frames;
    return sample;
}

/** One region per key, each on its own key as root, taking the samples in turn. */
std::shared_ptr<Reru::SampleKit> makeKit()
{
    auto kit = std::make_shared<Reru::SampleKit>();
    for (int s = 0; s < numSamples; ++s)
        kit->samples.push_back(loopedSample(s));
    for (int v = 0; v < numVoices; ++v)
    {
        Reru::SampleKit::Region region;
        region.keyLow = region.keyHigh = firstKey + v;
        region.rootKey = firstKey + v;
        region.samples.push_back(static_cast<std::size_t>(v % numSamples));
        kit->regions.push_back(region);
    }
    return kit;
}

/** Frames of the rendered second, as the counter's unit: nanoseconds per voice-sample. */
void countVoiceSamples(benchmark::State& state, int blocks)
{
    const double voiceSamples = static_cast<double>(numVoices) * blocks * blockSize;
    // A rate inverted is seconds per unit: counting units of 1e9 voice-samples gives nanoseconds.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(voiceSamples * static_cast<double>(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument: the sampler's pitch in semitones (0: ratio 1; 7: a fifth up, interpolated).
void BM_Instrument32SamplerVoices(benchmark::State& state)
{
    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description("{}");
    Reru::ReruProject project(&hub, &description);
    // As the composition root does: the sampler is registered before a project opens.
    Reru::registerSamplerModules();
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
    instrument->makePrimary(true);
    instrument->setBlockSize(blockSize); // as the plug-in shell tells it
    instrument->start();
    Reru::ReruLayer* layer = instrument->addLayer();
    auto* sampler = dynamic_cast<Reru::Sampler::Engine*>(layer->addOscillator("@Sampler", "sampler"));
    if (sampler == nullptr)
    {
        state.SkipWithError("no sampler");
        return;
    }
    sampler->setParameter(5, static_cast<float>(12 + state.range(0)) / 24.0f);
    sampler->installKit(makeKit());
    layer->layerSettings.polyphony = numVoices;
    layer->applyPolyphony(numVoices);

    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[2] = {left.data(), right.data()};
    const auto renderBlock = [&]
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, blockSize);
    };
    // The output gains glide in after a start; the parameters arrive at the first control tick.
    for (int b = 0; b < 40; ++b)
        renderBlock();
    for (int v = 0; v < numVoices; ++v)
    {
        const std::uint8_t on[4] = {0x90, static_cast<std::uint8_t>(firstKey + v), 100, 0};
        instrument->processMidiMessage(on);
    }
    renderBlock();
    if (layer->getNumActiveVoices() != numVoices) state.SkipWithError("the layer did not start every voice");

    const int blocks = static_cast<int>(sampleRate) / blockSize;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            renderBlock();
        benchmark::DoNotOptimize(left.data());
    }
    if (layer->getNumActiveVoices() != numVoices) state.SkipWithError("voices ended");
    countVoiceSamples(state, blocks);
    instrument.reset();
}
BENCHMARK(BM_Instrument32SamplerVoices)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);

// The same samples on the sampler's players alone, at the rate the sampler would play them, with
// the gains of a centred sampler at full level.
void BM_SamplerPlayersAlone32(benchmark::State& state)
{
    const std::shared_ptr<Reru::SampleKit> kit = makeKit();
    const double rate = std::exp2(static_cast<double>(state.range(0)) / 12.0);
    std::vector<Reru::SamplerVoice> players(numVoices);
    for (int v = 0; v < numVoices; ++v)
        players[static_cast<std::size_t>(v)].start(kit->samples[static_cast<std::size_t>(v % numSamples)]);
    const float gain = std::sqrt(0.5f);
    std::vector<float> left(blockSize), right(blockSize);
    const int blocks = static_cast<int>(sampleRate) / blockSize;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            for (Reru::SamplerVoice& player : players)
                player.render(left.data(), right.data(), blockSize, rate, gain, gain, nullptr);
        }
        benchmark::DoNotOptimize(left.data());
    }
    countVoiceSamples(state, blocks);
}
BENCHMARK(BM_SamplerPlayersAlone32)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);
} // namespace
