// The scripted editor's costs: building a root of many bound items from a description, a
// parameter change reaching the controls of its tag, and a script callback through an item.
#include "platform/gui/CFrame.h"
#include "platform/script/Dukglue.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/ScriptPanelClasses.h"
#include "ui/widgets/GuiProperties.h"

#include <benchmark/benchmark.h>
#include <duktape.h>
#include <picojson.h>

#include <string>

namespace
{
// Making one registers the Knob kind and the class sizes with process-wide objects. The benchmarks
// hold it as a function-local static, so this happens once in each, outside the timed loop, even
// when the library calls the function again with another iteration count.
struct KnobKind
{
    KnobKind()
    {
        Vuvazi::PanelItemFactory::get().registerKind("Knob", [](const std::string& name)
                                                     { return new Vuvazi::CustomKnob(name); });
        Vuvazi::GuiProperties::get().setProperty("panel.size", "800,600");
        Vuvazi::GuiProperties::get().setProperty("knob.size", "30,30");
    }
};

// Deals the items round the parameters, so parameters must be above zero: 500 items over 100
// parameters bind five knobs to each, and 10 items over one bind all ten to parameter 0.
picojson::value description(int items, int parameters)
{
    std::string text = R"({"class":"panel","items":[)";
    for (int i = 0; i < items; ++i)
    {
        if (i > 0) text += ',';
        text += R"({"type":"Knob","class":"knob","parameter":)" + std::to_string(i % parameters) + "}";
    }
    text += "]}";
    picojson::value value;
    picojson::parse(value, text);
    return value;
}

void BuildRootOf500BoundItems(benchmark::State& state)
{
    static KnobKind kind;
    // Parsed once before the loop, so that the time is that of building the root and not of
    // reading JSON.
    const picojson::value built = description(500, 100);
    for (auto _ : state)
    {
        auto* root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
        root->buildFromDescription("bench", built);
        benchmark::DoNotOptimize(root->getBoundControls().size());
        // The clock stands still while the root is released, which leaves the teardown of 500
        // items out of the figure.
        state.PauseTiming();
        root->forget();
        state.ResumeTiming();
    }
}
BENCHMARK(BuildRootOf500BoundItems)->Unit(benchmark::kMillisecond);

void ParameterChangeReachingTenControls(benchmark::State& state)
{
    static KnobKind kind;
    auto* root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
    root->buildFromDescription("bench", description(10, 1));
    float value = 0.0f;
    for (auto _ : state)
    {
        // Alternates between 0.9 and 0.1, so that no call repeats the value set just before it.
        value = value > 0.5f ? 0.1f : 0.9f;
        root->setControlsValue(0, value);
    }
    root->forget();
}
BENCHMARK(ParameterChangeReachingTenControls)->Unit(benchmark::kMicrosecond);

void ScriptCallbackThroughAnItem(benchmark::State& state)
{
    duk_context* ctx = duk_create_heap_default();
    // The classes must be in the heap before the script below runs, as it calls new Knob, and
    // window must be a global by then too.
    Vuvazi::registerScriptPanelClasses(ctx);
    auto* root = new Vuvazi::CustomPluginUI(nullptr, nullptr, nullptr);
    root->setScriptContext(ctx);
    dukglue::registerGlobal(ctx, root, "window");
    duk_peval_string_noresult(ctx, "var total = 0; var k = new Knob('k'); window.addItem(k);"
                                   "k.whenChanged = function(v) { total += v; };");
    Vuvazi::CustomPanelItem* item = root->getControls("k").at(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(item->callScript("whenChanged", 0.5));
    // The root was given the heap's context, so it is released while the heap still exists.
    root->forget();
    duk_destroy_heap(ctx);
}
BENCHMARK(ScriptCallbackThroughAnItem)->Unit(benchmark::kMicrosecond);
} // namespace
