/*
 * Keeps held notes in a packed array in order of pressing, where the first noteCount entries are
 * valid. Public calls filter and look up the note, then change the list through shared helpers
 * that also raise changeCount. The sustain variant keeps a parallel array of marks, so both arrays
 * must shift together for a mark to stay with its note.
 */
#include "dsp/foundation/HeldNotes.h"

namespace Duzar::Ruzave
{
namespace
{
// Besides filtering input, this range makes the cast to int8_t lossless and, with duplicates
// refused, keeps the list within its 128 slots.
bool isMidiNote(int32_t note)
{
    return note >= 0 && note <= 127;
}
} // namespace

HeldNotes::HeldNotes() = default;
HeldNotes::~HeldNotes() = default;

int32_t HeldNotes::indexOf(int32_t note) const
{
    for (int32_t i = 0; i < noteCount; ++i)
        if (notes[i] == note) return i;
    return -1;
}

void HeldNotes::appendNote(int32_t note)
{
    notes[noteCount++] = static_cast<int8_t>(note);
    ++changeCount;
}

void HeldNotes::removeAt(int32_t index)
{
    for (int32_t i = index; i + 1 < noteCount; ++i)
        notes[i] = notes[i + 1];
    --noteCount;
    ++changeCount;
}

void HeldNotes::removeAll()
{
    noteCount = 0;
    ++changeCount;
}

void HeldNotes::noteOn(int32_t note)
{
    if (isMidiNote(note) && indexOf(note) < 0) appendNote(note);
}

void HeldNotes::noteOff(int32_t note)
{
    const int32_t index = isMidiNote(note) ? indexOf(note) : -1;
    if (index >= 0) removeAt(index);
}

void HeldNotes::allNotesOff()
{
    removeAll();
}

bool HeldNotes::isHeld(int32_t note) const
{
    return isMidiNote(note) && indexOf(note) >= 0;
}

int32_t HeldNotes::firstNote() const
{
    return noteCount > 0 ? notes[0] : -1;
}

int32_t HeldNotes::lastNote() const
{
    return noteCount > 0 ? notes[noteCount - 1] : -1;
}

int32_t HeldNotes::highestNote() const
{
    // -1 lies below every valid note, so it also serves as the answer for an empty list.
    int32_t highest = -1;
    for (int32_t i = 0; i < noteCount; ++i)
        if (notes[i] > highest) highest = notes[i];
    return highest;
}

int32_t HeldNotes::lowestNote() const
{
    if (noteCount == 0) return -1;
    int32_t lowest = notes[0];
    for (int32_t i = 1; i < noteCount; ++i)
        if (notes[i] < lowest) lowest = notes[i];
    return lowest;
}

HeldNotes_withSustain::HeldNotes_withSustain() = default;

void HeldNotes_withSustain::noteOn(int32_t note)
{
    if (!isMidiNote(note)) return;
    const int32_t index = indexOf(note);
    if (index >= 0)
    {
        // Pressing a marked note again makes it an ordinary held note, at its old place in the
        // order.
        sustainMarks[index] = 0;
        return;
    }
    // Written before appendNote, which moves noteCount past this slot; it also overwrites any mark
    // left there by an earlier note.
    sustainMarks[noteCount] = 0;
    appendNote(note);
}

void HeldNotes_withSustain::noteOff(int32_t note)
{
    const int32_t index = isMidiNote(note) ? indexOf(note) : -1;
    if (index < 0) return;
    // Marks move down before removeAt lowers noteCount, since this loop needs the old count to
    // reach the last mark.
    for (int32_t i = index; i + 1 < noteCount; ++i)
        sustainMarks[i] = sustainMarks[i + 1];
    removeAt(index);
}

void HeldNotes_withSustain::allNotesOff()
{
    removeAll();
}

void HeldNotes_withSustain::setSustainMark(int32_t note, bool mark)
{
    const int32_t index = isMidiNote(note) ? indexOf(note) : -1;
    if (index >= 0) sustainMarks[index] = mark ? 1 : 0;
}

bool HeldNotes_withSustain::isSustained(int32_t note) const
{
    const int32_t index = isMidiNote(note) ? indexOf(note) : -1;
    return index >= 0 && sustainMarks[index] != 0;
}
} // namespace Duzar::Ruzave
