// Host parameter mapping: the cost of one host write on the audio thread, of a display text,
// and of loading a large "parameters.json".
#include "content/ParametersDefinition.h"

#include "tests/content/ParameterTestModules.h"
#include "tests/support/AlertRecorder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
/** count parameters over eight modules, every fourth one driving two others. */
std::string makeDefinition(int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
    {
        if (i > 0) text += ",";
        text += R"({"n":"P)" + std::to_string(i) + R"(","id":"p)" + std::to_string(i) + "\"";
        // Entries 3, 7, 11 and so on name the two before them, so P3 lists p2 and p1. The others
        // map to module i % 8, which is therefore never 3 or 7.
        if (i % 4 == 3)
            text += R"(,"M":["p)" + std::to_string(i - 1) + R"(","p)" + std::to_string(i - 2) + "\"]}";
        else
            text += R"(,"u":" dB","m":{"t":"m)" + std::to_string(i % 8) + R"(","p":)" +
                    std::to_string(i % 8) + R"(,"x1":0.25,"l":0.1,"h":0.9}})";
    }
    return text + "]";
}

struct Setup
{
    // Declared first, so it exists before the definition is loaded and is destroyed last.
    TestSupport::AlertRecorder alerts;
    ContentTests::TestModules modules;
    Reru::ParametersDefinition definition;
    Reru::HostParameterValues values;

    explicit Setup(int count)
    {
        // The names must match the "m0" to "m7" that makeDefinition writes as targets.
        for (int i = 0; i < 8; ++i)
            modules.add("m" + std::to_string(i));
        definition.init(makeDefinition(count));
        // The count is known only after init, and the runtime state is reset once the modules and
        // the definition are both in place.
        values.resize(static_cast<std::size_t>(definition.count()));
        definition.resetRuntimeState(modules);
    }
};

void applyOneParameter(benchmark::State& state)
{
    Setup setup(64);
    const int index = static_cast<int>(state.range(0));
    float value = 0.0f;
    for (auto _ : state)
    {
        setup.definition.applyParameter(setup.modules, setup.values, index, value);
        // Steps by 0.01 and returns to 0 after passing 0.99, so no write repeats the value before
        // it.
        value = value > 0.99f ? 0.0f : value + 0.01f;
    }
}
BENCHMARK(applyOneParameter)->Arg(0)->Arg(3); // one target; a reference driving two

// No parameter is applied before or inside the loop, so this is the cost of a tick without new
// host writes.
void controlTickWithNothingPending(benchmark::State& state)
{
    Setup setup(static_cast<int>(state.range(0)));
    ContentTests::RecordingLinkActions actions;
    for (auto _ : state)
    {
        setup.definition.runScheduledLinks(setup.modules, setup.values, actions);
        setup.definition.processTriggers();
    }
}
BENCHMARK(controlTickWithNothingPending)->Arg(64);

void displayText(benchmark::State& state)
{
    Setup setup(64);
    // Parameter 0 is mapped straight to a module and has a unit, unlike the references.
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.definition.getDisplayText(setup.modules, setup.values, 0, 0.5f));
}
BENCHMARK(displayText);

void loadDefinition(benchmark::State& state)
{
    const std::string text = makeDefinition(static_cast<int>(state.range(0)));
    TestSupport::AlertRecorder alerts;
    for (auto _ : state)
    {
        // A new object per iteration, so each load starts from an empty definition; its
        // destruction is timed too.
        Reru::ParametersDefinition definition;
        definition.init(text);
        benchmark::DoNotOptimize(definition.count());
    }
    // Reports JSON bytes per second, which makes the small and the large definition comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(loadDefinition)->Arg(64)->Arg(1024);
} // namespace
