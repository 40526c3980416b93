// The OB synth's engine frame at 48 kHz: the output stage at x4 (two half-band stages, the DC
// blocker and the unison gain) per output sample, one global LFO tick, and prepare applying all 719
// parameters.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/template/GlobalLfo.h"
#include "dsp/synthengines/template/OBOutputStage.h"
#include "dsp/synthengines/template/OBSynth.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;
constexpr float rate = 48000.0f;

void BM_OBOutputStageX4PerOutputSample(benchmark::State& state)
{
    std::vector<float> mixLeft(4 * blockFrames), mixRight(4 * blockFrames);
    for (size_t i = 0; i < mixLeft.size(); ++i)
    {
        mixLeft[i] = std::sin(0.01f * float(i));
        mixRight[i] = std::cos(0.013f * float(i));
    }
    std::vector<float> left(blockFrames, 0.0f), right(blockFrames, 0.0f);
    OBOutputStage stage;
    stage.setCoefficient(OBOutputStage::dcCoefficient(4.0f * rate));
    for (auto _ : state)
    {
        stage.decimateAndAdd(mixLeft.data(), mixRight.data(), 4, left.data(), right.data(), blockFrames,
                             0.5f);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockFrames);
}
BENCHMARK(BM_OBOutputStageX4PerOutputSample);

void BM_GlobalLfoTick(benchmark::State& state)
{
    GlobalLfo lfo;
    lfo.shape = int32_t(state.range(0));
    lfo.step = 2.0f * 3.0f / rate;
    lfo.scale = 2.0f;
    lfo.offset = -1.0f;
    lfo.stepCount = 4.0f;
    std::vector<float> out(blockFrames);
    for (auto _ : state)
    {
        lfo.fill(out.data(), blockFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * blockFrames);
}
BENCHMARK(BM_GlobalLfoTick)
    ->Arg(GlobalLfo::shapeSine)
    ->Arg(GlobalLfo::shapeSmoothRandom)
    ->Arg(GlobalLfo::shapeStepper);

void BM_OBSynthPrepareAppliesEveryParameter(benchmark::State& state)
{
    vqStreamInfo stream;
    stream.setSampleRate(rate);
    stream.blockSize = blockFrames;
    stream.setTempo(120.0);
    auto* engine = new OBSynth(nullptr, &stream);
    engine->prepare(&stream);
    for (auto _ : state)
    {
        engine->prepare(&stream);
        benchmark::ClobberMemory();
    }
    delete engine;
}
BENCHMARK(BM_OBSynthPrepareAppliesEveryParameter)->Unit(benchmark::kMicrosecond);
} // namespace

