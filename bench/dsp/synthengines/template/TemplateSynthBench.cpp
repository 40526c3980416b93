// The template synth engines at a host's pace: the demo engine's voices per sample, the cost of
// one time-stamped event from queueing to dispatch, and a block in which nothing happens.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;

/** The demo engine with room for sixteen held notes (its own parameter stops at eight). */
class SixteenVoiceDemo final : public TarnGrovoSynthDemo
{
public:
    using TarnGrovoSynthDemo::TarnGrovoSynthDemo;
    void setPolyphonyDirectly(size_t n) { polyphony = n; }
};

struct Granting final : vqObserver
{
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4) *static_cast<int32_t*>(data) = 1;
    }
    void resetNotice() override {}
};

struct Bed
{
    Bed() : engine(nullptr, &stream), left(blockFrames), right(blockFrames)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = blockFrames;
        stream.setTempo(120.0);
        engine.setObserver(new Granting);
        engine.prepare(&stream);
        outputs[0] = left.data();
        outputs[1] = right.data();
    }
    void send(uint8_t kind, uint8_t data1, uint8_t data2, int32_t frame, float bend = 0.0f)
    {
        TarnMidiEvent e;
        e.kind = kind;
        e.key = data1;
        e.value = data2;
        e.delay = frame;
        e.bend = bend;
        engine.handleMidiMessage(e.bytes(), frame);
    }
    void block()
    {
        engine.serviceVoices(blockFrames);
        int64_t flags = vqDSP::flagOutputSilent;
        engine.process(nullptr, outputs, blockFrames, &flags, 0);
    }

    vqStreamInfo stream;
    SixteenVoiceDemo engine;
    std::vector<float> left;
    std::vector<float> right;
    float* outputs[2] = {};
};

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DemoSixteenVoices(benchmark::State& state)
{
    Bed bed;
    bed.engine.setPolyphonyDirectly(16);
    for (int k = 0; k < 16; ++k)
        bed.send(0x10, uint8_t(48 + k), 100, 0);
    bed.block();
    for (auto _ : state)
    {
        bed.block();
        benchmark::DoNotOptimize(bed.left.data());
    }
    perItem(state, "voice_sample", 16.0 * blockFrames);
}
BENCHMARK(BM_DemoSixteenVoices);

void BM_EventDispatch(benchmark::State& state)
{
    // 96 events per block, spread over its frames: pitch bends and controllers (distinct values,
    // so the duplicate filter lets every one through); no voice sounds.
    constexpr int events = 96;
    Bed bed;
    for (auto _ : state)
    {
        for (int i = 0; i < events; i += 2)
        {
            bed.send(0x30, 2, 2, i * 5, float(i) / events);
            bed.send(0x40, 1, uint8_t(i), i * 5 + 2);
        }
        bed.block();
    }
    perItem(state, "event", events);
}
BENCHMARK(BM_EventDispatch);

void BM_EventDispatchOnly(benchmark::State& state)
{
    // The same events queued outside the timing: what process spends per event.
    constexpr int events = 96;
    Bed bed;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < events; i += 2)
        {
            bed.send(0x30, 2, 2, i * 5, float(i) / events);
            bed.send(0x40, 1, uint8_t(i), i * 5 + 2);
        }
        bed.engine.serviceVoices(blockFrames);
        state.ResumeTiming();
        int64_t flags = vqDSP::flagOutputSilent;
        bed.engine.process(nullptr, bed.outputs, blockFrames, &flags, 0);
    }
    perItem(state, "event", events);
}
BENCHMARK(BM_EventDispatchOnly);

void BM_EmptyBlock(benchmark::State& state)
{
    Bed bed;
    for (auto _ : state)
        bed.block();
}
BENCHMARK(BM_EmptyBlock);
} // namespace
