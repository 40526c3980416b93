// The cost of the room and plate reverbs on one 512-frame stereo block at 48 kHz with a busy
// input, as a share of one core: "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time. "SilentAfterBurst" times blocks of
// silence that follow a burst with flush-to-zero off (the host's default), where a dying tail
// could fall into the subnormal range.
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

/** Sets each (index, value) pair before prepare. */
struct Setting
{
    int64_t index;
    float value;
};

/** callFrames: the frames of each process call, a block's worth in a row (an instrument's
    engine calls its effects once per 128-frame control tick). */
template <class Effect>
void reverbBlock(benchmark::State& state, std::vector<Setting> settings, int callFrames = blockFrames)
{
    const bool silentAfterBurst = state.range(0) != 0;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    for (const Setting& s : settings)
        effect.setParameter(s.index, s.value);
    effect.prepare(stream.get());
    const std::vector<float> busyLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> busyRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    const std::vector<float> silence(blockFrames, 0.0f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* busy[2] = {busyLeft.data(), busyRight.data()};
    const float* quiet[2] = {silence.data(), silence.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    for (int i = 0; i < 200; ++i)
    {
        int64_t flags = 0;
        for (int offset = 0; offset < blockFrames; offset += callFrames)
            effect.process(busy, outputs, callFrames, &flags, offset);
    }
    const double start = threadSeconds();
    for (auto _ : state)
    {
        // The silent case keeps its flags word clear, as a host that does not report silence,
        // so that every block is processed.
        int64_t flags = 0;
        for (int offset = 0; offset < blockFrames; offset += callFrames)
            effect.process(silentAfterBurst ? quiet : busy, outputs, callFrames, &flags, offset);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void StereoReverbBlock(benchmark::State& state)
{
    reverbBlock<StereoReverb>(state, {{StereoReverb::erType, 8.0f / 15.0f}});
}
void StereoReverbSimplifiedBlock(benchmark::State& state)
{
    reverbBlock<StereoReverbSimplified>(state, {{StereoReverbSimplified::mode, 2.0f / 3.0f}});
}
void DattorroReverbBlock(benchmark::State& state)
{
    reverbBlock<DattorroReverb>(state, {{DattorroReverb::modulationAmount, 0.5f}});
}
void DattorroReverbSimplifiedBlock(benchmark::State& state)
{
    reverbBlock<DattorroReverbSimplified>(state, {{DattorroReverbSimplified::modulationAmount, 0.5f}});
}
/** The plate as the demo kit's effects bus sets it: octaves once at a quarter, no modulation,
    fully wet. */
void DattorroReverbDemoBlock(benchmark::State& state)
{
    reverbBlock<DattorroReverb>(state, {{DattorroReverb::preDelay, 0.25f},
                                        {DattorroReverb::decay, 0.75f},
                                        {DattorroReverb::octaveMix, 0.25f},
                                        {DattorroReverb::octaveMode, 0.0f},
                                        {DattorroReverb::modulationAmount, 0.0f},
                                        {DattorroReverb::mix, 1.0f}});
}
/** The same plate called once per 128-frame control tick, as the instrument's engine runs it. */
void DattorroReverbDemoTicks(benchmark::State& state)
{
    reverbBlock<DattorroReverb>(state,
                                {{DattorroReverb::preDelay, 0.25f},
                                 {DattorroReverb::decay, 0.75f},
                                 {DattorroReverb::octaveMix, 0.25f},
                                 {DattorroReverb::octaveMode, 0.0f},
                                 {DattorroReverb::modulationAmount, 0.0f},
                                 {DattorroReverb::mix, 1.0f}},
                                128);
}
void DattorroReverbSimplifiedStillBlock(benchmark::State& state)
{
    reverbBlock<DattorroReverbSimplified>(state, {{DattorroReverbSimplified::modulationAmount, 0.0f}});
}
void ModReverbInfiniteBlock(benchmark::State& state)
{
    reverbBlock<ModReverb>(state, {{ModReverb::octaveMode, 1.0f}, {ModReverb::modulationAmount, 0.5f}});
}
void EconomyReverbBlock(benchmark::State& state)
{
    reverbBlock<EconomyReverb>(state, {});
}
} // namespace

BENCHMARK(StereoReverbBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(StereoReverbSimplifiedBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(DattorroReverbBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(DattorroReverbSimplifiedBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(DattorroReverbDemoBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(DattorroReverbDemoTicks)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(DattorroReverbSimplifiedStillBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(ModReverbInfiniteBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
BENCHMARK(EconomyReverbBlock)->ArgName("SilentAfterBurst")->Arg(0)->Arg(1);
