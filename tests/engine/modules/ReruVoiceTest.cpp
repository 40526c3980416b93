#include "tests/engine/EngineFixture.h"

#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace
{
class VoiceTest : public ::testing::Test
{
protected:
    // Declared before owned, so the module is destroyed before the engine whose instrument it was
    // made with.
    EngineSetup engine;
    BaseModulePtr owned = makeBaseModule(engine.instrument.get(), "poly", 0);
    TestBase* module = owned.get();

    Reru::ReruPlugin::ReruVoice* activeVoice(std::int32_t i)
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*module);
        return static_cast<Reru::ReruPlugin::ReruVoice*>(use.manager->getActiveVoice(i));
    }
};
} // namespace

TEST_F(VoiceTest, NoteOnPushesEveryParameterOnceThenPrepares)
{
    ASSERT_EQ(module->getCurrentProcessingLevel(), 0);
    module->setParameter(5, 0.25f);
    module->log.clear();

    module->noteOn(0, 60, 100);

    // Parameters arrive in index order, and prepare comes last, when the values are in place. p5
    // carries the 0.25 set before the note.
    EXPECT_EQ(module->log.calls,
              (std::vector<std::string>{"p0=1", "p1=0", "p2=0", "p3=0", "p4=0", "p5=0.25", "prepare"}));
}

TEST_F(VoiceTest, ASlotMarkedAsNoneKeepsTheMarkAndIsNotApplied)
{
    module->setParameter(4, -1.0f);
    module->setParameter(5, 0.5f);
    ASSERT_EQ(module->getParameter(4), -1.0f);
    module->log.clear();

    module->noteOn(0, 60, 100);

    EXPECT_EQ(module->log.calls,
              (std::vector<std::string>{"p0=1", "p1=0", "p2=0", "p3=0", "p5=0.5", "prepare"}));
    Reru::ReruPlugin::ReruVoice* voice = activeVoice(0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->getModulation(4), -1.0f);
    EXPECT_EQ(voice->getModulation(5), 0.5f);
}

TEST_F(VoiceTest, ANoteStartRecordsTheModulatedValuesOnlyWithoutAnOlderVoice)
{
    module->setParameter(5, 0.5f);
    module->noteOn(0, 60, 100);
    EXPECT_EQ(module->getModulatedParameter(5), 0.5f);

    // The first voice sounds on, modulated, and is the newest while the second note starts:
    // the second voice takes the module's value but does not record it.
    activeVoice(0)->applyParameter(5, 0.25f);
    ASSERT_EQ(module->getModulatedParameter(5), 0.25f);
    module->noteOn(0, 61, 100);
    ASSERT_NE(activeVoice(1), nullptr);
    EXPECT_EQ(activeVoice(1)->getModulation(5), 0.5f);
    EXPECT_EQ(module->getModulatedParameter(5), 0.25f);
}

TEST_F(VoiceTest, ApplyingTheStoredValueAgainDoesNothing)
{
    module->noteOn(0, 60, 100);
    Reru::ReruPlugin::ReruVoice* voice = activeVoice(0);
    module->log.clear();

    // The note start already pushed p3=0, so this equal value must leave no log entry.
    voice->applyParameter(3, 0.0f);
    EXPECT_TRUE(module->log.calls.empty());
    voice->applyParameter(3, 0.4f);
    EXPECT_EQ(module->log.calls, (std::vector<std::string>{"p3=0.4"}));
    EXPECT_EQ(voice->getModulation(3), 0.4f);
}

TEST_F(VoiceTest, OnlyTheNewestVoiceWritesTheModulatedValues)
{
    module->noteOn(0, 60, 100);
    module->noteOn(0, 61, 100);
    Reru::ReruPlugin::ReruVoice* older = activeVoice(0);
    Reru::ReruPlugin::ReruVoice* newer = activeVoice(1);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);

    // Index 1 is the later note. The older voice's 0.7 must leave the module's modulated value at
    // 0.
    older->applyParameter(3, 0.7f);
    EXPECT_EQ(module->getModulatedParameter(3), 0.0f);
    newer->applyParameter(3, 0.6f);
    EXPECT_EQ(module->getModulatedParameter(3), 0.6f);
}

TEST_F(VoiceTest, ParameterChangesReachVoicesThatLinksDoNotDrive)
{
    module->noteOn(0, 60, 100);
    module->log.clear();
    module->setParameter(4, 0.3f);
    module->controlTick();
    EXPECT_EQ(module->log.calls, (std::vector<std::string>{"p4=0.3"}));
    EXPECT_EQ(module->getModulatedParameter(4), 0.3f);

    module->log.clear();
    module->setParameter(4, 0.3f); // unchanged for the voice: not applied again
    module->controlTick();
    EXPECT_TRUE(module->log.calls.empty());
}

TEST_F(VoiceTest, AVoiceWithoutLinkedVoiceFindsOnlyItsOwnModule)
{
    module->noteOn(0, 60, 100);
    Reru::ReruPlugin::ReruVoice* voice = activeVoice(0);
    EXPECT_EQ(voice->linkedVoice, nullptr);
    EXPECT_EQ(voice->findVoiceOfModule(module->getSerialNumber()), voice);
    EXPECT_EQ(voice->findVoiceOfModule(engine.instrument->getSerialNumber()), nullptr);
    EXPECT_EQ(&voice->getTuningScale(), &engine.instrument->getTuning());
}

TEST_F(VoiceTest, BypassingPulsesTheLinkedVoicesUnlessTheirModuleIsBypassed)
{
    auto* master = static_cast<TestEffect*>(engine.instrument->addEffect("@Child", "master"));
    auto* child = static_cast<TestEffect*>(master->createChildModule("@Gain", ""));
    ASSERT_NE(child, nullptr);
    child->log.clear();

    master->setBypassed(true);
    EXPECT_EQ(child->log.bypassHooks, 2); // on, then off again
    master->setBypassed(false);
    EXPECT_EQ(child->log.bypassHooks, 2); // an un-bypass reaches no linked voice

    child->setBypassed(true);
    child->log.clear();
    // The child is itself bypassed now, so the pulse seen above must not reach it.
    master->setBypassed(true);
    EXPECT_EQ(child->log.bypassHooks, 0);
}

TEST_F(VoiceTest, ALinkedVoiceThatFinishesFirstIsForgotten)
{
    auto* master = static_cast<TestEffect*>(engine.instrument->addEffect("@Child", "master"));
    Reru::ReruPlugin* child = master->createChildModule("@Gain", "");
    Reru::ReruPlugin::ReruVoice* voice = nullptr;
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*master);
        voice = static_cast<Reru::ReruPlugin::ReruVoice*>(use.manager->getActiveVoice(0));
    }
    ASSERT_NE(voice->linkedVoice, nullptr);
    // The child's voice ends while the master's voice still runs, so the master's voice must drop
    // its pointer to it.
    child->stopAllVoices(false);
    EXPECT_EQ(voice->linkedVoice, nullptr);
}
