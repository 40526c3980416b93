// The cost of the lo-fi and character effects on one 512-frame stereo block at 48 kHz with a busy
// input, as a share of one core: "core_percent" is the processing time over the block's own
// duration, in percent, counted in this thread's CPU time.
#include "dsp/effects/Decimator.h"
#include "dsp/effects/DigitalDistortion.h"
#include "dsp/effects/FuzzWah.h"
#include "dsp/effects/TalkBox.h"
#include "dsp/effects/Vinyl.h"
#include "dsp/effects/VinylNoise.h"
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

template <class Effect>
void run(benchmark::State& state, Effect& effect, TestSupport::Dsp::StreamDescription& stream)
{
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    for (int i = 0; i < 200; ++i)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
    }
    const double start = threadSeconds();
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

template <class Effect> void block(benchmark::State& state, std::vector<std::pair<int64_t, float>> settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    Effect effect(&parent, nullptr);
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    run(state, effect, stream);
}

void DecimatorPlain(benchmark::State& s)
{
    block<Decimator>(s, {{Decimator::sampleRateParameter, 0.5f}, {Decimator::bitDepth, 0.6f}});
}
void DecimatorAntiAlias(benchmark::State& s)
{
    block<Decimator>(s, {{Decimator::sampleRateParameter, 0.5f},
                         {Decimator::bitDepth, 0.6f},
                         {Decimator::antiAliasParameter, 1.0f}});
}
void DigitalDistortionFull(benchmark::State& s)
{
    block<DigitalDistortion>(s, {{DigitalDistortion::depthParameter, 1.0f}, {DigitalDistortion::vary, 0.5f}});
}
void FuzzWahBoth(benchmark::State& s)
{
    block<FuzzWah>(s, {{FuzzWah::fuzz, 1.0f}});
}
void VinylNoiseFull(benchmark::State& s)
{
    block<VinylNoise>(s, {{VinylNoise::depth, 1.0f}});
}
void VinylDefault(benchmark::State& s)
{
    block<Vinyl>(s, {{Vinyl::drive, 0.5f}});
}
void TalkBoxDefault(benchmark::State& s)
{
    block<TalkBox>(s, {{TalkBox::lfoDepthParameter, 1.0f}});
}
} // namespace

BENCHMARK(DecimatorPlain);
BENCHMARK(DecimatorAntiAlias);
BENCHMARK(DigitalDistortionFull);
BENCHMARK(FuzzWahBoth);
BENCHMARK(VinylNoiseFull);
BENCHMARK(VinylDefault);
BENCHMARK(TalkBoxDefault);
BENCHMARK_MAIN();
