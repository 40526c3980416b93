// A parallel chain of four branches of a trivial effect, against the same four effects summed by
// hand: the difference per branch and sample is the routing's own cost. Steady rendering is checked
// to allocate nothing.
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/effects/RoutingModules.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/state/JsonPluginDescription.h"

#include "tests/support/TestHub.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 128;
constexpr int branches = 4;

/** The effect each branch runs: half gain, so that the figure is the routing around it. */
inline void halve(const float* in, float* out, std::int32_t frames)
{
    // Both benchmarks run this same loop, one through HalfGain::Voice and the other directly, so
    // its cost cancels out when the two figures are compared.
    for (std::int32_t i = 0; i < frames; ++i)
        out[i] = in[i] * 0.5f;
}

// The smallest stereo effect that can be registered and placed in a chain. Its voice does the
// work; the class itself only supplies the plugin info and the voice manager.
class HalfGain : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            // offset is applied to input and output alike, so a block may be rendered in pieces.
            // The voice overwrites its output rather than adding to it.
            halve(inputs[0] + offset, outputs[0] + offset, frames);
            halve(inputs[1] + offset, outputs[1] + offset, frames);
            return true;
        }
    };

    // Static, because the registry is given its address and getPluginInfo returns a reference to
    // it, so it has to outlive each instance.
    static inline const Reru::ReruPluginInfo info{"@BenchHalf", "Half", "", 0x18, 0, 0.1f};
    using ReruEffect::ReruEffect;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

using Instrument = Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>;

// An instrument holding one parallel chain with four HalfGain branches. The chain pointer is not
// deleted here and is null if the chain could not be created.
struct ChainRig
{
    ChainRig() : description("{}"), project(&hub, &description)
    {
        // Both registrations come before the first addEffect, which asks for "@ParallelChain" and
        // "@BenchHalf" by key.
        Reru::registerRoutingModules();
        ::getEffectFactory().getRegistry().registerCreator(
            "@BenchHalf", &Reru::makeModule<HalfGain, Reru::ReruEffect>, &HalfGain::info);
        instrument = std::make_unique<Instrument>(&project, "instrument");
        instrument->start();
        instrument->makePrimary(true);
        chain = dynamic_cast<Reru::ParallelEffectChain*>(instrument->addEffect("@ParallelChain", "chain"));
        // The null test in the condition skips the loop when the chain is missing. The benchmark
        // then finds the null pointer and reports it instead of crashing here.
        for (int b = 0; b < branches && chain != nullptr; ++b)
            chain->addEffect("@BenchHalf", "");
    }
    ~ChainRig() { instrument.reset(); }

    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description;
    Reru::ReruProject project;
    std::unique_ptr<Instrument> instrument;
    Reru::ParallelEffectChain* chain = nullptr;
};

// Shared by both benchmarks so that their figures can be subtracted. One iteration is 4 * 128 =
// 512 branch-samples, where a stereo frame counts once and not once per channel. The factor 1e-9
// turns seconds per unit into nanoseconds.
void setBranchSampleRate(benchmark::State& state)
{
    state.counters["ns_per_branch_sample"] = benchmark::Counter(
        static_cast<double>(branches) * blockSize * static_cast<double>(state.iterations()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParallelChainFourBranches(benchmark::State& state)
{
    ChainRig rig;
    // A branch that failed to be added would make the chain look cheaper than it is, so the count
    // must be exactly four.
    if (rig.chain == nullptr || rig.chain->effects.size() != branches)
    {
        state.SkipWithError("the chain was not built");
        return;
    }
    std::vector<float> left(blockSize, 0.25f), right(blockSize, 0.25f);
    float* channels[2] = {left.data(), right.data()};
    // One block is rendered before the allocation count is read, so whatever is set up on first
    // use is not charged to steady rendering.
    rig.chain->processReplacing(channels, channels, 0, blockSize);
    const std::int64_t before = TestSupport::allocationCount();
    for (auto _ : state)
    {
        // Rendering is in place and replaces the input, so both channels are refilled to give each
        // iteration the same signal. The hand-written version pays for the same refill.
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), 0.25f);
        rig.chain->processReplacing(channels, channels, 0, blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    // A total over the whole timed loop, not a figure per iteration. Zero means that nothing was
    // counted between the two readings; the benchmark reports the number but does not fail on it.
    state.counters["allocations"] = static_cast<double>(TestSupport::allocationCount() - before);
    setBranchSampleRate(state);
}
BENCHMARK(BM_ParallelChainFourBranches);

/** The same arithmetic as the parallel routing, with no chain: per branch, clear a pair, run the
    effect into it, add it to the sum; then the dry/wet mix at 1. */
void BM_FourBranchesByHand(benchmark::State& state)
{
    std::vector<float> left(blockSize, 0.25f), right(blockSize, 0.25f);
    // One allocation cut into four runs of 128 floats: the branch pair at 0 and 128, the sum pair
    // at 256 and 384.
    std::vector<float> scratch(4 * blockSize);
    float* one[2] = {scratch.data(), scratch.data() + blockSize};
    float* sum[2] = {scratch.data() + 2 * blockSize, scratch.data() + 3 * blockSize};
    for (auto _ : state)
    {
        // Without the refill the signal would double on each pass: 0.25 is halved to 0.125, four
        // branches sum to 0.5, and that is written back. After 130 passes it would overflow a
        // float.
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), 0.25f);
        const float* in[2] = {left.data(), right.data()};
        std::memset(sum[0], 0, sizeof(float) * blockSize);
        std::memset(sum[1], 0, sizeof(float) * blockSize);
        for (int b = 0; b < branches; ++b)
        {
            // halve overwrites the whole pair, so clearing it does not change the result. It stays
            // because its cost belongs to the work being compared.
            std::memset(one[0], 0, sizeof(float) * blockSize);
            std::memset(one[1], 0, sizeof(float) * blockSize);
            halve(in[0], one[0], blockSize);
            halve(in[1], one[1], blockSize);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    sum[c][i] += one[c][i];
        }
        // Runs after the last branch, because the branches read left and right as their input. At
        // a mix of 1 the result is the sum: 0.25 + (0.5 - 0.25) * 1 = 0.5. The multiplication is
        // kept for its cost.
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<std::size_t>(i)] += (sum[0][i] - left[static_cast<std::size_t>(i)]) * 1.0f;
            right[static_cast<std::size_t>(i)] += (sum[1][i] - right[static_cast<std::size_t>(i)]) * 1.0f;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setBranchSampleRate(state);
}
BENCHMARK(BM_FourBranchesByHand);
} // namespace
