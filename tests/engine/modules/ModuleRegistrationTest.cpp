// plume-sanitize: address
#include "engine/modules/ModuleRegistration.h"

#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/NamedInputEffect.h"
#include "engine/effects/NamedInputMixerEffect.h"
#include "engine/effects/NamedOutputEffect.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/effects/RoutingModules.h"
#include "framework/threads/Executionner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Reru::ModuleCreator;
using Reru::ReruEffect;

// The factories are shared by the whole process and keep the first creator of a type, so a creator
// left by one test would win in the next. Tearing down on both sides of each test prevents that.
class ModuleRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override { Vuvazi::destroyExecutionners(nullptr); }
    void TearDown() override { Vuvazi::destroyExecutionners(nullptr); }
};

// Null means either that the key has no entry or that its entry has no creator yet. Where the
// difference matters, the tests check find separately.
ModuleCreator<ReruEffect> creatorOf(const char* key)
{
    const auto* entry = ::getEffectFactory().getRegistry().find(key);
    return entry != nullptr ? entry->creator : nullptr;
}

struct RoutingCase
{
    const char* key;
    ModuleCreator<ReruEffect> creator;
};

// Each key is paired with the exact template instance expected as its creator, so the test can
// compare function pointers without making a module.
const RoutingCase routingCases[] = {
    {"@BusSend", &Reru::makeModule<Reru::BusSendEffect, ReruEffect>},
    {"@NamedOut", &Reru::makeModule<Reru::NamedOutputEffect, ReruEffect>},
    {"@NamedIn", &Reru::makeModule<Reru::NamedInputEffect, ReruEffect>},
    {"@NamedInMixer", &Reru::makeModule<Reru::NamedInputMixerEffect, ReruEffect>},
    {"@ParallelChain", &Reru::makeModule<Reru::ParallelEffectChain, ReruEffect>},
    {"@FxBus", &Reru::makeModule<Reru::EffectsBus, ReruEffect>},
};

// The records come with the registry; the routing types make modules once the engine's routing
// registration has run, and running it again changes nothing.
TEST_F(ModuleRegistrationTest, RoutingRegistrationGivesEachRoutingTypeItsCreator)
{
    // Enters the type records; the creators are attached to them afterwards.
    Reru::PluginFactory::get();
    for (const RoutingCase& c : routingCases)
    {
        SCOPED_TRACE(c.key);
        ASSERT_NE(::getEffectFactory().getRegistry().find(c.key), nullptr);
        EXPECT_EQ(creatorOf(c.key), nullptr);
    }
    // The list of unmatched keys may already hold entries, so the test compares its size before
    // and after. An unchanged size means that every routing key found its record.
    const std::size_t unmatched = Reru::getUnmatchedModuleRegistrations().size();
    Reru::registerRoutingModules();
    Reru::registerRoutingModules();
    for (const RoutingCase& c : routingCases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(creatorOf(c.key), c.creator);
        // Compares addresses: attaching a creator must leave the entry pointing at the type's own
        // record.
        EXPECT_EQ(::getEffectFactory().getRegistry().find(c.key)->info, Reru::findModuleTypeInfo(c.key));
    }
    EXPECT_EQ(Reru::getUnmatchedModuleRegistrations().size(), unmatched);
    // The registration does not touch the other types.
    EXPECT_EQ(creatorOf("@Gain"), nullptr);
}

// Logs which creator ran and with what uid. The creators return null, so the log is the only trace
// of a call, and the null instrument is never used.
std::vector<std::string> made;
ReruEffect* firstCreator(Reru::ReruInstrument*, const std::string& uid)
{
    made.push_back("first " + uid);
    return nullptr;
}
ReruEffect* secondCreator(Reru::ReruInstrument*, const std::string& uid)
{
    made.push_back("second " + uid);
    return nullptr;
}

