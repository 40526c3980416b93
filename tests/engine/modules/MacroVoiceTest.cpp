// plume-libs: plume_allocation_counter
#include "tests/engine/ModulationFixture.h"

#include "framework/modules/VoiceManager.h"
#include "framework/threads/UiThread.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
using ModulationTest::ChildChannels;
using ModulationTest::ProbeEffect;
using ModulationTest::ProbeMacroVoice;
using ModulationTest::ProbeModulator;
using ModulationTest::ProbeOsc;
using ModulationTest::ProbeOscVoice;

// Plays notes on a macro voice and checks the child voices it starts from racks of modulators,
// oscillators and effects. A note runs from startChildVoices() through control updates and
// rendering to releaseChildVoices(), which empties the voice lists and gives modulation links back
// to the instrument's pool. The probe modules produce constant values and count their renders and
// updates, so the tests can tell from sums and counters which voices ran. The fixture builds the
// racks on the engine's instrument, so the engine is declared before them.
class MacroVoiceTest : public ::testing::Test
{
protected:
    // The probe types must be registered before a probe key such as "@ProbeFx" is used; the engine
    // and racks already exist when this body runs.
    MacroVoiceTest()
    {
        Vuvazi::setUiThread();
        ModulationTest::registerProbeModules();
        owner = setup.instrument->addEffect("@ProbeFx", "owner");
    }

    // Gives null if the rack did not make a ProbeOsc; the tests use the result without a check.
    ProbeOsc* addOsc(const std::string& uid)
    {
        return dynamic_cast<ProbeOsc*>(racks.add(racks.oscRack, "@ProbeOsc", uid));
    }

    // The probes write a constant, so the sum is frames times level, and a missing or doubled
    // frame shows up. The caller must keep frames within the channel's size.
    static float sum(const std::vector<float>& channel, std::int32_t frames)
    {
        float total = 0.0f;
        for (std::int32_t i = 0; i < frames; ++i)
            total += channel[static_cast<std::size_t>(i)];
        return total;
    }

    EngineTest::EngineSetup setup;
    ModulationTest::ProbeRacks racks{setup.instrument.get()};
    Reru::ReruPlugin* owner = nullptr;
};

TEST_F(MacroVoiceTest, BypassedModulesStartNoVoiceUnlessTheyAreAFeedbackPlugin)
{
    ProbeOsc* a = addOsc("a");
    addOsc("b")->setBypassed(true);
    Reru::ReruPlugin* plain = racks.add(racks.effectRack, "@ProbeFx", "fx1");
    Reru::ReruPlugin* feedback = racks.add(racks.effectRack, "@ProbeFx", "fx2");
    plain->setBypassed(true);
    feedback->setBypassed(true);
    // The only difference from the plain effect: with a master plugin set, a bypassed effect still
    // gets a voice.
    feedback->masterPlugin = owner;

    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.oscillatorVoices.size(), 1u);
    EXPECT_EQ(macro.oscillatorVoices[0]->getModule()->getUid(), "a");
    ASSERT_EQ(macro.effectVoices.size(), 1u);
    EXPECT_EQ(macro.effectVoices[0]->getModule(), feedback);
    EXPECT_EQ(macro.effectVoices[0]->parentVoice, &macro);
    EXPECT_EQ(macro.oscillatorVoices[0]->parentVoice, &macro);

    macro.releaseChildVoices();
    EXPECT_TRUE(macro.oscillatorVoices.empty());
    EXPECT_TRUE(macro.effectVoices.empty());
    // The release also ends the voice in its module, not just in the macro's list.
    EXPECT_EQ(a->getNumActiveVoices(), 0);
    feedback->masterPlugin = nullptr;
}

