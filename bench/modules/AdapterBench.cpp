// Cost of the effect adapter per 512-frame stereo block at 48 kHz (control period 128): its own
// work around an effect that returns at once (tempo and song position pushed every tick), every
// wrapped library effect by its key at its defaults, and the demo's effects bus (plate reverb,
// then a synced delay). The block lasts 10.67 ms: 0.1 % of a core is 10.7 µs.
#include "content/ReruProject.h"
#include "dsp/foundation/TarnEffect.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/AdapterModules.h"
#include "modules/adapters/ReruTarnEffect.h"
#include "tests/support/TestHub.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
/** An effect that does nothing: what remains is the adapter's own cost. */
class IdleEffect : public Duzar::Ruzave::TarnEffect
{
public:
    using TarnEffect::TarnEffect;
    // Returns without touching the buffers, so the samples pass through the adapter as they came
    // in.
    std::int64_t process(const float* const*, float* const*, std::int64_t, std::int64_t*,
                         std::int64_t) override
    {
        return 0;
    }
};

// Its address is given to both the adapter and the factory registry, so it lives at namespace
// scope and outlasts every run.
const Reru::ReruPluginInfo idleInfo{"@TarnBenchIdle", "BenchIdle", "Tarn", 4118, 0, 0.1f};

/** A parameter value of the n-th effect of a chain. */
struct Setting
{
    // Index into the key list given to renderBlocks, counted from 0. It is used without a range
    // check.
    std::size_t effect;
    std::int32_t parameter;
    float value;
};

// Shared body of the benchmarks here: it builds an instrument, adds one effect per key in order,
// applies the settings, then renders 512-frame blocks through the chain in place. The key list
// must not be empty, since its first entry is read to decide whether the input is refilled.
void renderBlocks(benchmark::State& state, const std::vector<std::string>& keys,
                  const std::vector<Setting>& settings = {})
{
    // Registration comes before the first addEffect, which looks modules up by key. The benchmark
    // library may call this function several times, so these lines can run again for the same
    // keys.
    Reru::registerAdapterModules();
    Reru::ReruTarnEffect<IdleEffect>::setPluginInfo(&idleInfo);
    ::getEffectFactory().getRegistry().registerCreator("@TarnBenchIdle",
                                                       &Reru::ReruTarnEffect<IdleEffect>::create, &idleInfo);
    // The project keeps company with the hub's address and the instrument with the project's, so
    // they are declared in that order and destroyed in reverse.
    TestSupport::TestHub hub(48000.0f);
    // A valid tempo, a running transport and a known position give the adapter something to push
    // to the effect at each tick.
    hub.tempoValid = true;
    hub.tempo = 124.0f;
    hub.transport.playing = true;
    hub.transport.hasPosition = true;
    Reru::ReruProject project(&hub, nullptr);
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "bench");
    instrument->start();
    instrument->makePrimary(true);
    // Plain pointers, kept so that the timing loop needs no lookup or cast. The current size also
    // names the next module: fx0, then fx1.
    std::vector<Reru::ReruEffect*> effects;
    for (const std::string& key : keys)
    {
        auto* effect = dynamic_cast<Reru::ReruEffect*>(
            instrument->addEffect(key, "fx" + std::to_string(effects.size())));
        // The cast yields null both when no module was made and when it is not a ReruEffect.
        // Marking the run as an error and returning before the loop keeps the remaining benchmarks
        // going, where a null pointer would end the process.
        if (effect == nullptr)
        {
            state.SkipWithError("the key made no module");
            return;
        }
        effects.push_back(effect);
    }
    // Applied once the whole chain exists, because a setting may refer to any position in it.
    for (const Setting& setting : settings)
        effects[setting.effect]->setParameter(setting.parameter, setting.value);
    // Noise, as a signal that keeps every effect busy.
    std::vector<float> noise(2048);
    // A fixed seed makes the noise identical in every run, so results can be compared.
    std::uint32_t seed = 1;
    for (float& sample : noise)
    {
        // Unsigned arithmetic wraps at 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 and subtracting a half gives
        // -0.5 up to just under 0.5. The first seed becomes 1015568748, its upper bits 3967065,
        // and the sample about -0.264.
        sample = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<float> left(512), right(512);
    float* channels[] = {left.data(), right.data()};
    std::size_t cursor = 0;
    // Rendering is in place, so without a refill an effect would process its own last output
    // again. The idle effect leaves the buffers alone, and skipping the copy keeps it out of the
    // adapter's own figure.
    const bool refill = keys.front() != "@TarnBenchIdle";
    for (auto _ : state)
    {
        // A fresh stretch of noise for every block (about 0.1 µs, counted); the idle effect
        // needs none.
        if (refill)
        {
            // The cursor alternates between 0 and 512, so left starts at 0 then 512 and right at
            // 1024 then 512. The furthest read ends at 1536, inside the 2048 samples.
            std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(cursor), 512, left.begin());
            std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(1024 - cursor), 512, right.begin());
            cursor = (cursor + 512) % 1024;
        }
        // A fixed step per block, enough to make the song position change; it is not derived from
        // tempo or block length.
        hub.transport.position += 1.0;
        // Four control periods per block, at frames 0, 128, 256 and 384. The transport frame is
        // set to the same start before the effects run.
        for (std::int32_t start = 0; start < 512; start += 128)
        {
            hub.transport.frame = start;
            // The effects run in series: input and output are the same arrays, so each one reads
            // what the previous one wrote for these 128 frames.
            for (Reru::ReruEffect* effect : effects)
            {
                effect->processReplacing(channels, channels, start, 128);
                // The tick follows the audio of its own period, giving four ticks per effect and
                // block.
                effect->controlTick();
            }
        }
        benchmark::DoNotOptimize(left.data());
    }
}

