// The audio reader's costs: decoding a long 24-bit file against a plain read of the same bytes,
// and walking a header of many chunks.
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/content/SampleFile.h"
#include "dsp/patch/io/TarnFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Bytes = std::vector<uint8_t>;

// Serves a byte vector through the file interface. It keeps a reference and its own position, so
// the bytes must outlive it, and several instances can read the same vector independently.
class MemoryFile : public TarnFile
{
public:
    explicit MemoryFile(const Bytes& b) : bytes(b) {}
    int64_t getSize() override { return int64_t(bytes.size()); }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override
    {
        position = offset;
        return offset >= 0 && offset <= int64_t(bytes.size());
    }
    int64_t read(void* buffer, int64_t length) override
    {
        // Cuts the request to what is left: 50 bytes asked for at position 90 of 100 gives 10, and
        // at the end 0.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, int64_t(bytes.size()) - position));
        std::memcpy(buffer, bytes.data() + position, size_t(n));
        position += n;
        return n;
    }
    bool write(const void*, int64_t) override { return false; }

private:
    const Bytes& bytes;
    int64_t position = 0;
};

void put(Bytes& b, uint32_t v, int n)
{
    // Lowest byte first, as RIFF requires: 48000 in four bytes becomes 80 BB 00 00.
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void id(Bytes& b, const char* s)
{
    // Copies exactly four characters without the terminator, which is why "fmt " needs its
    // trailing space.
    b.insert(b.end(), s, s + 4);
}

/** A WAVE file: 16-byte format, the given number of 8-byte "junk" chunks, then the data. */
Bytes waveFile(int channels, int bits, int frames, int junkChunks)
{
    Bytes b;
    id(b, "RIFF");
    // Holds the place of the RIFF size, which is known only once the data has been appended.
    put(b, 0, 4);
    id(b, "WAVE");
    id(b, "fmt ");
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, uint32_t(channels), 2);
    put(b, 48000, 4);
    // Bytes per second, then bytes per frame: 288000 and 6 for 24-bit stereo.
    put(b, uint32_t(48000 * channels * bits / 8), 4);
    put(b, uint32_t(channels * bits / 8), 2);
    put(b, uint32_t(bits), 2);
    for (int i = 0; i < junkChunks; ++i)
    {
        // Each of these chunks takes 16 bytes, 8 of header and 8 of content.
        id(b, "junk");
        put(b, 8, 4);
        put(b, uint32_t(i), 4);
        put(b, 0, 4);
    }
    const uint32_t dataBytes = uint32_t(frames) * uint32_t(channels * bits / 8);
    id(b, "data");
    put(b, dataBytes, 4);
    const size_t at = b.size();
    b.resize(at + dataBytes);
    for (size_t i = 0; i < dataBytes; ++i)
        b[at + i] = uint8_t(i * 131 + 7);
    // The RIFF size leaves out the tag and the size field itself, hence the 8.
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

constexpr int longFrames = 60 * 48000;

void ReadWave24Stereo60s(benchmark::State& state)
{
    const Bytes file = waveFile(2, 24, longFrames, 0);
    for (auto _ : state)
    {
        // Sample, file and reader are new in each pass, so every read starts at position 0 with
        // nothing decoded before.
        Sample sample("b", nullptr, 0, nullptr);
        MemoryFile f(file);
        SampleFile reader;
        benchmark::DoNotOptimize(reader.read(&sample, &f, int64_t(5) << 20, 0, true, 0.0f));
        benchmark::DoNotOptimize(sample.getData());
    }
    // Counts single samples, 5,760,000 per pass; the plain read reports the same number, so the
    // two rates compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(longFrames) * 2);
}
BENCHMARK(ReadWave24Stereo60s)->Unit(benchmark::kMillisecond);

/** The baseline: the same bytes read into a block of their own. */
void PlainReadSameFile(benchmark::State& state)
{
    const Bytes file = waveFile(2, 24, longFrames, 0);
    for (auto _ : state)
    {
        MemoryFile f(file);
        // Allocating and zeroing the block is part of the measured time.
        std::vector<uint8_t> block(file.size());
        benchmark::DoNotOptimize(f.read(block.data(), int64_t(block.size())));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(longFrames) * 2);
}
BENCHMARK(PlainReadSameFile)->Unit(benchmark::kMillisecond);

/** A header of 200 chunks walked by the plain walker (whole-file read included). */
void WalkHeaderOf200Chunks(benchmark::State& state)
{
    // 198 junk chunks plus "fmt " and "data" make the 200; with 16 mono frames the file is only
    // 3244 bytes, so the walk outweighs the read.
    const Bytes file = waveFile(1, 16, 16, 198);
    for (auto _ : state)
    {
        MemoryFile f(file);
        ChunkParser parser;
        benchmark::DoNotOptimize(parser.parse(&f, int64_t(5) << 20, 0));
    }
}
BENCHMARK(WalkHeaderOf200Chunks)->Unit(benchmark::kMicrosecond);
} // namespace