TEST_F(MacroVoiceTest, SoundSourcesRenderThroughTheirFeedbackVoice)
{
    ProbeOsc* osc = addOsc("a");
    // Gives the oscillator an effect of its own, whose voice then shows up as the oscillator
    // voice's linkedVoice.
    ASSERT_NE(osc->createChildModule("@ProbeFx", ""), nullptr);
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.oscillatorVoices.size(), 1u);
    ASSERT_NE(macro.oscillatorVoices[0]->linkedVoice, nullptr);

    ChildChannels channels(32);
    macro.renderChildVoices(32, channels.buffers);
    EXPECT_FLOAT_EQ(sum(channels.data[0], 32), 32 * 0.25f * 0.5f); // halved by the feedback effect
    EXPECT_FLOAT_EQ(sum(channels.data[1], 32), 32 * 0.25f * 0.5f);

    // Bypassing takes effect on the running note. The sum goes from 32 * 0.25 * 0.5 = 4 to 8, not
    // 12, so a render does not add to what the buffers held before.
    osc->getCustomFeedbackPlugin()->setBypassed(true);
    macro.renderChildVoices(32, channels.buffers);
    EXPECT_FLOAT_EQ(sum(channels.data[0], 32), 32 * 0.25f);
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, RunningVoiceOfASingleVoiceModulatorIsLinkedIntoEachNote)
{
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m", 1));
    ProbeOsc* osc = addOsc("o");
    // The running voice exists before any note starts.
    ASSERT_NE(modulator->runningVoice(), nullptr);
    Vuvazi::ModulationLinkPool& pool = setup.instrument->getLinkPool();
    const std::int64_t inUse = pool.getInUse();
    modulator->addModulationLink(osc, Reru::ReruOsc::levelParameter, 0);
    EXPECT_EQ(pool.getInUse(), inUse) << "a polyphonic target is linked note by note";

    ProbeMacroVoice first(owner, racks);
    ProbeMacroVoice second(owner, racks);
    first.startChildVoices(0, 60, 100, &first);
    second.startChildVoices(0, 64, 100, &second);
    for (ProbeMacroVoice* macro : {&first, &second})
    {
        ASSERT_EQ(macro->modulatorVoices.size(), 1u);
        // Both notes share this one voice, while each has its own oscillator voice and its own
        // link.
        EXPECT_EQ(macro->modulatorVoices[0], modulator->runningVoice());
        ASSERT_EQ(macro->oscillatorVoices.size(), 1u);
        // The qualified name picks the list of links that lead into this voice as a target.
        Vuvazi::ModulationLink* link = macro->oscillatorVoices[0]->Vuvazi::ModulationTarget::links;
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->source, modulator->runningVoice());
    }
    // One link for each of the two notes.
    EXPECT_EQ(pool.getInUse(), inUse + 2);

    modulator->runningVoice()->output = 0.5f;
    // Only the second note is updated, so its own link must carry the new output.
    second.updateChildModulations();
    EXPECT_FLOAT_EQ(second.oscillatorVoices[0]->getModulation(Reru::ReruOsc::levelParameter), 0.25f);

    // The first note ends: the permanent voice runs on and keeps its link into the second.
    first.releaseChildVoices();
    // Still one: ending a note must not stop a voice that other notes share.
    EXPECT_EQ(modulator->getNumActiveVoices(), 1);
    EXPECT_EQ(pool.getInUse(), inUse + 1);
    EXPECT_EQ(osc->getNumActiveVoices(), 1);
    second.releaseChildVoices();
    EXPECT_EQ(pool.getInUse(), inUse);
    EXPECT_EQ(modulator->getNumActiveVoices(), 1);
}

