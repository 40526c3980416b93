// plume-sanitize: address
#include "framework/shell/LocalEvents.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Vuvazi;

namespace
{
/** An undo history over a text: each action appends one letter and undo removes it. */
struct Editor
{
    UndoManager manager;
    // Declared after manager, so it is destroyed first, while the event it is connected to still
    // exists.
    picoevents::ScopedCallbacksHolder holder;
    std::string text;
    std::string afterLog;
    int changes = 0;

    Editor()
    {
        // The callback captures this, so an Editor has to stay at the address where it was built.
        manager.changed.connectScoped(holder, [this] { ++changes; });
    }

    std::unique_ptr<UndoAction> letter(char c)
    {
        // The first function is the redo, the second the undo, and the third runs after either:
        // "AB<<>>>" logs B and A for the undos, then A and B for the redos.
        return std::make_unique<UndoAction>([this, c] { text += c; }, [this] { text.pop_back(); },
                                            [this, c] { afterLog += c; });
    }

    void record(char c)
    {
        // addAction stores the action without running it, so the letter is appended here. If it
        // ran the action too, "AB<" would leave "AAB" instead of "A".
        text += c;
        manager.addAction(letter(c));
    }
};
} // namespace

TEST(UndoManager, Sequences)
{
    struct Case
    {
        const char* steps; // a letter records, '<' undoes, '>' redoes
        const char* text;
        size_t history;
        int changes;
        const char* afterLog;
    };
    // A step with nothing to undo or redo is not a change. In "ABC<<D<<>" three records and two
    // undos make 5; D makes 6 and drops the undone B and C, so the history is 2; two undos and a
    // redo then make 9 and leave "A".
    const Case cases[] = {
        {"", "", 0, 0, ""},
        {"<", "", 0, 0, ""},
        {">", "", 0, 0, ""},
        {"A>", "A", 1, 1, ""},
        {"AB<", "A", 2, 3, "B"},
        {"AB<<<", "", 2, 4, "BA"},
        {"AB<<>>>", "AB", 2, 6, "BAAB"},
        {"ABC<<D", "AD", 2, 6, "CB"},
        {"ABC<<D>", "AD", 2, 6, "CB"},
        {"ABC<<D<<>", "A", 2, 9, "CBDAA"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.steps);
        Editor e;
        for (const char* s = c.steps; *s != 0; ++s)
        {
            if (*s == '<')
                e.manager.undo();
            else if (*s == '>')
                e.manager.redo();
            else
                e.record(*s);
        }
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.manager.getHistorySize(), c.history);
        EXPECT_EQ(e.changes, c.changes);
        EXPECT_EQ(e.afterLog, c.afterLog);
    }
}

TEST(UndoManager, GroupCollectsNewestFirstAndFiresNothing)
{
    Editor e;
    e.record('A');
    ASSERT_TRUE(e.manager.openGroup(std::make_unique<UndoGroup>()));
    EXPECT_FALSE(e.manager.openGroup(std::make_unique<UndoGroup>()));
    e.record('B');
    e.record('C');
    EXPECT_EQ(e.manager.getHistorySize(), 1u);
    EXPECT_EQ(e.changes, 1);
    ASSERT_NE(e.manager.getOpenGroup(), nullptr);
    ASSERT_EQ(e.manager.getOpenGroup()->actions.size(), 2u);
    e.manager.getOpenGroup()->actions.front()->undoFunction(); // the newest, C
    EXPECT_EQ(e.text, "AB");
    // The direct call above took C off without the manager knowing. Unless it is put back, undoing
    // the group would take two letters from "AB" and leave nothing.
    e.text = "ABC";

    ASSERT_TRUE(e.manager.closeGroup());
    // The closed group counts as one entry and one change, so a single undo removes both letters.
    EXPECT_EQ(e.manager.getHistorySize(), 2u);
    EXPECT_EQ(e.changes, 2);
    e.manager.undo();
    EXPECT_EQ(e.text, "A");
    e.manager.redo();
    EXPECT_EQ(e.text, "ABC");
    EXPECT_FALSE(e.manager.closeGroup());
}

TEST(LocalEvents, HoldsTheOwnerAndReleasesSubscribersAtTeardown)
{
    // No object lives at this address, so the hub may store and return the pointer but not follow
    // it.
    auto* owner = reinterpret_cast<VstPlugin*>(0x1234);
    auto hub = std::make_unique<LocalEvents>(owner);
    EXPECT_EQ(hub->getOwner(), owner);

    std::string folder;
    int renames = 0;
    hub->pluginFolderRequest.connect([](std::string& out) { out = "/Library/Plume"; });
    hub->moduleRenamed.connect([&](const std::string& uid, const std::string& name)
                               { renames += uid == "osc" && name == "Osc"; });
    hub->stateTransfer.connect([](bool) {});
    hub->noteOnRequest.connect([](unsigned char, unsigned char, unsigned char, bool) {});
    hub->undoManager.changed.connect([] {});
    hub->pluginFolderRequest.fire(folder);
    hub->moduleRenamed.fire("osc", "Osc");
    EXPECT_EQ(folder, "/Library/Plume");
    EXPECT_EQ(renames, 1);
    hub.reset(); // callbacks still connected are released with their events (ASan checks)
}
