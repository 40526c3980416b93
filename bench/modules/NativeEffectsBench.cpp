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
#include "modules/effects/MultiBandsEqEffect.h"
#include "modules/effects/RmsEstimationEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"
#include "modules/effects/VuMeterEffect.h"
#include "modules/effects/ZeroCrossingExtractorEffect.h"

#include "framework/dsp/MultibandEQ.h"

#include <benchmark/benchmark.h>
#include <picojson.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
constexpr int block = 512;
// 512 frames at 48 kHz last 512 / 48000 = 0.010667 s, the real-time budget that the counter in
// runEffect divides the measured time by.
constexpr double blockSeconds = block / 48000.0;

/** Decaying noise bursts, sixteen to the block: a detector's attack and release alternate as on a
    drum track, where a slow sine would let them run in long stretches. */
void fillWithHits(std::vector<float>& left, std::vector<float>& right)
{
    // The fixed seed gives every run the same noise, so timings of data-dependent branches can be
    // compared between builds.
    std::uint32_t state = 86;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; a signed state
        // would overflow with undefined behaviour.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to
        // just under 2, and subtracting 1 centres that on zero: a state of 0 becomes -1.0 and
        // 0x80000000 becomes 0.0.
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        // The exponent restarts every 32 frames, and 512 / 32 gives the sixteen bursts. Within a
        // burst the level falls from 1.0 to exp(-3.1), about 0.045, at its last frame.
        const float decay = std::exp(-0.1f * static_cast<float>(i % 32));
        // Both channels carry the same noise at different levels, so they are correlated but not
        // identical. The loop runs over the size of left, so right must be at least as long.
        left[i] = 0.8f * noise * decay;
        right[i] = 0.7f * noise * decay;
    }
}

