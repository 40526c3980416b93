// The drive and tone-shaping effects on drum-bus-like stereo input at 48 kHz in 512-frame
// blocks, and their shaping cores alone. "core_percent" is the share of one core that one
// stream of blocks takes: the time per block over the block's 10.67 ms. The core benchmarks
// report "ns_per_sample": one channel's sample through the shaping step. Run with
// --benchmark_repetitions=10 and read the "_min" rows on a busy machine.
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/drive/DiodeClip.h"
#include "dsp/effects/drive/Distortion.h"
#include "dsp/effects/drive/TubeDrive.h"
#include "dsp/effects/dynamics/Transient.h"
#include "dsp/effects/eq/VintageFilter.h"

#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float rate = 48000.0f;
constexpr int64_t blockFrames = 512;
// Exactly 375 blocks of 512 frames, so runEffect plays all of the material before it wraps.
constexpr size_t materialFrames = 4 * 48000;

/** Four seconds of kick, snare noise, bass and a chord, peaking near full scale. */
struct Music
{
    Music()
    {
        const std::vector<float> hiss = TestSupport::Dsp::noise(materialFrames, 77);
        left.resize(materialFrames);
        right.resize(materialFrames);
        const double twoPi = 2.0 * std::numbers::pi;
        for (size_t n = 0; n < materialFrames; ++n)
        {
            const double t = double(n) / rate;
            // The kick restarts every 24000 frames, twice a second. By then its envelope has
            // fallen to exp(-9), about 0.0001, so the restart makes no noticeable step.
            const double kickTime = double(n % 24000) / rate;
            const double kick = std::exp(-kickTime * 18.0) * std::sin(twoPi * 55.0 * kickTime);
            // The offset places the hits half a second into each second: n = 24000 gives 0. At n =
            // 0 the time is already 0.5 s, so the material opens without a snare.
            const double snareTime = double((n + 24000) % 48000) / rate;
            // At the 0.2 s cut the envelope is down to exp(-5), about 0.007.
            const double snare = snareTime < 0.2 ? std::exp(-snareTime * 25.0) : 0.0;
            const double bass = 0.25 * std::sin(twoPi * 55.0 * t);
            const double chord = 0.08 * (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 329.6 * t));
            // The snare noise enters the two channels with opposite signs and slightly different
            // gains, and it is the only part that differs between them.
            left[n] = float(0.6 * kick + bass + chord + 0.35 * snare * hiss[n]);
            right[n] = float(0.6 * kick + bass + chord - 0.3 * snare * hiss[n]);
        }
    }
    std::vector<float> left, right;
};

/** Flush-to-zero and denormals-are-zero, as the plug-in shell sets them around every block. */
void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

