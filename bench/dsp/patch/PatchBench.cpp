// The patch's state of 50 parts read and written, and one parameter change of a row that only
// stores its value and one that reaches the output stage. The parts are the tests' own classes.
#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/dsp/patch/PatchTestClasses.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

/** 50 parts of the test classes, each with a changed value and an assignment. */
std::string fiftyParts()
{
    static const char* const types[] = {"TestEffect", "TestInstrument", "TestGroup", "TestNoteEffect",
                                        "TestTextPart"};
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TarnPatch Version=\"1.0\">\r\n";
    for (int i = 0; i < 50; ++i)
    {
        const std::string type = types[i % 5];
        text += "\t<TarnPart Type=\"" + type + "\" Name=\"Part " + std::to_string(i) + "\">\r\n";
        if (type == "TestTextPart")
            text +=
                "\t\t<Amount>0.25</Amount>\r\n\t\t<Label>Snare top</Label>\r\n\t\t<Blob>00FF7F10</Blob>\r\n";
        else
            text += "\t\t<Gain>0.25</Gain>\r\n\t\t<Shape>Step</Shape>\r\n\t\t<Steps>7</Steps>\r\n"
                    "\t\t<TarnAssign Source=\"CC" +
                    std::to_string(i) + "\" Dest=\"Gain\" Min=\"0.1\" Max=\"0.9\"/>\r\n";
        text += "\t</TarnPart>\r\n";
    }
    text += "\t<Level>0.5</Level>\r\n</TarnPatch>\r\n";
    return text;
}

struct BenchStream
{
    BenchStream()
    {
        PatchTests::registerTestClasses();
        info.setSampleRate(48000.0f);
        info.blockSize = 256;
    }
    vqStreamInfo info;
};

void patchSetState50Parts(benchmark::State& state)
{
    BenchStream stream;
    const std::string text = fiftyParts();
    for (auto _ : state)
    {
        // Only the load is measured: the patch is built and freed (with its 50 parts) outside.
        state.PauseTiming();
        auto patch = std::make_unique<TarnPatch>(nullptr, &stream.info, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        const bool loaded = patch->setState(text.c_str(), int64_t(text.size()), false, false);
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        if (!loaded || patch->getPartCount() != 50) state.SkipWithError("the document did not load");
        patch.reset();
        state.ResumeTiming();
    }
}

void patchGetState50Parts(benchmark::State& state)
{
    BenchStream stream;
    const std::string text = fiftyParts();
    TarnPatch patch(nullptr, &stream.info, nullptr, nullptr, nullptr);
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    for (auto _ : state)
    {
        int64_t size = 0;
        benchmark::DoNotOptimize(patch.getState(&size));
    }
}

void patchSetParameter(benchmark::State& state)
{
    BenchStream stream;
    TarnPatch patch(nullptr, &stream.info, nullptr, nullptr, nullptr);
    patch.prepare(&stream.info);
    const auto row = int32_t(state.range(0));
    float x = 0.0f;
    for (auto _ : state)
    {
        patch.setParameter(row, x);
        x = x < 0.9f ? x + 0.01f : 0.0f;
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(patchSetState50Parts)->Unit(benchmark::kMillisecond);
BENCHMARK(patchGetState50Parts)->Unit(benchmark::kMillisecond);
// 39 MaxPoly stores an index; 4 Pan reaches the output stage.
BENCHMARK(patchSetParameter)->Arg(39)->Arg(4);