// A key without a record in the family enters nothing and is listed: an unknown key, another
// family's key, a key that differs in case.
TEST_F(ModuleRegistrationTest, KeysWithoutARecordEnterNothingAndAreListed)
{
    const std::vector<std::string> before = Reru::getUnmatchedModuleRegistrations();
    // One key for each way to miss the effect family: no such type, an oscillator's key, and @Gain
    // in the wrong case.
    const char* keys[] = {"@NoSuchType", "@Sampler", "@gain"};
    for (const char* key : keys)
        Reru::registerModuleCreator<ReruEffect>(key, &firstCreator);
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        // This is the check that proves nothing was entered, because firstCreator would make
        // createPlugin return null as well.
        EXPECT_EQ(::getEffectFactory().getRegistry().find(key), nullptr);
        EXPECT_EQ(::getEffectFactory().createPlugin(key, nullptr, "x"), nullptr);
    }
    // The keys are appended in the order they were registered, after whatever the list held
    // before.
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), std::begin(keys), std::end(keys));
    EXPECT_EQ(Reru::getUnmatchedModuleRegistrations(), expected);
    // The oscillator record of the same key must not pick up the creator offered to the effect
    // family.
    EXPECT_EQ(::getOscFactory().getRegistry().find("@Sampler")->creator, nullptr);
}

// As with the registry's own entries, the first creator of a type stays.
TEST_F(ModuleRegistrationTest, ATypeKeepsItsFirstCreatorUntilTheRegistryIsTornDown)
{
    made.clear();
    Reru::registerModuleCreator<ReruEffect>("@Gain", &firstCreator);
    Reru::registerModuleCreator<ReruEffect>("@Gain", &secondCreator);
    ::getEffectFactory().createPlugin("@Gain", nullptr, "g1");
    EXPECT_EQ(made, std::vector<std::string>{"first g1"});

    // A teardown empties the registry: the records come back without creators.
    Vuvazi::destroyExecutionners(nullptr);
    Reru::PluginFactory::get();
    EXPECT_EQ(creatorOf("@Gain"), nullptr);
    Reru::registerModuleCreator<ReruEffect>("@Gain", &secondCreator);
    ::getEffectFactory().createPlugin("@Gain", nullptr, "g2");
    // The log was not cleared after the teardown, so it shows both lives of the registry: first g1
    // before it, second g2 after it.
    EXPECT_EQ(made, (std::vector<std::string>{"first g1", "second g2"}));
}

// Counts keeper calls, which tells a keeper registered twice from one that runs twice.
int keeps = 0;
std::vector<std::shared_ptr<const void>> keepOne()
{
    ++keeps;
    return {std::make_shared<int>(1)};
}
std::vector<std::shared_ptr<const void>> keepTwo()
{
    ++keeps;
    return {std::make_shared<int>(2), std::make_shared<int>(3)};
}

// Each keeper counts once however often it is registered; what they keep comes back together.
TEST_F(ModuleRegistrationTest, KeepersHoldWhatTheirFoldersShare)
{
    // Other keepers may be registered already, so sizes and indexes below are relative to this
    // count. The call comes before keeps is reset.
    const std::size_t before = Reru::keepModuleResources().size();
    keeps = 0;
    Reru::registerModuleResourceKeeper(&keepOne);
    Reru::registerModuleResourceKeeper(&keepTwo);
    Reru::registerModuleResourceKeeper(&keepOne);
    Reru::registerModuleResourceKeeper(nullptr);
    const auto kept = Reru::keepModuleResources();
    EXPECT_EQ(keeps, 2);
    // One resource from keepOne and two from keepTwo make 3; the repeated keepOne and the null
    // keeper add nothing.
    ASSERT_EQ(kept.size(), before + 3);
    EXPECT_EQ(*static_cast<const int*>(kept[before].get()), 1);
    // Keepers run in registration order, so before + 0 holds 1 and before + 2 holds the last value
    // of keepTwo, 3.
    EXPECT_EQ(*static_cast<const int*>(kept[before + 2].get()), 3);
}
} // namespace
