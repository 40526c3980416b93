// The 5.1 reverb on a 512-frame 5.1 block at 48 kHz, given as "core%" (1 means 1 % of one core):
// at its defaults, with a room, and with a room-size fade running all the time.
#include "bench/dsp/effects/SurroundBlockBench.h"

#include "dsp/effects/reverbs/SurroundReverb.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_SurroundReverbDefaults(benchmark::State& state)
{
    SurroundBench::run<SurroundReverb>(state, {});
}

void BM_SurroundReverbClub(benchmark::State& state)
{
    SurroundBench::run<SurroundReverb>(state, {{SurroundReverb::erType, 2.0f / 15.0f},
                                               {SurroundReverb::preDelay, 0.3f},
                                               {SurroundReverb::inWidth, 0.8f},
                                               {SurroundReverb::outWidth, 0.3f}});
}

// A new size every block: the tail is always fading out or in.
void BM_SurroundReverbSizeFade(benchmark::State& state)
{
    using namespace SurroundBench;
    // The parent and the stream description are declared before the effect that is built from
    // them, so they are destroyed after it.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockSize);
    // Both counts must be 6 before the constructor and prepare are given the stream, to match the
    // six pointers passed to process.
    stream.info.inputs = stream.info.outputs = 6;
    SurroundReverb effect(&parent, stream.get());
    effect.setParameter(SurroundReverb::erType, 2.0f / 15.0f);
    effect.prepare(stream.get());
    std::array<std::vector<float>, 6> in, out;
    const float* inputs[6];
    float* outputs[6];
    for (int c = 0; c < 6; ++c)
    {
        // Seeds 1 to 6 give each channel its own noise.
        in[size_t(c)] = TestSupport::Dsp::noise(blockSize, uint32_t(c + 1), 0.25f);
        out[size_t(c)].assign(blockSize, 0.0f);
        inputs[c] = in[size_t(c)].data();
        outputs[c] = out[size_t(c)].data();
    }
    int64_t fading = 0, blocks = 0;
    bool large = false;
    for (auto _ : state)
    {
        // Flipped before use, so the first block asks for 0.9, the next for 0.4, and no two
        // neighbouring blocks share a size.
        large = !large;
        effect.setParameter(SurroundReverb::roomSize, large ? 0.9f : 0.4f);
        int64_t flags = 0x700000;
        effect.process(inputs, outputs, blockSize, &flags, 0);
        // Asked after the block; a final "fading" of 1.0 means the tail was resizing after every
        // block.
        fading += effect.getTail().isResizing() ? 1 : 0;
        ++blocks;
        benchmark::DoNotOptimize(outputs[0]);
        benchmark::ClobberMemory();
    }
    const double blockSeconds = blockSize / static_cast<double>(sampleRate);
    // Rate and inversion together give time per block divided by this value: a block lasts 10.67
    // ms, so 0.1067 ms of work reads as 1.
    state.counters["core%"] = benchmark::Counter(
        blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The guard covers a run whose loop never executed a block.
    state.counters["fading"] = blocks > 0 ? double(fading) / double(blocks) : 0.0;
}
} // namespace

BENCHMARK(BM_SurroundReverbDefaults);
BENCHMARK(BM_SurroundReverbClub);
BENCHMARK(BM_SurroundReverbSizeFade);
