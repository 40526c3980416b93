#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/synthsupport/HeldKeySet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

TarnMidiEvent note(int key, int velocity = 100)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::noteOn;
    e.key = uint8_t(key);
    e.value = uint8_t(velocity);
    e.gain = float(key) / 128.0f; // a byte the stack must carry untouched
    return e;
}

/** Key of the entry, −1 for null. */
int keyOf(const TarnMidiEvent* e)
{
    return e != nullptr ? e->key : -1;
}

TEST(NotePriorityStack, ModesTable)
{
    // Each step is a press (key > 0) or a release (key < 0) with the answer it must give: for a
    // press 1/0 (sounds or not), for a release the key that should sound (−1 none).
    struct Step
    {
        int key;
        int expected;
    };
    struct Case
    {
        std::string name;
        int32_t mode;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"last: presses always sound, release of newest returns the previous",
         0,
         {{60, 1}, {64, 1}, {67, 1}, {-67, 64}, {-60, 64}, {-64, -1}}},
        {"last: release of an older key keeps the newest", 0, {{60, 1}, {64, 1}, {-60, 64}}},
        {"first: only the first key sounds; its release returns the next oldest",
         1,
         {{60, 1}, {64, 0}, {55, 0}, {-60, 64}, {-64, 55}, {-55, -1}}},
        {"lowest: 60 then 64 is true then false; 55 sounds",
         2,
         {{60, 1}, {64, 0}, {55, 1}, {-55, 60}, {-60, 64}}},
        {"highest mirrors lowest", 3, {{60, 1}, {55, 0}, {64, 1}, {-64, 60}, {-60, 55}}},
        {"unknown mode behaves as last", 9, {{60, 1}, {50, 1}, {-50, 60}}},
        {"a re-pressed key moves to the newest place without growing",
         0,
         {{60, 1}, {64, 1}, {60, 1}, {-60, 64}, {-64, -1}}},
        {"release of a key not held still names the successor", 0, {{60, 1}, {64, 1}, {-70, 64}}},
        {"release on an empty stack", 0, {{-60, -1}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NotePriorityStack stack;
        stack.setPriorityMode(c.mode);
        for (const auto& s : c.steps)
        {
            SCOPED_TRACE(s.key);
            if (s.key > 0)
                EXPECT_EQ(stack.noteOn(note(s.key)) ? 1 : 0, s.expected);
            else
                EXPECT_EQ(keyOf(stack.noteOff(-s.key)), s.expected);
        }
    }
}

TEST(NotePriorityStack, SeventeenthKeyDropsTheOldest)
{
    NotePriorityStack stack;
    for (int k = 0; k < 17; ++k)
        stack.noteOn(note(40 + k));
    EXPECT_EQ(stack.size(), 16);
    EXPECT_EQ(keyOf(stack.getNote(0)), 41);
    EXPECT_EQ(keyOf(stack.getNote(15)), 56);
    EXPECT_EQ(stack.getNote(16), nullptr);
    // The dropped key removes nothing but still answers the successor.
    EXPECT_EQ(keyOf(stack.noteOff(40)), 56);
    EXPECT_EQ(stack.size(), 16);
    // Entries carry every byte of the event.
    EXPECT_EQ(stack.getNote(0)->gain, 41.0f / 128.0f);
    EXPECT_EQ(stack.getNote(0)->value, 100);
}

TEST(NotePriorityStack, TiesModeChangesAndClear)
{
    NotePriorityStack stack;
    stack.setPriorityMode(NotePriorityStack::priorityLowest);
    stack.noteOn(note(60));
    stack.noteOn(note(64));
    // Changing the mode reorders nothing: first priority now names the oldest held key.
    stack.setPriorityMode(NotePriorityStack::priorityFirst);
    EXPECT_EQ(keyOf(stack.noteOff(70)), 60);
    stack.clear();
    EXPECT_EQ(stack.size(), 0);
    EXPECT_EQ(stack.getNote(0), nullptr);
    EXPECT_EQ(stack.getPriorityMode(), NotePriorityStack::priorityFirst);
    EXPECT_TRUE(stack.noteOn(note(50)));
    EXPECT_FALSE(stack.noteOn(note(51)));
}

TEST(HeldKeySet, EdgeKeysAndClear)
{
    HeldKeySet set;
    set.add(0);
    set.add(127);
    EXPECT_EQ(set.getWords()[0], 1u);
    EXPECT_EQ(set.getWords()[3], 0x80000000u);
    EXPECT_TRUE(set.contains(0));
    EXPECT_TRUE(set.contains(127));
    EXPECT_FALSE(set.contains(64));
    set.clear();
    for (int k = 0; k < 128; ++k)
        EXPECT_FALSE(set.contains(k));
}
} // namespace
