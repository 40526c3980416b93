// The content path's hot spots: integer sample data to floats, floats to dithered 24-bit values,
// and a cache hit in the content manager's load.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/SampleConversion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int64_t samples = 1 << 14;

void Int16ToFloat(benchmark::State& state)
{
    std::vector<int16_t> in(samples);
    // The narrowing wraps, so both signs occur: 885 gives 32745 and 886 gives -32754.
    for (int64_t i = 0; i < samples; ++i)
        in[size_t(i)] = int16_t(i * 37);
    std::vector<float> out(samples);
    for (auto _ : state)
    {
        int16ToFloat(out.data(), in.data(), samples, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(Int16ToFloat);

void Int24ToFloat(benchmark::State& state)
{
    // The argument picks the byte order: 0 for little-endian input, 1 for big-endian.
    const bool bigEndian = state.range(0) != 0;
    std::vector<uint8_t> in(size_t(samples) * 3);
    // Since 71 is odd, the bytes run through all 256 values before repeating.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t(i * 71);
    std::vector<float> out(samples);
    for (auto _ : state)
    {
        int24ToFloat(out.data(), in.data(), samples, bigEndian, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(Int24ToFloat)->Arg(0)->Arg(1);

void FloatToInt24Dithered(benchmark::State& state)
{
    std::vector<float> in(samples);
    // A sine of amplitude 0.9 with a period of about 628 samples, so the input stays inside the
    // range from -1 to 1.
    for (int64_t i = 0; i < samples; ++i)
        in[size_t(i)] = float(std::sin(double(i) * 0.01) * 0.9);
    std::vector<uint8_t> out(size_t(samples) * 3);
    for (auto _ : state)
    {
        floatToInt24(out.data(), in.data(), samples, true);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(FloatToInt24Dithered);

/** A cache of a hundred samples with typical path lengths; the middle one is asked for. */
void ContentLoadCacheHit(benchmark::State& state)
{
    content manager;
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
    {
        // The index makes each path distinct, yet they share a long beginning and the same ending,
        // so a comparison of two paths has to get as far as the number to tell them apart.
        names.push_back("/Users/someone/Music/Libraries/Drums/Acoustic Kit " + std::to_string(i) +
                        "/Snare Hit.wav");
        auto* s = new Sample(names.back().c_str(), std::make_unique<uint8_t[]>(16), 16, nullptr);
        manager.add(s, true, true);
    }
    // Taken only after the loop has filled the vector, since a later push_back could move the
    // strings and leave this pointer dangling.
    const char* path = names[50].c_str();
    for (auto _ : state)
    {
        TarnContentItem* item = manager.load(path, true, false);
        benchmark::DoNotOptimize(item);
        // Gives back the reference from load in the same pass, so that references do not pile up
        // over the iterations. The release is therefore part of the measured time.
        item->release();
    }
}
BENCHMARK(ContentLoadCacheHit);
} // namespace
