// The analogue-model oscillators' voices as the engine renders them: 512-frame blocks at 48 kHz;
// counters give nanoseconds per stereo voice-sample, and for the drum case (8 Zuvar voices) the
// share of one core that a block takes in real time.
#include "framework/modules/VoiceManager.h"
#include "modules/oscillators/DuviZIda.h"
#include "modules/oscillators/ZuvarOsc.h"
#include "modules/oscillators/ZuvarOscVoice.h"

#include <picojson.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Reru::Osc::DuviZIda;
using Reru::Osc::ZuvarOsc;

// Sets up a module with sounding voices, warms them up and renders them block by block. The voice
// pointers come from the module's own voice manager and are not freed here, so they are usable
// just while this object's module keeps that manager.
template <class Module> struct Voices
{
    Voices(int count, const std::function<void(Module&)>& configure)
    {
        // The settings go in before start() and before the manager is rebuilt, so the voices are
        // made by a module that is already configured.
        configure(module);
        module.start();
        module.setProcessingLevel(0); // one voice per note
        module.recreateVoiceManager();
        // Loaded after the rebuild, since a pointer taken earlier could refer to the previous
        // manager. If it is null the loop makes no voices.
        auto* manager = module.voiceManager.load();
        for (int i = 0; i < count && manager != nullptr; ++i)
            if (auto* voice = dynamic_cast<typename Module::Voice*>(
                    manager->noteOn(static_cast<std::uint8_t>(36 + i % 48), 100, 0, nullptr)))
            {
                // A voice is kept when noteOn returned one of the expected type, so the list may
                // be shorter than count. The notes start at 36; with 64 voices the last is 36 + 63
                // % 48 = 51, so some notes occur twice.
                voice->startWithoutParent();
                voices.push_back(voice);
            }
        // 20 blocks are 10240 frames, about 213 ms at 48 kHz, rendered before any timing starts.
        for (int i = 0; i < 20; ++i)
            renderBlock(); // smoothers arrived
    }

    // The voices share one pair of output buffers and get no input.
    void renderBlock()
    {
        float* outputs[2] = {left.data(), right.data()};
        for (auto* voice : voices)
            voice->render(nullptr, outputs, 0, 512);
    }

    Module module{nullptr, "bench"};
    std::vector<typename Module::Voice*> voices;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
};

// The inverted rate is time divided by voice-samples, using the voices really obtained. With 64
// voices, 1000 blocks make 32768000 voice-samples; in 0.1 s that is about 3.05 ns each.
template <class Module> void report(benchmark::State& state, const Voices<Module>& v)
{
    benchmark::DoNotOptimize(v.left.data());
    state.counters["voices"] = static_cast<double>(v.voices.size());
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 512.0 * static_cast<double>(v.voices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs as the configure step of Voices, so the oversampling amount is in the module's settings
// before start().
void zuvarSettings(ZuvarOsc& module, int amount)
{
    picojson::value settings;
    picojson::parse(settings, R"({"oversampleAmount": )" + std::to_string(amount) + "}");
    module.getZuvarSettings().readFromJson(settings);
    // Both oscillators, modulation, ring and noise into both filters, on top of the defaults.
    module.setParameter(ZuvarOsc::osc2Out, 0.5f);
    module.setParameter(ZuvarOsc::fmDepth, 0.2f);
    module.setParameter(ZuvarOsc::ringModOut, 0.3f);
    module.setParameter(ZuvarOsc::preFilterNoise, 0.2f);
    module.setParameter(ZuvarOsc::noiseColor, 0.5f);
    module.setParameter(ZuvarOsc::cutoff1, 0.8f);
    module.setParameter(ZuvarOsc::res1, 0.3f);
}

void BM_ZazeZ(benchmark::State& state)
{
    Voices<DuviZIda> v(64,
                       [](DuviZIda& module)
                       {
                           // Four consecutive parameters from each base: shapes 0.2, 0.4, 0.6 and
                           // 0.8, with levels of 0.25 that add up to 1.
                           for (int k = 0; k < 4; ++k)
                           {
                               module.setParameter(DuviZIda::shapeParameter + k,
                                                   0.2f * static_cast<float>(k + 1));
                               module.setParameter(DuviZIda::levelParameter + k, 0.25f);
                           }
                       });
    for (auto _ : state)
        v.renderBlock();
    report(state, v);
}
BENCHMARK(BM_ZazeZ);

// The argument is an exponent: 0, 1 and 2 are reported as N = 1, 2 and 4.
void BM_Zuvar(benchmark::State& state)
{
    const int amount = static_cast<int>(state.range(0));
    Voices<ZuvarOsc> v(64, [amount](ZuvarOsc& module) { zuvarSettings(module, amount); });
    for (auto _ : state)
        v.renderBlock();
    report(state, v);
    state.counters["N"] = static_cast<double>(1 << amount);
}
BENCHMARK(BM_Zuvar)->Arg(0)->Arg(1)->Arg(2);

// Dividing the audio time by 100 before the inversion turns the ratio into percent: a block that
// takes 0.1 ms of its 10.67 ms reports about 0.94.
void BM_ZuvarDrumCase(benchmark::State& state)
{
    Voices<ZuvarOsc> v(8, [](ZuvarOsc& module) { zuvarSettings(module, 0); });
    for (auto _ : state)
        v.renderBlock();
    report(state, v);
    // A block lasts 512 / 48000 s in real time.
    state.counters["percent_of_one_core"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 512.0 / 48000.0 / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ZuvarDrumCase);
} // namespace
