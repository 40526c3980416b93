/*
 * Measures two framework costs apart from any instrument: rendering through a voice manager and
 * handling modulation links. The rendering benchmark starts 64 notes on a bare synth and times
 * whole blocks, with voices that do nothing or add a constant. The link benchmarks describe links
 * in a model, then attach pooled link objects between one source and many targets. One of them
 * times applying the links and the other times releasing and attaching them again. Both detach
 * every link before the targets, source and pool go out of scope.
 */
#include "framework/modules/ModulationLink.h"
#include "framework/modules/VoiceManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vuvazi;

namespace
{
class BenchSynth : public InternalSynth
{
public:
    BenchSynth() : InternalSynth(nullptr, nullptr, "bench") {}
    std::string getPluginKey() override { return "@Bench"; }
    std::string getPluginName() override { return "Bench"; }
    std::int32_t getNumInputs() override { return 0; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return 0; }
    std::string getParameterName(std::int32_t) override { return {}; }
    void parameterChanged(std::int32_t, float) override {}
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}
    // Equal to the number of notes renderVoices starts, so each note can have a voice of its own.
    std::int64_t getVoicePoolSize() override { return 64; }
};

/** Renders nothing: what remains is the manager's own cost. */
class SilentVoice : public IVoice
{
public:
    explicit SilentVoice(InternalSynth* synth) : IVoice(synth) {}
    std::int32_t getNumChannels() override { return 1; }
    bool render(float**, float**, std::int32_t, std::int32_t) override { return true; }
};

/** Adds a constant to one channel; the manager copies it into the other. */
class ConstantVoice : public IVoice
{
public:
    explicit ConstantVoice(InternalSynth* synth) : IVoice(synth) {}
    std::int32_t getNumChannels() override { return 1; }
    // Adds instead of overwriting, so that voices sharing a buffer sum: two of them over a cleared
    // buffer leave 0.02.
    bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override
    {
        float* out = outputs[0] + offset;
        for (std::int32_t i = 0; i < frames; ++i)
            out[i] += 0.01f;
        return true;
    }
};

// Starts notes 0 to 63 once, with no note-off after them, then times blocks of 128 frames. The
// manager is set on the synth before the first note.
template <class V> void renderVoices(benchmark::State& state)
{
    constexpr std::int32_t frames = 128;
    BenchSynth synth;
    auto* manager = new VoiceManager<V>(&synth);
    synth.setVoiceManager(manager);
    for (int n = 0; n < 64; ++n)
        manager->noteOn(static_cast<std::uint8_t>(n), 100, 0, nullptr);
    std::vector<float> left(frames), right(frames);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        // The inputs may be null because neither kind of voice reads them.
        manager->processReplacing(nullptr, outputs, 0, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // One iteration makes 64 * 128 = 8192 voice-samples. The library multiplies by the iterations,
    // and the inverted rate gives time per voice-sample.
    state.counters["voice_samples"] = benchmark::Counter(
        64.0 * frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(renderVoices<SilentVoice>)->Name("VoiceManager/64SilentVoices/128Frames");
BENCHMARK(renderVoices<ConstantVoice>)->Name("VoiceManager/64ConstantVoices/128Frames");

class BenchSource : public ModulationSource
{
public:
    explicit BenchSource(ModulationLinkPool* pool) : ModulationSource(pool) {}
    // The mask keeps the index within the four outputs; index 5, for example, reads outputs[1].
    float getOutput(std::int32_t index) override { return outputs[index & 3]; }
    float outputs[4] = {0.1f, 0.4f, 0.7f, 0.9f};
};

class BenchTarget : public ModulationTarget
{
public:
    // Has 128 slots, so link parameters must stay in 0 to 127.
    BenchTarget() : ModulationTarget(128) {}
    float getUnmodulatedValue(std::int32_t index) override { return 0.5f; }
    bool isBipolarSlot(std::int32_t) override { return false; }
};

void applyLinks(benchmark::State& state)
{
    constexpr int numTargets = 8;
    constexpr int linksPerTarget = 64;
    ModulationLinkPool pool;
    // Exactly the 8 * 64 links attached below.
    pool.grow(512);
    BenchSource source(&pool);
    std::vector<std::unique_ptr<BenchTarget>> targets;
    ModulationLinksModel model;
    for (int i = 0; i < linksPerTarget; ++i)
    {
        const auto n = model.addLink();
        // Steps of 5 wrap at 128, so link 25 goes to parameter 125 and link 26 to 2. As 5 and 128
        // share no factor, the 64 links land on 64 different parameters. Modes, curves and source
        // outputs cycle with lengths 6, 15 and 4, which mixes their combinations.
        model.setLinkTargetParameter(n, (i * 5) % 128);
        model.setLinkMode(n, i % 6);
        model.setLinkCurve(n, i % 15);
        model.setLinkSource(n, i % 4);
    }
    for (int t = 0; t < numTargets; ++t)
    {
        targets.push_back(std::make_unique<BenchTarget>());
        // Every target gets the whole model, one pooled link object per model entry.
        for (std::size_t n = 0; n < model.size(); ++n)
            pool.acquire()->attach(&source, targets.back().get(), model, n);
    }
    for (auto _ : state)
    {
        for (auto& target : targets)
            target->updateModulations();
        benchmark::ClobberMemory();
    }
    state.counters["links"] =
        benchmark::Counter(numTargets * linksPerTarget,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The links are given up while the source, the targets and the pool all still exist.
    for (auto& target : targets)
        target->removeAllLinks();
}
BENCHMARK(applyLinks)->Name("Modulation/512LinksAtATick");

// Voices coming and going under one source, as a macro drives a parameter of every note's
// envelope: 512 targets with two links each from the one source, and at every turn the oldest
// target lets go of its links and a new note's target takes two, as a stolen voice does.
void turnOverLinks(benchmark::State& state)
{
    constexpr int voices = 512;
    ModulationLinkPool pool;
    // The 512 targets hold 1024 links between them; the other two are room for one more target's
    // pair.
    pool.grow(2 * voices + 2);
    BenchSource source(&pool);
    ModulationLinksModel model;
    // addLink returns the new link's index, which is used at once to aim the two links at
    // parameters 3 and 4.
    for (int i = 0; i < 2; ++i)
        model.setLinkTargetParameter(model.addLink(), 3 + i);
    std::vector<std::unique_ptr<BenchTarget>> targets;
    const auto start = [&](BenchTarget& target)
    {
        for (std::size_t n = 0; n < model.size(); ++n)
            pool.acquire()->attach(&source, &target, model, n);
    };
    for (int t = 0; t < voices; ++t)
    {
        targets.push_back(std::make_unique<BenchTarget>());
        start(*targets.back());
    }
    std::size_t oldest = 0;
    for (auto _ : state)
    {
        BenchTarget& target = *targets[oldest];
        // Releasing comes before attaching, so the links in use go from 1024 to 1022 and back, and
        // the pool need not grow in the timed loop.
        target.removeAllLinks();
        start(target);
        // Targets were started in index order, so going round in that order always reaches the one
        // whose links are oldest; after 511 comes 0.
        oldest = (oldest + 1) % targets.size();
        benchmark::ClobberMemory();
    }
    for (auto& target : targets)
        target->removeAllLinks();
}
BENCHMARK(turnOverLinks)->Name("Modulation/512VoicesTurnOverUnderOneSource");

} // namespace
