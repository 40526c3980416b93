// Cost of the engine's own effects: one 512-frame stereo block, as a share of one core at
// 48 kHz ("core%": the block's processing time over its 10.7 ms duration, in percent).
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/GainEffect.h"
#include "modules/effects/MonoEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"

#include <benchmark/benchmark.h>
#include <picojson.h>

#include <cmath>
#include <memory>
#include <string>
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
    effect->rebuildVoices(false, true);
    if (settingsText != nullptr && effect->settings != nullptr)
    {
        picojson::value settings;
        picojson::parse(settings, settingsText);
        effect->settings->readFromJson(settings);
        effect->notifySettingsChanged();
    }
    effect->setParameter(parameter, value);
    effect->controlTick();
    std::vector<float> left(block), right(block);
    for (int i = 0; i < block; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * i);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        effect->processReplacing(channels, channels, 0, block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    effect->destroy();
}

void Gain(benchmark::State& state)
{
    runEffect<Reru::GainEffect>(state, nullptr, Reru::GainEffect::gainParameter, 0.8f);
}
void Mono(benchmark::State& state)
{
    runEffect<Reru::MonoEffect>(state, nullptr, Reru::MonoEffect::modeParameter, 0.5f);
}
void BitCrush(benchmark::State& state)
{
    runEffect<Reru::BitCrushEffect>(state, nullptr, Reru::BitCrushEffect::bitsParameter, 0.3f);
}
void BitCrushOversampled(benchmark::State& state)
{
    runEffect<Reru::BitCrushEffect>(state, R"({"oversample": true})", Reru::BitCrushEffect::bitsParameter,
                                    0.3f);
}
void Decimator(benchmark::State& state)
{
    runEffect<Reru::DecimatorEffect>(state, nullptr, Reru::DecimatorEffect::amountParameter, 0.2f);
}
void DecimatorOversampled(benchmark::State& state)
{
    runEffect<Reru::DecimatorEffect>(state, R"({"oversample": true})", Reru::DecimatorEffect::amountParameter,
                                     0.2f);
}
void SampleAndHold(benchmark::State& state)
{
    runEffect<Reru::SampleAndHoldEffect>(state, nullptr, Reru::SampleAndHoldEffect::subParameter, 0.3f);
}
void SampleAndHoldOversampled(benchmark::State& state)
{
    runEffect<Reru::SampleAndHoldEffect>(state, R"({"oversample": true})",
                                         Reru::SampleAndHoldEffect::subParameter, 0.3f);
}
} // namespace

BENCHMARK(Gain);
BENCHMARK(Mono);
BENCHMARK(BitCrush);
BENCHMARK(BitCrushOversampled);
BENCHMARK(Decimator);
BENCHMARK(DecimatorOversampled);
BENCHMARK(SampleAndHold);
BENCHMARK(SampleAndHoldOversampled);
