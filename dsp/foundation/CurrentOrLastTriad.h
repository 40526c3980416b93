#pragma once

#include "dsp/foundation/HeldNotes.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Recognises the chord of the held notes and keeps the last recognised chord while notes are
    released, so that a harmoniser follows the harmony of a performance rather than each key.

    Pitch classes count from A: class = (note + 3) mod 12, so 0 is A, 3 is C and 11 is G sharp.
    Chord types: 0 none, 1 single note, 2 fifth, 3 major third, 4 minor third, 5 major triad,
    6 minor triad, 7 suspended fourth, 8 minor seventh, 9 dominant seventh, 10 major seventh. */
class CurrentOrLastTriad : public HeldNotes
{
public:
    /** The shape of a set of pitch classes: its chord type and root (both 0 when unknown). */
    struct Shape
    {
        int32_t type = 0;
        int32_t root = 0;
    };

    CurrentOrLastTriad();

    void noteOn(int32_t note) override;
    void noteOff(int32_t note) override;
    void allNotesOff() override;

    /** Copies the chord's name ("C-Maj", "A-min", "Eb-sus4"; at most 7 characters and the
        terminating zero) into text when it is not null, and answers the chord index. */
    int32_t chordName(char* text) const;

    int32_t getChordType() const { return chordType; }
    int32_t getRoot() const { return root; }
    /** root · 3 + (0 major, 1 minor, 2 suspended). */
    int32_t getChordIndex() const { return chordIndex; }
    /** The pitch classes remembered with the current chord (12 flags). */
    const uint8_t* getLastClasses() const { return lastClasses; }
    /** Per pitch class: 1 while present, fading by 0.99 per update while absent. */
    const float* getClassWeights() const { return classWeights; }

    /** The shape of a pitch-class mask (bit i set for class i). */
    static Shape shapeOfClasses(uint32_t mask);
    /** How much a class clashes with the present set, weighting every other present class by
        how many of its notes are held. */
    static float dissonanceScore(int32_t pitchClass, const int32_t counts[12], const bool present[12]);
    /** Present classes go to weight 1, absent ones fade by 0.99. */
    static void decayClassWeights(float weights[12], const bool present[12]);
    /** True when the minor third above root was heard more recently than the major third. */
    static bool minorThirdHeardLast(const float weights[12], int32_t root);

private:
    void recognise();
    void accept(int32_t type, int32_t newRoot, const bool present[12]);
    void rememberClasses(const bool present[12]);

    int32_t chordType = 0;
    int32_t root = 0;
    int32_t chordIndex = 0;
    float classWeights[12] = {};
    uint8_t lastClasses[12] = {};
};
} // namespace Duzar::Ruzave
