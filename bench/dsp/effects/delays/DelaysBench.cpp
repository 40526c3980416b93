// The cost of the stereo delays on one 512-frame stereo block at 48 kHz, as a share of one core:
// "core_percent" is the processing time over the block's own duration, in percent, counted in
// this thread's CPU time so that a busy machine's waits do not count. "Steady"
// blocks change nothing; "Changing" blocks get a parameter write before each block, so that
// every block crossfades (or, for the diffuser delays, runs the fade-and-empty cycle).
#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DiffuserDelay.h"
#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <utility>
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

/** Runs blocks of noise through the effect; with changing set, writes parameter index with
    alternating values a and b before every block. The diffuser delay works in place, so every
    effect gets the input copied into its outputs first. callFrames: the frames of each process
    call, a block's worth in a row (an instrument's engine calls its effects once per 128-frame
    control tick). */
template <class Effect>
void runBlocks(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream,
               bool changing, int64_t index, float a, float b, int callFrames = blockFrames)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    // Past the input fade-in and any start-up crossfade.
    const auto process = [&]
    {
        int64_t flags = 0;
        for (int offset = 0; offset < blockFrames; offset += callFrames)
            effect.process(inputs, outputs, callFrames, &flags, offset);
    };
    for (int i = 0; i < 200; ++i)
        process();
    bool flip = false;
    const double start = threadSeconds();
    for (auto _ : state)
    {
        if (changing)
        {
            effect.setParameter(index, flip ? a : b);
            flip = !flip;
        }
        std::copy(inLeft.begin(), inLeft.end(), outLeft.begin());
        std::copy(inRight.begin(), inRight.end(), outRight.begin());
        process();
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

template <class Effect> void delayBlock(benchmark::State& state, int64_t index, float a, float b)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    runBlocks(state, effect, stream, state.range(0) != 0, index, a, b);
}

void StereoDelay(benchmark::State& state)
{
    delayBlock<Delay>(state, Delay::mix, 0.3f, 0.6f);
}
BENCHMARK(StereoDelay)->ArgName("changing")->Arg(0)->Arg(1);

void StereoDelayMono(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Delay effect(&parent, nullptr);
    effect.setParameter(Delay::ratio, 0.2f);
    effect.setParameter(Delay::mode, 0.0f);
    runBlocks(state, effect, stream, state.range(0) != 0, Delay::time, 0.3f, 0.4f);
}
BENCHMARK(StereoDelayMono)->ArgName("changing")->Arg(0)->Arg(1);

/** The delay as the demo kit's effects bus sets it ("Mono", synced to a dotted eighth, a quarter
    of feedback, the filters open, fully wet), called once per 128-frame control tick as the
    instrument's engine runs it; the input is copied into the outputs first, as everywhere here. */
void StereoDelayDemoTicks(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Delay effect(&parent, nullptr);
    const std::pair<int64_t, float> settings[] = {
        {Delay::mode, 0.0f},      {Delay::sync, 1.0f},    {Delay::time, 0.3125f},
        {Delay::feedback, 0.25f}, {Delay::ratio, 0.5f},   {Delay::width, 1.0f},
        {Delay::lowCut, 0.0f},    {Delay::highCut, 1.0f}, {Delay::mix, 1.0f}};
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    runBlocks(state, effect, stream, false, Delay::mix, 1.0f, 1.0f, 128);
}
BENCHMARK(StereoDelayDemoTicks);

void DynamicDelayBlock(benchmark::State& state)
{
    delayBlock<DynamicDelay>(state, DynamicDelay::time, 0.3f, 0.4f);
}
BENCHMARK(DynamicDelayBlock)->ArgName("changing")->Arg(0)->Arg(1);

void DiffuserDelayBlock(benchmark::State& state)
{
    delayBlock<DiffuserDelay>(state, DiffuserDelay::delay, 0.4f, 0.5f);
}
BENCHMARK(DiffuserDelayBlock)->ArgName("changing")->Arg(0)->Arg(1);

void DiffuserDelayLongBlock(benchmark::State& state)
{
    // "4/4": a 2 s loop, so the line empties over most of its length at each switch.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    DiffuserDelay effect(&parent, nullptr);
    effect.setParameter(DiffuserDelay::delay, 1.0f);
    runBlocks(state, effect, stream, state.range(0) != 0, DiffuserDelay::diffusion, 0.4f, 0.5f);
}
BENCHMARK(DiffuserDelayLongBlock)->ArgName("changing")->Arg(0)->Arg(1);

void DiffusorDelayMKIIBlock(benchmark::State& state)
{
    delayBlock<DiffusorDelayMKII>(state, DiffusorDelayMKII::delay, 0.4f, 0.5f);
}
BENCHMARK(DiffusorDelayMKIIBlock)->ArgName("changing")->Arg(0)->Arg(1);

void FinalDelayBlock(benchmark::State& state)
{
    delayBlock<FinalDelay>(state, FinalDelay::time, 0.44f, 0.5f);
}
BENCHMARK(FinalDelayBlock)->ArgName("changing")->Arg(0)->Arg(1);

void FinalDelayRatioBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    FinalDelay effect(&parent, nullptr);
    effect.setParameter(FinalDelay::ratio, 0.2f);
    effect.setParameter(FinalDelay::fdbkFilterReso, 0.7f);
    runBlocks(state, effect, stream, state.range(0) != 0, FinalDelay::time, 0.44f, 0.5f);
}
BENCHMARK(FinalDelayRatioBlock)->ArgName("changing")->Arg(0)->Arg(1);

void PlenumDelayBlock(benchmark::State& state)
{
    delayBlock<PlenumDelay>(state, PlenumDelay::time, 0.44f, 0.5f);
}
BENCHMARK(PlenumDelayBlock)->ArgName("changing")->Arg(0)->Arg(1);
} // namespace
