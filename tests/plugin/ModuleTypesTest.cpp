// plume-sanitize: address
#include "plugin/ModuleTypes.h"

#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* key;
    bool oscillator;
};

const Case cases[] = {
    {"@Sampler", true},       {"@BusSend", false},       {"@NamedOut", false}, {"@NamedIn", false},
    {"@NamedInMixer", false}, {"@ParallelChain", false}, {"@FxBus", false},
};

bool hasCreator(const Case& c)
{
    if (c.oscillator)
    {
        const auto* entry = ::getOscFactory().getRegistry().find(c.key);
        return entry != nullptr && entry->creator != nullptr;
    }
    const auto* entry = ::getEffectFactory().getRegistry().find(c.key);
    return entry != nullptr && entry->creator != nullptr;
}

// The composition root registers every module folder of the product, again after a teardown.
TEST(ModuleTypes, EveryBuiltTypeGetsItsCreator)
{
    for (int round = 0; round < 2; ++round)
    {
        Reru::registerModuleTypes();
        Reru::registerModuleTypes();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.key);
            EXPECT_TRUE(hasCreator(c));
        }
        EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
        EXPECT_EQ(::getEffectFactory().getRegistry().getEntries().size(), 120u);
        Vuvazi::destroyExecutionners(nullptr);
        for (const Case& c : cases)
            EXPECT_FALSE(hasCreator(c)) << c.key;
    }
}
} // namespace
