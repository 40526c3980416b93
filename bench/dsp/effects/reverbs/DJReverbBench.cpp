// The DJ reverb's cost on one 512-frame stereo block at 48 kHz with a busy input, as a share of
// one core ("core_percent": processing time over the block's own duration, in this thread's CPU
// time), in every mode with On and Depth 0.8; and its core's stereo tick alone ("ns_per_frame").
// Drop, Rise and TR Drop are timed only while their tail runs (Rise: only while it is fastest,
// the rate between 3 and 4, when it clocks its core four times a sample); between the timed
// stretches they start again, untimed.
#include "dsp/effects/reverbs/DJReverb.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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

float option(int i, int n)
{
    return float(i) / float(n - 1);
}

class Bench
{
public:
    Bench(int mode, float param1)
        : stream(sampleRate, blockFrames, 120.0), effect(&parent, nullptr), mode(mode)
    {
        effect.setParameter(DJReverb::modeParameter, option(mode, DJReverb::modeCount));
        effect.prepare(stream.get());
        effect.setParameter(DJReverb::param1Parameter, param1);
        effect.setParameter(DJReverb::param2Parameter, 0.5f);
        effect.setParameter(DJReverb::depthParameter, 0.8f);
        effect.setParameter(DJReverb::lphpParameter, 0.3f);
        outputs[0] = outLeft.data();
        outputs[1] = outRight.data();
        inputs[0] = inLeft.data();
        inputs[1] = inRight.data();
        for (int i = 0; i < 100; ++i)
            block();
        start();
    }

    void block()
    {
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        stream.info.advancePosition(blockFrames);
    }

    /** Whether the tail runs the way it is to be timed. */
    bool timed() const
    {
        if (mode == DJReverb::rise)
            return effect.isActive() && !effect.isPlayingBack() && effect.getRate() >= 3.0f;
        if (mode == DJReverb::drop || mode == DJReverb::trDrop) return effect.isActive() && !effect.isEnded();
        return true;
    }

    /** On again (after Off in the tempo modes), then untimed blocks until the timed stretch. */
    void start()
    {
        effect.setParameter(DJReverb::onParameter, 0.0f);
        effect.setParameter(DJReverb::onParameter, 1.0f);
        for (int guard = 0; guard < 100000 && !timed(); ++guard)
            block();
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    DJReverb effect;
    int mode;
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> outLeft = std::vector<float>(blockFrames), outRight = std::vector<float>(blockFrames);
    const float* inputs[2] = {};
    float* outputs[2] = {};
};

void DJReverbBlock(benchmark::State& state)
{
    const int mode = int(state.range(0));
    // Time 16 in the tempo modes: a long drop, so that starting again is rare.
    const float param1 = mode >= DJReverb::drop ? 1.0f : 0.7f;
    Bench bench(mode, param1);
    double elapsed = 0.0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        if (!bench.timed()) bench.start();
        const double t0 = threadSeconds();
        bench.block();
        elapsed += threadSeconds() - t0;
        ++blocks;
        benchmark::DoNotOptimize(bench.outLeft.data());
        benchmark::ClobberMemory();
    }
    state.counters["core_percent"] =
        benchmark::Counter(100.0 * elapsed / (double(blocks) * blockFrames / sampleRate));
}

void DJReverbCoreStereoTick(benchmark::State& state)
{
    DJReverbCore core;
    core.setSampleRate(sampleRate);
    core.setTime(0.9f);
    core.setAmbience(1.0f);
    core.setTimeLow(0.7f);
    core.setTimeHigh(0.3f);
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
    std::vector<float> left(blockFrames), right(blockFrames);
    const double start = threadSeconds();
    for (auto _ : state)
    {
        for (int i = 0; i < blockFrames; ++i)
        {
            float l = inLeft[size_t(i)], r = inRight[size_t(i)];
            core.processStereo(l, r);
            left[size_t(i)] = l;
            right[size_t(i)] = r;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = threadSeconds() - start;
    state.counters["ns_per_frame"] =
        benchmark::Counter(1e9 * elapsed / (double(state.iterations()) * blockFrames));
}
} // namespace

BENCHMARK(DJReverbBlock)->ArgName("Mode")->DenseRange(0, DJReverb::modeCount - 1);
BENCHMARK(DJReverbCoreStereoTick);
