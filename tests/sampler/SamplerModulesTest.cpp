#include "sampler/SamplerModules.h"

#include "SamplerRig.h"

#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"
#include "sampler/SampleRegistries.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

namespace
{
using Reru::Sampler::Engine;

TEST(SamplerModules, TheSamplerTypeMakesTheSampler)
{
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
    ASSERT_GT(inMemory, 0u);
    EXPECT_EQ(Reru::keepModuleResources().size(), inMemory);
}
} // namespace
