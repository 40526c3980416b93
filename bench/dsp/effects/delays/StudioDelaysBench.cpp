// The pro delay (stereo, Analog, with diffusion, modulation and EQ on) and the five-tap surround
// delay (five channels, every tap on) on a 512-frame block at 48 kHz, given as "core%": the share
// of one core that the block takes in real time (a figure of 1 means 1 % of a core).
#include "dsp/effects/delays/MultiTapSurround.h"
#include "dsp/effects/delays/ProDelay.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

void reportCoreShare(benchmark::State& state)
{
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProDelayAnalogFull(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    ProDelay effect(&parent, stream.get());
    effect.setParameter(ProDelay::mode, 1.0f);
    effect.setParameter(ProDelay::diffDepth, 0.6f);
    effect.setParameter(ProDelay::vibratoDepth, 0.5f);
    effect.setParameter(ProDelay::vibratoMode, 0.5f);
    effect.setParameter(ProDelay::eqGain, 0.75f);
    // 1: the whole loop colouring on as well (resonance swept by its LFO, limiter, auto clear).
    if (state.range(0) == 1)
    {
        effect.setParameter(ProDelay::fdbkFilterReso, 0.5f);
        effect.setParameter(ProDelay::fdbkLFO, 0.5f);
        effect.setParameter(ProDelay::fdbkComp, 0.5f);
        effect.setParameter(ProDelay::fdbkResetOn, 1.0f);
    }
    effect.prepare(stream.get());
    const auto inL = TestSupport::Dsp::noise(blockSize, 1, 0.25f);
    const auto inR = TestSupport::Dsp::noise(blockSize, 2, 0.25f);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (int i = 0; i < 200; ++i)
    {
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
    }
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    reportCoreShare(state);
}
// 0: diffusion, modulation and EQ on, the loop's colouring at its defaults; 1: everything on.
BENCHMARK(BM_ProDelayAnalogFull)->Arg(0)->Arg(1);

void BM_MultiTapSurroundFiveChannels(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    stream.info.inputs = stream.info.outputs = 6;
    MultiTapSurround effect(&parent, stream.get());
    for (int32_t t = 0; t < MultiTapSurround::tapCount; ++t)
        effect.setParameter(MultiTapSurround::tapIndex(t, MultiTapSurround::tapRear), 0.3f);
    effect.setParameter(MultiTapSurround::highCut, 0.7f);
    effect.prepare(stream.get());
    std::vector<std::vector<float>> ins, outs;
    const float* in[6];
    float* out[6];
    for (int c = 0; c < 6; ++c)
    {
        ins.push_back(TestSupport::Dsp::noise(blockSize, uint32_t(c + 1), 0.25f));
        outs.emplace_back(blockSize, 0.0f);
    }
    for (int c = 0; c < 6; ++c)
    {
        in[c] = ins[size_t(c)].data();
        out[c] = outs[size_t(c)].data();
    }
    for (int i = 0; i < 200; ++i)
    {
        int64_t flags = MultiTapSurround::surroundBits;
        effect.process(in, out, blockSize, &flags, 0);
    }
    for (auto _ : state)
    {
        int64_t flags = MultiTapSurround::surroundBits;
        effect.process(in, out, blockSize, &flags, 0);
        benchmark::DoNotOptimize(outs[0].data());
    }
    reportCoreShare(state);
}
BENCHMARK(BM_MultiTapSurroundFiveChannels);
} // namespace
