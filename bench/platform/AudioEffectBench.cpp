/*
 * Measures what calls through a plug-in's C record cost, made the way a host makes them. A small
 * two-channel gain effect is built on a host callback that answers 0, and the benchmarks reach it
 * through the function pointers of its AEffect: two dispatcher requests, and the audio call at
 * three block sizes.
 */
#include "platform/vst2/AudioEffectX.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
VstIntPtr silentHost(AEffect*, int, int, VstIntPtr, void*, float)
{
    return 0;
}

class GainEffect : public AudioEffectX
{
public:
    GainEffect() : AudioEffectX(&silentHost, 1, 1)
    {
        setNumInputs(2);
        setNumOutputs(2);
        canProcessReplacing();
    }
    void setParameter(VstInt32, float value) override { gain = value; }
    float getParameter(VstInt32) override { return gain; }
    // Handles exactly two channels, matching the counts set in the constructor, so callers must
    // pass two pointers on both sides.
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        for (VstInt32 c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i)
                outputs[c][i] = inputs[c][i] * gain;
    }
    float gain = 0.5f;
};

void dispatcherCall(benchmark::State& state)
{
    GainEffect effect;
    AEffect* record = effect.getAeffect();
    for (auto _ : state)
    {
        VstIntPtr version = record->dispatcher(record, effGetVstVersion, 0, 0, nullptr, 0.0f);
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK(dispatcherCall);

void canDoThroughDispatcher(benchmark::State& state)
{
    GainEffect effect;
    AEffect* record = effect.getAeffect();
    char text[] = "receiveVstMidiEvent";
    for (auto _ : state)
    {
        VstIntPtr answer = record->dispatcher(record, effCanDo, 0, 0, text, 0.0f);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(canDoThroughDispatcher);

void processReplacingThroughRecord(benchmark::State& state)
{
    const auto frames = static_cast<VstInt32>(state.range(0));
    GainEffect effect;
    AEffect* record = effect.getAeffect();
    // Both channels share one buffer, back to back: with 64 frames it holds 128 floats and the
    // second channel starts at index 64.
    std::vector<float> in(static_cast<size_t>(frames) * 2, 0.25f), out(in.size());
    float* inputs[] = {in.data(), in.data() + frames};
    float* outputs[] = {out.data(), out.data() + frames};
    for (auto _ : state)
    {
        record->processReplacing(record, inputs, outputs, frames);
        benchmark::ClobberMemory();
    }
    // An item is one stereo frame. At one frame per call it carries the whole cost of the call, at
    // 512 a small share of it.
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(processReplacingThroughRecord)->Arg(1)->Arg(64)->Arg(512);
} // namespace
