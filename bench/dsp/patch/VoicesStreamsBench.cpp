// The voice pool, the voice-managed block frame and the send-and-output stage on the audio
// thread's paths: taking and returning a voice, stealing over a full pool, cutting a block at 16
// queued messages, and the stage with four ramping sends.
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/streams/TarnSendAndOutput.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

class BenchPatch : public TarnPatchBase
{
public:
    explicit BenchPatch(TarnVoiceManager* pool) : TarnPatchBase(pool) {}
    int64_t findPart(const vqDSP*) const override { return -1; }
    float getPartParameter(int64_t, int64_t) const override { return 0.0f; }
};

/** An engine whose voices make no sound: the frame's own cost only. */
class SilentEngine : public GROVOVoiceManagedDSP
{
public:
    using GROVOVoiceManagedDSP::GROVOVoiceManagedDSP;
    void renderVoices(const float* const*, float* const*, int64_t frames, int64_t*, int64_t) override
    {
        rendered += frames;
    }
    bool handleMidiMessage(const uint8_t* message, int64_t) override
    {
        handled += message[1];
        return true;
    }
    int64_t rendered = 0;
    int64_t handled = 0;
};

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void BM_PoolAllocateAndReturn(benchmark::State& state)
{
    TarnVoiceManager pool(256, 64);
    BenchPatch patch(&pool);
    TarnVoiceUser user;
    user.attachToPatch(&patch);
    for (auto _ : state)
    {
        TarnVoice* v = pool.allocateVoice(&user);
        benchmark::DoNotOptimize(v);
        pool.returnVoice(v);
    }
}
BENCHMARK(BM_PoolAllocateAndReturn);

// Through the voice user: its list, the patch's notices and the pool.
void BM_UserAllocateAndReturn(benchmark::State& state)
{
    TarnVoiceManager pool(256, 64);
    BenchPatch patch(&pool);
    TarnVoiceUser user;
    user.attachToPatch(&patch);
    for (auto _ : state)
    {
        TarnVoice* v = user.allocateVoice(0, nullptr);
        benchmark::DoNotOptimize(v);
        user.stealVoice(v, nullptr);
    }
}
BENCHMARK(BM_UserAllocateAndReturn);

// A full pool of 64 held by one user: every allocation walks the pool for the lowest priority and
// the holder's list for the victim; each new voice gets a random priority so the victim moves.
void BM_StealOverSixtyFourVoices(benchmark::State& state)
{
    TarnVoiceManager pool(256, 64);
    BenchPatch patch(&pool);
    TarnVoiceUser user;
    user.attachToPatch(&patch);
    uint32_t seed = 1;
    for (int i = 0; i < 64; ++i)
        user.allocateVoice(0, nullptr)->stealPriority = float(nextRandom(seed) % 1000);
    for (auto _ : state)
    {
        TarnVoice* v = user.allocateVoice(0, nullptr);
        v->stealPriority = float(nextRandom(seed) % 1000);
        benchmark::DoNotOptimize(v);
    }
    state.counters["active"] = double(pool.getActiveVoiceCount());
}
BENCHMARK(BM_StealOverSixtyFourVoices);

// 16 messages inserted at random offsets, then the 512-frame block that handles them.
void BM_BlockFrameSixteenMessages(benchmark::State& state)
{
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    SilentEngine engine(nullptr, &info);
    float left[512] = {};
    float right[512] = {};
    float* outputs[2] = {left, right};
    uint8_t message[20] = {0x20, 60};
    uint32_t seed = 7;
    for (auto _ : state)
    {
        for (int i = 0; i < 16; ++i)
            engine.insertMidiEvent(int32_t(nextRandom(seed) % 512), message, 20);
        int64_t flags = 7;
        engine.process(nullptr, outputs, 512, &flags, 0);
    }
    benchmark::DoNotOptimize(engine.handled);
}
BENCHMARK(BM_BlockFrameSixteenMessages);

// The stage on a 512-frame stereo block with all four sends ramping (their levels swap every
// block, so no block runs at a steady gain). 0.03 % of a core at 48 kHz is 3.2 µs per block.
void BM_StageFourRampingSends(benchmark::State& state)
{
    TarnStreamManager streams;
    streams.setFormat(512, 2, 2);
    std::vector<float> out0(512), out1(512);
    float* host[2] = {out0.data(), out1.data()};
    streams.beginBlock(nullptr, host, 512, 0);
    TarnSendAndOutput stage;
    stage.setup(&streams, nullptr, 1.0f / 512.0f);
    stage.setParameter(TarnSendAndOutput::outputBusParameter, 0.03f);
    for (int k = 0; k < 4; ++k)
        stage.setParameter(3 + 3 * k, 1.0f);
    std::vector<float> in0(512, 0.25f), in1(512, -0.25f);
    const float* channels[2] = {in0.data(), in1.data()};
    bool high = false;
    for (auto _ : state)
    {
        high = !high;
        for (int k = 0; k < 4; ++k)
            stage.setParameter(5 + 3 * k, high ? 0.8f : 0.2f);
        stage.process(channels, 512, 0, 2, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["core%@48k"] =
        benchmark::Counter(double(state.iterations()) * (512.0 / 48000.0) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StageFourRampingSends);
} // namespace
