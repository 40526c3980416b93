// The SH101 voice at a host's pace: sixteen voice objects rendered directly in 512-frame blocks at
// 48 kHz (the engine itself plays one), per voice and sample, for the default patch and for one
// that works every stage each frame.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/template/Sh101.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;

constexpr int blockFrames = 512;
constexpr float rate = 48000.0f;
constexpr int voiceCount = 16;

struct Bed
{
    Bed() : engine(nullptr, &stream), left(blockFrames), right(blockFrames)
    {
        stream.setSampleRate(rate);
        stream.blockSize = blockFrames;
        stream.setTempo(120.0);
        engine.prepare(&stream);
    }
    /** Every waveform, the pulse width from the envelope, the envelope and key on the cutoff,
        full resonance: the filter's coefficients change every frame. */
    void busyPatch()
    {
        engine.setParameter(Sh101::pPulseLevel, 0.8f);
        engine.setParameter(Sh101::pSubLevel, 0.6f);
        engine.setParameter(Sh101::pSubMode, 0.0f);
        engine.setParameter(Sh101::pPwmSource, 0.0f);
        engine.setParameter(Sh101::pPulseWidth, 0.7f);
        engine.setParameter(Sh101::pCutoff, 0.4f);
        engine.setParameter(Sh101::pResonance, 0.9f);
        engine.setParameter(Sh101::pVcfEnvAmount, 0.6f);
        engine.setParameter(Sh101::pVcfKbdAmount, 0.5f);
        engine.setParameter(Sh101::pDecay, 0.3f);
        engine.setParameter(Sh101::pSustain, 0.4f);
        engine.setParameter(Sh101::pLfoPitch, 0.3f);
    }
    void startVoices()
    {
        for (int k = 0; k < voiceCount; ++k)
        {
            TarnNoteOn n;
            n.status = 0x10;
            n.key = uint8_t(36 + 2 * k);
            n.velocity = 100;
            Sh101::Voice& v = engine.voices[k];
            v.keyHeld = true;
            v.finished = false;
            v.start(n);
        }
    }

    vqStreamInfo stream;
    Sh101 engine;
    std::vector<float> left;
    std::vector<float> right;
};

/** Argument 0: the default patch (saw through the open filter); 1: the busy patch. */
void BM_Sh101SixteenVoices(benchmark::State& state)
{
    Bed bed;
    if (state.range(0) != 0) bed.busyPatch();
    bed.startVoices();
    for (auto _ : state)
    {
        for (int k = 0; k < voiceCount; ++k)
            bed.engine.voices[k].render(bed.left.data(), bed.right.data(), blockFrames);
        benchmark::DoNotOptimize(bed.left.data());
    }
    state.counters["voice_sample"] =
        benchmark::Counter(double(state.iterations()) * voiceCount * blockFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Sh101SixteenVoices)->Arg(0)->Arg(1);
} // namespace
