// plume-sanitize: thread address
#include "tests/engine/EngineFixture.h"

#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace EngineTest;

namespace
{
class ModuleTest : public ::testing::Test
{
protected:
    EngineSetup engine;

    // Relies on the test factory building a TestEffect for the key, since the cast is not checked
    // at run time.
    TestEffect* addEffect(const std::string& key = "@Gain", const std::string& uid = "fx")
    {
        return static_cast<TestEffect*>(engine.instrument->addEffect(key, uid));
    }
};
} // namespace

TEST_F(ModuleTest, BypassSnapsToOnOrOffAtOnceAndShowsItsState)
{
    struct Case
    {
        float written;
        float stored;
        bool bypassed;
        const char* display;
    };
    // Values above 0.5 snap to 1 and the others, 0.5 included, to 0. The display names the bypass,
    // not the value, so the stored 0 reads "ON".
    const Case cases[] = {{0.3f, 0.0f, true, "ON"}, {0.7f, 1.0f, false, "OFF"}, {0.5f, 0.0f, true, "ON"}};
    TestEffect* module = addEffect();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        module->setParameter(0, c.written);
        EXPECT_EQ(module->getParameter(0), c.stored);
        EXPECT_EQ(module->isBypassed(), c.bypassed); // before any control tick
        EXPECT_EQ(module->getParameterDisplay(0, module->getParameter(0)), c.display);
    }
}

TEST_F(ModuleTest, TempoSyncTurnsOnAboveHalfAndTellsEachVoiceOnce)
{
    TestEffect* module = addEffect(); // processing level 1: one running voice
    ASSERT_EQ(module->getNumActiveVoices(), 1);
    struct Case
    {
        float written;
        bool on;
        int hooks;
    };
    // The rows run on one module and the hook count adds up over them: 0.51 turns the sync on and
    // calls the hook for the single voice, while 0.9 adds nothing because the sync is already on.
    const Case cases[] = {{0.5f, false, 0}, {0.51f, true, 1}, {0.9f, true, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        module->setParameter(1, c.written);
        module->controlTick();
        EXPECT_EQ(module->isTempoSyncOn(), c.on);
        EXPECT_EQ(module->log.tempoSyncHooks, c.hooks);
    }
    EXPECT_EQ(module->getParameterDisplay(1, 0.51f), "ON");
    EXPECT_EQ(module->getParameterDisplay(1, 0.5f), "OFF");
}

TEST_F(ModuleTest, ALinkValueDrivesTheBypassWithoutTouchingParameterZero)
{
    TestEffect* module = addEffect();
    Vuvazi::ModulationTarget* target = module->getParameterModulationTarget(0);
    ASSERT_EQ(target, module->getBypassModulation());
    EXPECT_EQ(module->getParameterModulationTarget(1), nullptr);

    // A link value of 0.2 snaps to 0 as a written one does, which bypasses the module. The
    // modulated value shows it, and parameter 0 keeps its own 1.
    target->setModulation(0, 0.2f);
    EXPECT_TRUE(module->isBypassed());
    EXPECT_EQ(module->getParameter(0), 1.0f);
    EXPECT_EQ(module->getModulatedParameter(0), 0.0f);

    target->setModulation(0, 0.8f);
    EXPECT_FALSE(module->isBypassed());
    EXPECT_EQ(module->getParameter(0), 1.0f);
}

TEST_F(ModuleTest, ProcessingLevelChoosesOnePermanentVoiceOrTheFullPool)
{
    TestEffect* single = addEffect("@Gain", "single");
    {
        // The inner block releases this use before the level changes, and a new one is taken
        // afterwards to see the new pool.
        Vuvazi::InternalSynth::VoiceManagerUse use(*single);
        ASSERT_NE(use.manager, nullptr);
        EXPECT_EQ(use.manager->getCapacity(), 1);
        ASSERT_EQ(use.manager->getNumActiveVoices(), 1);
        EXPECT_EQ(use.manager->getActiveVoice(0)->note, 255);
        EXPECT_EQ(use.manager->getActiveVoice(0)->velocity, 127);
    }

    single->changeProcessingLevel(0);
    Vuvazi::InternalSynth::VoiceManagerUse use(*single);
    EXPECT_EQ(single->getCurrentProcessingLevel(), 0);
    EXPECT_EQ(use.manager->getCapacity(), 64 * 4);
    EXPECT_EQ(use.manager->getNumActiveVoices(), 0);
}

TEST_F(ModuleTest, UnsupportedProcessingLevelsAreRefused)
{
    BaseModulePtr perNote =
        makeBaseModule(engine.instrument.get(), "pn", 0, 1u << Reru::ReruPluginInfo::supportsVoicePerNote);
    EXPECT_EQ(perNote->getDefaultProcessingLevel(), 0);
    // This module supports one voice per note and keeps level 0 for both. The one below, with the
    // default support, refuses 3 as well but takes 1 and has its voice running at once.
    for (std::uint8_t level : {std::uint8_t{1}, std::uint8_t{3}})
    {
        SCOPED_TRACE(int(level));
        perNote->changeProcessingLevel(level);
        EXPECT_EQ(perNote->getCurrentProcessingLevel(), 0);
    }
    BaseModulePtr both = makeBaseModule(engine.instrument.get(), "both", 0);
    both->changeProcessingLevel(3);
    EXPECT_EQ(both->getCurrentProcessingLevel(), 0);
    both->changeProcessingLevel(1);
    EXPECT_EQ(both->getCurrentProcessingLevel(), 1);
    EXPECT_EQ(both->getNumActiveVoices(), 1);

    // Built directly, not through makeBaseModule(), and reads 255 where the modules above report
    // the level they run at.
    TestBase fresh(engine.instrument.get(), "fresh", perNote->getPluginInfo(), 3);
    EXPECT_EQ(fresh.getCurrentProcessingLevel(), 255);
}

TEST_F(ModuleTest, TheDollarPrefixBuildsTheUidFromTheLayer)
{
    struct Case
    {
        const char* instanceName;
        const char* expectedUid;
    };
    Reru::ReruLayer* layer = engine.instrument->addLayer();
    ASSERT_TRUE(layer->setUid("L1"));
    engine.instrument->addEffect("@Gain", "L1Taken");
    // The prefix "[$]" stands for the uid of the layer, so "[$]Env" in layer L1 gives "L1Env". The
    // module keeps its old uid when nothing follows the prefix, when the result is taken, as
    // "L1Taken" is, or when the name has no prefix.
    const Case cases[] = {{"[$]Env", "L1Env"}, {"[$]", "m2"}, {"[$]Taken", "m3"}, {"Env", "m4"}};
    int n = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.instanceName);
        TestBase module(engine.instrument.get(), "m" + std::to_string(n++), Reru::ReruPluginInfo{}, 3);
        module.setInstanceName(c.instanceName);
        module.setParentLayer(layer);
        EXPECT_EQ(module.getUid(), c.expectedUid);
    }
}

