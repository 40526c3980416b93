// Cost of the saturation effects: one 512-frame stereo block, as a share of one core at 48 kHz
// ("core%": the block's processing time over its 10.7 ms duration, in percent), and of one step
// of the half-band decimator on a two-lane sample.
#include "engine/modules/ReruVoice.h"
#include "framework/dsp/Decimator5.h"
#include "framework/dsp/VSimd.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/DezadDriveEffect.h"
#include "modules/effects/SoftClipperEffect.h"
#include "modules/effects/WaveFolderEffect.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int block = 512;
constexpr double blockSeconds = block / 48000.0;

template <class Effect>
void runEffect(benchmark::State& state, const char* settingsText, int parameter, float value)
{
    auto* effect = new Effect(nullptr, "bench");
    effect->start();
    effect->setProcessingLevel(1);
    picojson::value settings;
    picojson::parse(settings, settingsText);
    effect->settings->readFromJson(settings);
    effect->rebuildVoices(false, true);
    effect->setParameter(parameter, value);
    effect->controlTick();
    std::vector<float> sourceLeft(block), sourceRight(block), left(block), right(block);
    for (int i = 0; i < block; ++i)
    {
        sourceLeft[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        sourceRight[static_cast<std::size_t>(i)] = 0.5f * std::cos(0.013f * static_cast<float>(i));
    }
    // Fresh input every block (the rack's copy into the output is in the figure): in place, a
    // curve run on its own output again and again would drift towards a fixed point.
    float* inputs[2] = {sourceLeft.data(), sourceRight.data()};
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        effect->processReplacing(inputs, outputs, 0, block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    effect->destroy();
}

void Drive(benchmark::State& state)
{
    const char* modes[] = {R"({"oversample": 0})", R"({"oversample": 1})", R"({"oversample": 2})",
                           R"({"oversample": 3})"};
    runEffect<Reru::DezadDriveEffect>(state, modes[state.range(0)], Reru::DezadDriveEffect::driveParameter,
                                      0.7f);
}
void SoftClipper(benchmark::State& state)
{
    runEffect<Reru::SoftClipperEffect>(state, "{}", Reru::SoftClipperEffect::driveParameter, 0.7f);
}
void WaveFolder(benchmark::State& state)
{
    runEffect<Reru::WaveFolderEffect>(state, state.range(0) != 0 ? R"({"oversample": true})" : "{}",
                                      Reru::WaveFolderEffect::scaleParameter, 0.7f);
}

void Decimator5Step(benchmark::State& state)
{
    // Steps on a stream of two-lane pairs, as a chain feeds them: one item is one step.
    std::vector<VSimd<float, 2>> stream;
    for (int i = 0; i < 2 * block; ++i)
        stream.emplace_back(std::sin(0.01f * static_cast<float>(i)), std::cos(0.02f * static_cast<float>(i)));
    std::vector<VSimd<float, 2>> out(block);
    Vuvazi::Dsp::Decimator5<VSimd<float, 2>> decimator;
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
            out[static_cast<std::size_t>(i)] = decimator.process(stream[static_cast<std::size_t>(2 * i)],
                                                                 stream[static_cast<std::size_t>(2 * i + 1)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

BENCHMARK(Drive)->DenseRange(0, 3)->ArgName("oversample");
BENCHMARK(SoftClipper);
BENCHMARK(WaveFolder)->Arg(0)->Arg(1)->ArgName("oversample");
BENCHMARK(Decimator5Step);
} // namespace
