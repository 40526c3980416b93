// The cost of the rotary speaker, the spectral effect, the vocal doubler, the vocoder, the pitch
// corrector and the harmonizer on one 512-frame stereo block at 48 kHz, as a share of one core:
// "core_percent" is the processing time over the block's own duration, in percent.
#include "dsp/effects/eq/Spectral.h"
#include "dsp/effects/modulation/RotarySpeaker.h"
#include "dsp/effects/pitch/AutoTune.h"
#include "dsp/effects/pitch/AutoTuneVoice.h"
#include "dsp/effects/pitch/VocalDoubler.h"
#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/effects/pitch/Vocoder.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
constexpr int blockFrames = 512;
constexpr float sampleRate = 48000.0f;

/** Flush-to-zero and denormals-are-zero, as the plug-in shell sets them around every block. */
void flushDenormals()
{
#if defined(__SSE__)
    // Bit 15 is flush-to-zero and bit 6 is denormals-are-zero. They are OR-ed in so that the
    // rounding mode and exception masks stay as they were. The register belongs to the calling
    // thread, and nothing here restores it, so the setting lasts into later benchmarks on that
    // thread. Without SSE the function does nothing.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

// Expects an effect whose parameters are already set, since it prepares the effect itself before
// the first block. The same input block is fed on every pass.
template <class Effect> void runBlocks(benchmark::State& state, Effect& effect)
{
    flushDenormals();
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    effect.prepare(stream.get());
    const std::vector<float> inLeft = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::sine(blockFrames, 220.0, sampleRate, 0.5f);
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    const float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    // Read after prepare and the buffer set-up, so neither counts towards the figure.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // Cleared for each block, so that whatever one call leaves in the flags does not reach the
        // next.
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        benchmark::DoNotOptimize(outLeft.data());
        // Together with the line above, this makes the compiler treat the output samples as read,
        // so it cannot drop the stores or move them out of the pass.
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds of sound that the passes stand for. With 1000 passes that is 512000 / 48000, about
    // 10.67 s; if they took 0.107 s, the counter shows about 1 percent.
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

/** Model "B" with its lattice. */
void RotarySpeakerBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    RotarySpeaker effect(&parent, nullptr);
    effect.setParameter(RotarySpeaker::paramModel, 1.0f);
    runBlocks(state, effect);
}
BENCHMARK(RotarySpeakerBlock);

/** Harmonize on at 50 %; argument 1 adds Dissolve and Stereo Delink (phase randomisation). */
void SpectralBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    Spectral effect(&parent, nullptr);
    effect.setParameter(Spectral::paramHarm, 0.5f);
    effect.setParameter(Spectral::paramHarmOn, 1.0f);
    // The other settings stay the same in both runs, so the difference between the two rows is the
    // cost of these three.
    if (state.range(0) == 1)
    {
        effect.setParameter(Spectral::paramDissolve, 0.3f);
        effect.setParameter(Spectral::paramStereo, 0.5f);
        effect.setParameter(Spectral::paramStereoLP, 0.5f);
    }
    runBlocks(state, effect);
}
BENCHMARK(SpectralBlock)->DenseRange(0, 1);

/** Eight voices. */
void VocalDoublerBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    VocalDoubler effect(&parent, nullptr);
    effect.setParameter(VocalDoubler::paramVoiceNum, 1.0f);
    runBlocks(state, effect);
}
BENCHMARK(VocalDoublerBlock);

/** Argument 0: "Analog" with 24 bands; 1: "Digital". */
void VocoderBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    Vocoder effect(&parent, nullptr);
    effect.setParameter(Vocoder::paramBands, 1.0f);
    effect.setParameter(Vocoder::paramMode, state.range(0) == 0 ? 1.0f : 0.0f);
    effect.setParameter(Vocoder::paramFormant, 0.7f);
    runBlocks(state, effect);
}
BENCHMARK(VocoderBlock)->DenseRange(0, 1);

/** A sung-like tone: 196 Hz with six harmonics and a slow vibrato, both channels. */
template <class Effect> void runSung(benchmark::State& state, Effect& effect)
{
    flushDenormals();
    TestSupport::Dsp::StreamDescription stream(sampleRate, blockFrames);
    effect.prepare(stream.get());
    // One second of tone, computed before the clock starts so that the sines are not part of the
    // measurement.
    std::vector<float> tone(static_cast<size_t>(sampleRate));
    double phase = 0.0;
    for (size_t i = 0; i < tone.size(); ++i)
    {
        // The phase is counted in cycles and summed step by step, which keeps the wave continuous
        // while the vibrato moves its frequency. The swing is 1 percent at 5 Hz, so the pitch runs
        // between 194.04 and 197.96 Hz.
        phase +=
            196.0 * (1.0 + 0.01 * std::sin(2.0 * 3.14159265 * 5.0 * double(i) / sampleRate)) / sampleRate;
        double v = 0.0;
        // Harmonic h has the amplitude 1 / h. The six add up to at most 2.45, so after the factor
        // 0.3 the tone stays below 0.735.
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2.0 * 3.14159265 * h * phase) / h;
        tone[i] = float(0.3 * v);
    }
    std::vector<float> outLeft(blockFrames), outRight(blockFrames);
    size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        // Starts over before a block would read past the end. 48000 samples hold 93 whole blocks;
        // at 47616 the next would end at 48128, so the last 384 samples are not played.
        if (at + blockFrames > tone.size()) at = 0;
        // Both channels read the same samples; the pointers are rebuilt on each pass because the
        // read position moves.
        const float* inputs[2] = {tone.data() + at, tone.data() + at};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        int64_t flags = 0;
        effect.process(inputs, outputs, blockFrames, &flags, 0);
        at += blockFrames;
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(state.iterations()) * blockFrames / sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void AutoTuneBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    AutoTune effect(&parent, nullptr);
    runSung(state, effect);
}
BENCHMARK(AutoTuneBlock);

/** Four voices, synced delays ("1/8" at 120 beats per minute) and the EQ on. */
void VocalHarmonizerBlock(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    VocalHarmonizer effect(&parent, nullptr);
    // Counts up from paramDelay1, so the delay parameters of the four voices have to keep
    // consecutive indices.
    for (int v = 0; v < 4; ++v)
        effect.setParameter(VocalHarmonizer::paramDelay1 + v, 10.0f / 20.0f);
    effect.setParameter(VocalHarmonizer::paramEQOn, 1.0f);
    effect.setParameter(VocalHarmonizer::paramEQHigh, 0.7f);
    runSung(state, effect);
}
BENCHMARK(VocalHarmonizerBlock);

/** One voice's period detection, run once per grain. */
void AutoTuneDetection(benchmark::State& state)
{
    const int32_t length = int32_t(0.1f * sampleRate);
    // 0.1 s is 4800 samples, so the buffers hold 4802 and 1202 values; the two past the signal in
    // each stay zero.
    std::vector<float> input(size_t(length + 2)), analysis(size_t(length / 4 + 2));
    for (int32_t i = 0; i < length; ++i)
        input[size_t(i)] = float(0.3 * std::sin(2.0 * 3.14159265 * 196.0 * i / sampleRate));
    // Keeps every fourth input sample, which makes a 12 kHz copy of 1200 values. The last one read
    // is input[4796], inside the signal.
    for (int32_t i = 0; i < length / 4; ++i)
        analysis[size_t(i)] = input[size_t(4 * i)];
    AutoTuneVoice voice;
    voice.prepare(true, sampleRate, 0.0f);
    // The voice gets raw pointers into the two vectors. They are declared before it and therefore
    // destroyed after it.
    voice.attach(0, nullptr, input.data(), analysis.data(), length, length / 4);
    // The 196 Hz tone lies inside this range. Its period is about 244.9 samples at the full rate
    // and 61.2 in the reduced copy.
    voice.setRange(108.0f, 600.0f);
    voice.setDetection(1);
    float confidence = 0.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize(voice.detect(-1, confidence));
}
BENCHMARK(AutoTuneDetection);
} // namespace
