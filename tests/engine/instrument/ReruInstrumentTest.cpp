// plume-sanitize: thread address
#include "tests/engine/EngineFixture.h"

#include "tests/support/AlertRecorder.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace EngineTest;

// A description without the key gives 512 links, while an explicit 0 is kept as an empty pool
// instead of being taken for a missing value.
TEST(InstrumentConstruction, TheLinkPoolHoldsTheDescribedNumberOfLinks)
{
    struct Case
    {
        const char* description;
        std::int64_t links;
    };
    const Case cases[] = {
        {"{}", 512}, {R"({"modulationLinksPoolSize": 0})", 0}, {R"({"modulationLinksPoolSize": 3})", 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        EngineSetup engine(c.description, false);
        EXPECT_EQ(engine.instrument->getLinkPool().getTotal(), c.links);
        EXPECT_EQ(engine.instrument->getLinkPool().getNumFree(), c.links);
    }
}

TEST(InstrumentConstruction, TheInstrumentIsRegisteredUnderItsTypeNameAndAnswersItsFixedTexts)
{
    EngineSetup engine("{}", false);
    // The instrument sits in the same registry as its modules, under the uid "instrument". A
    // lookup by uid can therefore return the instrument itself, and clearing the modules leaves
    // this one name behind.
    EXPECT_EQ(engine.instrument->findModule("instrument"), engine.instrument.get());
    EXPECT_EQ(engine.instrument->getPluginKey(), "@ReruInstrument");
    EXPECT_EQ(engine.instrument->getPluginName(), ".ReruInstrument");
    EXPECT_FALSE(engine.instrument->isPrimaryInstance());
}

TEST(InstrumentPrimary, MakePrimarySubscribesDropsAndSubscribesAgain)
{
    EngineSetup engine("{}", false);
    Instrument& instrument = *engine.instrument;
    int ready = 0;
    // The right instrument adds 1 and any other adds 100, so an announcement with a wrong pointer
    // cannot pass for a correct count of 1 or 2.
    engine.hub.primaryInstrumentReady.connect([&](Reru::ReruInstrument* which)
                                              { ready += which == &instrument ? 1 : 100; });
    auto answered = [&]
    {
        Reru::ReruInstrument* found = nullptr;
        engine.hub.getInstrument.fire(found);
        return found;
    };

    instrument.makePrimary(true);
    EXPECT_TRUE(instrument.isPrimaryInstance());
    EXPECT_EQ(answered(), &instrument);
    EXPECT_EQ(ready, 1);
    // Kept for the last check: after leaving and coming back the holder must have exactly this
    // many callbacks. More would mean handlers that run twice, fewer would mean handlers that were
    // lost.
    const std::size_t held = instrument.picoevents::ScopedCallbacksHolder::size();
    EXPECT_GT(held, 0u);

    instrument.makePrimary(false);
    EXPECT_FALSE(instrument.isPrimaryInstance());
    EXPECT_EQ(answered(), nullptr);
    EXPECT_EQ(instrument.picoevents::ScopedCallbacksHolder::size(), 0u);
    EXPECT_EQ(engine.hub.deleteModule.size(), 0u);

    instrument.makePrimary(true);
    EXPECT_EQ(answered(), &instrument);
    EXPECT_EQ(ready, 2);
    EXPECT_EQ(instrument.picoevents::ScopedCallbacksHolder::size(), held);
}

TEST(InstrumentPrimary, LeavingPrimaryFadesOutOverOneSecondOfSamples)
{
    EngineSetup engine;
    // The rate has to be in place before makePrimary(false), which turns one second into a sample
    // count there and then: 48000 samples with a step of -1/48000 take the level from 1 to 0.
    engine.hub.sampleRate = 48000.0f;
    engine.instrument->makePrimary(false);
    const auto& fade = engine.instrument->getFade();
    EXPECT_EQ(fade.length, 48000);
    EXPECT_EQ(fade.remaining, 48000);
    EXPECT_EQ(fade.current, 1.0f);
    EXPECT_EQ(fade.end, 0.0f);
    EXPECT_FLOAT_EQ(fade.step, -1.0f / 48000.0f);
    EXPECT_FALSE(engine.instrument->isIdle());

    // With nothing left to render the output falls linearly, a sample at a time.
    engine.instrument->controlTick();
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine.instrument->processReplacing(nullptr, outputs, 0, 64);
    // 64 of the 48000 samples are used up, so 47936 remain and the level is about 0.99867. The
    // tolerance is there because the step is not exact in float.
    EXPECT_EQ(engine.instrument->getFade().remaining, 48000 - 64);
    EXPECT_NEAR(engine.instrument->getFade().current, 1.0f - 64.0f / 48000.0f, 1e-5f);
}

TEST(InstrumentPrimary, ANonPrimaryInstanceTakesNoNewNotes)
{
    EngineSetup engine;
    const std::uint8_t on60[4] = {0x90, 60, 100, 0}, on62[4] = {0x90, 62, 100, 0};
    engine.instrument->processMidiMessage(on60);
    EXPECT_EQ(engine.instrument->noteOnCount, 1u);
    EXPECT_TRUE(engine.instrument->isNoteHeld(60));
    engine.instrument->makePrimary(false);
    engine.instrument->processMidiMessage(on62);
    EXPECT_EQ(engine.instrument->noteOnCount, 1u);
    EXPECT_FALSE(engine.instrument->isNoteHeld(62));
}

TEST(InstrumentModules, AddingAnEffectUnderATakenUidReplacesItInPlace)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    int changes = 0;
    engine.hub.instrumentChanged.connect([&](Reru::ReruInstrument*) { ++changes; });
    Vuvazi::setUiThread();

    instrument.addEffect("@Gain", "A");
    Reru::ReruPlugin* b = instrument.addEffect("@Gain", "B");
    instrument.addEffect("@Gain", "C");
    // "B" is taken, so the new effect goes into the old one's slot. A removal followed by an
    // append would give A, C, B and change the order of the rack.
    Reru::ReruPlugin* replacement = instrument.addEffect("@Gain", "B");
    ASSERT_NE(replacement, nullptr);
    EXPECT_NE(replacement, b);
    std::vector<std::string> uids;
    instrument.effects.forEach([&](Reru::ReruEffect* e) { uids.push_back(e->getUid()); });
    EXPECT_EQ(uids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(replacement->getOwnerInstrument(), &instrument);
    EXPECT_EQ(replacement->getCurrentProcessingLevel(), 1);
    // Four calls made four announcements: the replacement counts as one change, not as a removal
    // plus an addition.
    EXPECT_EQ(changes, 4);

    EXPECT_EQ(instrument.addEffect("@NoSuchType", "D"), nullptr);
    EXPECT_EQ(changes, 4);
}

TEST(InstrumentModules, RemovingByUidDestroysTheModuleAndFreesItsUid)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    // The counter is shared by the whole test program, so the checks compare with its value at the
    // start instead of with 0.
    const int before = TestModulator::liveModules.load();
    instrument.addModulator("@Lfo", "lfo");
    ASSERT_EQ(TestModulator::liveModules.load(), before + 1);

    instrument.removeModuleByUid("nobody");
    EXPECT_NE(instrument.findModule("lfo"), nullptr);

    instrument.removeModuleByUid("lfo");
    EXPECT_EQ(instrument.modulators.size(), 0u);
    EXPECT_EQ(instrument.findModule("lfo"), nullptr);
    EXPECT_EQ(TestModulator::liveModules.load(), before);
}