// Sets up one effect, times it on a stereo block and reports the "core%" counter. The prepare hook
// is a plain function pointer, so the lambdas passed to it must not capture anything. slices must
// divide 512: 4 gives calls at 0, 128, 256 and 384, whereas 3 would give pieces of 170 frames and
// a fourth call starting at 510 that runs past the buffers.
template <class Effect>
void runEffect(benchmark::State& state, const char* settingsText, int parameter, float value,
               void (*prepare)(Effect&) = nullptr, bool hits = false, int slices = 1)
{
    auto* effect = new Effect(nullptr, "bench");
    effect->start();
    effect->setProcessingLevel(1);
    effect->rebuildVoices(false, true);
    // A null text leaves the effect on the settings it was constructed with. An empty object "{}"
    // is not null, so it still takes this branch and rebuilds the voices a second time.
    if (settingsText != nullptr && effect->settings != nullptr)
    {
        picojson::value settings;
        picojson::parse(settings, settingsText);
        effect->settings->readFromJson(settings);
        effect->notifySettingsChanged();
        // Settings such as a band count or a processing path take effect in new voices.
        effect->rebuildVoices(false, true);
    }
    // The hook runs after the last rebuild, so what it sets reaches the voices that are about to
    // be timed. The single parameter from the arguments follows it and therefore wins if both
    // address the same one.
    if (prepare != nullptr) prepare(*effect);
    effect->setParameter(parameter, value);
    // One control tick runs once every parameter is set. The timed loop contains no ticks, so the
    // result covers audio processing alone.
    effect->controlTick();
    // The plug-in's audio thread flushes denormals; in place, an effect's output is its next
    // input, which could otherwise decay into the subnormal range and time that instead.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    // The default input is a sine of 0.01 radians per frame, about 76 Hz, with a peak of 0.5. The
    // block spans 5.12 radians, a little less than one cycle.
    std::vector<float> left(block), right(block);
    for (int i = 0; i < block; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * i);
    // The bursts overwrite the sine completely; nothing is mixed.
    if (hits) fillWithHits(left, right);
    // The same pointers serve as input and output, so this fill is the input of the first
    // iteration alone.
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        // In pieces of a control tick, as the engine calls its effects, where slices is above 1.
        for (int start = 0; start < block; start += block / slices)
            effect->processReplacing(channels, channels, start, block / slices);
        // These two calls make the compiler treat the buffers as read and memory as changed, so it
        // cannot drop the processing or move its writes out of the loop.
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // A rate divides the value by the measured time, and the inversion turns that into time /
    // (iterations * blockSeconds / 100), which is the percentage of real time. A block that takes
    // 10.67 microseconds reads as 0.1.
    state.counters["core%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    effect->destroy();
}

// Like the wrappers below, this picks an effect, its settings text and one parameter value. The
// arguments left out mean the sine input and one call for the whole block.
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
// The parameter value matches BitCrush, so the difference between the two results is the cost of
// the oversample setting.
void BitCrushOversampled(benchmark::State& state)
{
    runEffect<Reru::BitCrushEffect>(state, R"({"oversample": true})", Reru::BitCrushEffect::bitsParameter,
                                    0.3f);
}
void Decimator(benchmark::State& state)
{
    runEffect<Reru::DecimatorEffect>(state, nullptr, Reru::DecimatorEffect::amountParameter, 0.2f);
}
// Paired with Decimator in the same way: equal amount, with the oversample setting as the one
// difference.
void DecimatorOversampled(benchmark::State& state)
{
    runEffect<Reru::DecimatorEffect>(state, R"({"oversample": true})", Reru::DecimatorEffect::amountParameter,
                                     0.2f);
}
void SampleAndHold(benchmark::State& state)
{
    runEffect<Reru::SampleAndHoldEffect>(state, nullptr, Reru::SampleAndHoldEffect::subParameter, 0.3f);
}
// Keeps the value used by SampleAndHold, so the two results differ by the oversample setting
// alone.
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
                                          // runEffect sets a single parameter, here the ratio, so
                                          // threshold and knee go through the hook. The sine's
                                          // peak of 0.5 is about -6 dB, some 18 dB over the
                                          // threshold.
                                          c.setParameter(Reru::CompressorEffect::thresholdParameter,
                                                         2.0f / 3.0f);
                                          c.setParameter(Reru::CompressorEffect::kneeParameter, 0.2f);
                                      });
}
void Limiter(benchmark::State& state)
{
    runEffect<Reru::DezadLimiterEffect>(state, nullptr, Reru::DezadLimiterEffect::thresholdParameter, 0.5f);
}
// Uses the same threshold, knee and ratio as Compressor. The input is the one thing that changes,
// so the gap between the results shows what alternating attack and release cost. Keep the values
// in step when editing either.
void CompressorOnHits(benchmark::State& state)
{
    runEffect<Reru::CompressorEffect>(
        state, nullptr, Reru::CompressorEffect::ratioParameter, 1.0f,
        [](Reru::CompressorEffect& c)
        {
            c.setParameter(Reru::CompressorEffect::thresholdParameter, 2.0f / 3.0f);
            c.setParameter(Reru::CompressorEffect::kneeParameter, 0.2f);
        },
        true);
}
// The same work as CompressorOnHits split into four calls of 128 frames, which exposes the cost
// paid per call rather than per frame.
void CompressorOnHitsInTicks(benchmark::State& state)
{
    runEffect<Reru::CompressorEffect>(
        state, nullptr, Reru::CompressorEffect::ratioParameter, 1.0f,
        [](Reru::CompressorEffect& c)
        {
            c.setParameter(Reru::CompressorEffect::thresholdParameter, 2.0f / 3.0f);
            c.setParameter(Reru::CompressorEffect::kneeParameter, 0.2f);
        },
        true, 4);
}
// The counterpart of Limiter with bursts as input. The null hook is spelled out because the flag
// for the bursts comes after it in the argument list.
void LimiterOnHits(benchmark::State& state)
{
    runEffect<Reru::DezadLimiterEffect>(state, nullptr, Reru::DezadLimiterEffect::thresholdParameter, 0.5f,
                                        nullptr, true);
}
// Four calls of 128 frames in place of one of 512, to be read against LimiterOnHits.
void LimiterOnHitsInTicks(benchmark::State& state)
{
    runEffect<Reru::DezadLimiterEffect>(state, nullptr, Reru::DezadLimiterEffect::thresholdParameter, 0.5f,
                                        nullptr, true, 4);
}
// This benchmark and the next two pass the same sourceSelection, so their results compare
// detectors fed alike.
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
// The hook sets thirteen bands even when the settings text leaves five, so the variants share one
// set of values. Parameter 1 of each band rises from 0.3 to 0.66, giving every band a different
// value.
void Equaliser(benchmark::State& state, const char* settingsText)
{
    // Every band on and away from 0 dB (the fourteenth parameter group never sounds).
    runEffect<Reru::MultiBandsEqEffect>(
        state, settingsText, 6, 0.7f,
        [](Reru::MultiBandsEqEffect& eq)
        {
            for (int b = 0; b < 13; ++b)
            {
                eq.setParameter(Reru::MultiBandsEqEffect::parameterOf(b, 4), 1.0f);
                eq.setParameter(Reru::MultiBandsEqEffect::parameterOf(b, 1), 0.3f + 0.03f * b);
            }
        });
}
void EqualiserFiveBandsVector(benchmark::State& state)
{
    Equaliser(state, R"({"vectorProcessing": true})");
}
void EqualiserFiveBandsPerChannel(benchmark::State& state)
{
    // With vectorProcessing left out, this measures the path opposite to EqualiserFiveBandsVector
    // at the same band count.
    Equaliser(state, "{}");
}
void EqualiserThirteenBandsVector(benchmark::State& state)
{
    Equaliser(state, R"({"vectorProcessing": true, "numBands": 13})");
}
void EqualiserThirteenBandsPerChannel(benchmark::State& state)
{
    Equaliser(state, R"({"numBands": 13})");
}

