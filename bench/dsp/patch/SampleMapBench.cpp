// Reading content that names many things: an SFZ map of 1,000 regions that all play one cached
// sample, and a Scala scale of 127 degrees.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/SampleMapSFZ.h"
#include "dsp/patch/content/TuningBlock.h"
#include "dsp/patch/io/WavFileWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
using namespace Duzar::Ruzave;
namespace fs = std::filesystem;

void SfzThousandRegionsOneSample(benchmark::State& state)
{
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("plume-sfz-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string wave = (folder / "a.wav").string();
    const int16_t frames[4] = {1, 2, 3, 4};
    WavFileWriter writer;
    if (!writer.open(wave.c_str(), 44100, 16, 1) || !writer.writeData16(frames, 4) || !writer.close())
    {
        state.SkipWithError("cannot write the sample");
        return;
    }
    std::string text = "<group> volume=-3\n";
    for (int i = 0; i < 1000; ++i)
    {
        // Regions in no particular order, as editors write them.
        const int key = (i * 37) % 128;
        text += "<region> sample=a.wav lokey=" + std::to_string(key) + " hikey=" + std::to_string(key) +
                " lovel=" + std::to_string(i % 8 * 16) + " tune=-12.5 pitch_keycenter=c4\n";
    }
    content manager;
    // This reference is held across the whole loop, so each map finds the sample already loaded
    // and the timing leaves out reading the wave file.
    TarnContentItem* cached = manager.load(wave.c_str(), true, false);
    // Nothing is written at this path. The map's text comes from memory, and the path places it in
    // the folder where its relative name a.wav belongs.
    const std::string mapPath = (folder / "map.sfz").string();
    for (auto _ : state)
    {
        SampleMapSFZ map(mapPath.c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         &manager);
        if (map.getZones() == nullptr) state.SkipWithError("no zones");
        benchmark::DoNotOptimize(map.getZones());
    }
    // Given back while the manager still exists; the manager is destroyed only when the function
    // returns.
    cached->release();
    fs::remove_all(folder);
}
BENCHMARK(SfzThousandRegionsOneSample)->Unit(benchmark::kMillisecond);

void Scl127Degrees(benchmark::State& state)
{
    std::string text = "! bench.scl\n!\n127 degrees of mixed cents and ratios\n 127\n!\n";
    // In a Scala file a number with a decimal point is in cents and one with a slash is a ratio.
    // std::to_string prints six decimals, so odd degrees always have the point: degree 127 is
    // 1199.997600 cents, degree 126 is 254/128.
    for (int degree = 1; degree <= 127; ++degree)
        text += degree % 2 != 0 ? " " + std::to_string(degree * 9.4488) + "\n"
                                : " " + std::to_string(degree + 128) + "/128\n";
    for (auto _ : state)
    {
        const TuningBlock block = readTuningScl(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        benchmark::DoNotOptimize(block.offsets[127]);
    }
}
BENCHMARK(Scl127Degrees)->Unit(benchmark::kMicrosecond);
} // namespace
