/*
 * Checks what the sampler registers with the module system under the path "@Sampler": the factory
 * entry that creates it, the resources kept over a state change and the check run on a saved
 * entry. The tests share process-wide registries, so they register the modules themselves where
 * they need them and compare counts with each other, not with fixed numbers.
 */
#include "sampler/SamplerModules.h"

#include "SamplerRig.h"

#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"
#include "sampler/SampleRegistries.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>
#include <picojson.h>

namespace
{
using Reru::Sampler::Engine;

TEST(SamplerModules, TheSamplerTypeMakesTheSampler)
{
    // Called twice on purpose: a repeated registration must leave the entry in place and no
    // registration unmatched.
    Reru::registerSamplerModules();
    Reru::registerSamplerModules();
    const auto* entry = ::getOscFactory().getRegistry().find("@Sampler");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->creator, (&Reru::makeModule<Engine, Reru::ReruOsc>));
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
}

// While an instrument replaces its modules from a state, the samples in use are held.
TEST(SamplerModules, TheDecodedSamplesAreKeptAcrossAStateChange)
{
    SamplerTest::Rig rig;
    Engine* sampler = rig.addSampler("kit");
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded);
    auto* registry = Vuvazi::Executionner<Reru::InMemorySampleDataRegistry>::getInstance();
    const std::size_t inMemory = registry->retainAll().size();
    // Without this guard an empty registry would let the comparison below pass as 0 == 0.
    ASSERT_GT(inMemory, 0u);
    EXPECT_EQ(Reru::keepModuleResources().size(), inMemory);
}
// A sampler entry whose settings name its kit in a way it cannot read would load without a kit:
// the instrument refuses the state instead.
TEST(SamplerModules, AnEntryWhoseKitSettingsHaveTheWrongKindIsRefused)
{
    Reru::registerSamplerModules();
    const Reru::ModuleEntryCheck check = Reru::findModuleEntryCheck("@Sampler");
    ASSERT_NE(check, nullptr);
    // The readable flag is checked twice: as the result of the check, and against the reason,
    // which must be empty for an accepted entry and filled for a refused one.
    struct Case
    {
        const char* entry;
        bool readable;
    };
    // Absent settings and unrelated ones pass; a number or an array as multisample, or a string as
    // streaming, is refused.
    const Case cases[] = {
        {R"({"path": "@Sampler", "pluginSettings": {"multisample": "Kit.velmm", "streaming": true}})", true},
        {R"({"path": "@Sampler"})", true},
        {R"({"path": "@Sampler", "pluginSettings": {"gainBoost": 1}})", true},
        {R"({"path": "@Sampler", "pluginSettings": {"multisample": 5}})", false},
        {R"({"path": "@Sampler", "pluginSettings": {"multisample": ["Kit.velmm"]}})", false},
        {R"({"path": "@Sampler", "pluginSettings": {"multisample": "Kit.velmm", "streaming": "yes"}})",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        picojson::value entry;
        // picojson returns its error text, so empty means parsed; a typo in a case stops here
        // instead of passing for a refusal.
        ASSERT_TRUE(picojson::parse(entry, c.entry).empty());
        std::string reason;
        EXPECT_EQ(check(entry, reason), c.readable);
        EXPECT_EQ(reason.empty(), c.readable) << reason;
    }
}
} // namespace
