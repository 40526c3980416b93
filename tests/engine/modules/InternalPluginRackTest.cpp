// plume-sanitize: thread address
#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <thread>

using namespace EngineTest;

namespace
{
// Tests a rack of effect modules and a chain of MIDI players inside a real engine set up afresh
// for each test. The rack tests add, replace, detach and destroy modules, then check the rack's
// order, the instrument's lookup by uid and a static count of live modules. Two of them run a
// second thread, because a change publishes a new list and then waits for readers of the old one.
// The chain tests queue events in the players' schedulers and check which player gets them.
class RackTest : public ::testing::Test
{
protected:
    EngineSetup engine;
    Reru::EffectsStack rack{engine.instrument->getOwner(), engine.instrument.get(), nullptr};

    // Runs before the members are destroyed, so the modules go while the engine is still whole.
    // The engine is declared first because the rack is built from it.
    ~RackTest() override { rack.removeAllPlugins(); }

    std::vector<std::string> uids() const
    {
        std::vector<std::string> out;
        rack.forEach([&](Reru::ReruEffect* module) { out.push_back(module->getUid()); });
        return out;
    }

    // The Reader lasts only for this statement, so the returned pointer is not protected from a
    // later replacement.
    Reru::ReruEffect* at(std::size_t i) const
    {
        return Vuvazi::InternalPluginRack<Reru::ReruEffect>::Reader(rack)[i];
    }
};
} // namespace

TEST_F(RackTest, AddingUnderATakenUidReplacesThatModuleInPlace)
{
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    rack.addPlugin("@Gain", "C");
    // Counted with the old B included: replacing must add one and destroy one. A leaked B would
    // give live + 1.
    const int live = TestEffect::liveModules.load();
    Reru::ReruEffect* oldB = at(1);

    Reru::ReruEffect* replacement = rack.addPlugin("@Gain", "B");

    ASSERT_NE(replacement, nullptr);
    // Only the address is compared; oldB no longer points to a live module.
    EXPECT_NE(replacement, oldB);
    EXPECT_EQ(uids(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(at(1), replacement);
    EXPECT_EQ(TestEffect::liveModules.load(), live); // the old B was destroyed
    EXPECT_EQ(engine.instrument->findModule("B"), replacement);
    EXPECT_EQ(replacement->getInstanceName(), "Gain");
}

// Checks that the uid is filled in and can be looked up, not what form it has.
TEST_F(RackTest, AnEmptyUidGivesAFreshTimestampUid)
{
    Reru::ReruEffect* module = rack.addPlugin("@Gain", "");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->getUid().empty());
    EXPECT_EQ(engine.instrument->findModule(module->getUid()), module);
}

TEST_F(RackTest, AKeyOfAnotherFamilyOrUnknownKeyLeavesTheListAndItsModulesAsTheyWere)
{
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    Reru::ReruEffect* b = at(1);
    // Each key is tried under the taken uid "B", where a failed add could do harm by dropping the
    // old module first.
    for (const char* key : {"@Sampler", "@NoSuchType", "@Lfo"})
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(rack.addPlugin(key, "B"), nullptr);
        EXPECT_EQ(uids(), (std::vector<std::string>{"A", "B"}));
        // The module that held the uid keeps it, so links that name it still reach it.
        EXPECT_EQ(b->getUid(), "B");
        EXPECT_EQ(engine.instrument->findModule("B"), b);
    }
}

