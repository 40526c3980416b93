// plume-sanitize: thread
// Each modern analogue instance shows its own row types: two instances swap the glide rows on two
// threads at once, and a third thread reads one instance's rows while its parameters change.
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

TEST(ModernAnalogDescriptors, InstancesSwapTheirOwnRowsOnTheirOwnThreads)
{
    StubParent parent;
    StreamDescription stream(48000.0f, 512);
    ModernAnalogV2 first(&parent, stream.get());
    ModernAnalogV2 second(&parent, stream.get());
    const vqParameterType* percent = &ModernAnalogTable::percentType();
    const vqParameterType* glideTime = &ModernAnalogTable::glideTimeType();
    const vqParameterType* reserved = &ModernAnalogTable::reservedType();

    std::atomic<int> mismatches{0};
    std::atomic<bool> running{true};
    auto swapper = [&](ModernAnalogV2& engine, int phase)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const bool seqLegato = (i + phase) % 2 == 0;
            engine.setParameter(521, seqLegato ? 2.0f / 3.0f : 0.0f);
            if (engine.getParameterDescriptor(522)->type != (seqLegato ? percent : glideTime)) ++mismatches;
            if ((engine.getParameterDescriptor(524)->type == reserved) != seqLegato) ++mismatches;
        }
    };
    // A host's message thread reading rows of the first instance while they change.
    auto reader = [&]
    {
        while (running.load())
        {
            const vqParameterType* t = first.getParameterDescriptor(522)->type;
            if (t != percent && t != glideTime) ++mismatches;
            if (first.getParameterDescriptor(8)->defaultValue != 0.0f) ++mismatches;
        }
    };
    std::thread a(swapper, std::ref(first), 0);
    std::thread b(swapper, std::ref(second), 1);
    std::thread c(reader);
    a.join();
    b.join();
    running.store(false);
    c.join();
    EXPECT_EQ(mismatches.load(), 0);

    // The constant table itself never changes.
    first.setParameter(521, 2.0f / 3.0f);
    second.setParameter(521, 0.0f);
    EXPECT_EQ(ModernAnalogTable::rows()[522].type, glideTime);
    EXPECT_EQ(first.getParameterDescriptor(522)->type, percent);
    EXPECT_EQ(second.getParameterDescriptor(522)->type, glideTime);
}
} // namespace
