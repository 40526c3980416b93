#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/WavFileWriter.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** A looping 16-bit stereo sine of one second at 48 kHz, held by the caller. */
std::unique_ptr<Sample> loopingSample()
{
    const int frames = 48000;
    const uint32_t bytes = uint32_t(frames) * 4u;
    auto data = std::make_unique<uint8_t[]>(bytes);
    auto* v = reinterpret_cast<int16_t*>(data.get());
    for (int i = 0; i < frames; ++i)
        v[2 * i] = v[2 * i + 1] = int16_t(20000.0 * std::sin(0.01 * i));
    auto s = std::make_unique<Sample>("bench.wav", std::move(data), bytes, nullptr);
    s->channels = 2;
    s->frames = frames;
    s->format = 16;
    s->rate = 48000.0f;
    s->loopEnd = frames;
    s->loopLength = frames / 2;
    return s;
}

/** The Sampler in a patch with its sample handed over as content through a fake command path:
    the bench puts the item in place the way a load would. */
struct SamplerBench
{
    SamplerBench() : pool(Sampler::voiceSize, 32), patch(nullptr, stream.get(), nullptr, &pool, nullptr)
    {
        patch.prepare(stream.get());
        sampler = std::make_unique<Sampler>(&patch, stream.get());
    }
    TestSupport::Dsp::StreamDescription stream{48000.0f, 512};
    TarnVoiceManager pool;
    TarnPatch patch;
    std::unique_ptr<Sampler> sampler;
};

/** frames frames from a local copy of the player, as the Sampler's render loop reads them
    between two control steps, summed in a local. */
[[gnu::noinline]] float readFrames(SamplePlayer& player, int frames)
{
    SamplePlayer p = player;
    float acc = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        float l, r;
        SampleReader(p, l, r);
        acc += l + r;
    }
    player = p;
    return acc;
}

void BM_SampleReader(benchmark::State& state)
{
    auto s = loopingSample();
    SamplePlayer p{};
    p.pitchFactor = 1.0f;
    p.start(s.get(), 0.37f, 1.0f / 48000.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize(readFrames(p, 512));
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_SampleReader);

void BM_SamplerFilter16Voices(benchmark::State& state)
{
    // The per-sample work of 16 voices: reader, two filters and gain ramps, as the Sampler's
    // render loop does it, with a control step every 32 samples.
    auto s = loopingSample();
    std::vector<SamplerVoice> voices(16);
    for (int i = 0; i < 16; ++i)
    {
        voices[size_t(i)] = SamplerVoice{};
        voices[size_t(i)].player.pitchFactor = 1.0f;
        voices[size_t(i)].player.start(s.get(), float(i), 1.0f / 48000.0f);
        float d, k;
        Sampler::filterCoefficients(3.0f, 0.2f, d, k);
        for (auto& f : voices[size_t(i)].filters)
        {
            f.d = d;
            f.k = k;
        }
    }
    std::vector<float> left(512), right(512);
    for (auto _ : state)
    {
        for (auto& v : voices)
            for (int i = 0; i < 512; ++i)
            {
                float a, b;
                SampleReader(v.player, a, b);
                left[size_t(i)] += Sampler::filterSample(v.filters[0], a) * 0.5f;
                right[size_t(i)] += Sampler::filterSample(v.filters[1], b) * 0.5f;
            }
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 16);
}
BENCHMARK(BM_SamplerFilter16Voices);

void BM_VoiceControlStepFourRows(benchmark::State& state)
{
    SamplerBench b;
    const int first = Sampler::visible + TarnSynth::pMatrixFirst;
    for (int r = 0; r < 4; ++r)
    {
        b.sampler->setParameter(first + 5 * r + 0, float(r + 1) / 32.0f); // LFO r+1
        b.sampler->setParameter(first + 5 * r + 3, float(2 + r) / 19.0f); // pitch, cutoff, reso, amp
        b.sampler->setParameter(first + 5 * r + 4, 0.7f);
    }
    TarnVoice* voice = b.pool.allocateVoice(b.sampler.get());
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::noteOn;
    e.key = 60;
    e.value = 100;
    e.gain = 1.0f;
    b.sampler->initVoice(voice, e, false);
    TarnSynthVoice* v = TarnSynth::synthVoice(voice);
    for (auto _ : state)
    {
        b.sampler->controlTick(v);
        benchmark::DoNotOptimize(v->pitch);
    }
}
BENCHMARK(BM_VoiceControlStepFourRows);
void BM_SamplerProcess16Voices(benchmark::State& state)
{
    // The Sampler's own render: 16 held voices of a looping 16-bit stereo file with the filter
    // open, 512-frame blocks at 48 kHz, gain ramps and control steps included. Items are
    // voice-samples.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("plume-bench-sampler-" + std::to_string(getpid()) + ".wav"))
                                 .string();
    {
        const int frames = 48000;
        std::vector<int16_t> v(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i)
            v[size_t(2 * i)] = v[size_t(2 * i + 1)] = int16_t(20000.0 * std::sin(0.01 * i));
        WavFileWriter w;
        w.open(path.c_str(), 48000, 16, 2);
        w.writeData16(v.data(), int64_t(v.size()));
        w.close();
    }
    TestSupport::Dsp::StreamDescription stream{48000.0f, 512};
    content manager;
    TarnVoiceManager pool(Sampler::voiceSize, 32);
    TarnPatch patch(nullptr, stream.get(), &manager, &pool, nullptr);
    patch.prepare(stream.get());
    Sampler sampler(&patch, stream.get());
    if (!sampler.handleCommand(Sampler::contentIndex, int64_t(path.size() + 1),
                               const_cast<char*>(path.c_str())))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    std::filesystem::remove(path);
    // The loop is put in place the way a file's loop chunk would.
    if (auto* s = dynamic_cast<Sample*>(sampler.getContent()))
    {
        s->loopEnd = s->frames;
        s->loopLength = s->frames / 2;
    }
    sampler.setParameter(Sampler::visible + TarnSynth::pCutoff, 1.0f);
    // Argument: resonance in percent (0, the default, leaves the filter's feedback out).
    sampler.setParameter(Sampler::visible + TarnSynth::pResonance, float(state.range(0)) / 100.0f);
    for (int k = 0; k < 16; ++k)
    {
        const uint8_t on[3] = {0x90, uint8_t(48 + k), 100};
        sampler.handleMidiMessage(on, 0);
    }
    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        int64_t flags = 2;
        sampler.process(nullptr, outs, 512, &flags, 0);
        benchmark::DoNotOptimize(left.data());
    }
    if (sampler.getActiveVoiceCount() != 16) state.SkipWithError("voices ended");
    state.SetItemsProcessed(state.iterations() * 512 * 16);
}
BENCHMARK(BM_SamplerProcess16Voices)->Arg(0)->Arg(20);

} // namespace
