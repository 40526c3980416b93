// plume-sanitize: thread
// Engines' tables built on two threads at once while both read the shared target list and show
// values through the shared types, and the random LFO shapes drawing on both: nothing they share
// is written after load.
#include "FM6TestText.h"

#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;
using namespace FM6Tests;

TEST(FM6ParameterThreads, TablesBuiltOnTwoThreads)
{
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    auto build = [&](int seed)
    {
        while (!go.load())
            std::this_thread::yield();
        Lfo lfo;
        lfo.clear();
        lfo.type = Lfo::random2;
        lfo.increment = 0.75f;
        for (int i = 0; i < 60; ++i)
        {
            const auto table = std::make_unique<FM6ParameterTable>();
            const vqParameterType& targets = *table->descriptors[223 + 6 * (i % 32)].type;
            if (optionCount(targets) != 222) ++failures;
            if (option(targets, (seed + i) % 222) != table->descriptors[(seed + i) % 222].name) ++failures;
            if (valueText(targets, table->descriptors[223].defaultValue) != "FM Scaling") ++failures;
            if (valueText(*table->descriptors[627].type, 0.75f) != "6") ++failures;
            if (std::strcmp(table->descriptors[701].name, "FX5 Enable") != 0) ++failures;
            const float v = lfo.step();
            if (!(v >= 0.0f && v < 1.0f)) ++failures;
        }
    };
    std::thread a(build, 0);
    std::thread b(build, 111);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}
} // namespace
