/*
 * Puts a fixed sixteen-note load on a pair of engines and times how long it takes to render.
 * Building a VoicesRig configures both engines, renders one block, sends the note-ons and renders
 * another, so the notes have started before timing begins. sixteenVoices then checks the voice
 * count and times block() alone. Both engines write into the same two output buffers and read one
 * stream info, whose position moves once per block.
 */
#pragma once

// Sixteen held notes in 512-frame blocks at 48 kHz: two modern analogue engines of eight voices
// each sharing one pool, each engine set up by the caller before its notes start.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace ModernAnalogBench
{
using namespace Duzar::Ruzave;

constexpr int blockFrames = 512;
constexpr int voicesPerEngine = 8;

/** Row row set to option index of its type. */
inline void option(ModernAnalogV2& e, int32_t row, int32_t index)
{
    // setParameter takes a normalised value, so the row's own type converts the index. Nothing is
    // checked for null: row must name a parameter whose descriptor has a type.
    e.setParameter(row, e.getParameterDescriptor(row)->type->indexToNormalised(index));
}

struct VoicesRig
{
    explicit VoicesRig(const std::function<void(ModernAnalogV2&)>& setUp)
    {
        // Turns on flush-to-zero (0x8000) and denormals-are-zero (0x0040) in the SSE control
        // register, so tiny decaying values do not slow the arithmetic. The register belongs to
        // the thread, so the rig must be built on the thread that renders.
        _mm_setcsr(_mm_getcsr() | 0x8040u);
        info.setSampleRate(48000.0f);
        info.blockSize = blockFrames;
        info.setTempo(120.0);
        patch.prepare(&info);
        for (auto& engine : engines)
        {
            engine = std::make_unique<ModernAnalogV2>(&patch, &info);
            engine->prepare(&info);
            setUp(*engine);
            // Steps the normalised value by 1/1000 until the engine itself reports eight voices,
            // so the mapping from value to voice count need not be known here. If setUp already
            // left eight, nothing is set.
            for (int32_t i = 0; i <= 1000 && engine->getPolyphony() != voicesPerEngine; ++i)
                engine->setParameter(ModernAnalogTable::polyphonie, float(i) / 1000.0f);
        }
        block();
        for (auto& engine : engines)
            for (int i = 0; i < voicesPerEngine; ++i)
            {
                TarnMidiEvent note;
                note.kind = TarnMidiEvent::noteOn;
                // Keys run 40, 43, 46 up to 61, so the eight notes of an engine are all different.
                note.key = uint8_t(40 + 3 * i);
                note.value = 100;
                note.gain = 1.0f;
                engine->handleMidiMessage(note.bytes(), 0);
            }
        block();
    }
    ~VoicesRig()
    {
        for (auto& engine : engines)
            engine.reset();
    }
    void block()
    {
        for (auto& engine : engines)
        {
            int64_t flags = vqDSP::flagOutputSilent;
            engine->process(nullptr, outputs, blockFrames, &flags, 0);
        }
        // Advances only after both engines have rendered, so they see the same position within a
        // block.
        info.advancePosition(blockFrames);
    }
    int activeVoices() const { return engines[0]->getActiveVoiceCount() + engines[1]->getActiveVoiceCount(); }

    // Declaration order matters: patch takes the addresses of parent, info and pool, and outputs
    // points into left and right, so those must be constructed first.
    vqDSP_Parent parent;
    vqStreamInfo info;
    TarnVoiceManager pool{ModernAnalogV2::voiceSize, size_t(TarnVoiceManager::maxVoices)};
    TarnPatch patch{&parent, &info, nullptr, &pool, nullptr};
    std::unique_ptr<ModernAnalogV2> engines[2];
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* outputs[2] = {left.data(), right.data()};
};

/** Renders the sixteen voices block after block; counts nanoseconds per voice-sample. */
inline void sixteenVoices(benchmark::State& state, const std::function<void(ModernAnalogV2&)>& setUp)
{
    VoicesRig rig(setUp);
    // An error set before the loop makes the loop run no iterations, so a partial load is never
    // timed.
    if (rig.activeVoices() != 2 * voicesPerEngine) state.SkipWithError("not every voice sounds");
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    state.counters["voices"] = double(rig.activeVoices());
    state.counters["voice_bytes"] = double(ModernAnalogV2::voiceSize);
    // One iteration counts 512 * 2 * 8 = 8192 voice-samples; the inverted rate is elapsed time
    // divided by that count.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * blockFrames * 2 * voicesPerEngine,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace ModernAnalogBench