TEST_F(RackTest, DetachHandsTheModuleBackAndAWalkNoLongerMeetsIt)
{
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    EXPECT_EQ(rack.detachPlugin("nobody"), nullptr);
    EXPECT_EQ(rack.size(), 2u);

    Reru::ReruEffect* b = rack.detachPlugin("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getUid(), "B");
    EXPECT_EQ(uids(), (std::vector<std::string>{"A"}));
    // A detached module belongs to the caller; the fixture's removeAllPlugins() no longer reaches
    // it.
    b->destroy();
}

TEST_F(RackTest, RemoveAllDestroysEveryModule)
{
    // The count is static, so the test compares it with a baseline instead of zero.
    const int before = TestEffect::liveModules.load();
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    rack.removeAllPlugins();
    EXPECT_EQ(rack.size(), 0u);
    EXPECT_EQ(TestEffect::liveModules.load(), before);
    EXPECT_EQ(engine.instrument->findModule("A"), nullptr);
}

TEST_F(RackTest, TheWriterWaitsUntilTheLastReaderOfTheOldListLeaves)
{
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    // On the heap, so that the test decides when the reader leaves.
    auto* reader = new Vuvazi::InternalPluginRack<Reru::ReruEffect>::Reader(rack);
    const auto* oldList = rack.plugins.load();
    std::atomic<bool> writerDone{false};
    Reru::ReruEffect* detached = nullptr;

    std::thread writer(
        [&]
        {
            detached = rack.detachPlugin("B");
            // Set only after detachPlugin() returns, so true means that the wait is over.
            writerDone.store(true);
        });
    while (rack.plugins.load() == oldList) // the new list is published before the wait
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(writerDone.load());
    EXPECT_EQ(reader->size(), 2u); // the old list is still whole for its reader

    // Must come before the join: the writer waits for this reader, so joining first would hang.
    delete reader;
    writer.join();
    EXPECT_TRUE(writerDone.load());
    ASSERT_NE(detached, nullptr);
    detached->destroy();
}

TEST_F(RackTest, AReaderSpinningOverTheRackNeverMeetsADestroyedModule)
{
    rack.addPlugin("@Gain", "A");
    rack.addPlugin("@Gain", "B");
    rack.addPlugin("@Gain", "C");
    std::atomic<bool> stop{false};
    // Keeps the replacing loop going: at least 200 replacements, then more until 2000 walks are
    // done, but never beyond 200000, so a starved reader cannot hold up the test.
    std::atomic<long> walks{0};
    // Counts destroyed modules met and walks of the wrong length alike.
    std::atomic<long> deadSeen{0};

    std::thread reader(
        [&]
        {
            while (!stop.load())
            {
                std::size_t count = 0;
                rack.forEach(
                    [&](Reru::ReruEffect* module)
                    {
                        ++count;
                        if (!static_cast<TestEffect*>(module)->isAlive()) deadSeen.fetch_add(1);
                    });
                if (count != 3) deadSeen.fetch_add(1); // a walk sees one whole list
                walks.fetch_add(1);
            }
        });
    // Replace modules while the reader walks, until it has walked the rack many times.
    for (int i = 0; i < 200 || (walks.load() < 2000 && i < 200000); ++i)
        rack.addPlugin("@Gain", i % 2 == 0 ? "B" : "C");
    stop.store(true);
    reader.join();
    EXPECT_EQ(deadSeen.load(), 0);
}

namespace
{
class MidiChainTest : public ::testing::Test
{
protected:
    EngineSetup engine;
    Reru::ReruMidiPlayersStack chain{engine.instrument->getOwner(), engine.instrument.get(), nullptr};

    ~MidiChainTest() override { chain.removeAllPlugins(); }

    // The cast is unchecked, so "@Arp" must be registered as a TestMidiPlayer.
    TestMidiPlayer* add(const std::string& uid)
    {
        return static_cast<TestMidiPlayer*>(chain.addPlugin("@Arp", uid));
    }
};
} // namespace

TEST_F(MidiChainTest, DispatchFromPastTheEndPassesAndReportsNothingPending)
{
    add("p1")->getScheduler().send(0x90, 60, 100, 0, 5);
    VstMidiEvent event{};
    // Starts as true so that the false below proves it was written. The event queued in p1 does
    // not count, as the walk starts at index 1, behind it.
    bool pending = true;
    EXPECT_TRUE(chain.dispatchMidiEvent(&event, 1, &pending));
    EXPECT_FALSE(pending);
}

TEST_F(MidiChainTest, DispatchStopsAtTheFirstPlayerThatConsumesAndSkipsBypassedOnes)
{
    TestMidiPlayer* first = add("p1");
    TestMidiPlayer* second = add("p2");
    TestMidiPlayer* third = add("p3");
    first->setParameter(0, 0.0f); // bypassed
    second->consumes = true;
    third->getScheduler().send(0x90, 60, 100, 0, 5);
    VstMidiEvent event{};
    bool pending = false;
    // False means consumed. The third player handles nothing, yet its queued event is still
    // reported as pending.
    EXPECT_FALSE(chain.dispatchMidiEvent(&event, 0, &pending));
    EXPECT_EQ(first->handled, 0);
    EXPECT_EQ(second->handled, 1);
    EXPECT_EQ(third->handled, 0);
    EXPECT_TRUE(pending);
}

TEST_F(MidiChainTest, NextScheduledEventTakesTheEarliestBelowTheLimitFrontPlayerFirst)
{
    TestMidiPlayer* first = add("p1");
    TestMidiPlayer* second = add("p2");
    TestMidiPlayer* bypassed = add("p3");
    first->getScheduler().send(0x90, 60, 100, 0, 10);
    second->getScheduler().send(0x90, 61, 100, 0, 10);
    // The earliest event of the three, so it would win if bypassed players were not left out.
    bypassed->getScheduler().send(0x90, 62, 100, 0, 1);
    bypassed->setParameter(0, 0.0f);

    VstMidiEvent event{};
    std::int32_t index = 0;
    EXPECT_FALSE(chain.nextScheduledEvent(event, index, 10)) << "a delta equal to the limit is not taken";
    EXPECT_EQ(index, -1);

    // Both remaining events have delta 10; the tie goes to index 0, and index 1 follows on the
    // next call.
    EXPECT_TRUE(chain.nextScheduledEvent(event, index, 64));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(static_cast<unsigned char>(event.midiData[1]), 60);
    EXPECT_EQ(second->handled, 1); // passed on to the later players that are not bypassed
    EXPECT_EQ(bypassed->handled, 0);
    EXPECT_TRUE(bypassed->getScheduler().hasPendingEvents());

    EXPECT_TRUE(chain.nextScheduledEvent(event, index, 64));
    EXPECT_EQ(index, 1);
    // The bypassed player's event is still queued but does not count.
    EXPECT_FALSE(chain.nextScheduledEvent(event, index, 64));
}