/** One section over a 512-frame block: "ns/sample-channel" is the time per sample of one channel. */
template <class Coef> void EqualiserSection(benchmark::State& state)
{
    // A peak filter at 0 dB would pass the signal unchanged, so 6 dB gives the section a real
    // response to compute.
    Vuvazi::Dsp::BiquadFilter<float, Coef> section;
    section.type = Vuvazi::Dsp::BiquadFilter<float, Coef>::peak;
    section.frequency = 1000.0f;
    section.q = 1.0f;
    section.gainDb = 6.0f;
    section.setSampleRate(48000.0f);
    std::vector<float> left(block), right(block);
    for (int i = 0; i < block; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.01f * i);
    for (auto _ : state)
    {
        // The branch is chosen at compile time, and the one not taken is not instantiated, so a
        // coefficient type needs to support just its own call. Scalar coefficients take one call
        // per channel, with 0 and 1 telling the channels apart; the two-lane type handles both
        // channels in one call.
        if constexpr (std::is_same_v<Coef, float>)
        {
            section.processBlock(left.data(), block, 0);
            section.processBlock(right.data(), block, 1);
        }
        else
        {
            section.processStereoBlock(left.data(), right.data(), block);
        }
        benchmark::ClobberMemory();
    }
    // An iteration covers 512 * 2 = 1024 samples. Scaling by 1e-9 before the inversion yields
    // nanoseconds: 1.024 microseconds per iteration reads as 1.
    state.counters["ns/sample-channel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block * 2 * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void EqualiserSectionPerChannel(benchmark::State& state)
{
    EqualiserSection<float>(state);
}
void EqualiserSectionTwoLane(benchmark::State& state)
{
    EqualiserSection<Vuvazi::VSimd<float, 2>>(state);
}

/** A 256-point response of the default five bands, recomputed on every new version. */
void EqualiserDisplayRecompute(benchmark::State& state)
{
    auto* eq = new Reru::MultiBandsEqEffect(nullptr, "bench");
    eq->start();
    // The five bands get distinct values from 0.3 to 0.7, so the curve is not one repeated shape.
    for (int b = 0; b < 5; ++b)
        eq->setParameter(Reru::MultiBandsEqEffect::parameterOf(b, 1), 0.3f + 0.1f * b);
    auto provider = eq->getWaveformProvider(0, 256, 0);
    // Counting up from the effect's own version, with the increment before the call, gives each
    // iteration a number not passed before. Repeating a version would no longer guarantee a
    // recomputation.
    int version = eq->getDataVersion();
    for (auto _ : state)
        provider->setVersion(++version);
    // The provider came from the effect, so this reference to it is released before the effect is
    // destroyed.
    provider.reset();
    eq->destroy();
}
} // namespace

// Results are listed in order of registration, which puts variants near the plain case they are
// compared with.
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
BENCHMARK(CompressorOnHits);
BENCHMARK(LimiterOnHits);
BENCHMARK(CompressorOnHitsInTicks);
BENCHMARK(LimiterOnHitsInTicks);
BENCHMARK(EnvelopeFollower);
BENCHMARK(RmsEstimation);
BENCHMARK(ZeroCrossingExtractor);
BENCHMARK(VuMeter);
BENCHMARK(EqualiserFiveBandsVector);
BENCHMARK(EqualiserFiveBandsPerChannel);
BENCHMARK(EqualiserThirteenBandsVector);
BENCHMARK(EqualiserThirteenBandsPerChannel);
BENCHMARK(EqualiserSectionPerChannel);
BENCHMARK(EqualiserSectionTwoLane);
BENCHMARK(EqualiserDisplayRecompute)->Unit(benchmark::kMillisecond);
