// The DSP library's building blocks, reported per sample and channel (per value for the random
// generator, per transform for the FFT). Blocks of 512 frames of noise, as an effect would see them.
#include "dsp/foundation/DJFilter.h"
#include "dsp/foundation/EQBand.h"
#include "dsp/foundation/FftInPlace.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedGain.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;

// Called before the timed loops, so the random generator's cost is not part of the effect figures.
std::vector<float> noise(std::size_t frames)
{
    std::vector<float> out(frames);
    fillRandomBipolar(out.data(), static_cast<std::int64_t>(frames));
    for (float& x : out)
        x *= 0.5f;
    return out;
}

// Call it after the loop, when the iteration count is final. The rate is inverted into seconds per
// item: 1000 iterations of 512 frames on 2 channels are 1,024,000 items, and if they take 1.024 ms
// the counter shows 1 ns.
void perSampleChannel(benchmark::State& state, int channels)
{
    state.counters["per_sample_channel"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * channels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The per-frame stereo calls an effect makes, over a block.
template <bool smoothed> void BM_SmoothedBiquadStereo(benchmark::State& state)
{
    SmoothedBiquad filter;
    filter.setSampleRate(48000.0f);
    filter.setPeak(true, 1000.0f, 1.4f, 0.8f, 1.0f, 48000.0f);
    filter.setPeak(false, 3000.0f, 0.7f, 0.8f, 1.0f, 48000.0f); // a glide in progress for the smoothed path
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    std::vector<float> outL(blockFrames), outR(blockFrames);
    for (auto _ : state)
    {
        for (int i = 0; i < blockFrames; ++i)
        {
            // Decided at compile time, so the choice of path adds no branch to the measured loop.
            if constexpr (smoothed)
                filter.processStereoSmoothed(left[i], right[i], &outL[i], &outR[i]);
            else
                filter.processStereo(left[i], right[i], &outL[i], &outR[i]);
        }
        // Makes the compiler treat the output as read by someone, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    perSampleChannel(state, 2);
}
BENCHMARK(BM_SmoothedBiquadStereo<false>)->Name("BM_SmoothedBiquadStereo");
BENCHMARK(BM_SmoothedBiquadStereo<true>)->Name("BM_SmoothedBiquadStereoSmoothed");

void BM_EQBandStereo(benchmark::State& state)
{
    EQBand band;
    band.setSampleRate(48000.0f);
    // Deferral is off before the parameters are set, and they are set only once, so the loop runs
    // without new designs, in contrast to the ramping benchmark below.
    band.setDeferChanges(false);
    band.setParameters(EQBand::peak, true, 0.05f, 1.0f, 6.0f);
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    for (auto _ : state)
    {
        band.processStereo(left.data(), right.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    perSampleChannel(state, 2);
}
BENCHMARK(BM_EQBandStereo);

// A band that glides to a new design on every block: the coefficients are recomputed per sample.
void BM_EQBandStereoRamping(benchmark::State& state)
{
    EQBand band;
    band.setSampleRate(48000.0f);
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    float gain = 6.0f;
    for (auto _ : state)
    {
        band.setParameters(EQBand::peak, true, 0.05f, 1.0f, gain);
        // Switches between 6 and -6, so each iteration asks for a design other than the last one.
        // With a constant gain there would be nothing left to glide to after the first iteration.
        gain = -gain;
        band.processStereo(left.data(), right.data(), blockFrames); // starts the ramp at its end
        band.processStereo(left.data(), right.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    // Each iteration processes two stereo blocks, 2 * 512 * 2 = 2048 samples, while
    // perSampleChannel with 2 channels would count one block. The figure is the mean of the block
    // that starts the ramp and the block after it.
    state.counters["per_sample_channel"] =
        benchmark::Counter(double(state.iterations()) * 2 * blockFrames * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EQBandStereoRamping);

void BM_SmoothedGainStereo(benchmark::State& state)
{
    SmoothedGain gain;
    gain.setDeferChanges(false);
    gain.setGainDb(-3.0f);
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    std::vector<float> outL(blockFrames), outR(blockFrames);
    for (auto _ : state)
    {
        // Writes to separate buffers, so each iteration reads the same unchanged noise.
        gain.processStereo(left.data(), right.data(), outL.data(), outR.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    perSampleChannel(state, 2);
}
BENCHMARK(BM_SmoothedGainStereo);

void BM_SmoothedGainStereoRamping(benchmark::State& state)
{
    SmoothedGain gain;
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    float db = -3.0f;
    for (auto _ : state)
    {
        gain.setGainDb(db);
        // Alternates -3 and 3 dB, which keeps a ramp going in every iteration. As the samples are
        // processed in place, the cut and the boost also roughly cancel, so the signal neither
        // fades away nor keeps growing.
        db = -db;
        gain.processStereo(left.data(), right.data(), left.data(), right.data(), blockFrames);
        gain.processStereo(left.data(), right.data(), left.data(), right.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    // Two stereo blocks per iteration here as well, hence 2048 samples.
    state.counters["per_sample_channel"] =
        benchmark::Counter(double(state.iterations()) * 2 * blockFrames * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SmoothedGainStereoRamping);

// The knob crossing from low-pass to high-pass and back on every block: both sections, the sweeps and the
// section crossfade run on every sample.
void BM_DJFilterBothSections(benchmark::State& state)
{
    DJFilter filter;
    filter.setSampleRate(48000.0f);
    filter.setResonance(0.3f);
    filter.setBypassed(false);
    filter.setMode(0);
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    // The same pointers serve as input and output, so the filter works in place on its own earlier
    // result.
    float* channels[2] = {left.data(), right.data()};
    bool high = false;
    for (auto _ : state)
    {
        filter.setPosition(high ? 0.8f : 0.2f);
        // The first iteration uses 0.2 and the next 0.8, so the position changes sides before
        // every block and the filter gets no block in which to settle.
        high = !high;
        filter.process(channels, channels, blockFrames);
        benchmark::ClobberMemory();
    }
    perSampleChannel(state, 2);
}
BENCHMARK(BM_DJFilterBothSections);

// A settled low-pass: one section per sample.
void BM_DJFilterLowPass(benchmark::State& state)
{
    DJFilter filter;
    filter.setSampleRate(48000.0f);
    filter.setBypassed(false);
    filter.setPosition(0.3f);
    std::vector<float> left = noise(blockFrames), right = noise(blockFrames);
    float* channels[2] = {left.data(), right.data()};
    // Runs 40 blocks, 20480 frames or about 0.43 s at 48 kHz, before timing starts, so the move to
    // the new position is over and does not count.
    for (int i = 0; i < 40; ++i)
        filter.process(channels, channels, blockFrames);
    for (auto _ : state)
    {
        filter.process(channels, channels, blockFrames);
        benchmark::ClobberMemory();
    }
    perSampleChannel(state, 2);
}
BENCHMARK(BM_DJFilterLowPass);

void BM_FftForward1024(benchmark::State& state)
{
    // Two floats for each of the 1024 complex points.
    std::vector<float> data = noise(2 * 1024);
    for (auto _ : state)
    {
        fftInPlace(data.data(), 1024, false);
        // An unscaled transform of 1024 points raises the RMS level by the square root of 1024,
        // which is 32, and this factor takes it back. Without it the values would overflow after
        // enough iterations. The scaling pass is inside the timed loop and so part of the figure.
        for (float& x : data) // keep the values from growing transform after transform
            x *= 1.0f / 32.0f;
        benchmark::ClobberMemory();
    }
    // One transform per iteration, so the inverted rate is the time for one transform.
    state.counters["per_transform"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FftForward1024);

void BM_FillRandomBipolar(benchmark::State& state)
{
    std::vector<float> values(blockFrames);
    for (auto _ : state)
    {
        fillRandomBipolar(values.data(), blockFrames);
        benchmark::ClobberMemory();
    }
    // Counts 512 values per iteration with no channel factor, as the generator fills a single
    // buffer.
    state.counters["per_value"] = benchmark::Counter(
        double(state.iterations()) * blockFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FillRandomBipolar);
} // namespace
