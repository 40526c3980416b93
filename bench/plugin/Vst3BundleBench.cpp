// "Plume Darur.vst3" through JUCE's VST3 hosting, as the render tool plays it: the demo groove at
// 48 kHz in 512-sample blocks (real-time factor and the slowest block), and making an instance.
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tools/RenderHost/Performance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// The render tool plays the groove and then two seconds of tails.
constexpr double tailSeconds = 2.0;

// The first instance of a process: loading the module, JUCE's start-up in the bundle and the
// instance (what a host pays when it opens a project), timed once per run, before anything else loads it.
void firstInstance(benchmark::State& state)
{
    for (auto _ : state)
    {
        E2E::InstalledDemoContent content;
        const auto started = Clock::now();
        E2E::BundleHost host;
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        if (plugin == nullptr)
        {
            state.SkipWithError(error.toRawUTF8());
            return;
        }
    }
}
BENCHMARK(firstInstance)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void demoGroove(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    const auto groove = RenderHost::makeDemoGroove();
    const int length = int((groove.getLengthSeconds() + tailSeconds) * rate);
    double processSeconds = 0.0, slowestBlock = 0.0;
    long blocks = 0;
    for (auto _ : state)
    {
        E2E::Player player(*plugin, groove.events, rate, blockSize, length);
        Clock::time_point started;
        bool more = true;
        while (more)
        {
            more = player.playNextBlock([&](juce::int64, int) { started = Clock::now(); });
            if (!more) break;
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            processSeconds += seconds;
            slowestBlock = std::max(slowestBlock, seconds);
            ++blocks;
        }
    }
    const double audioSeconds = double(length) / rate * double(state.iterations());
    state.counters["realTimeFactor"] = processSeconds / audioSeconds;
    state.counters["slowestBlockMs"] = slowestBlock * 1000.0;
    state.counters["meanBlockUs"] = blocks > 0 ? processSeconds / double(blocks) * 1.0e6 : 0.0;
    state.counters["blockBudgetMs"] = blockSize / rate * 1000.0;
}
BENCHMARK(demoGroove)->Unit(benchmark::kMillisecond);

// Times the host's creation of an instance; its teardown is left out of the figure.
void timeCreations(benchmark::State& state, E2E::BundleHost& host)
{
    for (auto _ : state)
    {
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        if (plugin == nullptr)
        {
            state.SkipWithError(error.toRawUTF8());
            return;
        }
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
}

// A new instance, prepared, then gone, the module already loaded by the host's first look at it.
void instantiate(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    timeCreations(state, host);
}
BENCHMARK(instantiate)->Unit(benchmark::kMillisecond);

// A further instance while one plays already, as a host opens a second track of the plug-in: the
// samples the first one decoded are shared.
void furtherInstance(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    juce::String error;
    auto first = host.create(rate, blockSize, error);
    if (first == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    timeCreations(state, host);
}
BENCHMARK(furtherInstance)->Unit(benchmark::kMillisecond);

// Creating an instance with no content installed, the module already loaded: the host's call must
// return at once (its alert goes to stderr here, with no display, and waits for the message loop
// on one).
void instantiateWithoutContent(benchmark::State& state)
{
    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome("XDG_DATA_HOME", home.path().c_str());
    TestSupport::ScopedEnv noDisplay("DISPLAY", nullptr);
    E2E::BundleHost host;
    timeCreations(state, host);
}
BENCHMARK(instantiateWithoutContent)->Unit(benchmark::kMillisecond);

// The host deactivating and reactivating the plug-in with the demo content (a transport reset, a
// change of buffer size, the start of an offline export).
void suspendAndResume(benchmark::State& state)
{
    E2E::InstalledDemoContent content;
    E2E::BundleHost host;
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        plugin->releaseResources();
        plugin->prepareToPlay(rate, blockSize);
    }
}
BENCHMARK(suspendAndResume)->Unit(benchmark::kMillisecond);

} // namespace
