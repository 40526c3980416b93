#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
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

void BM_SampleReader(benchmark::State& state)
{
    auto s = loopingSample();
    SamplePlayer p{};
    p.pitchFactor = 1.0f;
    p.start(s.get(), 0.37f, 1.0f / 48000.0f);
    float l = 0, r = 0, acc = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            SampleReader(p, l, r);
            acc += l + r;
        }
        benchmark::DoNotOptimize(acc);
    }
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
} // namespace
