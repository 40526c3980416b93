// The animated reverb on a 512-frame stereo block at 48 kHz with every section on (both shifters,
// delay, animation, LFOs, compressor), given as "core%": the share of one core that the block takes
// in real time (a figure of 1 means 1 % of a core).
#include "dsp/effects/reverbs/AnimatedReverb.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

void BM_AnimatedReverbEverySectionOn(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    AnimatedReverb effect(&parent, stream.get());
    // Shifter B as well as A, the LFOs on two targets, the delay in the reverb path.
    effect.setParameter(AnimatedReverb::pitchDepthParameter, 0.75f);
    effect.setParameter(AnimatedReverb::lfoDepth2Parameter, 0.5f);
    effect.setParameter(AnimatedReverb::modDepthParameter, 0.5f);
    effect.setParameter(AnimatedReverb::delayMix, 0.5f);
    effect.prepare(stream.get());
    const auto inL = TestSupport::Dsp::noise(blockSize, 1, 0.25f);
    const auto inR = TestSupport::Dsp::noise(blockSize, 2, 0.25f);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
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
}
BENCHMARK(BM_AnimatedReverbEverySectionOn);
} // namespace
