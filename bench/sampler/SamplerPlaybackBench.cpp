// Speed of sample playback: one voice per sample frame, a full voice pool for a second, the
// streamer's throughput, and loading the demo kit.
#include "content/FileSystem.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SampleStream.h"
#include "sampler/SampleStreamerThread.h"
#include "sampler/SamplerVoice.h"
#include "tools/DemoKit/DemoKit.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace
{
constexpr int rate = 48000;
constexpr int block = 128;

/** A long mono sample, looped over so a voice never runs out. */
Reru::KitSample longSample()
{
    static const std::shared_ptr<Reru::InMemorySampleData> data = []
    {
        auto d = std::make_shared<Reru::InMemorySampleData>(1, rate * 10);
        float* frames = d->getChannelData(0);
        for (int i = 0; i < rate * 10; ++i)
            frames[i] = static_cast<float>((std::int64_t(i) * 7919) % 2001 - 1000) * 0.001f;
        return d;
    }();
    Reru::KitSample sample;
    sample.data = data;
    sample.numFrames = data->getNumFrames();
    sample.numChannels = 1;
    sample.sampleRate = rate;
    sample.hasLoop = true;
    sample.loopStart = 0;
    sample.loopEnd = sample.numFrames;
    return sample;
}

/** The demo kit on disk, written once. */
const std::filesystem::path& demoKit()
{
    static const std::filesystem::path folder = []
    {
        const auto path = std::filesystem::temp_directory_path() / "plume-sampler-bench-kit";
        std::filesystem::remove_all(path);
        std::string error;
        DemoKit::writeKit(path, DemoKit::defaultSeed, error);
        return path;
    }();
    return folder;
}

// Argument: the playback rate in thousandths (1000: the sample's own rate, 1500: a fifth up).
void BM_VoicePerSample(benchmark::State& state)
{
    const double playbackRate = static_cast<double>(state.range(0)) / 1000.0;
    const Reru::KitSample sample = longSample();
    Reru::SamplerVoice voice;
    voice.start(sample);
    std::vector<float> left(block), right(block);
    for (auto _ : state)
    {
        voice.render(left.data(), right.data(), block, playbackRate, 0.7f, 0.6f, nullptr);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_VoicePerSample)->Arg(1000)->Arg(1500);

// 256 voices, each a second of audio at 48 kHz in blocks of 128, at mixed rates.
void BM_FullPoolOneSecond(benchmark::State& state)
{
    const Reru::KitSample sample = longSample();
    std::vector<Reru::SamplerVoice> voices(256);
    std::vector<double> rates(256);
    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        voices[i].start(sample);
        rates[i] = 0.5 + static_cast<double>(i % 17) * 0.09;
    }
    std::vector<float> left(block), right(block);
    for (auto _ : state)
    {
        for (int done = 0; done < rate; done += block)
            for (std::size_t i = 0; i < voices.size(); ++i)
                voices[i].render(left.data(), right.data(), block, rates[i], 0.7f, 0.6f, nullptr);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * rate);
}
BENCHMARK(BM_FullPoolOneSecond)->Unit(benchmark::kMillisecond);

// Frames a second the streamer reads from the kit's files into a ring and a voice plays from it.
void BM_StreamingThroughput(benchmark::State& state)
{
    const bool flac = state.range(0) != 0;
    auto fileSystem = std::shared_ptr<Reru::FileSystem>(Reru::FileSystem::create(demoKit().string(), true));
    Reru::InMemorySampleDataRegistry registry;
    const std::string path = flac ? "samples/crash_v3_rr1.flac" : "samples/clap_v3_rr1.wav";
    Reru::SampleAudio audio = registry.getSampleData(fileSystem, path, 256);
    if (!audio || audio.stream == nullptr)
    {
        state.SkipWithError("the demo kit's sample does not stream");
        return;
    }
    Reru::KitSample sample;
    sample.data = audio.data;
    sample.stream = audio.stream;
    sample.numFrames = audio.stream->numFrames;
    sample.numChannels = audio.data->getNumChannels();
    sample.sampleRate = rate;
    Reru::SampleStreamerThread streamer;
    Reru::SamplerVoice voice;
    voice.attachStream(&streamer, 14);
    std::vector<float> left(4096), right(4096);
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        voice.start(sample);
        streamer.wakeIfPending();
        while (voice.render(left.data(), right.data(), 4096, 1.0, 1.0f, 1.0f, nullptr))
        {
            streamer.wakeIfPending();
            streamer.flush();
        }
        frames += sample.numFrames;
    }
    state.SetItemsProcessed(frames);
    state.SetLabel(flac ? "FLAC" : "WAV");
}
BENCHMARK(BM_StreamingThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The demo kit from its files to a playable kit: multisample, 60 descriptions, 60 samples.
void BM_LoadDemoKit(benchmark::State& state)
{
    auto fileSystem = std::shared_ptr<Reru::FileSystem>(Reru::FileSystem::create(demoKit().string(), true));
    Reru::SampleKitRequest request;
    request.fileSystem = fileSystem;
    request.path = std::string("multisamples/") + DemoKit::multisampleFileName;
    request.streaming = state.range(0) != 0;
    for (auto _ : state)
    {
        // The kit goes at the end of each round, so every round decodes again.
        auto result = Reru::loadSampleKit(request);
        if (result.kit == nullptr || result.kit->samples.size() != 60)
            state.SkipWithError("the kit did not load");
        benchmark::DoNotOptimize(result.kit.get());
    }
    state.SetLabel(request.streaming ? "streaming" : "in memory");
}
BENCHMARK(BM_LoadDemoKit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace
