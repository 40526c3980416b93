// Sixteen drum engines in one patch at 48 kHz, one sounding hit each, 512-frame blocks: the cost
// per voice-sample (iteration time / (16 × 512)) of a replayed hit, of a synthesised kick (Kick and
// Modal 1) playing or playing and recording, and of all ten components; and the cost of one
// note-on. Holds and decays are set long and every hit restarts in place every 96 blocks, so the
// figures are those of hits at full level.
#include "bench/support/dsp/GrantingObserver.h"
#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthVoice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int32_t engineCount = 16;
constexpr int32_t block = 512;
// 96 × 512 is 49152 samples, a little over one second at 48 kHz.
constexpr int32_t restartBlocks = 96;
using Voice = DrumSynth::Voice;

using BenchSupport::GrantingObserver;

/** The 44 noise files in a temporary folder, removed when the object goes. */
struct ContentFolder
{
    // Writes 1 + 3 × 12 + 7 = 44 files. The process id in the folder name keeps two runs at the
    // same time from writing to, or removing, each other's files.
    ContentFolder()
    {
        root =
            std::filesystem::temp_directory_path() / ("drumsynth-play-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "Noises");
        write("NoiseBand100Hz.wav", 4410);
        const char* prefixes[3] = {"NoiseBand", "OP", "RD"};
        char name[32];
        for (int s = 0; s < 3; ++s)
            for (int b = 0; b < 12; ++b)
            {
                // Two digits with a leading zero, so band 3 of the second set is "OP03.wav". The
                // longest name here, "NoiseBand11.wav", fits the 32-byte buffer.
                std::snprintf(name, sizeof name, "%s%02d.wav", prefixes[s], b);
                // The length depends on the set and not on the band, so it is looked up with s.
                write(name, DrumSynth::bandTableLengths[s]);
            }
        for (int k = 0; k < 7; ++k)
        {
            std::snprintf(name, sizeof name, "CY%02d.wav", k);
            write(name, 44100);
        }
    }
    ~ContentFolder() { std::filesystem::remove_all(root); }
    void write(const char* name, int32_t frames)
    {
        // The frame count is the seed, so files of equal length hold equal samples. A count above
        // 65535 would wrap in the cast, which is harmless for a seed.
        FastRandom random{uint16_t(frames)};
        std::vector<int16_t> data(size_t(frames) * 2);
        for (auto& v : data)
            v = int16_t(int32_t(random.next()) - 32768);
        WavFileWriter w;
        w.open((root / "Noises" / name).string().c_str(), 44100, 16, 2);
        // The count passed is of values across both channels, not of frames: 4410 frames make 8820
        // values.
        w.writeData16(data.data(), int64_t(data.size()));
        w.close();
    }
    std::filesystem::path root;
};

struct Kit
{
    enum Sound
    {
        kickSound,
        allTen
    };

    // The patch is given the addresses of the stream, the manager and the pool, which are declared
    // before it and so already exist. The sample rate and block size are set before the patch and
    // the engines are prepared with them.
    explicit Kit(Sound sound)
        : pool(DrumSynth::voiceSize(), 64), patch(nullptr, &stream, &manager, &pool, nullptr)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = block;
        patch.prepare(&stream);
        const std::string text = folder.root.string();
        for (auto& e : engines)
        {
            e = std::make_unique<DrumSynth>(&patch, &stream);
            e->setObserver(new GrantingObserver);
            e->prepare(&stream);
            // The size includes the terminating zero of the path, hence the + 1.
            e->handleCommand(DrumSynth::commandContentFolder, int64_t(text.size() + 1),
                             const_cast<char*>(text.c_str()));
            e->reset();
            for (int c = 0; c < DrumSynth::componentCount; ++c)
            {
                // The switches of unused components are written as 0 as well, so the kit does not
                // depend on the engine's defaults.
                const bool on = sound == allTen || c == DrumSynth::kick || c == DrumSynth::modal1;
                e->setParameter(DrumSynth::onSwitchRow(DrumSynth::Component(c)), on ? 1.0f : 0.0f);
            }
            // Grain noise in "Env", which records; long holds and the slowest decays.
            e->setParameter(109, 1.0f);
            e->setParameter(109 + DrumSynth::secondGroupOffset, 1.0f);
            for (int row : {19, 75, 75 + 65, 83, 83 + 65, 182, 182 + 19, 182 + 38})
                e->setParameter(row, 1.0f);
            for (int row :
                 {20, 49, 49 + 65, 84, 84 + 65, 183, 183 + 19, 183 + 38, 184, 184 + 19, 184 + 38, 245, 258})
                e->setParameter(row, 1.0f);
        }
        // Both buffers hold one block. Renders write through raw pointers to them, so no call may
        // ask for more than 512 frames.
        left.assign(block, 0.0f);
        right.assign(block, 0.0f);
        // One event serves first hits, restarts and the note-on benchmark, so key and velocity are
        // the same throughout.
        message.kind = TarnMidiEvent::noteOn;
        message.key = 36;
        message.value = 100;
        message.gain = 1.0f;
    }