// The order is construct, set the parameters, prepare, then process, so prepare already sees the
// settings. Only the block loop is timed.
template <typename Effect>
void runEffect(benchmark::State& state, std::initializer_list<std::pair<int64_t, float>> settings)
{
    flushDenormals();
    // Built on the first call and kept, once for each effect type, because a static in a template
    // belongs to its instantiation.
    static const Music music;
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, int32_t(blockFrames));
    Effect effect(&parent, stream.get());
    for (auto [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    float* outputs[2] = {outLeft.data(), outRight.data()};
    size_t position = 0;
    for (auto _ : state)
    {
        const float* inputs[2] = {music.left.data() + position, music.right.data() + position};
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
        position += blockFrames;
        // Wraps once no whole block is left: after the 375th block position is 192000, so the next
        // pass starts at 0 again.
        if (position + blockFrames > materialFrames) position = 0;
    }
    // The flags multiply the value by the passes, divide by the time and invert the result, which
    // leaves time per block over value. The value is 512 / 48000 / 100, about 0.0001067, so a
    // block that takes 0.1067 ms reads as 1 percent.
    state.counters["core_percent"] =
        benchmark::Counter(double(blockFrames) / rate / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** One shaping step per sample and channel over a block of driven stereo samples, each
    channel carrying its own state as the effects do. */
template <typename Step> void runCore(benchmark::State& state, Step step)
{
    static const Music music;
    // Only the first 512 frames are used, the start of a kick. The snare is silent there, so both
    // channels carry equal samples.
    std::vector<float> left(music.left.begin(), music.left.begin() + blockFrames);
    std::vector<float> right(music.right.begin(), music.right.begin() + blockFrames);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    for (size_t i = 0; i < size_t(blockFrames); ++i)
    {
        left[i] *= 4.0f;
        right[i] *= 4.0f;
    }
    for (auto _ : state)
    {
        for (size_t i = 0; i < size_t(blockFrames); ++i)
        {
            // The first argument is the channel number, by which a step with memory picks its own
            // state.
            outLeft[i] = step(0, left[i]);
            outRight[i] = step(1, right[i]);
        }
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
    }
    // Two channels of 512 samples, scaled to nanoseconds: the value is 0.000001024, so a block
    // that takes 10.24 microseconds reads as 10 ns per sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter(2.0 * double(blockFrames) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Other load can only add time, so the lowest repetition is the least disturbed. The list must not
// be empty, because the result of min_element is dereferenced.
double smallest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

void distortionCore(benchmark::State& state)
{
    // One shaper per channel, set up before the loop so that only clip and modeCurve are timed.
    CurveShaper clippers[2];
    for (CurveShaper& c : clippers)
        c.setAmount(Distortion::clipThreshold, 0.0f);
    runCore(state,
            [&](int c, float x) { return Distortion::modeCurve(Distortion::clip(clippers[c], x), 110.0f); });
}
void tubeDriveCore(benchmark::State& state)
{
    // This step keeps no state, so it ignores the channel.
    runCore(state, [](int, float x) { return TubeDrive::shape(x - 0.22f); });
}
void ampTubeCore(benchmark::State& state)
{
    float tubeStates[2] = {AmpSimulator::tube1Rest, AmpSimulator::tube1Rest};
    runCore(state,
            [&](int c, float x)
            {
                // A reference, so the update below outlives the call and carries on into the next
                // sample and the next block.
                float& t = tubeStates[c];
                const float y = AmpSimulator::tubeCurve(2.0f * x + t - 0.1f * (t + 2.0f)) - t;
                // The state moves by 0.785 percent of the output. The next sample of this channel
                // needs the new value, so its samples have to be computed one after another.
                t += 0.00785f * y;
                return y;
            });
}

void ampSimulator(benchmark::State& state)
{
    runEffect<AmpSimulator>(state, {{AmpSimulator::drive, 0.6f}, {AmpSimulator::softClip, 0.4f}});
}
void distortion(benchmark::State& state)
{
    runEffect<Distortion>(state, {{Distortion::mode, 0.5f}, {Distortion::stereo, 1.0f}});
}
void diodeClipOversampled(benchmark::State& state)
{
    // The empty list leaves each parameter as the constructor set it.
    runEffect<DiodeClip>(state, {});
}
void tubeDrive(benchmark::State& state)
{
    runEffect<TubeDrive>(state, {{TubeDrive::drive, 0.6f}});
}
void vintageFilter(benchmark::State& state)
{
    runEffect<VintageFilter>(state, {{VintageFilter::envDepth, 0.8f}, {VintageFilter::lfoDepth, 0.5f}});
}
void transient(benchmark::State& state)
{
    runEffect<Transient>(state, {{Transient::attack, 0.9f}, {Transient::sustain, 0.3f}});
}

// Adds a "min" row over the repetitions, computed by smallest, for the times and the counters
// alike.
BENCHMARK(distortionCore)->ComputeStatistics("min", smallest);
BENCHMARK(tubeDriveCore)->ComputeStatistics("min", smallest);
BENCHMARK(ampTubeCore)->ComputeStatistics("min", smallest);
BENCHMARK(ampSimulator)->ComputeStatistics("min", smallest);
BENCHMARK(distortion)->ComputeStatistics("min", smallest);
BENCHMARK(diodeClipOversampled)->ComputeStatistics("min", smallest);
BENCHMARK(tubeDrive)->ComputeStatistics("min", smallest);
BENCHMARK(vintageFilter)->ComputeStatistics("min", smallest);
BENCHMARK(transient)->ComputeStatistics("min", smallest);
} // namespace
