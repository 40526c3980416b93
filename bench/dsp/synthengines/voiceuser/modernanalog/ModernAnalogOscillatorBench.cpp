// The multi-mode oscillator per output sample as a voice drives it: parameters once per 32-sample
// control step, the sub oscillator always running, noise and auxiliary sine off; sample by sample
// and, as the voice renders it, in blocks of a control step.
#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

namespace
{
using namespace Duzar::Ruzave;

/** The control step's writes: a gapped saw or square, a shaped sine, stages off. */
void setParameters(MultiModeOscillator& osc)
{
    // The same constants go in at every control step, so over a run only the frequency moves.
    osc.setShape(0.6f);
    osc.setWarp(0.5f);
    osc.setSweepRatio(0.3f);
    osc.setSweepLevel(0.0f);
    osc.setDrive(0.0f);
    osc.setSteps(0.0f);
    osc.setFm(0.0f, 0.0f);
    osc.setSubLowpass(5000.0f);
}

void renderPerSample(benchmark::State& state, int32_t shape, int32_t factor)
{
    // Denormals flush to zero as in the engine's blocks (a decaying percussion or glide would
    // otherwise crawl through them).
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    MultiModeOscillator osc;
    osc.setup(factor, shape, MultiModeOscillator::squareDown1, MultiModeOscillator::fmOff, false, 48000.0f,
              0.0f, 220.0f, MultiModeOscillator::pink, false);
    setParameters(osc);
    constexpr int frames = 512;
    float out[frames];
    MultiModeOscillator::Output o;
    float frequency = 220.0f;
    for (auto _ : state)
    {
        for (int n = 0; n < frames; ++n)
        {
            // True at n = 0, 32, 64 and so on, so the parameters are written 16 times per
            // iteration and their cost is part of the per-sample figure.
            if ((n & 31) == 0) setParameters(osc);
            // Both are set afresh for each sample, so nothing render may leave in them reaches the
            // next one.
            int32_t index = -1;
            float phase = 0.0f;
            osc.render(frequency, nullptr, index, phase, nullptr, o);
            out[n] = o.main + o.left + o.sub;
        }
        benchmark::DoNotOptimize(out);
        // The pitch holds for one iteration and then rises by 1 %. From 220 Hz it passes 2000 Hz
        // after about 222 steps and starts again, so the figure averages over a range of pitches
        // instead of resting on one.
        frequency = frequency > 2000.0f ? 220.0f : frequency * 1.01f;
    }
    // The count is not scaled here, so the inverted rate is in seconds per output sample.
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One block per control step, writing the outputs a voice mixes from an oscillator that no other
// oscillator follows.
void renderByBlocks(benchmark::State& state, int32_t shape, int32_t factor)
{
    // 0x8000 flushes denormal results to zero and 0x0040 reads denormal inputs as zero. The bits
    // are added to the thread's current control word and not restored afterwards.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    MultiModeOscillator osc;
    osc.setup(factor, shape, MultiModeOscillator::squareDown1, MultiModeOscillator::fmOff, false, 48000.0f,
              0.0f, 220.0f, MultiModeOscillator::pink, false);
    setParameters(osc);
    constexpr int frames = 512, step = 32;
    float main[frames], left[frames], right[frames], sub[frames];
    float frequency = 220.0f;
    for (auto _ : state)
    {
        for (int n = 0; n < frames; n += step)
        {
            // Written once per block, which gives the same 16 writes per iteration as
            // renderPerSample, so the two figures differ by the way of rendering and not by the
            // parameter work.
            setParameters(osc);
            // A new Block for every step, with only four outputs pointed into the buffers; its
            // other members stay as construction leaves them. Each pointer needs room for step
            // samples, and the last block starts at 480 and ends at 512.
            MultiModeOscillator::Block b;
            b.main = main + n;
            b.left = left + n;
            b.right = right + n;
            b.sub = sub + n;
            osc.renderBlock(frequency, step, b);
        }
        // One sink per buffer, so the compiler cannot drop the writes to an output that nothing
        // reads.
        benchmark::DoNotOptimize(main);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::DoNotOptimize(sub);
        frequency = frequency > 2000.0f ? 220.0f : frequency * 1.01f;
    }
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BasicShape1xBlock(benchmark::State& state)
{
    renderByBlocks(state, int32_t(state.range(0)), 1);
}
// DenseRange includes both ends, so this registers nine runs, and each passes its number on as the
// shape.
BENCHMARK(BM_BasicShape1xBlock)->DenseRange(0, 8);

void BM_BasicShape4xBlock(benchmark::State& state)
{
    // The count is still the 512 output samples whatever the factor, so this figure can be set
    // directly against the 1x one.
    renderByBlocks(state, int32_t(state.range(0)), 4);
}
BENCHMARK(BM_BasicShape4xBlock)->DenseRange(0, 8);

void BM_BasicShape1x(benchmark::State& state)
{
    // Takes the same shapes and factor as BM_BasicShape1xBlock, so the pair shows what rendering
    // by blocks changes.
    renderPerSample(state, int32_t(state.range(0)), 1);
}
BENCHMARK(BM_BasicShape1x)->DenseRange(0, 8);

void BM_BasicShape4x(benchmark::State& state)
{
    renderPerSample(state, int32_t(state.range(0)), 4);
}
BENCHMARK(BM_BasicShape4x)->DenseRange(0, 8);

void BM_Formant(benchmark::State& state)
{
    // Goes through the whole MultiModeOscillator, with its sub oscillator and control-step writes;
    // BM_FormantModel times the model alone.
    renderPerSample(state, MultiModeOscillator::formant, 1);
}
BENCHMARK(BM_Formant);

void BM_Additive(benchmark::State& state)
{
    renderPerSample(state, MultiModeOscillator::additive, 1);
}
BENCHMARK(BM_Additive);

// Six saw voices (P1 0.6 through the control step's writes: the count is set once, at the note).
void BM_PolySaw(benchmark::State& state)
{
    renderPerSample(state, MultiModeOscillator::polySaw, 1);
}
BENCHMARK(BM_PolySaw);

void BM_PolySquare(benchmark::State& state)
{
    renderPerSample(state, MultiModeOscillator::polySquare, 1);
}
BENCHMARK(BM_PolySquare);

void BM_Organ(benchmark::State& state)
{
    renderPerSample(state, MultiModeOscillator::organ, 1);
}
BENCHMARK(BM_Organ);

void BM_TunedNoise(benchmark::State& state)
{
    renderPerSample(state, MultiModeOscillator::tunedNoise, 1);
}
BENCHMARK(BM_TunedNoise);

// The models on their own, per model sample.
/** 512 samples per iteration of `render()`, reported per sample, with denormals flushed. */
template <typename Render> void renderSamples(benchmark::State& state, Render render)
{
    // Set before the loop so that a model whose output decays does not slow down on denormals
    // partway through a run.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    constexpr int frames = 512;
    float out[frames];
    for (auto _ : state)
    {
        // The callables given to this function hold their model by reference, so its state runs on
        // through all iterations instead of starting again with each buffer.
        for (int n = 0; n < frames; ++n)
            out[n] = render();
        benchmark::DoNotOptimize(out);
    }
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Model> void renderModel(benchmark::State& state, Model& model)
{
    renderSamples(state,
                  [&model]
                  {
                      float left = 0.0f, right = 0.0f;
                      // Decided at compile time for each Model: the stereo form is used where such
                      // a call compiles, and otherwise the mono one. The branch not taken is never
                      // instantiated, so a model needs only one of the two signatures.
                      if constexpr (requires { model.render(220.0f, &left, &right); })
                          return model.render(220.0f, &left, &right) + left;
                      else
                          return model.render(220.0f);
                  });
}

void BM_FormantModel(benchmark::State& state)
{
    FormantOscillator model;
    model.prepare(48000.0f, 0.0f);
    // 0.6, 0.5 and 0.3 are the values the control step writes as shape, warp and sweep ratio,
    // which keeps this run close to BM_Formant.
    model.setParameters(true, 0.6f, 0.5f, 0.3f, 0.0f, 0.0f, 0.0f);
    renderModel(state, model);
}
BENCHMARK(BM_FormantModel);

void BM_AdditiveModel(benchmark::State& state)
{
    AdditiveOscillator model;
    model.prepare(48000.0f);
    model.setParameters(true, 0.6f, 0.5f, 0.3f, 0.0f, 0.0f, 0.0f);
    renderModel(state, model);
}
BENCHMARK(BM_AdditiveModel);

void BM_PolySawModel(benchmark::State& state)
{
    PolyOscillator model;
    model.prepare(48000.0f);
    // The 6 goes in directly here, while BM_PolySaw reaches its six voices through P1.
    model.setParameters(6, true, false, 1.0f, 0.5f, 0.3f, 0.4f, 0.5f, 0.3f);
    // Uses renderSamples directly because renderModel looks for a member called render, and this
    // model is driven through renderSaw.
    renderSamples(state,
                  [&model]
                  {
                      float left, right;
                      return model.renderSaw(220.0f, &left, &right) + left;
                  });
}
BENCHMARK(BM_PolySawModel);

void BM_PolySquareModel(benchmark::State& state)
{
    PolyOscillator model;
    model.prepare(48000.0f);
    // Differs from the saw run in the first argument, 4 against 6, and in the third, true against
    // false, so the two figures do not describe equal loads.
    model.setParameters(4, true, true, 1.0f, 0.5f, 0.3f, 0.4f, 0.5f, 0.3f);
    renderSamples(state,
                  [&model]
                  {
                      float left, right;
                      return model.renderSquare(220.0f, &left, &right) + left;
                  });
}
BENCHMARK(BM_PolySquareModel);

void BM_ThreeOpFmModel(benchmark::State& state)
{
    ThreeOpFmOscillator model;
    // Prepared at 96 kHz where the other models here get 48 kHz. A second of sound then takes
    // twice as many model samples, so an equal per-sample figure means twice the load.
    model.prepare(96000.0f, 0.0f);
    model.setParameters(true, 0.4f, 0.6f, 0.5f, 0.4f, 0.5f, 0.7f, 220.0f);
    renderModel(state, model);
}
BENCHMARK(BM_ThreeOpFmModel);

void BM_ElectricModel(benchmark::State& state)
{
    ElectricOscillator model;
    model.prepare(48000.0f);
    // The closing 220 matches the fixed frequency that renderModel passes for every sample.
    model.setParameters(true, 0.6f, 0.4f, 0.5f, 0.3f, 0.25f, 0.7f, 220.0f);
    renderModel(state, model);
}
BENCHMARK(BM_ElectricModel);

void BM_FeedbackModel(benchmark::State& state)
{
    static FeedbackOscillator model; // two 4000-sample lines: kept off the stack
    // The static object outlives the function, and the library may enter it several times while
    // settling the iteration count, so prepare and setParameters run again on the same model at
    // each entry.
    model.prepare(48000.0f, 0.0f);
    model.setParameters(true, 0.7f, 0.3f, 0.6f, 0.8f, 0.2f, 0.7f);
    renderModel(state, model);
}
BENCHMARK(BM_FeedbackModel);

void BM_PhysicalModel(benchmark::State& state)
{
    static PhysicalOscillator model; // the waveguide's line and ring: kept off the stack
    // As in BM_FeedbackModel, each entry prepares the same static object again; threads running
    // this benchmark together would share it.
    model.prepare(48000.0f);
    model.setParameters(true, 0.5f, 0.7f, 0.3f, 0.5f, 0.5f, 0.3f, 220.0f);
    renderModel(state, model);
}
BENCHMARK(BM_PhysicalModel);

void BM_WaveshaperModel(benchmark::State& state)
{
    WaveshaperOscillator model;
    model.prepare(48000.0f, 0.0f);
    model.setParameters(true, 0.7f, 0.6f, 0.5f, 0.5f, 0.4f, 0.8f, 220.0f);
    renderModel(state, model);
}
BENCHMARK(BM_WaveshaperModel);

void BM_OrganModel(benchmark::State& state)
{
    OrganOscillator model;
    model.prepare(48000.0f);
    // The first three values match the control step's writes, so the gap to BM_Organ is roughly
    // the cost of the oscillator around the model.
    model.setParameters(true, 0.6f, 0.5f, 0.3f, 0.0f, 0.0f, 0.0f);
    renderModel(state, model);
}
BENCHMARK(BM_OrganModel);

void BM_TunedNoiseModel(benchmark::State& state)
{
    TunedNoiseOscillator model;
    model.prepare(48000.0f);
    model.setParameters(true, 0.6f, 0.5f, 0.3f, 0.0f, 0.0f, 0.0f);
    renderModel(state, model);
}
BENCHMARK(BM_TunedNoiseModel);
} // namespace
