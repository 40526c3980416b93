// The polyphonic analogue engine at a host's pace: two engines widened to ten voices and set to
// eight, each holding eight notes in one patch's pool (sixteen voices), rendered in 512-frame
// blocks at 48 kHz, with the doubling on and the quad off or on; and the control tick of one voice.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyVoice.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using P = AnaloguePoly::Parameter;

constexpr int blockFrames = 512;
// Sets the notes started per engine, the expected voice count and the divisor of the cost. The
// polyphony value in Rig is a separate literal and must be changed along with it.
constexpr int voicesPerEngine = 8;

/** Grants every voice the engine asks for. */
using BenchSupport::GrantingObserver;

// Two engines sharing one patch, voice pool and stream info. Once constructed, it has started its
// notes and is ready for timed blocks.
struct Rig
{
    explicit Rig(bool quad)
    {
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        patch.prepare(&info);
        for (auto& engine : engines)
        {
            engine = std::make_unique<AnaloguePoly>(&patch, &info);
            engine->setObserver(new GrantingObserver);
            engine->prepare(&info);
            // The engine is widened first, and the polyphony is then chosen on the widened engine.
            engine->handleCommand(AnaloguePoly::commandMoreVoices, 0, nullptr);
            engine->setParameter(P::pPolyphony, 0.8f); // "8 Voices"
            engine->setParameter(P::pDoubling, 1.0f);
            engine->setParameter(P::pOsc1Quad, quad ? 1.0f : 0.0f);
            engine->setParameter(P::pLFO1Depth, 0.2f);
            engine->setParameter(P::pLpfCutoff, 0.7f);
            engine->setParameter(P::pLpfReso, 0.4f);
            // Runs the new settings through a block before any note arrives. On the first pass the
            // second engine does not exist yet, which is why block skips null entries.
            block();
            for (int i = 0; i < voicesPerEngine; ++i)
            {
                TarnMidiEvent note;
                note.kind = TarnMidiEvent::noteOn;
                // Gives eight distinct keys, from 40 up to 40 + 5 * 7 = 75.
                note.key = uint8_t(40 + 5 * i);
                note.value = 100;
                note.gain = 1.0f;
                engine->handleMidiMessage(note.bytes(), 0);
            }
        }
        // Lets the last engine's notes start too, before anyone counts the active voices.
        block();
    }
    // Destroys the engines while the patch, the pool and the buffers are all still alive; by
    // default the buffers, declared later, would go first.
    ~Rig()
    {
        for (auto& engine : engines)
            engine.reset();
    }
    // Renders both engines in turn into the same buffers, so one timed call covers all sixteen
    // voices.
    void block()
    {
        for (auto& engine : engines)
        {
            if (!engine) continue;
            int64_t flags = vqDSP::flagOutputSilent;
            engine->process(nullptr, outputs, blockFrames, &flags, 0);
        }
        // The stream info is shared, so the position moves once per block and not once per engine.
        info.advancePosition(blockFrames);
    }
    int activeVoices() const { return engines[0]->getActiveVoiceCount() + engines[1]->getActiveVoiceCount(); }

    // Declaration order matters from here on: the patch takes the addresses of the parent, info
    // and pool, so these must be constructed before it and destroyed after it.
    vqDSP_Parent parent;
    vqStreamInfo info;
    TarnVoiceManager pool{AnaloguePoly::voiceSize(), size_t(TarnVoiceManager::maxVoices)};
    TarnPatch patch{&parent, &info, nullptr, &pool, nullptr};
    std::unique_ptr<AnaloguePoly> engines[2];
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    // Holds raw pointers into the two vectors, which therefore must be declared earlier and never
    // resized.
    float* outputs[2] = {left.data(), right.data()};
};

void sixteenVoices(benchmark::State& state, bool quad)
{
    Rig rig(quad);
    if (rig.activeVoices() != 2 * voicesPerEngine) state.SkipWithError("not every voice sounds");
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    // Read after the loop, so it shows how many voices are still active at the end of the run.
    state.counters["voices"] = double(rig.activeVoices());
    // Each iteration counts 512 * 2 * 8 = 8192 voice samples. The divisor is fixed and would not
    // follow a voice that ended during the run.
    state.counters["per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * 2 * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_AnaloguePolySixteenVoicesDoubling(benchmark::State& state)
{
    sixteenVoices(state, false);
}
BENCHMARK(BM_AnaloguePolySixteenVoicesDoubling);

void BM_AnaloguePolySixteenVoicesQuadDoubling(benchmark::State& state)
{
    sixteenVoices(state, true);
}
BENCHMARK(BM_AnaloguePolySixteenVoicesQuadDoubling);

void BM_AnaloguePolyControlTick(benchmark::State& state)
{
    Rig rig(true);
    TarnVoice* head = rig.engines[0]->getFirstVoice();
    if (head == nullptr)
    {
        state.SkipWithError("no voice");
        // SkipWithError does not leave the function, and the code below needs a voice, so the
        // return is required.
        return;
    }
    // Looked up once outside the loop, so only the tick itself is timed.
    AnaloguePoly::Voice* voice = AnaloguePoly::voiceState(head);
    for (auto _ : state)
    {
        // The ticks follow one another on the same voice with no audio rendered in between, so
        // each starts from the state the last one left.
        voice->controlTick(*head);
        benchmark::DoNotOptimize(voice->g);
    }
}
BENCHMARK(BM_AnaloguePolyControlTick);
} // namespace
