// What the demo's plate and echo cost an instance before it plays: a new pair made and prepared
// at 48 kHz (as an instance, or a host's look at one, pays it), and a pair prepared again after a
// second of playing (as a reactivation pays it), and one prepared again at once. "pagesTouched"
// counts the memory pages a new pair faulted in.
#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "tests/support/dsp/DspTestKit.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

constexpr float rate = 48000.0f;
constexpr int blockFrames = 512;

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Pair
{
    explicit Pair(TestSupport::Dsp::StubParent& parent) : plate(&parent, nullptr), echo(&parent, nullptr) {}

    void prepare(TestSupport::Dsp::StreamDescription& stream)
    {
        plate.prepare(stream.get());
        echo.prepare(stream.get());
    }

    void play(int blocks)
    {
        const std::vector<float> left = TestSupport::Dsp::noise(blockFrames, 1, 0.5f);
        const std::vector<float> right = TestSupport::Dsp::noise(blockFrames, 2, 0.5f);
        std::vector<float> outLeft(blockFrames), outRight(blockFrames);
        const float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        for (int i = 0; i < blocks; ++i)
        {
            int64_t flags = 0;
            plate.process(inputs, outputs, blockFrames, &flags, 0);
            flags = 0;
            echo.process(inputs, outputs, blockFrames, &flags, 0);
        }
    }

    DattorroReverb plate;
    Delay echo;
};

/** Every pair stays until the end, so that each one gets memory the process has not used yet,
    as the first instances of a process do. */
void newPlateAndEchoPrepared(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, blockFrames);
    std::vector<std::unique_ptr<Pair>> pairs;
    pairs.reserve(size_t(state.max_iterations));
    long faults = 0;
    for (auto _ : state)
    {
        const long before = minorFaults();
        pairs.push_back(std::make_unique<Pair>(parent));
        pairs.back()->prepare(stream);
        faults += minorFaults() - before;
    }
    state.counters["pagesTouched"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(newPlateAndEchoPrepared)->Unit(benchmark::kMicrosecond)->Iterations(50);

void playedPlateAndEchoPreparedAgain(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, blockFrames);
    Pair pair(parent);
    pair.prepare(stream);
    for (auto _ : state)
    {
        state.PauseTiming();
        pair.play(int(rate) / blockFrames); // a second
        state.ResumeTiming();
        pair.prepare(stream);
    }
}
BENCHMARK(playedPlateAndEchoPreparedAgain)->Unit(benchmark::kMicrosecond)->Iterations(100);

/** Prepared again without playing between, as a host's set-up calls do one after another. */
void idlePlateAndEchoPreparedAgain(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(rate, blockFrames);
    Pair pair(parent);
    pair.prepare(stream);
    for (auto _ : state)
        pair.prepare(stream);
}
BENCHMARK(idlePlateAndEchoPreparedAgain)->Unit(benchmark::kMicrosecond);
} // namespace
