// Cost of the engine's own effects: one 512-frame stereo block, as a share of one core at
// 48 kHz ("core%": the block's processing time over its 10.7 ms duration, in percent).
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/CompressorEffect.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/DezadLimiterEffect.h"
#include "modules/effects/EnvelopeFollowerEffect.h"
#include "modules/effects/GainEffect.h"
#include "modules/effects/MonoEffect.h"
#include "modules/effects/RmsEstimationEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"
#include "modules/effects/VuMeterEffect.h"
#include "modules/effects/ZeroCrossingExtractorEffect.h"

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
void runEffect(benchmark::State& state, const char* settingsText, int parameter, float value,
               void (*prepare)(Effect&) = nullptr)
{
    auto* effect = new Effect(nullptr, "bench");
    if (prepare != nullptr) prepare(*effect);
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
void Compressor(benchmark::State& state)
{
    // 4:1 from -24 dB with a 6 dB knee: the detector and the curve run on every frame.
    runEffect<Reru::CompressorEffect>(state, nullptr, Reru::CompressorEffect::ratioParameter, 1.0f,
                                      [](Reru::CompressorEffect& c)
                                      {
                                          c.setParameter(Reru::CompressorEffect::thresholdParameter,
                                                         2.0f / 3.0f);
                                          c.setParameter(Reru::CompressorEffect::kneeParameter, 0.2f);
                                      });
}
void Limiter(benchmark::State& state)
{
    runEffect<Reru::DezadLimiterEffect>(state, nullptr, Reru::DezadLimiterEffect::thresholdParameter, 0.5f);
}
void EnvelopeFollower(benchmark::State& state)
{
    runEffect<Reru::EnvelopeFollowerEffect>(state, R"({"sourceSelection": 2})",
                                            Reru::EnvelopeFollowerEffect::releaseParameter, 0.3f);
}
void RmsEstimation(benchmark::State& state)
{
    runEffect<Reru::RmsEstimationEffect>(state, R"({"sourceSelection": 2})",
                                         Reru::RmsEstimationEffect::windowParameter, 0.5f);
}
void ZeroCrossingExtractor(benchmark::State& state)
{
    runEffect<Reru::ZeroCrossingExtractorEffect>(state, R"({"sourceSelection": 2})", 0, 1.0f);
}
void VuMeter(benchmark::State& state)
{
    // With a display listening, so the meter measures.
    runEffect<Reru::VuMeterEffect>(state, nullptr, 5, 0.0f,
                                   [](Reru::VuMeterEffect& meter) { meter.provider.addClient(); });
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
BENCHMARK(Compressor);
BENCHMARK(Limiter);
BENCHMARK(EnvelopeFollower);
BENCHMARK(RmsEstimation);
BENCHMARK(ZeroCrossingExtractor);
BENCHMARK(VuMeter);
