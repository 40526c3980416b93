/*
 * Times one stereo block at a time through the plugin shell, around an engine whose render
 * callbacks have empty bodies, so the shell's own path fills the measured time. The setup writes a
 * description, an empty parameter set and the engine into locals, hands the shell their addresses,
 * and configures block size and oversampling before resume(). The timing loop then feeds the same
 * two constant input buffers to processReplacing over and over. The benchmark argument goes
 * straight to setOversampling, so each registered argument gives a separate result.
 */
#include "framework/modules/InternalPlugin.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonParametersDescription.h"
#include "framework/state/JsonPluginDescription.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace
{
/** An engine that renders nothing: what is measured is the shell around it. */
class IdleEngine : public Vuvazi::InternalPlugin
{
public:
    IdleEngine() : Vuvazi::InternalPlugin(nullptr, nullptr, "idle") {}
    std::string getPluginKey() override { return "@Idle"; }
    std::string getPluginName() override { return "Idle"; }
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return 0; }
    std::string getParameterName(std::int32_t) override { return {}; }
    void parameterChanged(std::int32_t, float) override {}
    void processReplacing(float**, float**, std::int32_t, std::int32_t) override {}
    void process(float**, float**, std::int32_t, std::int32_t) override {}
    void processReplacingBlockSplitByEvents(Vuvazi::IMidiEventsSource*, float**, float**,
                                            std::int32_t) override
    {
    }
};

void processBlocks(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "plume-bench-vst-plugin";
    std::filesystem::create_directories(folder);
    Vuvazi::JsonPluginDescription description(
        R"({"name":"Bench","vstid":"Bnch","numInputs":2,"numOutputs":2})");
    description.setContentFolder(folder.string());
    Vuvazi::JsonParametersDescription parameters;
    IdleEngine engine;
    constexpr int frames = 512;
    // The shell gets plain pointers to three locals, so they are declared above it and outlive it.
    auto shell = std::make_unique<Vuvazi::VstPlugin>(nullptr, nullptr, &description, &parameters, &engine);
    shell->setBlockSize(frames);
    shell->setOversampling(static_cast<int>(state.range(0)));
    shell->resume();

    std::vector<float> in0(frames, 0.1f), in1(frames, -0.1f), out0(frames), out1(frames);
    float* inputs[2] = {in0.data(), in1.data()};
    float* outputs[2] = {out0.data(), out1.data()};
    for (auto _ : state)
    {
        shell->processReplacing(inputs, outputs, frames);
        benchmark::DoNotOptimize(out0.data());
        benchmark::ClobberMemory();
    }
    // Items are frames, not samples: 512 per iteration, whatever the channel count or
    // oversampling.
    state.SetItemsProcessed(state.iterations() * frames);
    // The shell goes first, while the folder its description names still exists; the folder is
    // removed after it.
    shell.reset();
    std::filesystem::remove_all(folder);
}
} // namespace

// Exponent 0: the shell's own overhead per block. Exponent 2: up- and downsampling by 4.
BENCHMARK(processBlocks)->Arg(0)->Arg(2)->Unit(benchmark::kNanosecond);
