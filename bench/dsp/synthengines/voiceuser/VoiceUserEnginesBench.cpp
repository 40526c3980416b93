#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int voices = 16;
constexpr int frames = 512;

/** One engine in a patch at 48 kHz with sixteen held notes, blocks of 512 frames; the time is
    read per voice-sample. */
template <class Engine> void playSixteenVoices(benchmark::State& state)
{
    TestSupport::Dsp::StreamDescription stream(48000.0f, frames);
    TarnVoiceManager pool(Engine::voiceSize, TarnVoiceManager::maxVoices);
    TarnPatch patch(nullptr, stream.get(), nullptr, &pool, nullptr);
    patch.prepare(stream.get());
    Engine engine(&patch, stream.get());
    for (int k = 0; k < voices; ++k)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = uint8_t(40 + 2 * k);
        e.value = 100;
        e.gain = 1.0f;
        engine.handleMidiMessage(e.bytes(), 0);
    }
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        int64_t flags = 0;
        engine.process(nullptr, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    if (engine.getActiveVoiceCount() != voices) state.SkipWithError("a voice ended while measured");
    // Seconds per voice-sample (shown with its SI prefix: "15n" is 15 ns).
    state.counters["per voice-sample"] = benchmark::Counter(
        double(voices * frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(playSixteenVoices<FMSynth>)->Name("FMSynth/16 voices");
BENCHMARK(playSixteenVoices<VocalCords>)->Name("VocalCords/16 voices");
BENCHMARK(playSixteenVoices<SuperAnalog>)->Name("SuperAnalog/16 voices");
BENCHMARK(playSixteenVoices<TestSynth>)->Name("TestSynth/16 voices");
