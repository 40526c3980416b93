// The performance delay on a 512-frame stereo block at 48 kHz while active, given as "core%": the
// share of one core that the block takes in real time (a figure of 1 means 1 % of a core).
#include "dsp/effects/delays/DJDelay.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

void BM_DJDelayMode(benchmark::State& state)
{
    const int mode = int(state.range(0));
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    DJDelay effect(&parent, stream.get());
    effect.setParameter(DJDelay::modeParameter, float(mode) / 16.0f);
    effect.prepare(stream.get());
    effect.setParameter(DJDelay::depthParameter, 0.6f);
    // "Echo" with the sweep filter in its low-pass half; the other modes with the filter at its
    // centre (bypassed).
    effect.setParameter(DJDelay::lowHighPass, mode == 0 ? 0.3f : 0.5f);
    effect.setParameter(DJDelay::onParameter, 1.0f);
    if (mode > 11) effect.setParameter(DJDelay::fader, 0.0f);
    const auto inL = TestSupport::Dsp::noise(blockSize, 1, 0.25f);
    const auto inR = TestSupport::Dsp::noise(blockSize, 2, 0.25f);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    // Past any quantised start and the roll's wait.
    for (int i = 0; i < 400; ++i)
    {
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
        stream.info.advancePosition(blockSize);
    }
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
        stream.info.advancePosition(blockSize);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["active"] = effect.isActive() ? 1 : 0;
}
BENCHMARK(BM_DJDelayMode)->DenseRange(0, 16);
} // namespace