TEST(InstrumentModules, DeleteModuleDestroysOnceAndAnnouncesEveryUid)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    std::vector<std::string> removed;
    engine.hub.removeModule.connect([&](const std::string& uid) { removed.push_back(uid); });
    const int before = TestUtility::liveModules.load();
    instrument.addUtility("@Util", "u1");

    // The request goes through the hub, which the instrument listens to while it is primary. The
    // unknown uid destroys nothing, yet its removal is announced like that of a real module.
    engine.hub.deleteModule.fire("ghost");
    engine.hub.deleteModule.fire("u1");

    EXPECT_EQ(removed, (std::vector<std::string>{"ghost", "u1"}));
    EXPECT_EQ(instrument.utilities.size(), 0u);
    EXPECT_EQ(TestUtility::liveModules.load(), before);
}

TEST(InstrumentModules, RemovingASoloedLayerLowersTheSoloCount)
{
    struct Case
    {
        const char* description;
        int soloed;
        int afterRemoval;
    };
    // With exclusive solo the second setSolo takes the solo away from the first layer, so the
    // count goes from 1 to 0. Without it both layers are soloed and the count goes from 2 to 1.
    const Case cases[] = {{R"({"exclusiveLayerSolo": true})", 1, 0},
                          {R"({"exclusiveLayerSolo": false})", 2, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        EngineSetup engine(c.description);
        Instrument& instrument = *engine.instrument;
        Reru::ReruLayer* first = instrument.addLayer();
        Reru::ReruLayer* second = instrument.addLayer();
        first->setSolo(true);
        second->setSolo(true);
        EXPECT_EQ(instrument.getSoloCount(), c.soloed);
        EXPECT_EQ(first->isSolo(), c.soloed == 2); // exclusive solo takes it from the first layer

        instrument.removeModuleByUid(second->getUid());
        EXPECT_EQ(instrument.getSoloCount(), c.afterRemoval);
        // Null in both cases, even though in the second one the first layer is still soloed: a
        // solo count above 0 does not mean that getSoloLayer returns a layer.
        EXPECT_EQ(instrument.getSoloLayer(), nullptr);
    }
}

TEST(InstrumentModules, DuplicatingACollapsedModuleGivesAnExpandedCopyWithItsValues)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    Reru::ReruPlugin* source = instrument.addEffect("@Gain", "src");
    source->setParameter(4, 0.75f);
    // Set on the source so that the expanded copy is a real difference: duplicate() carries the
    // parameter value over but not this flag.
    source->setCollapsed(true);

    Reru::ReruPlugin* copy = source->duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getUid(), "src");
    EXPECT_EQ(copy->getParameter(4), 0.75f);
    EXPECT_FALSE(copy->isCollapsed());
    EXPECT_EQ(instrument.effects.size(), 2u);
    EXPECT_EQ(instrument.findModule("src"), source);
}

