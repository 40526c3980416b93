// Decoding speed of the sample readers on hits the size of the demo kit's, and the overview for
// waveform displays that a load builds beside it.
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleFileLoader.h"
#include "sampler/SampleOverview.h"
#include "sampler/WavReader.h"
#include "tools/DemoKit/DemoKit.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
struct EncodedHit
{
    std::vector<std::uint8_t> bytes;
    std::int64_t frames;
};

EncodedHit encode(DemoKit::Drum drum, DemoKit::FileFormat format)
{
    const auto samples = DemoKit::quantize(DemoKit::renderHit(drum, 3, 1));
    return {format == DemoKit::FileFormat::wav ? DemoKit::encodeWav(samples) : DemoKit::encodeFlac(samples),
            static_cast<std::int64_t>(samples.size())};
}

// Argument 0: the kick (0.5 s), 1: the crash (1.5 s).
DemoKit::Drum drumOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? DemoKit::Drum::kick : DemoKit::Drum::crash;
}

void loadHit(benchmark::State& state, DemoKit::FileFormat format, const char* name)
{
    const auto hit = encode(drumOf(state), format);
    for (auto _ : state)
    {
        auto loaded = Reru::SampleFileLoader::loadFromFile(hit.bytes, name);
        benchmark::DoNotOptimize(loaded.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(hit.bytes.size()));
    state.SetItemsProcessed(state.iterations() * hit.frames);
    state.SetLabel(std::to_string(hit.bytes.size()) + " bytes");
}

void BM_LoadWav24(benchmark::State& state)
{
    loadHit(state, DemoKit::FileFormat::wav, "hit.wav");
}
BENCHMARK(BM_LoadWav24)->Arg(0)->Arg(1);

void BM_LoadFlac24(benchmark::State& state)
{
    loadHit(state, DemoKit::FileFormat::flac, "hit.flac");
}
BENCHMARK(BM_LoadFlac24)->Arg(0)->Arg(1);

// The conversion alone, into a buffer the caller keeps, as a streaming reader would use it.
void BM_WavReaderReadFrames24(benchmark::State& state)
{
    const auto hit = encode(drumOf(state), DemoKit::FileFormat::wav);
    std::vector<float> buffer(static_cast<std::size_t>(hit.frames));
    for (auto _ : state)
    {
        Reru::WavReader reader{std::span<const std::uint8_t>(hit.bytes)};
        benchmark::DoNotOptimize(reader.readFrames(buffer.data(), hit.frames));
    }
    state.SetItemsProcessed(state.iterations() * hit.frames);
}
BENCHMARK(BM_WavReaderReadFrames24)->Arg(0)->Arg(1);

// All 60 files of the kit, as a preset load would decode them.
void BM_LoadWholeKit(benchmark::State& state)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::int64_t bytes = 0;
    for (const auto& spec : DemoKit::drums())
        for (int v = 1; v <= DemoKit::numVelocities; ++v)
            for (int rr = 1; rr <= DemoKit::numRoundRobins; ++rr)
            {
                files.emplace_back(DemoKit::fileName(spec, v, rr), DemoKit::renderFile(spec.drum, v, rr));
                bytes += static_cast<std::int64_t>(files.back().second.size());
            }
    for (auto _ : state)
        for (const auto& [name, data] : files)
        {
            auto loaded = Reru::SampleFileLoader::loadFromFile(data, name);
            benchmark::DoNotOptimize(loaded.data);
        }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LoadWholeKit)->Unit(benchmark::kMillisecond);

// The overview of a decoded hit (planar, as loads leave it), per frame of all its channels.
void BM_BuildOverview(benchmark::State& state)
{
    const auto hit = encode(drumOf(state), DemoKit::FileFormat::wav);
    const auto loaded = Reru::SampleFileLoader::loadFromFile(hit.bytes, "hit.wav");
    if (!loaded.data) return state.SkipWithError("the hit did not load");
    for (auto _ : state)
        benchmark::DoNotOptimize(Reru::SampleOverview::build(*loaded.data, loaded.data->getNumFrames()));
    state.SetItemsProcessed(state.iterations() * loaded.data->getNumFrames() * loaded.data->getNumChannels());
}
BENCHMARK(BM_BuildOverview)->Arg(0)->Arg(1);
} // namespace
