// The granular engine at 48 kHz: one voice's modulation control tick (three envelopes with
// their settings rebuilt and applied, two LFOs, four random sources and all eight matrix slots
// active), once per 64 samples; and sixteen voices over a 2 s stereo sample in 512-frame blocks,
// per voice and sample, with the default grain settings and with sixteen grains per voice.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/template/GranularSynth.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Granular::GranularSynth;

// The answer to a budget request goes back through data, so the kind, the pointer and the
// four-byte size are all checked before the 1 is written.
struct Granting final : vqObserver
{
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind == kindBudgetRequest && data != nullptr && size == 4) *static_cast<int32_t*>(data) = 1;
    }
    void resetNotice() override {}
};

// Brings one voice to life for the control tick benchmark: the engine is set up, a note is sent
// and one block is processed, after which the voice can be fetched.
struct Bed
{
    Bed() : left(512), right(512)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 512;
        stream.setTempo(120.0);
        engine = std::make_unique<GranularSynth>(nullptr, &stream);
        engine->setObserver(new Granting);
        engine->prepare(&stream);
        // Every slot on, each a different source onto a different target, scales and types
        // mixed; LOOP envelopes synced, the LFOs on a random and a stepper shape.
        for (int s = 0; s < 8; ++s)
        {
            // Each slot spans seven consecutive parameters, and choices are passed as step / last
            // step. Slot 4 gets 1/2, 9/15, 37/71 and 0/3 for its offsets 0, 1, 2 and 6.
            const int b = GranularSynth::pSlotBase + 7 * s;
            engine->setParameter(b, float(s % 3) / 2.0f);
            engine->setParameter(b + 1, float(s + 5) / 15.0f);
            engine->setParameter(b + 2, float(s * 9 + 1) / 71.0f);
            engine->setParameter(b + 3, 1.0f);
            engine->setParameter(b + 6, float(s % 4) / 3.0f);
        }
        engine->setParameter(GranularSynth::pEnvelopeBase + 10, 0.5f);
        engine->setParameter(GranularSynth::pEnvelopeBase + 11, 0.6f);
        engine->setParameter(GranularSynth::pEnvelopeBase + 20, 0.5f);
        engine->setParameter(GranularSynth::pLfoBase, 6.0f / 7.0f);
        engine->setParameter(GranularSynth::pLfoBase + 1, 0.4f);
        engine->setParameter(GranularSynth::pLfoBase + 5, 1.0f);
        engine->setParameter(GranularSynth::pLfoBase + 6, 0.3f);
        engine->setParameter(GranularSynth::pLfoBase + 9, 1.0f);
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = 60;
        e.value = 100;
        e.gain = 1.0f;
        engine->handleMidiMessage(e.bytes(), 0);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 0;
        // The voice is looked up only after this block has run. The pointer stays null if no voice
        // started, which the benchmark checks.
        engine->process(nullptr, outs, 512, &flags, 0);
        voice = static_cast<GranularSynth::Voice*>(engine->getActiveVoice(0));
    }

    // Declared before the engine, which keeps company with its address; members are destroyed in
    // reverse, so the engine goes first.
    vqStreamInfo stream;
    std::unique_ptr<GranularSynth> engine;
    GranularSynth::Voice* voice = nullptr;
    std::vector<float> left, right;
};