TEST(InstrumentModules, ClearingDestroysEveryModuleOfEveryRack)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    instrument.addLayer();
    instrument.addEffect("@Gain", "");
    instrument.addModulator("@Lfo", "");
    instrument.addMidiPlayer("@Arp", "");
    instrument.addUtility("@Util", "");
    instrument.clearAllModules(false);
    EXPECT_EQ(instrument.layers.size() + instrument.effects.size() + instrument.modulators.size() +
                  instrument.midiPlayers.size() + instrument.utilities.size(),
              0u);
    EXPECT_EQ(instrument.pluginsRegistry.names.size(), 1u); // only the instrument is left
}

TEST(InstrumentEvents, PanelUpdateWarningShowsTheFirstAndSuppressesRepeatsForTwoSeconds)
{
    TestSupport::ManualClock clock;
    // The warning clock and the throttle belong to the class, not to one instrument, so they
    // outlive a test. The reset below keeps an earlier warning from suppressing the first one
    // here.
    Reru::ReruInstrument::setWarningClock([&] { return clock.now(); });
    Reru::ReruInstrument::resetPanelWarningThrottle();
    TestSupport::AlertRecorder alerts;
    EngineSetup engine;

    engine.hub.panelUpdateRequired.fire("Filter");
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.alerts()[0].title, "Warning");
    EXPECT_EQ(alerts.alerts()[0].text, "This preset requires an update to the Filter panel");
    EXPECT_EQ(alerts.alerts()[0].level, 1);
    EXPECT_FALSE(alerts.alerts()[0].withCancel);

    // Counted from the first warning, the calls at 1999 ms and 2000 ms are suppressed and the one
    // at 2001 ms is shown. Suppressed repeats do not restart the window, or the last call would be
    // only 1 ms into a new one.
    clock.advanceMs(1999);
    engine.hub.panelUpdateRequired.fire("Filter");
    clock.advanceMs(1);
    engine.hub.panelUpdateRequired.fire("Filter");
    EXPECT_EQ(alerts.count(), 1u);
    clock.advanceMs(1);
    engine.hub.panelUpdateRequired.fire("Amp");
    EXPECT_EQ(alerts.count(), 2u);

    // The installed function refers to the local clock, so it has to be taken out before this
    // scope ends.
    Reru::ReruInstrument::setWarningClock({});
}

