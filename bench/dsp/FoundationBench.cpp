// The DSP library's per-sample and per-parameter costs: the exact exponential and decibel curves
// against their 101-point tables, and parameter writes and reads without an observer.
#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace Duzar::Ruzave;

namespace
{
// Each exact curve and its tabled twin take the same arguments, so a gap between their times comes
// from how the value is computed, not from the range.
const vqParameterTypeExp exactExp("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterInterpolated<vqParameterTypeExp> tabledExp("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypedB exactDecibels("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterInterpolated<vqParameterTypedB> tabledDecibels("%+.1f", "dB", -100.0f, 12.0f);

// Filled once during static initialisation, so the timed loops pay for an array read and not for
// the generator.
const std::array<float, 1024> positions = []
{
    std::array<float, 1024> xs{};
    uint32_t state = 12345;
    for (auto& x : xs)
    {
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly, so x runs from 0 up to
        // but not including 1. The first state is 87628868, which gives 342300 / 16777216, about
        // 0.0204.
        x = float(state >> 8) / float(1u << 24);
    }
    return xs;
}();

/** One call per iteration through the base class, as an effect or a host makes it. */
void mapThrough(benchmark::State& state, const vqParameterType* type)
{
    // Hides which object the pointer names, so the compiler cannot resolve the virtual call at
    // build time and inline it.
    benchmark::DoNotOptimize(type);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(type->normalisedToValue(positions[i]));
        // The mask wraps only because the array size is a power of two: after 1023 comes 1024 &
        // 1023, which is 0. Change both together.
        i = (i + 1) & 1023;
    }
}

void expExact(benchmark::State& state)
{
    mapThrough(state, &exactExp);
}
void expTabled(benchmark::State& state)
{
    mapThrough(state, &tabledExp);
}
void decibelsExact(benchmark::State& state)
{
    mapThrough(state, &exactDecibels);
}
void decibelsTabled(benchmark::State& state)
{
    mapThrough(state, &tabledDecibels);
}
/** The floor under every figure here: one virtual call that only returns a field. */
void virtualCallFloor(benchmark::State& state)
{
    const vqParameterType* type = &tabledExp;
    benchmark::DoNotOptimize(type);
    for (auto _ : state)
        benchmark::DoNotOptimize(type->getStepCount());
}

BENCHMARK(virtualCallFloor);
BENCHMARK(expExact);
BENCHMARK(expTabled);
BENCHMARK(decibelsExact);
BENCHMARK(decibelsTabled);

const vqParameterTypeFloat plain("%.2f", nullptr, 0.0f, 1.0f);
const vqParameterDescriptor table[] = {
    {"A", "A", &plain, nullptr, 0, 0, 0.0f, 0}, {"B", "B", &plain, nullptr, 1, 0, 0.1f, 0},
    {"C", "C", &plain, nullptr, 2, 0, 0.2f, 0}, {"D", "D", &plain, nullptr, 3, 0, 0.3f, 0},
    {"E", "E", &plain, nullptr, 4, 0, 0.4f, 0}, {"F", "F", &plain, nullptr, 5, 0, 0.5f, 0},
    {"G", "G", &plain, nullptr, 6, 0, 0.6f, 0}, {"H", "H", &plain, nullptr, 7, 0, 0.7f, 0},
};

class PlainDsp : public vqDSP
{
public:
    // The table has static storage, so it outlives each PlainDsp. A change in its row count also
    // affects the mask 7 in the two loops below.
    PlainDsp() : vqDSP(nullptr, nullptr) { setParameterTable(table, 8, 8); }
};

void setParameter(benchmark::State& state)
{
    PlainDsp dsp;
    vqDSP* object = &dsp;
    benchmark::DoNotOptimize(object);
    int64_t i = 0;
    for (auto _ : state)
    {
        // Index i always comes with positions[i], so from the ninth write on each parameter
        // receives the value it was given one round earlier.
        object->setParameter(i, positions[size_t(i)]);
        i = (i + 1) & 7;
    }
    benchmark::DoNotOptimize(dsp.getParameter(3));
}

void getParameter(benchmark::State& state)
{
    PlainDsp dsp;
    vqDSP* object = &dsp;
    benchmark::DoNotOptimize(object);
    int64_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(object->getParameter(i));
        i = (i + 1) & 7;
    }
}
BENCHMARK(setParameter);
BENCHMARK(getParameter);
} // namespace
