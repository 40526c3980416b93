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
#include <vector>

namespace Duzar::Ruzave
{
class TarnPatch;
class TarnVoiceManager;
class content;
} // namespace Duzar::Ruzave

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
    /** A voice-managed engine inside a real patch: the harness builds a 64-voice pool of
        voiceSize bytes per voice (at least the largest voice the engine uses) and a patch that
        lends it, and creates the engine with the patch as its parent. */
    struct InPatch
    {
        size_t voiceSize = 1024;
        /** The patch's content manager, for engines that read content; not owned. */
        Duzar::Ruzave::content* contentManager = nullptr;
    };
    SynthEngineHarness(const std::string& name, InPatch inPatch, float rate = defaultRate,
                       int32_t blockSize = defaultBlock);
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
    /** A note with a whole-semitone offset (int32, bytes 8 … 11) and a fine offset in semitones
        (float, bytes 12 … 15), as the patch hands transposed notes on. */
    bool noteOnTransposed(int32_t key, int32_t velocity, int32_t semitones, float fine, int32_t frame = 0);
    bool noteOff(int32_t key, int32_t frame = 0);
    bool controller(int32_t number, int32_t value, int32_t frame = 0);
    /** bend −1 … 1 with ranges of 2 semitones, or the given up and down ranges. */
    bool pitchBend(float bend, int32_t frame = 0, int32_t upRange = 2, int32_t downRange = 2);
    /** The patch and its pool of an InPatch harness, else null. */
    Duzar::Ruzave::TarnPatch* patch() const { return ownPatch.get(); }
    Duzar::Ruzave::TarnVoiceManager* voicePool() const { return pool.get(); }
    void setParameter(int64_t index, float value) { dsp->setParameter(index, value); }

    /** From the next block on, both channels start as a sine of frequency hertz and level peak
        instead of silence (an engine that processes its input hears it); level 0 goes back to
        silence. */
    void setInputTone(double frequency, float level)
    {
        toneStep = 2.0 * 3.14159265358979323846 * frequency / double(description.info.sampleRate);
        toneLevel = level;
    }

    /** From the next block on, each block starts as a patch's first part finds it: both
        channels still hold what was there (filled with a pattern of level garbage, 0 for a
        cleared buffer) and the flags word is input silent, output silent and clear outputs.
        The input tone is not used then. */
    void startBlocksUncleared(float garbage)
    {
        uncleared = true;
        garbageLevel = garbage;
    }

    /** One block: serviceVoices(frames), then process into zeroed buffers (or the input tone)
        with the silent flag set; the stream position moves on by frames. */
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

    struct VoiceManagedSoakReport
    {
        bool finite = true;
        double peak = 0.0;
        int64_t blocks = 0;
        int64_t notesSent = 0;
        /** Notices of kinds 5 and 6 over the whole run. */
        int64_t voicesStarted = 0;
        int64_t voicesEnded = 0;
        /** The pool's active voices at the end, −1 without a pool. */
        int64_t poolActiveAfter = -1;
    };
    /** The voice-managed engines' soak: seconds of random notes, controllers 1, 7, 11, 64, 120,
        121 and 123, pitch bend and parameter writes at random frames, in blocks of 1 to 1024
        frames; then all notes off (controller 123) and two seconds for every voice to end. */
    VoiceManagedSoakReport soakVoiceManaged(double seconds, uint32_t seed);

private:
    void createEngine(const std::string& name, Duzar::Ruzave::vqDSP_Parent* parent);

    StubParent stubParent;
    StreamDescription description;
    ObserverLog log;
    Duzar::Ruzave::vqDSP* dsp = nullptr;
    ChannelBuffers buffers;
    int64_t flags = 0;
    double toneStep = 0.0;
    double tonePhase = 0.0;
    float toneLevel = 0.0f;
    bool uncleared = false;
    float garbageLevel = 0.0f;
    std::unique_ptr<Duzar::Ruzave::TarnVoiceManager> pool;
    std::unique_ptr<Duzar::Ruzave::TarnPatch> ownPatch;
};

/** The fundamental of a periodic signal from its rising zero crossings (interpolated between
    samples) over [begin, end): the mean period of the whole crossings. 0 when fewer than two
    crossings. Meant for signals with one rising crossing per period. */
double estimatePitch(const std::vector<float>& samples, double sampleRate, size_t begin = 0,
                     size_t end = size_t(-1));

/** The period in samples of a periodic signal over [begin, begin + count): the shortest lag in
    [minLag, maxLag] whose normalised autocorrelation is a local peak within the share `within`
    of the best there (0.95: within 5 %), refined by a parabola; 0 when none. Reads up to
    maxLag + 1 samples past the window. */
double periodOf(const std::vector<float>& x, size_t begin, size_t count, int minLag, int maxLag,
                double within);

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
