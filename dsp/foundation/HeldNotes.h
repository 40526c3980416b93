#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The notes a player holds, oldest first, without duplicates. Notes are MIDI numbers 0 … 127;
    others are ignored, so the list never holds more than 128 entries. */
class HeldNotes
{
public:
    HeldNotes();
    virtual ~HeldNotes();

    /** Appends a note that is not held yet; a held note changes nothing. */
    virtual void noteOn(int32_t note);
    /** Removes a held note and keeps the order of the others. */
    virtual void noteOff(int32_t note);
    /** Empties the list (always counts as a change). */
    virtual void allNotesOff();

    bool isHeld(int32_t note) const;
    /** The oldest and the newest held note, -1 when none. */
    int32_t firstNote() const;
    int32_t lastNote() const;
    /** -1 when none. */
    int32_t highestNote() const;
    int32_t lowestNote() const;

    int32_t getNoteCount() const { return noteCount; }
    /** The held notes in the order they were pressed. */
    const int8_t* getNotes() const { return notes; }
    /** Raised by every change of the list, so owners can tell when to look again. */
    int32_t getChangeCount() const { return changeCount; }

protected:
    /** Position of a held note in the list, -1 when it is not held. */
    int32_t indexOf(int32_t note) const;
    void appendNote(int32_t note);
    void removeAt(int32_t index);
    void removeAll();

    int32_t changeCount = 0;
    int32_t noteCount = 0;
    int8_t notes[128] = {};
};

/** Held notes with a per-note mark for notes that only the sustain pedal keeps alive. The owner
    decides when to mark notes and when to release marked ones. */
class HeldNotes_withSustain : public HeldNotes
{
public:
    HeldNotes_withSustain();

    /** A held note has its mark cleared (not a change of the list); a new note joins unmarked. */
    void noteOn(int32_t note) override;
    void noteOff(int32_t note) override;
    void allNotesOff() override;

    void setSustainMark(int32_t note, bool mark);
    /** The mark of a held note; false when the note is not held. */
    bool isSustained(int32_t note) const;

private:
    uint8_t sustainMarks[128] = {};
};
} // namespace Duzar::Ruzave