TEST(InstrumentEvents, SetModuleParameterReachesModulesOfTheEngineFamilyOnly)
{
    EngineSetup engine;
    Reru::ReruPlugin* effect = engine.instrument->addEffect("@Gain", "fx");
    engine.hub.setModuleParameter.fire("fx", 3, 0.5f);
    EXPECT_EQ(effect->getParameter(3), 0.5f);
    // A lookup does find the instrument under this uid, so it has to be ruled out by its kind,
    // whereas "ghost" finds nothing at all.
    engine.hub.setModuleParameter.fire("instrument", 3, 0.5f); // the instrument is not a module
    engine.hub.setModuleParameter.fire("ghost", 3, 0.5f);
    EXPECT_EQ(engine.instrument->getParameter(3), 0.0f);
}

TEST(InstrumentProcessing, BlockProcessingWaitsForTheRenderInProgress)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    std::atomic<bool> inRender{false};
    std::atomic<bool> release{false};
    std::atomic<bool> renderDone{false};
    std::atomic<bool> calling{false};
    std::atomic<bool> doneAtReturn{false};

    std::thread audio(
        [&]
        {
            instrument.renderInProgress.fetch_add(1); // as the block render does around its work
            inRender.store(true);
            while (!release.load())
                std::this_thread::yield();
            // Set before the counter goes down. A blockProcessing that waits for the counter to
            // reach 0 must then find this flag true; with the two lines swapped it could return in
            // between and read false.
            renderDone.store(true);
            instrument.renderInProgress.fetch_sub(1);
        });
    while (!inRender.load())
        std::this_thread::yield();
    std::thread message(
        [&]
        {
            calling.store(true);
            instrument.blockProcessing();
            doneAtReturn.store(renderDone.load());
        });
    // The render is released only once the block count has gone up, that is, once blockProcessing
    // has begun. An earlier release could let the render finish first, and the test would pass
    // without the call having to wait.
    while (!calling.load() || instrument.getProcessingBlockCount() == 0)
        std::this_thread::yield();
    release.store(true);
    audio.join();
    message.join();
    EXPECT_TRUE(doneAtReturn.load());

    // While blocked, a block renders silence.
    instrument.addLayer();
    // Filled with 1 so that a 0 shows the block was overwritten with silence and not merely
    // skipped.
    std::vector<float> left(32, 1.0f), right(32, 1.0f);
    float* outputs[2] = {left.data(), right.data()};
    instrument.processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 32);
    EXPECT_EQ(left[0], 0.0f);
    // The block was taken by the other thread and is undone here: it is a count, not a lock that
    // belongs to a thread.
    instrument.unblockProcessing();
    EXPECT_EQ(instrument.getProcessingBlockCount(), 0);
}

TEST(InstrumentProcessing, PresetChangeCountIsSharedBetweenThreads)
{
    // Checked by the compiler, because a plain integer would pass the run below as well: join()
    // already orders the write before the read.
    static_assert(
        std::is_same_v<decltype(Reru::ReruInstrument::presetChangeCount), std::atomic<std::int64_t>>);
    EngineSetup engine;
    std::thread writer([&] { engine.instrument->presetChangeCount.fetch_add(1); });
    writer.join();
    EXPECT_EQ(engine.instrument->presetChangeCount.load(), 1);
}

TEST(KeyboardState, NotesAreRecordedAndPassedToTheInstrument)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    instrument.noteOn(0, 60, 90);
    instrument.noteOn(0, 64, 70);
    EXPECT_TRUE(instrument.isNoteHeld(60));
    EXPECT_EQ(instrument.getNoteVelocity(64), 70);
    EXPECT_EQ(instrument.getLastNote(), 64);
    EXPECT_EQ(instrument.heldNotes, 2u);
    // takeChanged reads the flag and clears it, so two notes give a single true.
    EXPECT_TRUE(instrument.takeChanged());
    EXPECT_FALSE(instrument.takeChanged());

    instrument.noteOff(0, 60, 0);
    EXPECT_FALSE(instrument.isNoteHeld(60));
    EXPECT_EQ(instrument.getNoteVelocity(60), 0);
    EXPECT_EQ(instrument.heldNotes, 1u);

    // Controller 123 on channel 1 is All Notes Off. Key 64 is still down at this point, so the
    // message has something to release.
    const std::uint8_t allNotesOff[3] = {0xB0, 123, 0};
    instrument.processMidiMessage(allNotesOff);
    EXPECT_FALSE(instrument.isNoteHeld(64));
    EXPECT_EQ(instrument.heldNotes, 0u);
    EXPECT_TRUE(instrument.hasChanged());
}
