// The wavetable oscillator's voices as the engine renders them: 64 voices, 512-frame blocks at
// 48 kHz; counters give nanoseconds per stereo voice-sample. Also the message-thread cost of
// building a 128 x 2048 set.
#include "framework/modules/VoiceManager.h"
#include "modules/oscillators/WavetableDefinition.h"
#include "modules/oscillators/WavetableOsc.h"
#include "modules/oscillators/WavetableOscVoice.h"
#include "sampler/InMemorySampleData.h"

#include <picojson.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using Reru::Osc::WavetableOsc;

// Row 0 is a pure sine and the last row a 32-harmonic saw, with a linear blend between. rows must
// be at least 2, since the blend position divides by rows - 1; with 16 rows, row 15 gives exactly
// 1.
std::shared_ptr<Reru::InMemorySampleData> sawToSine(int rows, int length)
{
    std::vector<float> frames(static_cast<std::size_t>(rows) * static_cast<std::size_t>(length));
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < length; ++i)
        {
            const double x = 2.0 * std::numbers::pi * i / length;
            const double t = static_cast<double>(r) / (rows - 1);
            double saw = 0.0;
            // The harmonic sum runs for every sample, over 8 million sines for 128 x 2048, so
            // callers build the data before their timed loop.
            for (int k = 1; k <= 32; ++k)
                saw += std::sin(k * x) / k;
            // Rows lie one after another, so sample i of row r is at r * length + i.
            frames[static_cast<std::size_t>(r) * static_cast<std::size_t>(length) +
                   static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 * ((1.0 - t) * std::sin(x) + t * saw * 0.5));
        }
    auto data = std::make_shared<Reru::InMemorySampleData>(1, std::move(frames));
    data->setDeinterleaved(true);
    return data;
}

// Builds the settings as JSON text: the arguments 0 and 2 give {"numWavetablesIdx": 0,
// "wavetableLengthIdx": 2}. Both are indices, not sizes.
void configure(WavetableOsc& module, int numIdx, int lengthIdx)
{
    picojson::value settings;
    picojson::parse(settings, R"({"numWavetablesIdx": )" + std::to_string(numIdx) +
                                  R"(, "wavetableLengthIdx": )" + std::to_string(lengthIdx) + "}");
    module.getPlayerSettings().readFromJson(settings);
}

// A module with its sounding voices and one shared output pair. The voice pointers are not owned
// here: they come from the module's voice manager, so recreating the manager would leave them
// stale.
struct Voices
{
    Voices()
    {
        configure(module, 0, 2);
        module.setSampleRate(48000.0f);
        module.publishWavetableSet(module.createWavetableSet(sawToSine(16, 2048)));
        module.start();
        module.setProcessingLevel(0); // one voice per note
        module.recreateVoiceManager();
        // Loaded after the manager is recreated, so the notes start in the new one. A null manager
        // ends the loop at once and leaves no voices.
        auto* manager = module.voiceManager.load();
        // Notes run from 36 to 83, so the last 16 of the 64 repeat notes 36 to 51. A note that
        // returns no voice of the expected type is skipped, which means the list can be shorter
        // than 64.
        for (int i = 0; i < 64 && manager != nullptr; ++i)
            if (auto* voice = dynamic_cast<WavetableOsc::Voice*>(
                    manager->noteOn(static_cast<std::uint8_t>(36 + i % 48), 100, 0, nullptr)))
            {
                voice->startWithoutParent();
                voices.push_back(voice);
            }
    }

    void renderBlock()
    {
        float* outputs[2] = {left.data(), right.data()};
        for (auto* voice : voices)
            voice->render(nullptr, outputs, 0, 512);
    }

    WavetableOsc module{nullptr, "bench"};
    std::vector<WavetableOsc::Voice*> voices;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
};

void BM_DefaultVoices(benchmark::State& state)
{
    Voices v;
    // Twenty blocks are 10240 frames, about 213 ms, rendered before timing begins.
    for (int i = 0; i < 20; ++i)
        v.renderBlock(); // dezippers arrived
    for (auto _ : state)
        v.renderBlock();
    benchmark::DoNotOptimize(v.left.data());
    // Shows how many voices really started. The rate below uses the same count, so it stays per
    // voice if some notes failed.
    state.counters["voices"] = static_cast<double>(v.voices.size());
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 512.0 * static_cast<double>(v.voices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DefaultVoices);

void BM_CrossfadingVoices(benchmark::State& state)
{
    Voices v;
    for (auto* voice : v.voices)
        voice->setParameter(WavetableOsc::crossfadeParameter, 1.0f); // 100 ms, longer than a block
    for (int i = 0; i < 20; ++i)
        v.renderBlock();
    int row = 0;
    for (auto _ : state)
    {
        // Starting new fades is kept out of the measurement, so only rendering is timed.
        state.PauseTiming();
        // Cycles through the 16 rows, and dividing by 15 maps them onto 0 to 1. The row count must
        // match the set built in Voices.
        row = (row + 1) % 16;
        // A fade with fewer than 512 frames left would end inside the coming block, so a new one
        // is started first. At 4800 frames per fade that happens about every ninth block: eight
        // blocks leave 704 frames, nine leave 192.
        for (auto* voice : v.voices)
            if (voice->getCrossfadeRemaining() < 512)
                voice->setParameter(WavetableOsc::indexParameter, static_cast<float>(row) / 15.0f);
        state.ResumeTiming();
        v.renderBlock();
    }
    benchmark::DoNotOptimize(v.left.data());
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 512.0 * static_cast<double>(v.voices.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CrossfadingVoices);

void BM_BuildSet128x2048(benchmark::State& state)
{
    // This module is neither configured nor started, and the built sets are not published; the
    // loop times construction of the set and disposal of the result.
    WavetableOsc module(nullptr, "bench");
    const auto data = sawToSine(128, 2048);
    for (auto _ : state)
        benchmark::DoNotOptimize(module.createWavetableSet(data));
}
// The fixed count of two keeps the library from choosing its own, which bounds the running time of
// this slow case.
BENCHMARK(BM_BuildSet128x2048)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace
