// Each benchmark renders blocks of 64 samples at 48 kHz, wrapping phases per block as the voice
// does; the per-sample cost is the block time / 64. A model restarts every second of sound so
// that the measured figures are those of a sounding note.
#include "dsp/foundation/FastRandom.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthKick.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthModal.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthNoise.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthResonator.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The models' start calls take the sample period in seconds rather than the rate: 1 / 48000 is
// about 20.8 µs.
constexpr float period = 1.0f / 48000.0f;
constexpr int block = 64;
// 48000 / 64 divides evenly into 750 blocks, so a restart falls exactly on a second of sound. A
// block size that does not divide 48000 would round this down.
constexpr int restartBlocks = 48000 / block;

// Returns frames × channels values in one flat vector. The seed is fixed, so runs are repeatable,
// and two calls with the same size return the same samples.
std::vector<int16_t> noise(int32_t frames, int channels)
{
    FastRandom random(77);
    std::vector<int16_t> data(size_t(frames) * size_t(channels));
    // Subtracting 32768 moves an unsigned 16-bit draw into the signed range: 0 becomes −32768 and
    // 65535 becomes 32767.
    for (auto& v : data)
        v = int16_t(int32_t(random.next()) - 32768);
    return data;
}

// Call this after the timing loop, when iterations() holds the finished count. The rate is samples
// per second and the inversion turns it into seconds per sample: 1000 iterations in 1 ms are 64000
// samples, which gives about 15.6 ns.
void setRate(benchmark::State& state)
{
    // Seconds per sample, shown with an SI prefix ("12.3n" is 12.3 ns).
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * block, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

DrumSynth::KickParams kickParams()
{
    DrumSynth::KickParams p;
    p.level = 0.8f;
    p.frequency = 50.0f;
    p.startFrequency = 400.0f;
    p.click = 0.2f;
    p.pitchCoefficient = 0.002f;
    p.pitchExponent = 1.3f;
    p.attack = 0.7f;
    p.punch = 1.2f;
    p.rumble = 0.3f;
    p.rumbleFadeIn = 5.0f;
    p.distortion = 0.4f;
    p.harmonic2Level = 0.2f;
    p.harmonic3Level = 0.1f;
    p.harmonicDecay = 0.9999f;
    p.startDecay = 3.0f;
    return p;
}

void kick(benchmark::State& state)
{
    const auto table = noise(4410, 1);
    DrumSynth::KickModel m;
    // The parameters and the noise table are built before the loop, so filling them is not part of
    // the measured time.
    const auto p = kickParams();
    int blocks = 0;
    for (auto _ : state)
    {
        // The post-increment makes the test true on the first pass (0 % 750), so the model is
        // started before its first render, then again at blocks 750, 1500 and so on. The cost of a
        // restart is inside the measured time, spread over 750 blocks.
        if (blocks++ % restartBlocks == 0) m.start(p, table.data(), 4410, period, 1.0f);
        m.wrapPhases();
        float sum = 0.0f;
        m.renderBlock(block, [&](int32_t, float x) { sum += x; });
        // Handing over the sum keeps the compiler from dropping the render whose samples feed it.
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
BENCHMARK(kick);

void nineKick(benchmark::State& state)
{
    // The vector holds 88200 values for two channels, but start is given the frame count, 44100.
    // Change the two together.
    const auto table = noise(44100, 2);
    DrumSynth::Kick9Params p;
    p.level = 0.8f;
    p.bodyLevel = 1.0f;
    p.frequency = 45.0f;
    p.startFrequency = 300.0f;
    p.pitchCoefficient = 0.003f;
    p.pitchExponent = 1.2f;
    p.highLevel = 0.5f;
    p.midLevel = 1.2f;
    p.saturationGain = 2.0f;
    p.saturationKnee = 0.2f;
    p.noiseFilterCutoff = 0.6f;
    p.noiseFilterResonance = 0.3f;
    p.noiseLevel = 0.2f;
    p.pulseLevel = 0.5f;
    p.pulseDecay = 0.999f;
    p.attackTime = 0.001f;
    p.noiseDecay = 0.9995f;
    p.alpha = 0.8f;
    p.alphaDecay = 0.9999f;
    p.startPhase = 0.3f;
    p.postSaturationGain = 1.5f;
    p.postSaturationKnee = 0.3f;
    p.postSaturationLevel = 0.9f;
    p.postSaturationBalance = 0.5f;
    // The benchmark argument goes straight into the parameter, so the runs with 0 and 1 share
    // every other setting.
    p.nineMode = int32_t(state.range(0));
    DrumSynth::Kick9Model m;
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ % restartBlocks == 0) m.start(p, table.data(), 44100, period, 1.0f);
        m.wrapPhase();
        float sum = 0.0f;
        m.renderBlock(block, [&](int32_t, float x) { sum += x; });
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
BENCHMARK(nineKick)->Arg(0)->Arg(1);

void modal(benchmark::State& state)
{
    DrumSynth::ModalParams p;
    p.level = 0.7f;
    p.frequency = 180.0f;
    p.attackTime = 0.0005f;
    p.spike = 3.0f;
    p.spikeCompensation = 0.5f;
    p.spikeDecay = 0.01f;
    p.harmonicHigh = 0.8f;
    p.harmonicDecay = 0.99995f;
    p.harmonizeSpeed = 0.0001f;
    p.pitchStart = 1.5f;
    p.pitchDecay = 0.001f;
    p.fm1Frequency = 1.7f;
    p.fm1Shape = 0.5f;
    p.fm1Decay = 0.99999f;
    p.fm2Frequency = 3.1f;
    p.fm2Shape = 0.5f;
    p.fm2Decay = 0.99999f;
    p.distortionDecay = 0.99999f;
    // The argument has two uses: it chooses the levels below and it is the render mode the model
    // must report after start.
    const int mode = int(state.range(0));
    // Mode 0: everything on; mode 5: the base partial alone.
    p.harmonicLevel = mode == 0 ? 0.5f : 0.0f;
    p.harmonicWidth = mode == 0 ? 0.5f : 0.0f;
    p.fm1Amount = mode == 0 ? 0.4f : 0.0f;
    p.fm2Amount = mode == 0 ? 0.3f : 0.0f;
    // Distortion is the same in both runs, so they differ in harmonic level, harmonic width and
    // the two FM amounts alone.
    p.distortion = 0.3f;
    DrumSynth::ModalModel m;
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ % restartBlocks == 0)
        {
            m.start(p, period, 1.0f);
            // The model picks its render mode from the parameters. If an edit to them led to
            // another mode, the figure would stand under the wrong argument, so an error is
            // reported instead.
            if (m.renderMode != mode) state.SkipWithError("unexpected render mode");
        }
        m.wrapPhases();
        // The voice renders the modal model a block at a time.
        float sum = 0.0f;
        m.renderBlock(block, [&](int32_t, float l, float r) { sum += l + r; });
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
BENCHMARK(modal)->Arg(0)->Arg(5);

void grainNoise(benchmark::State& state)
{
    const int32_t frames = 45061;
    std::vector<std::vector<int16_t>> bands;
    const int16_t* tables[12];
    for (int i = 0; i < 12; ++i)
    {
        bands.push_back(noise(frames, 2));
        // The pointer stays good while the outer vector grows, because moving an inner vector
        // keeps its heap buffer. The bands must outlive the rendering, and none may be resized
        // after this.
        tables[i] = bands.back().data();
    }
    DrumSynth::GrainNoiseParams p;
    p.level = 0.8f;
    p.width = 0.6f;
    p.filterType = 0;
    p.midFrequency = 0.5f;
    p.halfBand = 0.2f;
    p.resonance = 0.3f;
    p.filterEnvelopeSpeed = 0.5f;
    p.filterEnvelopeDepth = 0.5f;
    p.grainSmooth = 0.3f;
    p.grainDecay = 0.4f;
    p.grainRate = 80.0f;
    p.grainRateVariation = 0.2f;
    p.grainMode = 0;
    p.grainCount = 4;
    p.grainDecayStep = 0.2f;
    p.density = 0.4f;
    p.densityEnvelopeDepth = 0.3f;
    p.densityDecay = 0.9999f;
    p.spike = 2.0f;
    p.spikeDecay = 0.01f;
    DrumSynth::GrainNoiseModel m;
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ % restartBlocks == 0)
        {
            m.start(tables, p, frames, true, period);
            // Guards the settings above: they have to select variant 0, or the figure would belong
            // to another render path.
            if (m.variant != 0) state.SkipWithError("unexpected variant");
        }
        // The voice renders the grain noise a block at a time.
        float sum = 0.0f;
        // The flag is set afresh for every block and not read after the call, since notes are
        // restarted by block count.
        bool finished = false;
        m.renderBlock(block, finished, [&](int32_t, float l, float r) { sum += l + r; });
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
BENCHMARK(grainNoise);

void sampleLayer(benchmark::State& state)
{
    // Longer than the 48000 samples rendered between restarts, so a layer that reads one frame per
    // sample does not reach the end of its data.
    const int32_t frames = 88200;
    const auto sample = noise(frames, 2);
    DrumSynth::SampleLayerParams p;
    p.level = 0.8f;
    p.width = 0.5f;
    p.filterFrequency = 0.4f;
    p.filterResonance = 0.3f;
    p.clip = int32_t(state.range(0));
    p.clipLowPassFrequency = 0.5f;
    p.clipLowPassResonance = 0.2f;
    p.filterFrequencyRaw = 0.1f;
    p.clipBias = 0.3f;
    DrumSynth::SampleLayerModel m;
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ % restartBlocks == 0) m.start(sample.data(), frames, true, p, period);
        // The voice renders the layer a block at a time.
        float sum = 0.0f;
        // The first callback returns a constant 0.9 whatever flag it receives, so the figure
        // leaves out the cost of working out that value in the voice.
        m.renderBlock(
            block, [](bool) { return 0.9f; }, [&](int32_t, float l, float r) { sum += l + r; });
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
// Clip 0: the two high-pass filters; clip 2: the clip chain.
BENCHMARK(sampleLayer)->Arg(0)->Arg(2);

void resonator(benchmark::State& state)
{
    const auto table = noise(4410, 1);
    DrumSynth::ResonatorParams p;
    p.frequency1 = 400.0f;
    p.frequency2 = 620.0f;
    p.frequency3 = 910.0f;
    p.attack = 0.001f;
    p.level1 = 0.5f;
    p.level2 = 0.3f;
    p.level3 = 0.2f;
    p.decay1 = p.decay2 = p.decay3 = 0.9999f;
    p.clip = 4.0f;
    p.lowPass = 0.8f;
    p.highPass = 0.2f;
    p.noise = 0.05f;
    p.fadeInStep = 0.01f;
    p.flam = 0.002f;
    DrumSynth::ResonatorModel m;
    int blocks = 0;
    for (auto _ : state)
    {
        // The mono table's length, 4410, is both its frame count and its element count. A stereo
        // table would need the frame count here.
        if (blocks++ % restartBlocks == 0) m.start(p, table.data(), 4410, period, 1.0f);
        m.wrapPhases();
        // The voice renders the resonator a block at a time.
        float sum = 0.0f;
        // The bool that comes with each sample is ignored; the sum needs the sample alone.
        m.renderBlock(block, [&](int32_t, float x, bool) { sum += x; });
        benchmark::DoNotOptimize(sum);
    }
    setRate(state);
}
BENCHMARK(resonator);
} // namespace
