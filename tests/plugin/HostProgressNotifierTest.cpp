/*
 * Fires loading events by hand and checks the table of records that the notifier keeps from them,
 * one per key. A start creates or restarts a record with its text and a fraction of 0, progress
 * changes the fraction, and a finish removes the record. The notifier must also leave the events
 * when it is destroyed, since they live longer than it does.
 */
#include "plugin/HostProgressNotifier.h"

#include "engine/PluginEvents.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class HostProgressNotifierTest : public ::testing::Test
{
protected:
    // Returns the live map, so each call shows the state after the latest event. Not to be called
    // once a test has reset the notifier.
    const std::map<std::string, Reru::HostProgressNotifier::Record>& records() const
    {
        return notifier->getRecords();
    }

    // Declared before the notifier, and so destroyed after it: the notifier still has to take its
    // listeners off.
    Reru::PluginEvents events{nullptr};
    std::unique_ptr<Reru::HostProgressNotifier> notifier =
        std::make_unique<Reru::HostProgressNotifier>(events);
};

TEST_F(HostProgressNotifierTest, KeepsTheLatestTextAndFractionPerKey)
{
    events.loadingStarted.fire("kick", "Loading Kick");
    events.loadingStarted.fire("snare", "Loading Snare");
    events.loadingProgressed.fire("kick", 0.25f);
    events.loadingProgressed.fire("kick", 0.75f);
    ASSERT_EQ(2u, records().size());
    EXPECT_EQ("Loading Kick", records().at("kick").text);
    EXPECT_FLOAT_EQ(0.75f, records().at("kick").progress);
    EXPECT_EQ("Loading Snare", records().at("snare").text);
    EXPECT_FLOAT_EQ(0.0f, records().at("snare").progress);

    // Starting a key again replaces its text and puts the fraction back from 0.75 to 0.
    events.loadingStarted.fire("kick", "Reloading Kick");
    EXPECT_EQ("Reloading Kick", records().at("kick").text);
    EXPECT_FLOAT_EQ(0.0f, records().at("kick").progress);

    events.loadingFinished.fire("kick");
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ(1u, records().count("snare"));
}

TEST_F(HostProgressNotifierTest, ProgressWithoutAStartCreatesAnUntitledRecord)
{
    events.loadingProgressed.fire("hats", 0.5f);
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ("", records().at("hats").text);
    EXPECT_FLOAT_EQ(0.5f, records().at("hats").progress);
}

TEST_F(HostProgressNotifierTest, FinishingAnUnknownKeyChangesNothing)
{
    events.loadingStarted.fire("kick", "Loading Kick");
    events.loadingFinished.fire("toms");
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ("Loading Kick", records().at("kick").text);
}

TEST_F(HostProgressNotifierTest, StopsListeningWhenItGoes)
{
    notifier.reset();
    EXPECT_EQ(0u, events.loadingStarted.size());
    EXPECT_EQ(0u, events.loadingProgressed.size());
    EXPECT_EQ(0u, events.loadingFinished.size());
    events.loadingStarted.fire("kick", "Loading Kick"); // reaches no freed notifier
}
} // namespace
