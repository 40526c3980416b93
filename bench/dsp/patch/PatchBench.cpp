// The patch's state of 50 parts read and written, and one parameter change of a row that only
// stores its value and one that reaches the output stage; a block through eight pass-through
// parts (one of them fading), a note-on through eight parts, a controller with four assignments.
// The parts are the tests' own classes.
#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "tests/dsp/patch/PatchTestClasses.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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
/** A patch document of count parts of one type, behind an optional first part. */
std::string partsOf(const char* type, int count, const char* first = nullptr)
{
    std::string text = "<TarnPatch Version=\"1.0\">";
    if (first != nullptr) text += std::string("<TarnPart Type=\"") + first + "\"/>";
    for (int i = 0; i < count; ++i)
        text += std::string("<TarnPart Type=\"") + type + "\"/>";
    return text + "</TarnPatch>";
}

/** A 512-frame stereo block at 48 kHz: a constant source, then eight parts that pass the signal
    through, one of them muted for two blocks and unmuted for two, so that it fades in every block
    (a fade takes three); the block goes on through the output stage to the stream manager's main
    output. */
void patchBlockEightPassThroughOneFading(benchmark::State& state)
{
    BenchStream stream;
    stream.info.blockSize = 512;
    TarnStreamManager streams;
    streams.setFormat(512, 2, 2);
    TarnPatch patch(nullptr, &stream.info, nullptr, nullptr, &streams);
    const std::string text = partsOf("TestProbe", 8, "TestConstant");
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(&stream.info);
    std::vector<float> buffers[8], host[2];
    float* channels[8];
    float* hostChannels[2];
    for (int k = 0; k < 8; ++k)
        channels[k] = (buffers[k] = std::vector<float>(512)).data();
    for (int k = 0; k < 2; ++k)
        hostChannels[k] = (host[k] = std::vector<float>(512)).data();
    int64_t block = 0;
    for (auto _ : state)
    {
        const bool muted = (block++ & 2) != 0;
        patch.setPartParameterByIndex(4, TarnAssignment::parameterMute, muted ? 1.0f : 0.0f);
        streams.beginBlock(nullptr, hostChannels, 512, 0);
        patch.process(nullptr, channels, 512, nullptr, 0);
        streams.endBlock(nullptr, hostChannels, 512, 0);
        benchmark::DoNotOptimize(host[0].data());
    }
    if (patch.hasReachedBypass()) state.SkipWithError("the part stopped fading");
    state.counters["block_ms"] = 512.0 / 48.0;
}

/** One note-on through a patch of eight instruments. */
void patchNoteOnEightParts(benchmark::State& state)
{
    BenchStream stream;
    TarnPatch patch(nullptr, &stream.info, nullptr, nullptr, nullptr);
    const std::string text = partsOf("TestInstrument", 8);
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(&stream.info);
    uint8_t note[3] = {0x90, 60, 100};
    for (auto _ : state)
    {
        note[1] = uint8_t(note[1] == 90 ? 30 : note[1] + 1);
        benchmark::DoNotOptimize(patch.handleMidiMessage(note, 0));
    }
}

/** One controller whose list holds four assignments onto four parts. */
void patchControllerFourAssignments(benchmark::State& state)
{
    BenchStream stream;
    TarnPatch patch(nullptr, &stream.info, nullptr, nullptr, nullptr);
    const std::string text = partsOf("TestEffect", 4);
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(&stream.info);
    for (int32_t p = 0; p < 4; ++p)
        patch.addAssignment(sourceCC, 7, p, 0, assignDirect, 0.0f, 1.0f, nullptr);
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x < 0.9f ? x + 0.01f : 0.0f;
        benchmark::DoNotOptimize(patch.handleController(7, x));
    }
}
} // namespace

BENCHMARK(patchBlockEightPassThroughOneFading);
BENCHMARK(patchNoteOnEightParts);
BENCHMARK(patchControllerFourAssignments);
BENCHMARK(patchSetState50Parts)->Unit(benchmark::kMillisecond);
BENCHMARK(patchGetState50Parts)->Unit(benchmark::kMillisecond);
// 39 MaxPoly stores an index; 4 Pan reaches the output stage.
BENCHMARK(patchSetParameter)->Arg(39)->Arg(4);
