// plume-sanitize: address
#include "engine/PluginEvents.h"

#include "framework/modules/ModulationLinksModel.h"
#include "framework/threads/GlobalEventsQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Gives each test a hub without an owner, a holder for its listeners and a log of what they heard.
// Members are destroyed in reverse order, so the holder disconnects its listeners while the events
// still exist.
class PluginEventsTest : public ::testing::Test
{
protected:
    Reru::PluginEvents events{nullptr};
    picoevents::ScopedCallbacksHolder holder;
    std::vector<std::string> calls;
};

TEST_F(PluginEventsTest, ADisabledEventCallsNothing)
{
    events.presetChanged.connectScoped(holder, [this] { calls.push_back("changed"); });
    // Disabling leaves the listener connected. The fire made meanwhile is dropped, not kept for
    // later, so after enabling again the log holds one "changed" and not two.
    events.presetChanged.enabled = false;
    events.presetChanged.fire();
    EXPECT_TRUE(calls.empty());
    events.presetChanged.enabled = true;
    events.presetChanged.fire();
    EXPECT_EQ(std::vector<std::string>{"changed"}, calls);
}

TEST_F(PluginEventsTest, APostedEventDisabledBeforeItsTurnCallsNothing)
{
    Vuvazi::UiRunnableQueue queue(16);
    events.scriptEvaluationRequested.connectScoped(holder,
                                                   [this](std::string& text) { calls.push_back(text); });
    queue.postEvent(&events.scriptEvaluationRequested, std::string("first"), true);
    queue.postEvent(&events.scriptEvaluationRequested, std::string("second"), true);
    // Both texts were posted while the event was enabled, so an empty log shows that the flag is
    // read when the queue is dispatched, not when the event is posted.
    events.scriptEvaluationRequested.enabled = false;
    queue.dispatch();
    EXPECT_TRUE(calls.empty());

    // The first two posts were used up by the earlier dispatch; enabling the event again must not
    // bring them back, so "third" stands alone.
    events.scriptEvaluationRequested.enabled = true;
    queue.postEvent(&events.scriptEvaluationRequested, std::string("third"), true);
    queue.dispatch();
    EXPECT_EQ(std::vector<std::string>{"third"}, calls);
}

TEST_F(PluginEventsTest, AListenerMayRemoveItselfWhileTheEventFires)
{
    // Captured by reference, because the listener's id is known only once connectScoped has
    // returned, after the lambda was made.
    picoevents::ScopedCallbackIDBase* second = nullptr;
    events.moduleRemoved.connectScoped(holder,
                                       [this](const std::string& uid) { calls.push_back("1:" + uid); });
    second = events.moduleRemoved.connectScoped(holder,
                                                [this, &second](const std::string& uid)
                                                {
                                                    calls.push_back("2:" + uid);
                                                    holder.disconnect(second);
                                                });
    events.moduleRemoved.connectScoped(holder,
                                       [this](const std::string& uid) { calls.push_back("3:" + uid); });

    // The first fire must still reach listener 3 although listener 2 leaves the list in the middle
    // of it. The second fire finds two listeners left, hence "1:b" and "3:b".
    events.moduleRemoved.fire("a");
    events.moduleRemoved.fire("b");
    EXPECT_EQ((std::vector<std::string>{"1:a", "2:a", "3:a", "1:b", "3:b"}), calls);
    EXPECT_EQ(2u, events.moduleRemoved.size());
}

TEST_F(PluginEventsTest, AListenerMayRemoveTheNextOneWhileTheEventFires)
{
    picoevents::ScopedCallbackIDBase* third = nullptr;
    events.padLearned.connectScoped(holder, [this](const std::string&) { calls.push_back("1"); });
    events.padLearned.connectScoped(holder,
                                    [this, &third](const std::string&)
                                    {
                                        calls.push_back("2");
                                        holder.disconnect(third);
                                    });
    // Assigned after listener 2 was connected but before the fire, so listener 2 sees the real id
    // through its reference.
    third = events.padLearned.connectScoped(holder, [this](const std::string&) { calls.push_back("3"); });
    events.padLearned.connectScoped(holder, [this](const std::string&) { calls.push_back("4"); });

    // Listener 3 is removed before its turn and must not be called even in the fire already under
    // way, while listener 4 must not be skipped along with it.
    events.padLearned.fire("pad");
    EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), calls);
}

// Queries answer through reference arguments, so the value set before the fire doubles as the
// default answer. The checks use null pointers as well as filled values, to show that fire neither
// clears nor replaces them.
TEST_F(PluginEventsTest, QueriesWithoutAListenerLeaveTheirAnswerAsTheFirerSetIt)
{
    Reru::ReruProject* project = nullptr;
    events.projectRequested.fire(project);
    EXPECT_EQ(nullptr, project);

    Reru::ReruInstrument* instrument = nullptr;
    events.primaryInstrumentRequested.fire(instrument);
    EXPECT_EQ(nullptr, instrument);

    std::vector<Vuvazi::ModulationLinkModel> links(2);
    // Starts with two links, since an empty list could not show whether fire had cleared it.
    events.modulationLinksRequested.fire("uid", 3, links);
    EXPECT_EQ(2u, links.size());

    std::vector<std::string> pads{"unchanged"};
    events.padsForNoteRequested.fire(60, pads);
    EXPECT_EQ(std::vector<std::string>{"unchanged"}, pads);

    std::string script = "1+1";
    events.scriptEvaluationRequested.fire(script);
    EXPECT_EQ("1+1", script);
}

