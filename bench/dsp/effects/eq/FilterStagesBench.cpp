// The two filter stages that several effects share. Figures are per sample and channel
// ("ns/sample"): one item is one sample of one channel.
#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/effects/eq/ResonantFilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Times the filter stages directly, without an effect around them. Each benchmark sets up one
// stage, feeds it two noise blocks as left and right, and passes the channel count to
// reportPerSample, which scales the time to a single sample. Input is generated before the loop,
// so only coefficient setting and filtering are timed.
constexpr int32_t blockSize = 512;

// The seed is a by-value copy, so the same seed always gives the same block.
std::vector<float> noiseBlock(uint32_t seed)
{
    std::vector<float> out(blockSize);
    for (auto& v : out)
    {
        // A linear congruential step that relies on unsigned wrap-around at 32 bits.
        seed = seed * 1664525u + 1013904223u;
        // Drops the low eight bits, the least random ones in such a generator, and centres the
        // remaining 24 on zero, giving values from -0.25 up to just below 0.25. Seed 1 steps to
        // 1015568748, shifts to 3967065 and comes out at about -0.132.
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23) *
            0.25f;
    }
    return out;
}

// Call it after the loop, when iterations() holds the number of blocks timed. The count is already
// multiplied in, hence the plain rate flag. With two channels a block is 1024 items, so 2048 ns
// per block reads as 2.
void reportPerSample(benchmark::State& state, int64_t channels)
{
    state.SetItemsProcessed(state.iterations() * blockSize * channels);
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * blockSize * double(channels) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A stereo owner: stage 0 on the left, stage 1 on the right, cutoff set once per block.
void BM_ResonantFilterHighPass(benchmark::State& state)
{
    ResonantFilter filter;
    filter.setMode(ResonantFilter::highPass);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        // Set inside the loop on purpose: its cost is spread over the 1024 samples of the block
        // and is part of the figure.
        filter.setFrequencyAndResonance(200.0f / 48000.0f, 0.2f);
        for (int32_t i = 0; i < blockSize; ++i)
        {
            left[i] = 0.5f * filter.processHighPass(0, inL[i]);
            right[i] = 0.5f * filter.processHighPass(1, inR[i]);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, 2);
}
BENCHMARK(BM_ResonantFilterHighPass);

void BM_ResonantFilterOversampledLowPass(benchmark::State& state)
{
    ResonantFilter filter;
    filter.setMode(ResonantFilter::oversampledLowPass);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        filter.setFrequencyAndResonance(0.45f, 0.0f);
        for (int32_t i = 0; i < blockSize; ++i)
        {
            // The same sample goes in for both input arguments, and each call counts as one item.
            left[i] = 0.5f * filter.processLowPassOversampled(0, inL[i], inL[i]);
            right[i] = 0.5f * filter.processLowPassOversampled(1, inR[i], inR[i]);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, 2);
}
BENCHMARK(BM_ResonantFilterOversampledLowPass);

void BM_RampedBiquadSteady(benchmark::State& state)
{
    RampedBiquad stage;
    stage.setSampleRate(48000.0f);
    stage.postChanges = false;
    stage.setParameters(RampedBiquad::Bell, true, 0.05f, 0.7f, 6.0f);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left = inL, right = inR;
    for (auto _ : state)
    {
        stage.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, 2);
}
BENCHMARK(BM_RampedBiquadSteady);

// A new design every block keeps the ramp running: each block restarts it.
void BM_RampedBiquadRamping(benchmark::State& state)
{
    RampedBiquad stage;
    stage.setSampleRate(48000.0f);
    stage.setParameters(RampedBiquad::Bell, true, 0.05f, 0.7f, 6.0f);
    const auto inL = noiseBlock(1), inR = noiseBlock(2);
    std::vector<float> left = inL, right = inR;
    float gain = 6.0f;
    for (auto _ : state)
    {
        // The gain flips only once the previous ramp has ended, so a ramp longer than one block
        // runs on undisturbed into the next. The sign change makes each new design differ from the
        // last, between +6 and -6.
        if (!stage.isRamping())
        {
            gain = -gain;
            stage.setParameters(RampedBiquad::Bell, true, 0.05f, 0.7f, gain);
            stage.process(left.data(), right.data(), 0);
        }
        stage.process(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, 2);
}
BENCHMARK(BM_RampedBiquadRamping);
} // namespace
