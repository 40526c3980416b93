// The FM engine's effect slots and attack samples: the slot machinery on its own (users count,
// flags and the call through a slot against the same effect called directly), one voice's
// attack-sample read, and 16 voices with a chorus on bus 1 and a delay and a reverb after the
// bus sum, beside the three effects' own cost, in 512-frame blocks at 48 kHz.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/fm6/HostedEffects.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Duzar::Ruzave::FM6::AttackVoice;
using Duzar::Ruzave::FM6::Fm6Effect;
using Engine = Duzar::Ruzave::FM6::FM6;
namespace Row = Duzar::Ruzave::FM6::Row;
namespace HostedEffects = Duzar::Ruzave::FM6::HostedEffects;

// The slot and sixteen-voice benchmarks build a Rig, which owns an engine with its patch and voice
// pool and warms it up in its constructor, so that the timed loop holds block processing and no
// setup. slotBlocks borrows one slot from the Rig and drives it, or the effect inside it, by hand,
// while the sixteen-voice benchmark runs whole engine blocks. The attack read and the lone effects
// do without a Rig and set up their objects directly. Results are inverted rates, so a counter
// shows time per unit of work and the difference between paired runs is the cost of one layer.
constexpr int blockFrames = 512;
// Must divide blockFrames: 512 / 64 gives eight chunks, whereas a remainder would make the last
// chunk run past the end of the 512-float buffers.
constexpr int chunkFrames = 64;
constexpr int voiceCount = 16;
// Used in two ways: effectOption turns a code into a slot parameter for Rig, and
// BM_HostedEffectAlone hands it to HostedEffects::create as it is.
constexpr int typeChorus = 1, typeTremolo = 4, typeDelay = 5, typeReverb = 25;

using BenchSupport::GrantingObserver;

// Can stay empty as long as vqDSP_Parent leaves no pure virtual open; adding one there stops this
// bench from building.
class StubParent : public vqDSP_Parent
{
};

float effectOption(int type)
{
    // Scales a type code to a fractional parameter value: 1 becomes about 0.037 and 25 about
    // 0.926.
    return float(type) / 27.0f;
}

struct Rig
{
    /** types: Effect1 … Global Effect2, 0 for none. */
    explicit Rig(const int (&types)[5], bool notes = true)
    {
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        patch = std::make_unique<TarnPatch>(&parent, &info, nullptr, &pool, nullptr);
        engine = std::make_unique<Engine>(patch.get(), &info);
        engine->setObserver(new GrantingObserver);
        engine->prepare(&info);
        engine->setParameter(Row::polyphony, 1.0f);
        for (int n = 1; n <= 4; ++n)
        {
            // Operator 1 starts at firstOperator itself and each later one a stride further on.
            // The writes below set the first and the seventh parameter of that group, the first
            // one rising from 1/64 to 4/64.
            const int rows = Row::firstOperator + Row::operatorStride * (n - 1);
            engine->setParameter(Row::firstOperatorEnabled + n - 1, 1.0f);
            engine->setParameter(rows, 0.015625f * float(n));
            engine->setParameter(rows + 6, 0.5f);
        }
        for (int n = 0; n < 5; ++n)
            engine->setParameter(Row::firstEffect + n, effectOption(types[n]));
        block();
        // Without notes the engine gets no voices, which is enough for the benchmarks that drive a
        // slot by hand.
        if (notes)
            for (int v = 0; v < voiceCount; ++v)
            {
                TarnMidiEvent note;
                note.kind = TarnMidiEvent::noteOn;
                // Sixteen different keys, 36 to 81. With this step a larger voiceCount stays in
                // the MIDI key range up to v = 30, which is key 126.
                note.key = uint8_t(36 + 3 * v);
                note.value = 100;
                engine->handleMidiMessage(note.bytes(), 0);
            }
        // Eight blocks are 4096 frames, about 85 ms at 48 kHz, so the onset of the notes is over
        // with before timing starts.
        for (int b = 0; b < 8; ++b)
            block();
    }
    ~Rig()
    {
        // The engine was built on a raw pointer to the patch, so it has to go first. The pool is a
        // plain member declared before both and outlives them.
        engine.reset();
        patch.reset();
    }
    void block()
    {
        // Set again for each call, because process receives its address and may change it.
        int64_t flags = 7;
        engine->process(nullptr, outputs, blockFrames, &flags, 0);
    }
    // Drops const so that a benchmark can call process and pushModulated on the engine's own slot;
    // the reference is good only while the Rig lives.
    Fm6Effect& slot(int n) { return const_cast<Fm6Effect&>(engine->effectSlot(n)); }