TEST_F(PluginEventsTest, AQueryIsAnsweredThroughItsOutArgument)
{
    // Any distinct non-null address will do: the pointer is only passed along and compared, never
    // dereferenced as a project.
    auto* const answer = reinterpret_cast<Reru::ReruProject*>(&holder);
    events.projectRequested.connectScoped(holder,
                                          [answer](Reru::ReruProject*& project) { project = answer; });
    Reru::ReruProject* project = nullptr;
    events.projectRequested.fire(project);
    EXPECT_EQ(answer, project);

    // Every pad on a note adds its id: the list gathers them in subscription order.
    events.padsForNoteRequested.connectScoped(holder, [](unsigned char note, std::vector<std::string>& pads)
                                              { pads.push_back("kick" + std::to_string(note)); });
    // Connected under the event's other name, yet reached by firing padsForNoteRequested. For note
    // 36 the first listener adds "kick36" and this one "rim" to the same list.
    events.padLookup.connectScoped(holder, [](unsigned char, std::vector<std::string>& pads)
                                   { pads.push_back("rim"); });
    std::vector<std::string> pads;
    events.padsForNoteRequested.fire(36, pads);
    EXPECT_EQ((std::vector<std::string>{"kick36", "rim"}), pads);
}

TEST_F(PluginEventsTest, ListenersEndWithTheirHolder)
{
    {
        picoevents::ScopedCallbacksHolder shortLived;
        // Connected first, so it would be called before "kept" if the end of its holder's scope
        // did not disconnect it.
        events.presetLoadStarting.connectScoped(shortLived, [this] { calls.push_back("gone"); });
        events.presetLoadStarting.connectScoped(holder, [this] { calls.push_back("kept"); });
    }
    events.presetLoadStarting.fire();
    EXPECT_EQ(std::vector<std::string>{"kept"}, calls);
}

TEST_F(PluginEventsTest, TheEnginesOtherNamesReachTheSameEvents)
{
    // The instrument and the modules fire and listen under these names; a request and its notice
    // must stay two events, or a listener that answers the request would hear its own notice.
    events.removeModulationLinkRequested.connectScoped(
        holder,
        [this](Reru::ReruModulator* modulator, std::size_t index)
        {
            // Fires the notice from within the request. Were the two one event, this listener
            // would call itself again without end; as they are separate, request 4 logs "remove 4"
            // and then "removed 4" once each.
            calls.push_back("remove " + std::to_string(index));
            events.modulationLinkRemoved.fire(modulator, index);
        });
    events.modulationLinkDetached.connectScoped(holder, [this](Reru::ReruModulator*, std::size_t index)
                                                { calls.push_back("removed " + std::to_string(index)); });
    // Fired under a different name from the one the listener used, so the log fills only if both
    // names reach one event. The null modulator is merely handed through.
    events.removeModulationLink.fire(nullptr, 4);
    EXPECT_EQ((std::vector<std::string>{"remove 4", "removed 4"}), calls);

    // The earlier listeners stay connected; clearing the log lets the next expected list cover its
    // own fires alone.
    calls.clear();
    events.deleteModule.connectScoped(holder,
                                      [this](const std::string& uid) { calls.push_back("delete " + uid); });
    events.pluginDeleted.connectScoped(holder,
                                       [this](const std::string& uid) { calls.push_back("gone " + uid); });
    // Each fire uses the other name of one of the two events. If request and notice were joined,
    // each fire would log both lines, four in all instead of two.
    events.moduleRemovalRequested.fire("m1");
    events.removeModule.fire("m1");
    EXPECT_EQ((std::vector<std::string>{"delete m1", "gone m1"}), calls);

    calls.clear();
    events.presetLoaded.connectScoped(holder, [this] { calls.push_back("changed"); });
    // The enabled flag belongs to the event and not to the name, so switching it off through
    // presetChanged also silences presetLoaded.
    events.presetChanged.enabled = false;
    events.presetLoaded.fire();
    EXPECT_TRUE(calls.empty());
}

TEST_F(PluginEventsTest, TheShellsLoadingEventsArePartOfTheHub)
{
    // Connecting through the base and firing through the derived hub must meet in one event; a
    // second loadingFinished declared in PluginEvents would hide the base's and leave the log
    // empty.
    Vuvazi::LocalEvents& local = events;
    local.loadingFinished.connectScoped(holder, [this](const std::string& key) { calls.push_back(key); });
    events.loadingFinished.fire("kit");
    EXPECT_EQ(std::vector<std::string>{"kit"}, calls);
    // The owner is the null pointer that the fixture passed to the constructor.
    EXPECT_EQ(nullptr, events.getOwner());
}
} // namespace
