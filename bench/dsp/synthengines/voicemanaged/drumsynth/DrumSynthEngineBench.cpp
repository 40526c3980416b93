// The drum engine's set-up work at 48 kHz: a prepare that applies all 282 rows, the load of a
// model's sound preset and macro file from a temporary content folder, and one macro that drives
// seven rows with exponential laws.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Duzar::Ruzave;

namespace
{
struct Engine
{
    Engine() : engine(nullptr, &stream)
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 512;
        engine.prepare(&stream);
    }
    vqStreamInfo stream;
    DrumSynth engine;
};

/** A content folder with one model: a preset line for every component row and eight macro slots
    of four targets each, as large as a shipped model gets. Removed when the object goes. */
struct ModelFolder
{
    ModelFolder()
    {
        root = std::filesystem::temp_directory_path() / ("drumsynth-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "Kick");
        std::ofstream preset(root / "Kick" / "Eighty.ndss");
        for (int i = 0; i <= 264; ++i)
            preset << "Param " << i << ": " << (i % 10) * 0.1 << "\n";
        std::ofstream macros(root / "Kick" / "Eighty.ndsm");
        macros << "ParamOffset\t16\n";
        for (int m = 0; m < 8; ++m)
            for (int t = 0; t < 4; ++t)
                macros << "Macro\t" << m << "\tParam\t" << 2 + 30 * m + t << "\t0.1\t0.9\t" << t % 4
                       << "\tDef\t0.5\tSlot" << m << "\n";
        macros << "Pitch\t6\n";
    }
    ~ModelFolder() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};
} // namespace

static void BM_DrumSynthPrepare(benchmark::State& state)
{
    Engine e;
    for (auto _ : state)
    {
        e.engine.prepare(&e.stream);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrumSynthPrepare)->Unit(benchmark::kMicrosecond);

static void BM_DrumSynthLoadModel(benchmark::State& state)
{
    ModelFolder folder;
    Engine e;
    const std::string text = folder.root.string();
    e.engine.handleCommand(DrumSynth::commandContentFolder, int64_t(text.size() + 1),
                           const_cast<char*>(text.c_str()));
    for (auto _ : state)
    {
        e.engine.loadModelPreset();
        benchmark::ClobberMemory();
    }
    if (e.engine.getMacroSlot(7).targetCount != 4) state.SkipWithError("the macro file was not read");
}
BENCHMARK(BM_DrumSynthLoadModel)->Unit(benchmark::kMicrosecond);

static void BM_DrumSynthSevenTargetMacro(benchmark::State& state)
{
    Engine e;
    // Decay and coefficient rows of six components: each target runs an exponential law.
    const int rows[7] = {20, 49, 84, 183, 240, 258, 96};
    for (int row : rows)
        e.engine.addMacroTarget(0, row, 3, "Decays", false, 0.1f, 0.9f, 0.5f);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x < 0.99f ? x + 0.01f : 0.0f;
        e.engine.applyMacro(0, x);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrumSynthSevenTargetMacro)->Unit(benchmark::kNanosecond);