void BM_GranularVoiceControlTick(benchmark::State& state)
{
    Bed bed;
    if (bed.voice == nullptr)
    {
        state.SkipWithError("no voice started");
        return;
    }
    for (auto _ : state)
    {
        // Called directly on the voice with no audio rendered between calls, so only the control
        // work is timed.
        bed.voice->updateModulation(false);
        benchmark::DoNotOptimize(bed.voice->modulation);
    }
    state.SetItemsProcessed(state.iterations());
    // Per sample, amortised over the control period.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(state.iterations()) * GranularSynth::controlPeriod,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GranularVoiceControlTick);

/** Sixteen held notes in an engine inside a patch whose content folder holds a 2 s stereo
    sample of two detuned sines. */
struct Playing
{
    explicit Playing(bool sixteenGrains)
        : folder(std::filesystem::temp_directory_path() / ("granular-bench-" + std::to_string(getpid()))),
          pool(1024, 64), patch(nullptr, &stream, &manager, &pool, nullptr), left(512), right(512)
    {
        std::filesystem::create_directories(folder);
        stream.setSampleRate(48000.0f);
        stream.blockSize = 512;
        stream.setTempo(120.0);
        patch.prepare(&stream);
        {
            WavFileWriter w;
            w.open((folder / "pad.wav").string().c_str(), 48000, 32, 2);
            // Two seconds at 48 kHz are 96,000 frames, with left and right interleaved.
            std::vector<float> frames(2 * 96000);
            for (size_t i = 0; i < 96000; ++i)
            {
                frames[2 * i] = 0.5f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 48000.0));
                // The 1.5 Hz difference keeps the channels from being copies of each other. Both
                // sines fit whole cycles into the two seconds, 440 on the left and 443 on the
                // right, so the end meets the start without a jump.
                frames[2 * i + 1] = 0.5f * float(std::sin(2.0 * M_PI * 221.5 * double(i) / 48000.0));
            }
            w.writeData32(frames.data(), int64_t(frames.size()));
            w.close();
        }
        // Here the engine is given the patch, which was built with the content manager and the
        // voice pool; Bed passes null instead.
        engine = std::make_unique<GranularSynth>(&patch, &stream);
        engine->setObserver(new Granting);
        engine->prepare(&stream);
        engine->setParameter(GranularSynth::pPolyphony, 1.0f);
        if (sixteenGrains)
        {
            // 5 ms apart, 80 ms long: sixteen grains overlap.
            engine->setParameter(GranularSynth::pGrainInterval, 0.0f);
            // Undoes a squared curve above a 10 ms floor: the root is about 0.217, its square
            // times 1490 is 70, and 10 + 70 gives 80 ms. Divided by the 5 ms interval, that is
            // sixteen grains.
            engine->setParameter(GranularSynth::pGrainLength, float(std::sqrt(70.0 / 1490.0)));
        }
        const std::string f = folder.string();
        // The size includes the closing zero. The folder is sent first because the sample is then
        // named relative to it.
        engine->handleCommand(GranularSynth::commandContentFolder, int64_t(f.size() + 1),
                              const_cast<char*>(f.c_str()));
        // Seven characters and the closing zero make 8.
        engine->handleCommand(GranularSynth::commandSample, 8, const_cast<char*>("pad.wav"));
        engine->reset();
        for (int k = 0; k < 16; ++k)
        {
            TarnMidiEvent e;
            e.kind = TarnMidiEvent::noteOn;
            // Keys run from 40 to 85 in steps of three, so the sixteen notes all differ in pitch;
            // each also starts one frame after the one before.
            e.key = uint8_t(40 + 3 * k);
            e.value = 100;
            e.gain = 1.0f;
            engine->handleMidiMessage(e.bytes(), k);
        }
        // Two seconds in: every cloud has reached its steady size.
        for (int b = 0; b < 200; ++b)
            block();
    }
    // The engine is destroyed before its content folder is deleted. The error code overload keeps
    // a failed removal from throwing out of the destructor.
    ~Playing()
    {
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void block()
    {
        // Cleared every time so that no output of the previous block remains in the buffers. The
        // clearing is part of the measured time.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* outs[2] = {left.data(), right.data()};
        int64_t flags = 0;
        // Voices are serviced before each process call, during the warm-up as well as in the timed
        // loop.
        engine->serviceVoices(512);
        engine->process(nullptr, outs, 512, &flags, 0);
    }
    int64_t grains() const
    {
        int64_t n = 0;
        for (size_t i = 0; i < engine->getActiveVoiceCount(); ++i)
            n += static_cast<const GranularSynth::Voice*>(engine->getActiveVoice(i))->grains.grainCount;
        return n;
    }

    // The order of these members matters: the patch takes the addresses of the stream, the manager
    // and the pool in its constructor, so they must be declared before it. Destruction runs the
    // other way and removes the patch before them.
    std::filesystem::path folder;
    vqStreamInfo stream;
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<GranularSynth> engine;
    std::vector<float> left, right;
};

void runVoices(benchmark::State& state, bool sixteenGrains)
{
    Playing bed(sixteenGrains);
    // The setup does not check the results of its wave file, command and note calls, so a failure
    // there shows up here. Without all sixteen voices the fixed 16 in the counters below would be
    // wrong.
    if (bed.engine->getActiveVoiceCount() != 16 || bed.engine->currentSample() == nullptr)
    {
        state.SkipWithError("the voices did not start");
        return;
    }
    for (auto _ : state)
    {
        bed.block();
        benchmark::DoNotOptimize(bed.left.data());
    }
    // A snapshot taken after the last block, not an average over the run.
    state.counters["grains_per_voice"] = double(bed.grains()) / 16.0;
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        double(state.iterations()) * 16.0 * 512.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GranularSixteenVoices(benchmark::State& state)
{
    runVoices(state, false);
}
BENCHMARK(BM_GranularSixteenVoices);

// Differs from the benchmark above only in the grain interval and length, so the gap between the
// two times is the cost of the denser clouds.
void BM_GranularSixteenVoicesSixteenGrains(benchmark::State& state)
{
    runVoices(state, true);
}
BENCHMARK(BM_GranularSixteenVoicesSixteenGrains);
} // namespace
