// The profiled equaliser and distortion on a 512-frame stereo block at 48 kHz, given as "core%":
// the share of one core that the block takes in real time (a figure of 1 means 1 % of a core);
// and each shaping law of the distortion per sample and channel.
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/drive/TinctureMKII.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/VolumeMods.h"

#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int32_t blockSize = 512;

// Call this after the timed loop. The counter holds a hundredth of the block's duration, 512 /
// 48000 / 100 s or about 106.67 µs; the library multiplies it by the iterations, divides by the
// measured time and inverts the result. A block that takes 213 µs therefore reads 2.
void reportCoreShare(benchmark::State& state)
{
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times one stereo effect of type T, with an empty settings list leaving its parameters as
// constructed. The parent and stream are declared before the effect, so they outlive it. There are
// no warm-up blocks here: timing starts from the freshly prepared state.
template <typename T>
void runEffect(benchmark::State& state, const std::vector<std::pair<int64_t, float>>& settings)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    T effect(&parent, stream.get());
    // Settings go in before prepare, so the effect is prepared with them already in place.
    for (const auto& [index, value] : settings)
        effect.setParameter(index, value);
    effect.prepare(stream.get());
    // Different seeds give the channels different noise, so the effect does not get a mono signal.
    const auto inL = TestSupport::Dsp::noise(blockSize, 1, 0.25f);
    const auto inR = TestSupport::Dsp::noise(blockSize, 2, 0.25f);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        int64_t flags = 0;
        effect.process(in, out, blockSize, &flags, 0);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    reportCoreShare(state);
}

void BM_ProfiledEQFullProfile(benchmark::State& state)
{
    // "Studio Small": every section on, at full depth.
    runEffect<ProfiledEQ>(
        state, {{ProfiledEQ::profileParameter, 30.0f / 31.0f}, {ProfiledEQ::depthParameter, 1.0f}});
}
BENCHMARK(BM_ProfiledEQFullProfile);

void BM_ProfiledDistortionAmpClassicOversampled(benchmark::State& state)
{
    // Same model value and drive as argument 0 of the model benchmark below, so the gap between
    // the two figures is the cost of setting the oversampling parameter to 1.
    runEffect<ProfiledDistortion>(state, {{ProfiledDistortion::model, 0.0f},
                                          {ProfiledDistortion::masterDrive, 0.8f},
                                          {ProfiledDistortion::oversampleParameter, 1.0f}});
}
BENCHMARK(BM_ProfiledDistortionAmpClassicOversampled);

void BM_ProfiledDistortionModel(benchmark::State& state)
{
    // Arguments 0 to 8 spread evenly over the parameter's 0 to 1 range: 3 becomes 0.375 and 8
    // becomes 1. The cast comes before the division, as an integer division would turn every
    // argument below 8 into 0.
    runEffect<ProfiledDistortion>(state, {{ProfiledDistortion::model, float(state.range(0)) / 8.0f},
                                          {ProfiledDistortion::masterDrive, 0.8f}});
}
BENCHMARK(BM_ProfiledDistortionModel)->DenseRange(0, 8);

void BM_TinctureDefaults(benchmark::State& state)
{
    runEffect<TinctureMKII>(state, {});
}
BENCHMARK(BM_TinctureDefaults);

// Every child on at its defaults; compare with the sum of the children's own figures below.
void BM_TinctureAllChildrenOn(benchmark::State& state)
{
    // The parameters are addressed by bare number, so renumbering them in TinctureMKII would
    // change what is measured without a compile error.
    runEffect<TinctureMKII>(state, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}, {5, 1.0f}});
}
BENCHMARK(BM_TinctureAllChildrenOn);

// This and the five benchmarks after it run each child alone with no settings, through the same
// runEffect, so their figures can be added up and set against the combined effect.
void BM_ChildDoubleVibrato(benchmark::State& state)
{
    runEffect<DoubleVibrato>(state, {});
}
BENCHMARK(BM_ChildDoubleVibrato);

void BM_ChildProfiledDistortion(benchmark::State& state)
{
    runEffect<ProfiledDistortion>(state, {});
}
BENCHMARK(BM_ChildProfiledDistortion);

void BM_ChildDigitalDistortion(benchmark::State& state)
{
    runEffect<DigitalDistortion>(state, {});
}
BENCHMARK(BM_ChildDigitalDistortion);

void BM_ChildVinylNoise(benchmark::State& state)
{
    runEffect<VinylNoise>(state, {});
}
BENCHMARK(BM_ChildVinylNoise);

void BM_ChildVolumeMods(benchmark::State& state)
{
    runEffect<VolumeMods>(state, {});
}
BENCHMARK(BM_ChildVolumeMods);

void BM_ChildProfiledEQ(benchmark::State& state)
{
    runEffect<ProfiledEQ>(state, {});
}
BENCHMARK(BM_ChildProfiledEQ);

// One law over a block of one channel; the time per iteration divided by 512 is per sample.
void BM_ShapingLaw(benchmark::State& state)
{
    ProfiledDistortion::Stage stage;
    stage.mode = int32_t(state.range(0));
    stage.drive = 0.7f;
    stage.soft = 0.4f;
    stage.knee = 0.16f;
    stage.hard = false;
    // The knee and gain updates read the stage, so they come after its fields are filled in.
    ProfiledDistortion::updateKnee(stage);
    ProfiledDistortion::updateStageGains(stage, 0.8f, 1);
    // Current gains start at their targets, so the loop times the law at settled gains, not on the
    // way to them.
    stage.driveGain[0] = stage.driveGainTarget[0];
    stage.driveGain[1] = stage.driveGainTarget[1];
    stage.compensation = stage.compensationTarget;
    stage.diodeLevel[0] = 0.3f;
    ProfiledDistortion::Shared shared{0.8f, 1.0f, 0.999f, 0.01f, true};
    // The channel state lives outside the timed loop and carries over from sample to sample and
    // block to block, as in continuous playing.
    ProfiledDistortion::StageChannelState channel;
    const auto input = TestSupport::Dsp::noise(blockSize, 3, 0.8f);
    std::vector<float> out(blockSize);
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            out[size_t(i)] = ProfiledDistortion::shape(shared, stage, channel, 0, input[size_t(i)]);
        benchmark::DoNotOptimize(out.data());
    }
    // Adds a samples-per-second figure: 512 samples in 5.12 µs would show as 100 million items per
    // second, or 10 ns each.
    state.SetItemsProcessed(int64_t(state.iterations()) * blockSize);
}
// Here the argument is the stage's integer mode itself, 0 to 7, not a parameter scaled to 0 to 1
// as in the model benchmark.
BENCHMARK(BM_ShapingLaw)->DenseRange(0, 7);
} // namespace
