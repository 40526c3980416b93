// The step sequencer in a patch over one pass-through part: a 512-frame block of 1/16 steps at
// 120 bpm and 48 kHz (its share of one core is the block time over 10.67 ms), and one MIDI
// message into a running sequence.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/midi/StepSequencerV2.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Seq = StepSequencerV2;

constexpr int64_t blockFrames = 512;

struct Rig
{
    explicit Rig(bool play = true)
        : patch(nullptr, &stream, nullptr, nullptr, nullptr), left(blockFrames), right(blockFrames)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = int32_t(blockFrames);
        stream.setTempo(120.0);
        const std::string text =
            "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">"
            "<TarnPart Type=\"StepSequencerV2\"></TarnPart><TarnPart Type=\"TarnPart\"></TarnPart>"
            "</TarnPatch>";
        patch.setState(text.c_str(), int64_t(text.size()), false, false);
        patch.prepare(&stream);
        block();
        seq = dynamic_cast<Seq*>(patch.getPartDsp(0));
        seq->setParameter(Seq::paramOn, 1.0f);
        if (play) seq->setParameter(Seq::paramPlay, 1.0f);
        block();
    }
    void block()
    {
        float* channels[] = {left.data(), right.data()};
        patch.process(channels, channels, blockFrames, nullptr, 0);
    }

    vqStreamInfo stream;
    TarnPatch patch;
    Seq* seq = nullptr;
    std::vector<float> left, right;
};

void BM_SequencerBlock(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
    {
        rig.block();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SequencerBlock);

// The pass-through part alone, for the sequencer's own overhead by difference.
void BM_PassThroughBlock(benchmark::State& state)
{
    vqStreamInfo stream;
    stream.setSampleRate(48000.0f);
    stream.setTempo(120.0);
    TarnPatch patch(nullptr, &stream, nullptr, nullptr, nullptr);
    const std::string text = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"TarnPart\">"
                             "</TarnPart></TarnPatch>";
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(&stream);
    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        patch.process(channels, channels, blockFrames, nullptr, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PassThroughBlock);

void BM_SequencerMidiMessage(benchmark::State& state)
{
    // Driven by keys, so that each message takes the running sequence's full path.
    Rig rig(false);
    TarnNoteEvent on;
    on.kind = TarnNoteEvent::noteOn;
    on.data1 = 60;
    on.data2 = 100;
    TarnNoteEvent off = on;
    off.kind = TarnNoteEvent::noteOff;
    on.data2 = 100;
    // A held key keeps the sequence running while the measured key comes and goes.
    TarnNoteEvent hold = on;
    hold.data1 = 48;
    rig.seq->handleMidiMessage(hold.bytes(), 0);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rig.seq->handleMidiMessage(on.bytes(), 0));
        benchmark::DoNotOptimize(rig.seq->handleMidiMessage(off.bytes(), 0));
    }
    state.counters["ns_per_message"] = benchmark::Counter(
        double(state.iterations()) * 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequencerMidiMessage);
} // namespace