    StubParent parent;
    vqStreamInfo info;
    TarnVoiceManager pool{Engine::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    std::unique_ptr<TarnPatch> patch;
    std::unique_ptr<Engine> engine;
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    // Holds pointers into left and right, so it must stay declared after them: members are
    // initialised in declaration order.
    float* outputs[2] = {left.data(), right.data()};
};

// The seed is fixed, so every call yields the same sequence and the left and right buffers filled
// from it are identical. The shift drops the weak low bits of the generator and leaves 24 bits;
// subtracting 2^23 and dividing by 2^24 maps 0 to -0.5 and the largest value to just under 0.5.
std::vector<float> noise(size_t n)
{
    std::vector<float> v(n);
    uint32_t x = 12345;
    for (float& s : v)
    {
        x = x * 1664525u + 1013904223u;
        s = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 24);
    }
    return v;
}

/** A 512-frame block through a slot in 64-frame chunks, with the control tick's push each chunk
    (through: false calls the same effect directly, without the slot). */
void slotBlocks(benchmark::State& state, bool through)
{
    const int types[5] = {typeTremolo, 0, 0, 0, 0};
    Rig rig(types, false);
    Fm6Effect& slot = rig.slot(0);
    // Slot 0 was given a tremolo above, so there is an effect to call; an empty slot would not do
    // for the direct variant.
    vqDSP* fx = slot.hosted();
    std::vector<float> l = noise(blockFrames), r = noise(blockFrames);
    const int64_t d = slot.designatedParameter();
    // Chunks of 64 frames as the engine cuts a block; chunks of 1 frame leave the effect's own
    // work small beside the machinery, eight calls a block either way.
    const int chunk = int(state.range(0));
    for (auto _ : state)
    {
        // Eight passes for either chunk size: 64 covers frames 0 to 511, 1 covers frames 0 to 7.
        // The work is done in place, so an iteration starts from the output of the one before.
        for (int c = 0; c < 8 * chunk; c += chunk)
        {
            if (through)
            {
                slot.process(l.data() + c, r.data() + c, chunk, 2);
                slot.pushModulated(1.0f, 0.0f);
            }
            else
            {
                float* channels[2] = {l.data() + c, r.data() + c};
                int64_t flags = 2;
                fx->process(channels, channels, chunk, &flags, 0);
                // Two equal reads differ only for NaN, so this normally costs the reads and the
                // comparison without reaching setParameter.
                if (fx->getParameter(d) != fx->getParameter(d)) fx->setParameter(d, 0.0f);
            }
        }
        benchmark::DoNotOptimize(l.data());
    }
    state.SetLabel(through ? "through the slot" : "the effect directly");
    // Elapsed time over iterations. With a chunk of 1 the block counted here is eight frames long,
    // not 512.
    state.counters["per_block"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_FM6SlotBlock(benchmark::State& state)
{
    slotBlocks(state, true);
}
void BM_FM6SlotEffectDirect(benchmark::State& state)
{
    slotBlocks(state, false);
}
BENCHMARK(BM_FM6SlotBlock)->Arg(64)->Arg(1);
BENCHMARK(BM_FM6SlotEffectDirect)->Arg(64)->Arg(1);

void BM_FM6EmptySlotBlock(benchmark::State& state)
{
    const int types[5] = {0, 0, 0, 0, 0};
    Rig rig(types, false);
    Fm6Effect& slot = rig.slot(0);
    std::vector<float> l(blockFrames), r(blockFrames);
    for (auto _ : state)
    {
        for (int c = 0; c < blockFrames; c += chunkFrames)
        {
            // The result goes to DoNotOptimize so that the call cannot be dropped although nothing
            // else uses it.
            benchmark::DoNotOptimize(slot.process(l.data() + c, r.data() + c, chunkFrames, 2));
            slot.pushModulated(1.0f, 0.0f);
        }
    }
    state.counters["per_block"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FM6EmptySlotBlock);

void BM_FM6AttackSampleRead(benchmark::State& state)
{
    const int frames = 48000;
    const std::vector<float> wave = noise(size_t(frames));
    auto data = std::make_unique<uint8_t[]>(size_t(frames) * 2);
    auto* v = reinterpret_cast<int16_t*>(data.get());
    // The noise lies within ±0.5, so the scaled values stay within ±15000 and fit int16_t.
    for (int i = 0; i < frames; ++i)
        v[i] = int16_t(std::lround(wave[size_t(i)] * 30000.0f));
    Sample sample("bench", std::move(data), uint32_t(frames * 2), nullptr);
    sample.channels = 1;
    sample.frames = frames;
    sample.format = 16;
    sample.rate = 44100.0f;
    // The loop spans the whole sample. At about one sample frame per output frame, 48000 frames
    // would be used up after some 750 renders, far fewer than a timed run may ask for.
    sample.loopEnd = frames;
    sample.loopLength = frames;
    AttackVoice a{};
    a.player.pitchFactor = 1.0f;
    a.player.start(&sample, 0.3f, 1.0f / 48000.0f);
    a.player.setLooping(true);
    a.level = a.target = 1.0f;
    a.countdown = -1;
    a.filterFactor = 20.0f;
    a.filterGain = 1.0f / 21.0f;
    for (int b = 0; b < 3; ++b)
        a.sendGains.v[b] = 0.5f;
    a.sendGains.v[3] = 1.0f;
    Duzar::Ruzave::FM6::Lanes out[chunkFrames];
    for (auto _ : state)
    {
        a.render(out, chunkFrames);
        benchmark::DoNotOptimize(out);
    }
    state.counters["per_voice_sample"] = benchmark::Counter(
        double(state.iterations()) * chunkFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FM6AttackSampleRead);

/** Percent of one core a 512-frame block at 48 kHz takes (an inverted rate: the library prints it
    with a seconds suffix, the number is the percent). */
void reportCore(benchmark::State& state)
{
    // The count of blocks times 512 / 48000 s is the audio time rendered; dividing by 100 and
    // inverting gives percent. A block that takes 106.7 µs of its 10.67 ms reads as 1.
    state.counters["core_percent"] =
        benchmark::Counter(double(state.iterations()) * (double(blockFrames) / 48000.0) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FM6SixteenVoicesEffects(benchmark::State& state)
{
    const bool effects = state.range(0) != 0;
    // The position picks the slot: index 0 is Effect1, indices 3 and 4 are the two global effects.
    const int with[5] = {typeChorus, 0, 0, typeDelay, typeReverb};
    const int without[5] = {0, 0, 0, 0, 0};
    Rig rig(effects ? with : without);
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.SetLabel(effects ? "chorus on bus 1, delay and reverb global" : "no effects");
    reportCore(state);
}
BENCHMARK(BM_FM6SixteenVoicesEffects)->Arg(1)->Arg(0);

/** One effect alone over a 512-frame block in 64-frame chunks, as a slot runs it. */
void BM_HostedEffectAlone(benchmark::State& state)
{
    const int type = int(state.range(0));
    StubParent parent;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.blockSize = blockFrames;
    info.setTempo(120.0);
    // fx receives raw pointers to parent and info, so both are declared before it and destroyed
    // after it.
    std::unique_ptr<vqDSP> fx(HostedEffects::create(type, &parent, &info));
    fx->prepare(&info);
    fx->resetParametersToDefaults();
    std::vector<float> l = noise(blockFrames), r = noise(blockFrames);
    for (auto _ : state)
    {
        for (int c = 0; c < blockFrames; c += chunkFrames)
        {
            float* channels[2] = {l.data() + c, r.data() + c};
            int64_t flags = 0;
            fx->process(channels, channels, chunkFrames, &flags, 0);
        }
        benchmark::DoNotOptimize(l.data());
    }
    // Any type other than chorus or delay is labelled Reverb, so a further Arg needs its own case
    // here.
    state.SetLabel(type == typeChorus ? "Chorus" : type == typeDelay ? "Delay" : "Reverb");
    reportCore(state);
}
BENCHMARK(BM_HostedEffectAlone)->Arg(typeChorus)->Arg(typeDelay)->Arg(typeReverb);
} // namespace