    void hitAll()
    {
        for (auto& e : engines)
            e->handleMidiMessage(message.bytes(), 0);
    }
    /** Restarts every sounding hit in its voice, in the given mode (−1: keep each voice's). */
    void restart(int32_t mode)
    {
        // An engine without a voice is passed over. Starting again in the same voice, rather than
        // sending another note-on, keeps the active count at the one that run checks for. The old
        // s.mode is read before start is entered, so −1 can carry it over.
        for (auto& e : engines)
            if (TarnVoice* v = e->getFirstVoice())
            {
                Voice::State& s = Voice::of(*v);
                Voice::start(*v, s, message, e.get(), mode >= 0 ? mode : s.mode, 0, 1.0f);
            }
    }
    void renderBlock()
    {
        float* outs[2] = {left.data(), right.data()};
        for (auto& e : engines)
        {
            // Set again for each engine, because process takes the flags by pointer and could
            // change them.
            int64_t flags = 2;
            e->process(nullptr, outs, block, &flags, 0);
        }
    }
    /** Renders until every engine's voices and pre-render voice have ended. */
    void renderUntilSilent()
    {
        // The limit stops an endless loop if a voice never ends: 100000 blocks are about 1067
        // seconds of sound. Reaching it returns without an error, so callers must check the state
        // they need.
        for (int b = 0; b < 100000; ++b)
        {
            bool any = false;
            for (auto& e : engines)
                any = any || e->getActiveVoiceCount() > 0 || e->getActivePreRenderVoice() != nullptr;
            if (!any) return;
            renderBlock();
        }
    }

    // Members are destroyed in reverse order: the engines go before the patch, the patch before
    // the pool, and the folder is removed last.
    ContentFolder folder;
    vqStreamInfo stream;
    content manager;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<DrumSynth> engines[engineCount];
    std::vector<float> left, right;
    TarnMidiEvent message;
};

void run(benchmark::State& state, Kit& kit, int32_t mode)
{
    int64_t blocks = 0;
    for (auto _ : state)
    {
        // The caller has already started the hits, so the pre-increment puts the first restart at
        // block 96 and not at block 1.
        if (++blocks % restartBlocks == 0) kit.restart(mode);
        kit.renderBlock();
        benchmark::DoNotOptimize(kit.left.data());
    }
    // One iteration is 16 × 512 = 8192 voice-samples, so an iteration of 1 ms gives about 122 ns.
    state.counters["ns_per_voice_sample"] =
        benchmark::Counter(double(state.iterations()) * engineCount * block,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The divisor above assumes exactly one voice per engine; a lost or an extra voice would make
    // the figure wrong.
    for (auto& e : kit.engines)
        if (e->getActiveVoiceCount() != 1) state.SkipWithError("a hit stopped sounding");
}
} // namespace

static void BM_DrumSynthPlayback(benchmark::State& state)
{
    Kit kit(Kit::kickSound);
    kit.hitAll();
    // A replay needs a finished recording, so the first hit and any pre-render voice run to their
    // end before the second hit.
    kit.renderUntilSilent();
    kit.renderBlock();
    kit.hitAll();
    // Confirms that the second hit took the replay path. The voice is looked up before any render,
    // so it has to exist as soon as the note-on is handled.
    for (auto& e : kit.engines)
        if (e->getFirstVoice() == nullptr || Voice::of(*e->getFirstVoice()).mode != Voice::playBack)
            state.SkipWithError("no replay");
    run(state, kit, Voice::playBack);
}
BENCHMARK(BM_DrumSynthPlayback)->Unit(benchmark::kMicrosecond);

static void BM_DrumSynthKickPlaying(benchmark::State& state)
{
    Kit kit(Kit::kickSound);
    kit.hitAll();
    // A first hit would otherwise record; the restart forces plain playing before the timing
    // begins.
    kit.restart(Voice::play);
    run(state, kit, Voice::play);
}
BENCHMARK(BM_DrumSynthKickPlaying)->Unit(benchmark::kMicrosecond);

static void BM_DrumSynthKickRecording(benchmark::State& state)
{
    Kit kit(Kit::kickSound);
    kit.hitAll();
    // There is no restart first: the opening hit keeps the mode the engine chose, and the later
    // restarts ask for recording explicitly.
    run(state, kit, Voice::playAndRecord);
}
BENCHMARK(BM_DrumSynthKickRecording)->Unit(benchmark::kMicrosecond);

static void BM_DrumSynthAllTenPlaying(benchmark::State& state)
{
    Kit kit(Kit::allTen);
    kit.hitAll();
    kit.restart(Voice::play);
    run(state, kit, Voice::play);
}
BENCHMARK(BM_DrumSynthAllTenPlaying)->Unit(benchmark::kMicrosecond);

// One note-on at offset 0 and the one-frame render that starts its voice (a recording kick), timed
// alone; between iterations the hit is ended and the engine left silent.
static void BM_DrumSynthNoteOn(benchmark::State& state)
{
    Kit kit(Kit::kickSound);
    DrumSynth& e = *kit.engines[0];
    float* outs[2] = {kit.left.data(), kit.right.data()};
    // Controller 120 on the first MIDI channel is All Sound Off.
    const TarnMidiEvent allSoundOff = []
    {
        TarnMidiEvent m;
        m.kind = 0xB0;
        m.key = 120;
        return m;
    }();
    for (auto _ : state)
    {
        int64_t flags = 2;
        const auto begin = std::chrono::steady_clock::now();
        e.handleMidiMessage(kit.message.bytes(), 0);
        e.process(nullptr, outs, 1, &flags, 0);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        e.handleMidiMessage(allSoundOff.bytes(), 0);
        // 2048 untimed frames, about 43 ms, let the voice end. The next note-on must find the
        // engine silent, which the check below confirms.
        for (int b = 0; b < 4; ++b)
            e.process(nullptr, outs, block, &flags, 0);
        if (e.getActiveVoiceCount() != 0) state.SkipWithError("the hit did not end");
    }
}
// Manual time makes the benchmark use the durations set in the loop, so the untimed clean-up does
// not count, though it does lengthen the run.
BENCHMARK(BM_DrumSynthNoteOn)->UseManualTime();
