// The library's own classes by name: the lookup of the last row (a walk over every name), and
// the creation and destruction of each class under a patch at 48 kHz.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnBuiltInClasses.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/SynthEngineCreators.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace Duzar::Ruzave;

/** A patch at 48 kHz with a stream manager and a pool of 64 roomy voices. */
struct BenchPatch
{
    BenchPatch()
        : pool(16384, size_t(TarnVoiceManager::maxVoices)), patch(nullptr, &info, nullptr, &pool, &streams)
    {
        info.sampleRate = 48000.0f;
        info.blockSize = 512;
        streams.setFormat(512, 2, 2);
        patch.prepare(&info);
    }

    vqStreamInfo info;
    TarnStreamManager streams;
    TarnVoiceManager pool;
    TarnPatch patch;
};

BenchPatch& benchPatch()
{
    static BenchPatch rig;
    return rig;
}

void registerBuiltIns()
{
    registerSynthEngineCreators();
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "TarnPart", &benchPatch().patch, &benchPatch().info);
    delete entry.dsp;
}

void BM_LookupOfTheLastRow(benchmark::State& state)
{
    registerBuiltIns();
    const char* last = tarnBuiltInClasses().back().name;
    for (auto _ : state)
        benchmark::DoNotOptimize(TarnClassRegistry::kindOf(last));
}
BENCHMARK(BM_LookupOfTheLastRow);

// A name that is no row walks the whole list and creates nothing.
void BM_CreationOfANameThatIsNoRow(benchmark::State& state)
{
    registerBuiltIns();
    for (auto _ : state)
    {
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, "FourBandEQ", &benchPatch().patch, &benchPatch().info);
        benchmark::DoNotOptimize(entry.dsp);
    }
}
BENCHMARK(BM_CreationOfANameThatIsNoRow);

void createAndDestroy(benchmark::State& state, const char* name)
{
    registerBuiltIns();
    BenchPatch& rig = benchPatch();
    for (auto _ : state)
    {
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, name, &rig.patch, &rig.info);
        if (entry.dsp == nullptr)
        {
            state.SkipWithError("not created");
            break;
        }
        delete entry.dsp;
    }
}

// One benchmark per row, named after it.
const bool perClass = []
{
    for (const auto& row : tarnBuiltInClasses())
        benchmark::RegisterBenchmark((std::string("BM_CreateAndDestroy/") + row.name).c_str(),
                                     createAndDestroy, row.name);
    return true;
}();
} // namespace