// The result is the floor to subtract when reading the figures of the wrapped effects, apart from
// the noise copy they also pay for.
void BM_AdapterOwnCostPerBlock(benchmark::State& state)
{
    renderBlocks(state, {"@TarnBenchIdle"});
}
BENCHMARK(BM_AdapterOwnCostPerBlock);

/** Every wrapped key at its defaults, in table order. */
constexpr const char* wrappedKeys[] = {"@TarnAmpSimulator",
                                       "@TarnAnimatedReverb",
                                       "@TarnAutoTune",
                                       "@TarnChorus",
                                       "@TarnCompressor",
                                       "@TarnDattorroReverb",
                                       "@TarnDattorroReverbSimplified",
                                       "@TarnDecimator",
                                       "@TarnDeEsser",
                                       "@TarnDelay",
                                       "@TarnDiffuserDelay",
                                       "@TarnDiffusorDelayMKII",
                                       "@TarnDigitalDistortion",
                                       "@TarnDimensionChorus",
                                       "@TarnDiodeClip",
                                       "@TarnDistortion",
                                       "@TarnDJDelay",
                                       "@TarnDoubleVibrato",
                                       "@TarnDyn3Compressor",
                                       "@TarnDynamicDelay",
                                       "@TarnEconomyReverb",
                                       "@TarnEnhancer",
                                       "@TarnEnsemble",
                                       "@RuzaVepander",
                                       "@TarnFilterTapDelay",
                                       "@TarnFinalDelay",
                                       "@TarnFlanger",
                                       "@TarnTinctureMKII",
                                       "@TarnFrequencyShifter",
                                       "@TarnFuzzWah",
                                       "@TarnGate",
                                       "@TarnGrainCloud",
                                       "@TarnGraphicEQ",
                                       "@TarnHalfSpeed",
                                       "@TarnHarmonicEQ",
                                       "@TarnBrio",
                                       "@TarnJunoChorus",
                                       "@TarnKillEQ",
                                       "@TarnMaximizer",
                                       "@TarnModReverb",
                                       "@TarnMultiChorus",
                                       "@TarnMultiTapDelay",
                                       "@TarnNoiseGate",
                                       "@TarnNonLinearReverb",
                                       "@TarnParametricEQ",
                                       "@TarnPhaser",
                                       "@TarnPitchShift",
                                       "@TarnPitchShifter",
                                       "@TarnProfiledDistortion",
                                       "@TarnProfiledEQ",
                                       "@TarnPumper",
                                       "@TarnRotarySpeaker",
                                       "@TarnSafetyLimiter",
                                       "@TarnSpectral",
                                       "@TarnSpringReverb",
                                       "@TarnStereoPanTrim",
                                       "@TarnStereoReverb",
                                       "@TarnStereoReverbSimplified",
                                       "@TarnStereoWidth",
                                       "@TarnStutter",
                                       "@TarnTalkBox",
                                       "@TarnTapeDelay",
                                       "@TarnThreeBandEQ",
                                       "@TarnTransient",
                                       "@TarnTubeDrive",
                                       "@TarnPlenumDelay",
                                       "@TarnVintageChorus",
                                       "@TarnVintageFilter",
                                       "@TarnVintageFlanger",
                                       "@TarnVintagePhaser",
                                       "@TarnVintageTremolo",
                                       "@TarnVinyl",
                                       "@TarnVinylNoise",
                                       "@TarnVocalDoubler",
                                       "@TarnVocalHarmonizer",
                                       "@TarnVocoder",
                                       "@TarnVolumeMods"};

// The argument is an index into wrappedKeys. No settings are passed, so the effect stays at its
// defaults, and the key becomes the label because the benchmark name shows just the number.
void BM_WrappedEffectPerBlock(benchmark::State& state)
{
    renderBlocks(state, {wrappedKeys[state.range(0)]});
    state.SetLabel(wrappedKeys[state.range(0)]);
}
// DenseRange includes its upper end, hence the minus one. The range follows the table's length, so
// a new key is picked up without a change here.
BENCHMARK(BM_WrappedEffectPerBlock)->DenseRange(0, static_cast<int>(std::size(wrappedKeys)) - 1);

/** The demo preset's bus: the plate reverb fully wet, then the delay synced to a dotted eighth
    with 25 % feedback, fully wet. */
void BM_DemoBusPerBlock(benchmark::State& state)
{
    // The first number of each setting picks the effect: 0 is the reverb, 1 the delay, following
    // the order of the keys. The 0.25 at parameter 8 is the 25 % feedback.
    renderBlocks(state, {"@TarnDattorroReverb", "@TarnDelay"},
                 {{0, 18, 1.0f}, {1, 6, 1.0f}, {1, 7, 0.3125f}, {1, 8, 0.25f}, {1, 13, 1.0f}});
}
BENCHMARK(BM_DemoBusPerBlock);
} // namespace
