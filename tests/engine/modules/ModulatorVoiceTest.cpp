/*
 * Checks how a modulator's running voice drives a parameter of another module. The fixture adds a
 * probe modulator to an instrument, and each test sets the voice's output, parameters or bypass
 * state by hand. Where a link is involved, updateModulations on the effect's voice pulls the value
 * through it, and the result is read back from parameter 3. The last test ends the voice and
 * checks what becomes of its links.
 */
#include "tests/engine/ModulationFixture.h"

#include "framework/modules/VoiceManager.h"
#include "framework/threads/UiThread.h"

#include <gtest/gtest.h>

namespace
{
using ModulationTest::ProbeEffect;
using ModulationTest::ProbeModulator;
using ModulationTest::ProbeModulatorVoice;

class ModulatorVoiceTest : public ::testing::Test
{
protected:
    ModulatorVoiceTest()
    {
        // The probe types have to be registered before addModulator, which looks "@ProbeMod" up by
        // its key.
        Vuvazi::setUiThread();
        ModulationTest::registerProbeModules();
        modulator = dynamic_cast<ProbeModulator*>(setup.instrument->addModulator("@ProbeMod", "lfo"));
        // A failed lookup leaves voice null instead of crashing here; the tests assert on it
        // first, since a constructor cannot use fatal assertions.
        voice = modulator != nullptr ? modulator->runningVoice() : nullptr;
    }

    ProbeEffect* addEffect(const std::string& uid)
    {
        return dynamic_cast<ProbeEffect*>(setup.instrument->addEffect("@ProbeFx", uid));
    }

    /** The effect's permanent voice, whose parameter copy the links modulate. */
    static Reru::ReruPlugin::ReruVoice* voiceOf(Reru::ReruPlugin& module)
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(module);
        return dynamic_cast<Reru::ReruPlugin::ReruVoice*>(use.manager->getLastActiveVoice());
    }

    EngineTest::EngineSetup setup;
    ProbeModulator* modulator = nullptr;
    ProbeModulatorVoice* voice = nullptr;
};

TEST_F(ModulatorVoiceTest, FreezeAboveHalfKeepsTheOutputs)
{
    ASSERT_NE(voice, nullptr);
    struct Case
    {
        float freeze;
        bool frozen;
    };
    // The threshold is exclusive: 0.6 keeps output at 0.25, while exactly 0.5 still lets
    // controlUpdate take over next, 0.75.
    for (const Case& c : {Case{0.6f, true}, Case{0.5f, false}, Case{0.0f, false}, Case{1.0f, true}})
    {
        SCOPED_TRACE(c.freeze);
        voice->output = 0.25f;
        voice->next = 0.75f;
        voice->Vuvazi::ModulationTarget::setModulation(Reru::ReruModulator::freezeParameter, c.freeze);
        voice->controlUpdate();
        EXPECT_EQ(voice->output, c.frozen ? 0.25f : 0.75f);
        EXPECT_EQ(voice->isFrozen(), c.frozen);
    }
    EXPECT_TRUE(voice->render(nullptr, nullptr, 0, 0));
    EXPECT_EQ(voice->getNumChannels(), 1);
}

TEST_F(ModulatorVoiceTest, BypassedModulatorReportsRestDepthAndIsDisabled)
{
    ASSERT_NE(voice, nullptr);
    ProbeEffect* effect = addEffect("fx");
    effect->setParameter(3, 0.8f);
    effect->controlTick();
    modulator->addModulationLink(effect, 3, 0);
    Reru::ReruPlugin::ReruVoice* target = voiceOf(*effect);
    ASSERT_NE(target, nullptr);
    voice->output = 0.5f;
    target->updateModulations();
    EXPECT_FLOAT_EQ(target->getModulation(3), 0.4f); // scaled: 0.8 x (1 + 1 x (0.5 - 1))

    struct Case
    {
        std::int32_t bipolar;
        float depth;
    };
    // At rest depth the link adds nothing, so the target returns to its base of 0.8. That depth is
    // 0 for a unipolar amount but 0.5 for a bipolar one, whose neutral point is the middle of its
    // range.
    for (const Case& c : {Case{0, 0.0f}, Case{1, 0.5f}})
    {
        SCOPED_TRACE(c.bipolar);
        modulator->bipolar = c.bipolar;
        modulator->setBypassed(true);
        EXPECT_EQ(voice->getDepth(), c.depth);
        EXPECT_EQ(voice->getPolarity(), c.bipolar);
        EXPECT_FALSE(voice->enabled);
        target->updateModulations();
        EXPECT_FLOAT_EQ(target->getModulation(3), 0.8f);
        modulator->setBypassed(false);
        EXPECT_TRUE(voice->enabled);
        EXPECT_EQ(voice->getDepth(), 1.0f);
    }
}

TEST_F(ModulatorVoiceTest, BipolarModAmountSetsDepthAndDirection)
{
    ASSERT_NE(voice, nullptr);
    ProbeEffect* effect = addEffect("fx");
    effect->setParameter(3, 0.0f);
    effect->controlTick();
    modulator->addModulationLink(effect, 3, 0);
    modulator->setLinkMode(0, Vuvazi::modulationUnipolar);
    modulator->bipolar = 1;
    Reru::ReruPlugin::ReruVoice* target = voiceOf(*effect);
    voice->output = 0.5f; // on -1..1, so three quarters of the way up
    struct Case
    {
        float amount;
        float expected;
    };
    // Output 0.5 on -1..1 becomes (0.5 + 1) / 2 = 0.75 for the unipolar link. Amount 1 passes it
    // on, amount 0 reverses it to 1 - 0.75 = 0.25, and amount 0.5 means no depth, which leaves the
    // base of 0.
    for (const Case& c : {Case{1.0f, 0.75f}, Case{0.0f, 0.25f}, Case{0.5f, 0.0f}})
    {
        SCOPED_TRACE(c.amount);
        voice->Vuvazi::ModulationTarget::setModulation(Reru::ReruModulator::modAmountParameter, c.amount);
        target->updateModulations();
        EXPECT_FLOAT_EQ(target->getModulation(3), c.expected);
    }
}

TEST_F(ModulatorVoiceTest, EndingTheVoiceReturnsItsLinksAndKeepsTheDescriptions)
{
    ASSERT_NE(voice, nullptr);
    for (const char* uid : {"a", "b", "c"})
        modulator->addModulationLink(addEffect(uid), 3, 0);
    Vuvazi::ModulationLinkPool& pool = setup.instrument->getLinkPool();
    // Taken after the three links exist, so the drop of 3 below is exactly their return to the
    // pool.
    const std::int64_t inUse = pool.getInUse();
    EXPECT_EQ(modulator->getNumActiveVoices(), 1);

    modulator->stopAllVoices(false);

    EXPECT_EQ(pool.getInUse(), inUse - 3);
    EXPECT_EQ(voice->Vuvazi::ModulationSource::links, nullptr);
    // The model entries describe the links and outlive the voice; only the pooled links go.
    EXPECT_EQ(modulator->linksModel.size(), 3u);
    EXPECT_EQ(modulator->getModulatorOutput(0), modulator->getIdleOutput(0));
}
} // namespace
