// The instrument's cost per voice-sample when it plays the sampler: 32 held notes of a layer whose
// sampler plays looped samples at their own pitch (ratio 1) or a fifth up, against the sampler's
// players alone on the same samples, a whole block at a time, and the two in turn as a ratio. The
// difference is what the instrument, the layer and the layer voices add around the sample player.
#include "bench/support/ThreadCpuClock.h"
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

#include <algorithm>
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

/** The instrument with one layer whose sampler plays the kit at the given pitch, its 32 notes held:
    valid() says whether the layer started every voice. */
struct SamplerLayerRig
{
    explicit SamplerLayerRig(int semitones)
    {
        // As the composition root does: the sampler is registered before a project opens.
        Reru::registerSamplerModules();
        instrument = std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project,
                                                                                                "instrument");
        instrument->makePrimary(true);
        instrument->setBlockSize(blockSize); // as the plug-in shell tells it
        instrument->start();
        layer = instrument->addLayer();
        auto* sampler = dynamic_cast<Reru::Sampler::Engine*>(layer->addOscillator("@Sampler", "sampler"));
        if (sampler == nullptr) return;
        sampler->setParameter(5, static_cast<float>(12 + semitones) / 24.0f);
        sampler->installKit(makeKit());
        layer->layerSettings.polyphony = numVoices;
        layer->applyPolyphony(numVoices);
        // The output gains glide in after a start; the parameters arrive at the first control tick.
        for (int b = 0; b < 40; ++b)
            renderBlock();
        for (int v = 0; v < numVoices; ++v)
        {
            const std::uint8_t on[4] = {0x90, static_cast<std::uint8_t>(firstKey + v), 100, 0};
            instrument->processMidiMessage(on);
        }
        renderBlock();
    }
    ~SamplerLayerRig() { instrument.reset(); }
    SamplerLayerRig(const SamplerLayerRig&) = delete;
    SamplerLayerRig& operator=(const SamplerLayerRig&) = delete;

    bool valid() const { return layer != nullptr && layer->getNumActiveVoices() == numVoices; }

    void renderBlock()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, blockSize);
    }

    void renderBlocks(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            renderBlock();
        benchmark::DoNotOptimize(left.data());
    }

    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description{"{}"};
    Reru::ReruProject project{&hub, &description};
    std::unique_ptr<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>> instrument;
    Reru::ReruLayer* layer = nullptr;
    std::vector<float> left = std::vector<float>(blockSize);
    std::vector<float> right = std::vector<float>(blockSize);
};

/** The same samples on the sampler's players alone, at the rate the sampler would play them, with
    the gains of a centred sampler at full level. */
struct SamplerPlayersRig
{
    explicit SamplerPlayersRig(int semitones)
        : kit(makeKit()), rate(std::exp2(static_cast<double>(semitones) / 12.0)), players(numVoices)
    {
        for (int v = 0; v < numVoices; ++v)
            players[static_cast<std::size_t>(v)].start(
                kit->samples[static_cast<std::size_t>(v % numSamples)]);
    }

    void renderBlocks(int blocks)
    {
        const float gain = std::sqrt(0.5f);
        for (int b = 0; b < blocks; ++b)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            for (Reru::SamplerVoice& player : players)
                player.render(left.data(), right.data(), blockSize, rate, gain, gain, nullptr);
        }
        benchmark::DoNotOptimize(left.data());
    }

    std::shared_ptr<Reru::SampleKit> kit;
    double rate;
    std::vector<Reru::SamplerVoice> players;
    std::vector<float> left = std::vector<float>(blockSize);
    std::vector<float> right = std::vector<float>(blockSize);
};

constexpr int blocksPerSecond = static_cast<int>(sampleRate) / blockSize;

// Argument: the sampler's pitch in semitones (0: ratio 1; 7: a fifth up, interpolated).
void BM_Instrument32SamplerVoices(benchmark::State& state)
{
    SamplerLayerRig rig(static_cast<int>(state.range(0)));
    if (!rig.valid())
    {
        state.SkipWithError("the layer did not start every voice");
        return;
    }
    for (auto _ : state)
        rig.renderBlocks(blocksPerSecond);
    if (!rig.valid()) state.SkipWithError("voices ended");
    countVoiceSamples(state, blocksPerSecond);
}
BENCHMARK(BM_Instrument32SamplerVoices)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_SamplerPlayersAlone32(benchmark::State& state)
{
    SamplerPlayersRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state)
        rig.renderBlocks(blocksPerSecond);
    countVoiceSamples(state, blocksPerSecond);
}
BENCHMARK(BM_SamplerPlayersAlone32)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);

// The two rows above in turn within every iteration, each side in this thread's CPU time, so that
// both meet the same load of the machine: "layer_ns" and "players_ns" per voice-sample, and
// "ratio", the layer's time over the players'. Argument: the pitch, as above.
void BM_SamplerLayerOverPlayers(benchmark::State& state)
{
    SamplerLayerRig layer(static_cast<int>(state.range(0)));
    SamplerPlayersRig players(static_cast<int>(state.range(0)));
    if (!layer.valid())
    {
        state.SkipWithError("the layer did not start every voice");
        return;
    }
    BenchSupport::CpuTally layerTime, playersTime;
    for (auto _ : state)
    {
        layerTime.time([&] { layer.renderBlocks(blocksPerSecond); });
        playersTime.time([&] { players.renderBlocks(blocksPerSecond); });
    }
    if (!layer.valid()) state.SkipWithError("voices ended");
    const double voiceSamples = static_cast<double>(numVoices) * blocksPerSecond * blockSize *
                                static_cast<double>(state.iterations());
    state.counters["layer_ns"] = layerTime.seconds / voiceSamples * 1e9;
    state.counters["players_ns"] = playersTime.seconds / voiceSamples * 1e9;
    state.counters["ratio"] = playersTime.seconds > 0.0 ? layerTime.seconds / playersTime.seconds : 0.0;
}
BENCHMARK(BM_SamplerLayerOverPlayers)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond);
} // namespace
