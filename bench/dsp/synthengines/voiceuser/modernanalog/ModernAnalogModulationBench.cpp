// The modulation matrix per voice and control period with forty active rows and four routes, and
// the display feed's trace writer per sample.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogDisplayFeed.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace Duzar::Ruzave;
using M = ModernAnalogMatrix;

void perItem(benchmark::State& state, const char* name, double itemsPerIteration)
{
    // kIsRate divides the count by the measured seconds and kInvert turns the result over, so the
    // counter reads seconds per item. Scaling the items by 1e-9 turns that into nanoseconds: a
    // period taking 5e-7 s gives 5e-7 / 1e-9 = 500.
    state.counters[name] = benchmark::Counter(double(state.iterations()) * itemsPerIteration,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

float option(int32_t i, int32_t count)
{
    // Spreads the options evenly over 0 to 1, so option(9, 16) gives 9 / 15 = 0.6. The count must
    // be above 1, or this divides by zero.
    return float(i) / float(count - 1);
}

/** Every row of both banks active on a spread of sources, destinations and control sources;
    all four routes on. */
void fillMatrix(M& m)
{
    auto set = [&](int32_t index, float x, int32_t opt = 0) { m.apply(index, x, opt, false, false); };
    for (int32_t first : {255, 378})
    {
        // A bank is 3 leading values and then six columns of 20 rows, 123 indexes in all, which is
        // why the second bank starts at 255 + 123 = 378.
        for (int32_t g = 0; g < 3; ++g)
            set(first + g, 1.0f);
        for (int32_t r = 0; r < 20; ++r)
        {
            // Runs from 0 to 39 over both banks, so the second bank carries the spread on instead
            // of repeating the first.
            const int32_t k = first == 255 ? r : r + 20;
            // 5 and 32 share no factor, so the first 32 rows take 32 different sources before one
            // repeats; the added 1 keeps option 0 out.
            const int32_t source = 1 + (k * 5) % 32;
            // 7 and 68 share no factor, so the forty rows get forty different destinations; k = 39
            // gives 1 + 273 % 68 = 2.
            const int32_t destination = 1 + (k * 7) % 68;
            set(first + 3 + r, 1.0f);
            set(first + 23 + r, option(source, 33), source);
            set(first + 63 + r, option(destination, 69), destination);
            set(first + 43 + r, 0.6f + 0.01f * float(r));
            set(first + 83 + r, option(k % 18, 18), k % 18);
            set(first + 103 + r, 0.7f);
        }
    }
    for (int32_t i : {501, 502, 514, 517})
        set(i, 1.0f);
    set(503, option(1, 15), 1);
    set(504, option(3, 15), 3);
    set(505, 0.8f);
    set(506, 0.8f);
    set(515, option(0, 16), 0);
    set(518, option(9, 16), 9);
    set(516, 0.7f);
    set(519, 0.7f);
}

void BM_MatrixControlPeriod(benchmark::State& state)
{
    M matrix;
    fillMatrix(matrix);
    ModernAnalogVoiceModulation voice;
    ModernAnalogVoiceModulation::Controllers c;
    c.pressurePresent = c.timbrePresent = true;
    for (int32_t d = 0; d < M::destinationCount; ++d)
        voice.unmodulated[d] = 0.5f;
    voice.start(matrix, c);
    // The sources move as the voice's modulators would between periods: 64 prepared frames.
    constexpr int frames = 64;
    float sources[frames][M::sourceCount];
    float controllers[frames];
    for (int f = 0; f < frames; ++f)
    {
        // Worked out before the timed loop so that no sine is measured. The values stay within 0
        // to 1, and each source is one radian ahead of the one before.
        for (int32_t s = 0; s < M::sourceCount; ++s)
            sources[f][s] = 0.5f + 0.5f * std::sin(0.1f * float(f) + float(s));
        controllers[f] = std::sin(0.3f * float(f));
    }
    int f = 0;
    for (auto _ : state)
    {
        // The mask wraps 63 + 1 back to 0, which works only while frames is a power of two.
        f = (f + 1) & (frames - 1);
        // Only the entries from 5 up are overwritten from the table; the first five stay as the
        // voice holds them.
        for (int32_t s = 5; s < M::sourceCount; ++s)
            voice.sources[s] = sources[f][s];
        c.value[0] = c.value[1] = c.value[2] = c.value[3] = 0.5f + 0.4f * controllers[f];
        c.vibrato = controllers[f];
        voice.control(matrix, c);
        benchmark::DoNotOptimize(voice.destinations);
    }
    perItem(state, "ns_per_period", 1e-9);
    // The same time shared among the 32 samples that one control period covers.
    perItem(state, "ns_per_sample", 32e-9);
}
BENCHMARK(BM_MatrixControlPeriod);

void BM_TraceWriter(benchmark::State& state)
{
    ModernAnalogDisplayFeed feed;
    constexpr int samples = 512;
    float y[samples];
    for (int n = 0; n < samples; ++n)
        y[n] = 2.2f * std::sin(0.037f * float(n));
    for (auto _ : state)
    {
        for (int n = 0; n < samples; ++n)
            feed.writeTrace(0, y[n], float(state.range(0)));
        benchmark::ClobberMemory();
    }
    perItem(state, "ns_per_sample", double(samples) * 1e-9);
}
// Oscillator frequency in Hz: under one entry a sample, about two, and eight.
BENCHMARK(BM_TraceWriter)->Arg(100)->Arg(262)->Arg(1000);

// The same samples handed over a control period (32 samples) at a time.
void BM_TraceWriterPeriods(benchmark::State& state)
{
    ModernAnalogDisplayFeed feed;
    constexpr int samples = 512;
    float y[samples];
    for (int n = 0; n < samples; ++n)
        y[n] = 2.2f * std::sin(0.037f * float(n));
    for (auto _ : state)
    {
        // 512 is a multiple of 32, so the 16 calls cover the buffer exactly and the last one ends
        // at its edge.
        for (int n = 0; n < samples; n += 32)
            feed.writeTrace(0, y + n, float(state.range(0)), 32);
        benchmark::ClobberMemory();
    }
    perItem(state, "ns_per_sample", double(samples) * 1e-9);
}
BENCHMARK(BM_TraceWriterPeriods)->Arg(100)->Arg(262)->Arg(1000);
} // namespace
