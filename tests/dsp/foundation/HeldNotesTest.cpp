#include "dsp/foundation/HeldNotes.h"

#include <gtest/gtest.h>

#include <vector>

using Duzar::Ruzave::HeldNotes;
using Duzar::Ruzave::HeldNotes_withSustain;

namespace
{
std::vector<int> heldList(const HeldNotes& held)
{
    return std::vector<int>(held.getNotes(), held.getNotes() + held.getNoteCount());
}
} // namespace

TEST(HeldNotes, KeepsPressOrderAndCountsOnlyRealChanges)
{
    HeldNotes held;
    EXPECT_EQ(held.firstNote(), -1);
    EXPECT_EQ(held.lastNote(), -1);
    EXPECT_EQ(held.highestNote(), -1);
    EXPECT_EQ(held.lowestNote(), -1);

    held.noteOn(64);
    held.noteOn(60);
    held.noteOn(72);
    EXPECT_EQ(held.getChangeCount(), 3);
    held.noteOn(60);  // already held
    held.noteOff(61); // not held
    held.noteOn(200); // not a MIDI note
    held.noteOn(-1);
    EXPECT_EQ(held.getChangeCount(), 3);
    EXPECT_EQ(heldList(held), (std::vector<int>{64, 60, 72}));

    EXPECT_EQ(held.firstNote(), 64);
    EXPECT_EQ(held.lastNote(), 72);
    EXPECT_EQ(held.highestNote(), 72);
    EXPECT_EQ(held.lowestNote(), 60);
    EXPECT_TRUE(held.isHeld(60));
    EXPECT_FALSE(held.isHeld(61));

    held.noteOff(60);
    EXPECT_EQ(held.getChangeCount(), 4);
    EXPECT_EQ(heldList(held), (std::vector<int>{64, 72}));

    held.allNotesOff();
    EXPECT_EQ(held.getChangeCount(), 5);
    EXPECT_EQ(held.getNoteCount(), 0);
}

TEST(HeldNotes, HoldsEveryMidiNoteOnce)
{
    HeldNotes held;
    for (int round = 0; round < 2; ++round)
        for (int note = 0; note < 128; ++note)
            held.noteOn(note);
    EXPECT_EQ(held.getNoteCount(), 128);
    EXPECT_EQ(held.getChangeCount(), 128);
    EXPECT_EQ(held.lowestNote(), 0);
    EXPECT_EQ(held.highestNote(), 127);
}

TEST(HeldNotesWithSustain, MarksFollowTheirNotes)
{
    HeldNotes_withSustain held;
    held.noteOn(60);
    held.noteOn(62);
    held.noteOn(64);
    held.setSustainMark(62, true);
    held.setSustainMark(64, true);
    EXPECT_FALSE(held.isSustained(60));
    EXPECT_TRUE(held.isSustained(62));
    EXPECT_FALSE(held.isSustained(65)); // not held

    // Removing a note shifts the marks of the later notes along with them.
    held.noteOff(60);
    EXPECT_TRUE(held.isSustained(62));
    EXPECT_TRUE(held.isSustained(64));
    EXPECT_EQ(held.getChangeCount(), 4);

    // Pressing a sustained note again takes it back from the pedal; the list does not change.
    held.noteOn(62);
    EXPECT_FALSE(held.isSustained(62));
    EXPECT_TRUE(held.isSustained(64));
    EXPECT_EQ(held.getChangeCount(), 4);

    // A new note never inherits the mark of a slot released before.
    held.noteOff(64);
    held.noteOn(67);
    EXPECT_FALSE(held.isSustained(67));
}
