#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/synthengines/voiceuser/Harmonizer.h"
#include "dsp/synthengines/voiceuser/PhysicalModel.h"
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using namespace Duzar::Ruzave;

namespace
{
constexpr int voices = 16;
constexpr int frames = 512;

/** The content players write their file into the temporary folder and load it through a patch's
    content manager, as a patch would. */
std::string temporaryFile(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

/** The organ at 48 kHz with one key of every pitch class held and every drawbar out, blocks of
    512 frames; the time is read as the share of one core that real time needs. */
void organTwelveClasses(benchmark::State& state)
{
    // Twelve loops of 4096 frames of eight channels.
    std::vector<int32_t> words(28, 0);
    std::vector<int16_t> samples;
    for (int i = 0; i < 12; ++i)
    {
        words[size_t(4 + i)] = 56 + int32_t(samples.size());
        words[size_t(16 + i)] = 8 * 4096;
        for (int f = 0; f < 4096; ++f)
            for (int j = 0; j < 8; ++j)
                samples.push_back(
                    int16_t(12000.0 * std::sin(2.0 * M_PI * double((i + 1) << j) * f / 4096.0)));
    }
    const std::string path = temporaryFile("plume-bench-organ.bin");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
        file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    }
    TestSupport::Dsp::StreamDescription stream(48000.0f, frames);
    content manager;
    TarnPatch patch(nullptr, stream.get(), &manager, nullptr, nullptr);
    patch.prepare(stream.get());
    TonewheelOrgan organ(&patch, stream.get());
    organ.prepare(stream.get());
    if (!organ.handleCommand(TonewheelOrgan::contentIndex, 0, const_cast<char*>(path.c_str())))
        state.SkipWithError("the content did not load");
    for (int d = 0; d < TonewheelOrgan::drawbarCount; ++d)
        organ.setParameter(d, 1.0f);
    for (int key = 60; key < 72; ++key)
    {
        const uint8_t m[3] = {0x90, uint8_t(key), 100};
        organ.handleMidiMessage(m, 0);
    }
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        int64_t flags = 0;
        organ.process(nullptr, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    std::filesystem::remove(path);
    // Percent of one core: a block's time over the block's duration (shown with a unit "s").
    state.counters["core %"] =
        benchmark::Counter(double(frames) / 48000.0 / 100.0,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(organTwelveClasses)->Name("TonewheelOrgan/12 classes");

/** The scratcher at 48 kHz playing key 60's pattern over a 16-bit stereo sample, restarted
    before it ends, blocks of 512 frames; the time is read per sample. */
void scratcherPattern(benchmark::State& state)
{
    const std::string path = temporaryFile("plume-bench-scratch.wav");
    {
        std::vector<int16_t> v;
        for (int f = 0; f < 88200; ++f)
            for (int c = 0; c < 2; ++c)
                v.push_back(int16_t(10000.0 * std::sin(2.0 * M_PI * (110.0 + 50.0 * c) * f / 44100.0)));
        WavFileWriter w;
        w.open(path.c_str(), 44100, 16, 2);
        w.writeData16(v.data(), int64_t(v.size()));
        w.close();
    }
    TestSupport::Dsp::StreamDescription stream(48000.0f, frames);
    content manager;
    TarnPatch patch(nullptr, stream.get(), &manager, nullptr, nullptr);
    patch.prepare(stream.get());
    Scratcher scratcher(&patch, stream.get());
    scratcher.prepare(stream.get());
    scratcher.handleCommand(Scratcher::contentIndex, int64_t(path.size() + 1),
                            const_cast<char*>(path.c_str()));
    if (scratcher.getContent() == nullptr) state.SkipWithError("the sample did not load");
    scratcher.setParameter(Scratcher::startIndex, 0.3f);
    const uint8_t note[3] = {0x90, 60, 100};
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    int blocks = 0;
    for (auto _ : state)
    {
        // The pattern lasts about 90 blocks.
        if (blocks++ % 64 == 0) scratcher.handleMidiMessage(note, 0);
        int64_t flags = 0;
        scratcher.process(nullptr, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    std::filesystem::remove(path);
    state.counters["per sample"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(scratcherPattern)->Name("Scratcher/key 60 pattern");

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

/** What the host does around every block: denormals flushed to zero. */
void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

void countPerVoiceSample(benchmark::State& state, int voiceCount)
{
    state.counters["per voice-sample"] =
        benchmark::Counter(double(voiceCount * frames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** The physical model in a patch with a content manager, its exciter a 16-bit WAV of
    exciterFrames frames written for the run; sixteen held notes, every one with its delay line
    (the cache refilled after the first block, as a reset between blocks does). */
void physicalModelSixteenVoices(benchmark::State& state, int exciterFrames)
{
    flushDenormals();
    TestSupport::Dsp::StreamDescription stream(48000.0f, frames);
    content manager;
    TarnVoiceManager pool(PhysicalModel::voiceSize, TarnVoiceManager::maxVoices);
    TarnPatch patch(nullptr, stream.get(), &manager, &pool, nullptr);
    patch.prepare(stream.get());
    PhysicalModel engine(&patch, stream.get());
    engine.prepare(stream.get());

    const std::string path =
        (std::filesystem::temp_directory_path() / ("plume-pluck-" + std::to_string(getpid()) + ".wav"))
            .string();
    {
        std::vector<int16_t> burst(size_t(exciterFrames), 0);
        uint32_t x = 1u;
        for (int i = 0; i + 1 < exciterFrames; ++i)
        {
            x = x * 1664525u + 1013904223u;
            burst[size_t(i)] = int16_t((int32_t(x >> 16) - 32768) / 2);
        }
        WavFileWriter w;
        w.open(path.c_str(), 48000, 16, 1);
        w.writeData16(burst.data(), int64_t(burst.size()));
        w.close();
    }
    engine.handleCommand(PhysicalModel::contentIndex, int64_t(path.size() + 1),
                         const_cast<char*>(path.c_str()));
    std::filesystem::remove(path);
    for (int k = 0; k < voices; ++k)
    {
        const uint8_t on[3] = {0x90, uint8_t(40 + 2 * k), 100};
        engine.handleMidiMessage(on, 0);
    }
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    int64_t flags = 0;
    engine.process(nullptr, outs, frames, &flags, 0);
    engine.reset();
    engine.process(nullptr, outs, frames, &flags, 0);
    for (auto _ : state)
    {
        engine.process(nullptr, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    int withLine = 0, exciting = 0;
    for (TarnVoice* v = engine.getFirstVoice(); v != nullptr; v = v->nextInUser)
    {
        withLine += PhysicalModel::modelVoice(v)->buffer != nullptr ? 1 : 0;
        exciting += PhysicalModel::modelVoice(v)->exciter.effectiveIncrement != 0.0f ? 1 : 0;
    }
    if (engine.getActiveVoiceCount() != voices || withLine != voices)
        state.SkipWithError("not every voice sounded while measured");
    if (exciting != (exciterFrames > 1000 ? voices : 0))
        state.SkipWithError("the exciters changed while measured");
    countPerVoiceSample(state, voices);
}

/** The harmoniser in a patch over one second of a sung-vowel-like input, block by block, with
    voiceCount held notes; 0 notes measures the recording, the dry path and the pitch analysis
    alone (shown per input sample). */
void harmonizerVoices(benchmark::State& state, int voiceCount)
{
    flushDenormals();
    TestSupport::Dsp::StreamDescription stream(48000.0f, frames);
    TarnVoiceManager pool(Harmonizer::voiceSize, TarnVoiceManager::maxVoices);
    TarnPatch patch(nullptr, stream.get(), nullptr, &pool, nullptr);
    patch.prepare(stream.get());
    Harmonizer engine(&patch, stream.get());
    engine.setParameter(Harmonizer::pThru, 0.7f);
    engine.prepare(stream.get());
    std::vector<float> input(48128);
    double phase = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        phase += 196.0 / 48000.0;
        double v = 0.0;
        for (int h = 1; h < 20; ++h)
            v += std::sin(2.0 * M_PI * h * phase) / (1.0 + std::pow((h * 196.0 - 700.0) / 200.0, 2));
        input[i] = float(0.2 * v);
    }
    for (int k = 0; k < voiceCount; ++k)
    {
        TarnMidiEvent e;
        e.kind = TarnMidiEvent::noteOn;
        e.key = uint8_t(48 + k);
        e.value = 100;
        e.gain = 1.0f;
        engine.handleMidiMessage(e.bytes(), 0);
    }
    std::vector<float> left(frames), right(frames);
    float* outs[2] = {left.data(), right.data()};
    size_t at = 0;
    for (auto _ : state)
    {
        const float* ins[2] = {input.data() + at, input.data() + at};
        at = at + frames + frames > input.size() ? 0 : at + frames;
        int64_t flags = 0;
        engine.process(ins, outs, frames, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    if (engine.getActiveVoiceCount() != voiceCount) state.SkipWithError("a voice ended while measured");
    if (voiceCount > 0)
        countPerVoiceSample(state, voiceCount);
    else
        state.counters["per input sample"] = benchmark::Counter(
            double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE(physicalModelSixteenVoices, ringing, 200)->Name("PhysicalModel/16 voices, ringing");
// The two-second exciter lasts for the fixed count of blocks.
BENCHMARK_CAPTURE(physicalModelSixteenVoices, exciting, 96000)
    ->Name("PhysicalModel/16 voices, exciting")
    ->Iterations(150);
BENCHMARK_CAPTURE(harmonizerVoices, analysis, 0)->Name("Harmonizer/input analysis, no voice");
BENCHMARK_CAPTURE(harmonizerVoices, voices, voices)->Name("Harmonizer/16 voices");
BENCHMARK(playSixteenVoices<FMSynth>)->Name("FMSynth/16 voices");
BENCHMARK(playSixteenVoices<VocalCords>)->Name("VocalCords/16 voices");
BENCHMARK(playSixteenVoices<SuperAnalog>)->Name("SuperAnalog/16 voices");
BENCHMARK(playSixteenVoices<TestSynth>)->Name("TestSynth/16 voices");
