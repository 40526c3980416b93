#pragma once

#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What every synth-engine test drives an engine with: creation by registered name with a stub
// parent (or a real one), an observer that grants the voice budget and records every notice,
// a 48 kHz, 512-frame stream with tempo and position, MIDI stamped by frame, and blocks of
// serviceVoices then process.
namespace TestSupport::Dsp
{
class SynthEngineHarness
{
public:
    static constexpr float defaultRate = 48000.0f;
    static constexpr int32_t defaultBlock = 512;

    /** Creates the class registered under name (the test registers it first) and prepares it.
        parent null: the harness's own StubParent. */
    explicit SynthEngineHarness(const std::string& name, Duzar::Ruzave::vqDSP_Parent* parent = nullptr,
                                float rate = defaultRate, int32_t blockSize = defaultBlock,
                                double tempo = 120.0);
    ~SynthEngineHarness();
    SynthEngineHarness(const SynthEngineHarness&) = delete;
    SynthEngineHarness& operator=(const SynthEngineHarness&) = delete;

    /** Null when the name is not registered. */
    Duzar::Ruzave::vqDSP* engine() const { return dsp; }
    /** The engine's voice-managed side; null for an engine without one. */
    Duzar::Ruzave::TarnGROVOVoiceManagedInterface* voiceManaged() const;
    ObserverLog& observerLog() { return log; }
    Duzar::Ruzave::vqStreamInfo& stream() { return *description.get(); }

    /** Hands one event to the engine with its time word set to frame (the engine may write
        into it, so a copy is passed). */
    bool send(Duzar::Ruzave::TarnMidiEvent event, int32_t frame);
    bool noteOn(int32_t key, int32_t velocity, int32_t frame = 0);
    bool noteOff(int32_t key, int32_t frame = 0);
    bool controller(int32_t number, int32_t value, int32_t frame = 0);
    /** bend −1 … 1 with ranges of 2 semitones. */
    bool pitchBend(float bend, int32_t frame = 0);
    void setParameter(int64_t index, float value) { dsp->setParameter(index, value); }

    /** One block: serviceVoices(frames), then process into zeroed buffers with the silent flag
        set; the stream position moves on by frames. */
    StereoRender renderBlock(int64_t frames = defaultBlock);
    /** renderBlock without handing the samples out: allocates nothing once the buffers have
        the block's length. */
    void processBlock(int64_t frames = defaultBlock);
    /** Blocks of the stream's block size (the last one shorter) until frames are rendered. */
    StereoRender render(int64_t frames);
    /** The flags word after the last block. */
    int64_t lastFlags() const { return flags; }

    struct SoakReport
    {
        bool finite = true;
        int64_t blocks = 0;
        int64_t notesSent = 0;
        /** Budget units still held once every note was released and the tail has ended. */
        int64_t unitsHeldAfter = 0;
        /** The test's own count of active voices at the end, −1 when it gave no counter. */
        int64_t voicesActiveAfter = -1;
    };
    /** seconds of random notes, controllers and pitch bend at random frames, then every note
        released, sustain up, and two more seconds to let every voice end. */
    SoakReport soak(double seconds, uint32_t seed, const std::function<int64_t()>& activeVoices = {});

private:
    StubParent stubParent;
    StreamDescription description;
    ObserverLog log;
    Duzar::Ruzave::vqDSP* dsp = nullptr;
    ChannelBuffers buffers;
    int64_t flags = 0;
};

/** Allocations on the calling thread over blocks of steady playing (a note-on and a note-off
    at spread frames and one block each), after the same number of blocks to settle. The program
    links plume_allocation_counter. */
inline long allocationsWhilePlaying(SynthEngineHarness& harness, int blocks)
{
    const int32_t frames = harness.stream().blockSize;
    auto play = [&](int b)
    {
        harness.noteOn(40 + b % 40, 100, (b * 13) % frames);
        harness.noteOff(40 + (b + 30) % 40, (b * 7) % frames);
        harness.processBlock(frames);
    };
    for (int b = 0; b < blocks; ++b)
        play(b);
    const long before = allocationCountOnThisThread();
    for (int b = blocks; b < 2 * blocks; ++b)
        play(b);
    return allocationCountOnThisThread() - before;
}
} // namespace TestSupport::Dsp