TEST_F(MacroVoiceTest, ALinkToASourcesFeedbackModuleReachesTheFeedbackVoiceOfTheNote)
{
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m"));
    ProbeOsc* osc = addOsc("o");
    Reru::ReruPlugin* feedback = osc->createChildModule("@ProbeFx", "");
    ASSERT_NE(modulator, nullptr);
    ASSERT_NE(feedback, nullptr);
    modulator->addModulationLink(feedback, 3, 0);
    modulator->addModulationLink(osc, Reru::ReruOsc::levelParameter, 0);

    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.modulatorVoices.size(), 1u);
    ASSERT_EQ(macro.oscillatorVoices.size(), 1u);
    auto* source = static_cast<ModulationTest::ProbeModulatorVoice*>(macro.modulatorVoices[0]);
    auto* feedbackVoice = dynamic_cast<Reru::ReruPlugin::ReruVoice*>(macro.oscillatorVoices[0]->linkedVoice);
    ASSERT_NE(feedbackVoice, nullptr);
    ASSERT_EQ(feedbackVoice->getModule(), feedback);
    // Each link reaches its own module's voice of the note: the source's feedback voice, which
    // the source answers for its feedback module, and the source itself.
    for (Reru::ReruPlugin::ReruVoice* target : {feedbackVoice, macro.oscillatorVoices[0]})
    {
        const Vuvazi::ModulationLink* link = target->Vuvazi::ModulationTarget::links;
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->source, source);
        EXPECT_EQ(link->nextInTarget, nullptr);
    }
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, AnOscillatorVoiceUpdatesItsLinksAtItsTickAndAVoiceWithoutLinksIsPassedBy)
{
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m", 1));
    ProbeOsc* linked = addOsc("linked");
    addOsc("plain");
    racks.add(racks.effectRack, "@ProbeFx", "fx", 0);
    modulator->addModulationLink(linked, Reru::ReruOsc::levelParameter, 0);
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.oscillatorVoices.size(), 2u);
    ASSERT_EQ(macro.effectVoices.size(), 1u);
    // Voices start in rack order, so index 0 belongs to "linked"; the assertions below confirm it.
    Reru::ReruPlugin::ReruVoice* withLink = macro.oscillatorVoices[0];
    Reru::ReruPlugin::ReruVoice* without = macro.oscillatorVoices[1];
    ASSERT_NE(withLink->Vuvazi::ModulationTarget::links, nullptr);
    ASSERT_EQ(without->Vuvazi::ModulationTarget::links, nullptr);
    // Oscillator voices update nothing but their links; an effect's voice may do more.
    EXPECT_TRUE(withLink->onlyUpdatesLinks());
    EXPECT_TRUE(without->onlyUpdatesLinks());
    EXPECT_FALSE(macro.effectVoices[0]->onlyUpdatesLinks());

    const float plainLevel = without->getModulation(Reru::ReruOsc::levelParameter);
    // This counter shows whether an update was computed at all, which an unchanged level alone
    // would not prove.
    const std::uint64_t plainUpdates = without->computedUpdates;
    modulator->runningVoice()->output = 0.5f;
    withLink->controlUpdate();
    without->controlUpdate();
    EXPECT_FLOAT_EQ(withLink->getModulation(Reru::ReruOsc::levelParameter), 0.25f);
    // Compared exactly, since a voice that is passed by must keep the very same value.
    EXPECT_EQ(without->getModulation(Reru::ReruOsc::levelParameter), plainLevel);
    EXPECT_EQ(without->computedUpdates, plainUpdates);

    // The source moves again: the repeat of the tick's update still reads the link.
    modulator->runningVoice()->output = 1.0f;
    // Tells the pool that a source has moved before the repeat is asked for.
    setup.instrument->getLinkPool().noteChange();
    withLink->updateModulationsAgainInTick();
    without->updateModulationsAgainInTick();
    const float moved = withLink->getModulation(Reru::ReruOsc::levelParameter);
    EXPECT_NE(moved, 0.25f);
    // A full update serves as the reference: the repeat must already have reached exactly the same
    // value.
    withLink->Vuvazi::ModulationTarget::updateModulations();
    EXPECT_EQ(withLink->getModulation(Reru::ReruOsc::levelParameter), moved) << "as a full update finds";
    EXPECT_EQ(without->computedUpdates, plainUpdates);
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, LinksWithoutATargetVoiceOrAFreeLinkAreSkipped)
{
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m", 0));
    ProbeOsc* osc = addOsc("o");
    // Not in one of the macro's racks, so a note starts no voice for it and the first link below
    // has nowhere to go.
    Reru::ReruPlugin* elsewhere = setup.instrument->addEffect("@ProbeFx", "elsewhere");
    modulator->addModulationLink(elsewhere, 3, 0);
    modulator->addModulationLink(osc, 3, 0);
    Vuvazi::ModulationLinkPool& pool = setup.instrument->getLinkPool();

    std::vector<Vuvazi::ModulationLink*> held;
    // Empties the pool only while links are free, so the draining itself does not call for growth.
    while (pool.getNumFree() > 0)
        held.push_back(pool.acquire());
    const std::int64_t growths = pool.getEmergencyGrowths();
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.oscillatorVoices.size(), 1u);
    EXPECT_EQ(macro.oscillatorVoices[0]->Vuvazi::ModulationTarget::links, nullptr);
    // With no free link, starting a note must go without the link and not make the pool grow.
    EXPECT_EQ(pool.getEmergencyGrowths(), growths);
    macro.releaseChildVoices();
    for (Vuvazi::ModulationLink* link : held)
        pool.release(link);

    // The same macro starts again with the pool refilled, so the oscillator's link can now be
    // taken.
    macro.startChildVoices(0, 60, 100, &macro);
    Vuvazi::ModulationLink* link = macro.oscillatorVoices[0]->Vuvazi::ModulationTarget::links;
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->nextInTarget, nullptr) << "only the link whose target has a voice here";
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, FinishedVoiceIsSwappedOutAndItsReplacementStillRenders)
{
    ProbeOsc* a = addOsc("a");
    ProbeOsc* b = addOsc("b");
    ProbeOsc* c = addOsc("c");
    // This voice ends after its first block, while the others play on. The three different levels,
    // 0.25, 0.5 and 1.0, show in the sum who took part.
    a->lifeBlocks = 1;
    b->value = 0.5f;
    c->value = 1.0f;
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    ASSERT_EQ(macro.oscillatorVoices.size(), 3u);

    ChildChannels channels(16);
    macro.renderChildVoices(16, channels.buffers);
    EXPECT_FLOAT_EQ(sum(channels.data[0], 16), 16 * (0.25f + 0.5f + 1.0f));
    ASSERT_EQ(macro.oscillatorVoices.size(), 2u);
    // The last voice moves into the freed slot 0, so a, b, c becomes c, b. The loop must then
    // visit slot 0 again: stepping on would leave c out of this block, which the render count of 1
    // below rules out.
    EXPECT_EQ(macro.oscillatorVoices[0]->getModule(), c);
    EXPECT_EQ(macro.oscillatorVoices[1]->getModule(), b);
    EXPECT_EQ(a->getNumActiveVoices(), 0);
    for (auto* voice : macro.oscillatorVoices)
        EXPECT_EQ(static_cast<ProbeOscVoice*>(voice)->renders, 1);

    // More frames than the buffers hold: only what fits is rendered.
    macro.renderChildVoices(64, channels.buffers);
    // 64 frames were asked for but 16 fit: 16 * (0.5 + 1.0) = 24.
    EXPECT_FLOAT_EQ(sum(channels.data[0], 16), 16 * 1.5f);
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, ZeroLevelSkipsWithoutDroppingAndPitchChangesReachTheFrequency)
{
    ProbeOsc* osc = addOsc("a");
    // One real render would end the voice, so its survival below proves that a skipped block does
    // not use up its life.
    osc->lifeBlocks = 1;
    osc->setParameter(Reru::ReruOsc::levelParameter, 0.0f);
    osc->getOscSettings().skipRenderingIfZeroLevel = true;
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    auto* voice = static_cast<ProbeOscVoice*>(macro.oscillatorVoices.at(0));
    ChildChannels channels(8);
    macro.renderChildVoices(8, channels.buffers);
    EXPECT_EQ(voice->renders, 0);
    EXPECT_EQ(macro.oscillatorVoices.size(), 1u);
    // The pitch change of the note start is not lost by the skip; it stays pending until the next
    // real render.
    EXPECT_EQ(voice->frequencyUpdates, 0);

    osc->getOscSettings().skipRenderingIfZeroLevel = false;
    macro.renderChildVoices(8, channels.buffers);
    EXPECT_EQ(voice->frequencyUpdates, 1);
    // The voice has already left the macro's list here, so these checks rely on a finished voice
    // staying allocated.
    EXPECT_FLOAT_EQ(voice->lastKey, 60.0f);
    EXPECT_FALSE(voice->pitchChanged);
    EXPECT_TRUE(macro.oscillatorVoices.empty()); // it finished after its one block
}