TEST_F(ModuleTest, SetUidRefusesTheSameUidAndOneHeldByAnotherObject)
{
    TestEffect* a = addEffect("@Gain", "a");
    addEffect("@Gain", "b");
    std::vector<std::pair<std::string, std::string>> renames;
    engine.hub.moduleUidChanged.connect([&](const std::string& from, const std::string& to)
                                        { renames.emplace_back(from, to); });
    EXPECT_FALSE(a->setUid("a"));
    EXPECT_FALSE(a->setUid("b"));
    EXPECT_TRUE(a->setUid("c"));
    EXPECT_EQ(renames, (std::vector<std::pair<std::string, std::string>>{{"a", "c"}}));
    EXPECT_EQ(engine.instrument->findModule("c"), a);
    EXPECT_EQ(engine.instrument->findModule("a"), nullptr);
}

TEST_F(ModuleTest, ReplacingTheFeedbackModuleRelinksEverySoundingVoice)
{
    TestEffect* module = addEffect("@Child", "master");
    Reru::ReruPlugin* child = module->createChildModule("@Gain", "");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getMasterPlugin(), module);
    // Takes a new use for each look and drops it on return, so none is held while the feedback
    // module is replaced.
    auto linkedOf = [&]
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*module);
        return static_cast<Reru::ReruPlugin::ReruVoice*>(use.manager->getActiveVoice(0))->linkedVoice;
    };
    // Points at a voice of the first child, so it must not be read after that child is replaced.
    Vuvazi::IVoice* first = linkedOf();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->synth, child);

    Reru::ReruPlugin* second = module->createChildModule("@Gain", "");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(linkedOf()->synth, second);

    module->setCustomFeedbackPlugin(nullptr);
    EXPECT_EQ(linkedOf(), nullptr);
    // "@Gain" does not take a child module, unlike "@Child", and answers with nullptr.
    EXPECT_EQ(addEffect("@Gain", "plain")->createChildModule("@Gain", ""), nullptr);
}

TEST_F(ModuleTest, StopWaitsForAnotherThreadThatUsesTheVoiceManager)
{
    TestEffect* module = addEffect();
    // On the heap so that delete can end the use at a chosen point in the test.
    auto* use = new Vuvazi::InternalSynth::VoiceManagerUse(*module);
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            module->stop();
            stopped.store(true);
        });
    // stop() clears the pointer first and then waits for open uses, so seeing null here means that
    // the other thread is inside stop().
    while (module->voiceManager.load() != nullptr)
        std::this_thread::yield();
    // Gives the other thread time to run on, so that a stop() that did not wait would most likely
    // set the flag before the check.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(stopped.load());
    // Must come before join(): stop() returns once the use has ended, and joining first would
    // block for good.
    delete use;
    stopper.join();
    EXPECT_TRUE(stopped.load());
}
