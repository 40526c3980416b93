// The speaker test tone on a 512-frame block at 48 kHz with eight output channels, given as
// "core%" (1 means 1 % of one core).
#include "bench/dsp/effects/SurroundBlockBench.h"

#include "dsp/effects/surround/SurroundTester.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_SurroundTester(benchmark::State& state)
{
    using namespace SurroundBench;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    // Set before the tester is built and prepared, and equal to the number of pointers in outputs.
    stream.info.outputs = 8;
    SurroundTester tester(&parent, stream.get());
    tester.prepare(stream.get());
    std::array<std::vector<float>, 8> out;
    float* outputs[8];
    for (int c = 0; c < 8; ++c)
    {
        out[size_t(c)].assign(blockSize, 0.0f);
        outputs[c] = out[size_t(c)].data();
    }
    for (auto _ : state)
    {
        // Reset for each block because process gets its address and could leave it changed.
        int64_t flags = 0;
        // The null pointer stands for no input; only the eight output buffers are supplied.
        tester.process(nullptr, outputs, blockSize, &flags, 0);
        benchmark::DoNotOptimize(outputs[0]);
        benchmark::ClobberMemory();
    }
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    // Inverting the rate turns blocks per second into time per block: 0.1067 ms of work per 10.67
    // ms block reads as 1.
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_SurroundTester);