TEST_F(MacroVoiceTest, NoteOffReleasesSourcesAndModulatorsButNotEffects)
{
    racks.add(racks.modulatorRack, "@ProbeMod", "m", 0);
    addOsc("a");
    racks.add(racks.effectRack, "@ProbeFx", "fx", 0);
    ProbeMacroVoice macro(owner, racks);
    macro.startChildVoices(0, 60, 100, &macro);
    macro.noteOffChildVoices(0, 60, 0);
    EXPECT_FALSE(macro.oscillatorVoices.at(0)->held);
    EXPECT_FALSE(macro.modulatorVoices.at(0)->held);
    // Effects are left out of the note off; their voices end with the release.
    EXPECT_TRUE(macro.effectVoices.at(0)->held);
    macro.releaseChildVoices();
}

TEST_F(MacroVoiceTest, SteadyRenderingAllocatesNothing)
{
    auto* modulator = dynamic_cast<ProbeModulator*>(racks.add(racks.modulatorRack, "@ProbeMod", "m", 0));
    ProbeOsc* osc = addOsc("a");
    racks.add(racks.effectRack, "@ProbeFx", "fx", 0);
    modulator->addModulationLink(osc, Reru::ReruOsc::levelParameter, 0);
    ProbeMacroVoice macro(owner, racks);
    ChildChannels channels(64);
    macro.startChildVoices(0, 60, 100, &macro);
    // The first start and render come before the count begins, so anything set up on first use is
    // not included.
    macro.renderChildVoices(64, channels.buffers);

    const long allocationsBefore = TestSupport::allocationCount();
    for (int block = 0; block < 100; ++block)
    {
        // Modulators update first, so that the links read this block's outputs and not the last
        // block's.
        for (auto* voice : macro.modulatorVoices)
            voice->controlUpdate();
        macro.updateChildModulations();
        macro.renderChildVoices(64, channels.buffers);
    }
    // Ending one note and starting another falls within the count, so taking and returning voices
    // and links must not allocate either.
    macro.releaseChildVoices();
    macro.startChildVoices(0, 62, 100, &macro);
    EXPECT_EQ(TestSupport::allocationCount() - allocationsBefore, 0);
    macro.releaseChildVoices();
}
} // namespace
