/*
 * Turns the held notes into a chord and decides whether it replaces the one remembered. Each note
 * event first updates the HeldNotes list and then runs recognise, which reduces the notes to pitch
 * classes, thins crowded sets, looks the rest up in a table of shapes and either returns early,
 * keeping the old chord, or hands over to accept. The class weights carry a fading memory from one
 * event to the next, which settles major or minor when a chord has no third.
 */
#include "dsp/foundation/CurrentOrLastTriad.h"

#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const char* const chordNames[36] = {
    "A-Maj",  "A-min",  "A-sus4",  "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj",  "B-min",  "B-sus4",
    "C-Maj",  "C-min",  "C-sus4",  "Db-Maj", "Db-min", "Db-sus4", "D-Maj",  "D-min",  "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj",  "E-min",  "E-sus4",  "F-Maj",  "F-min",  "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj",  "G-min",  "G-sus4",  "Ab-Maj", "Ab-min", "Ab-sus4"};

struct ShapeEntry
{
    uint32_t mask;
    int32_t type;
    int32_t rootOffset;
};

// Masks are shifted so that the lowest present class is bit 0.
constexpr ShapeEntry shapes[] = {
    {0x1, 1, 0},    {0x9, 4, 0},   {0x11, 3, 0},  {0x21, 2, 5},   {0x81, 2, 0},  {0x85, 7, 7},
    {0xA1, 7, 0},   {0x89, 6, 0},  {0x91, 5, 0},  {0x101, 3, 8},  {0x109, 5, 8}, {0x121, 6, 5},
    {0x123, 10, 1}, {0x129, 8, 5}, {0x149, 9, 8}, {0x189, 10, 8}, {0x201, 4, 9}, {0x211, 6, 9},
    {0x221, 5, 5},  {0x225, 8, 2}, {0x229, 9, 5}, {0x231, 10, 5}, {0x245, 9, 2}, {0x291, 8, 9},
    {0x421, 7, 5},  {0x489, 8, 0}, {0x491, 9, 0}, {0x891, 10, 0},
};

// 0 for types without a family; a chord moving within its family keeps its name.
int32_t familyOf(int32_t type)
{
    // A minor seventh is not in the minor triad's family, so going from C minor to C minor seventh
    // counts as a new chord.
    switch (type)
    {
    case 3:
    case 5:
        return 1;
    case 4:
    case 6:
        return 2;
    case 7:
        return 3;
    case 8:
        return 4;
    case 9:
        return 5;
    default:
        return 0;
    }
}

int32_t pitchClassOf(int32_t note)
{
    return (note + 3) % 12;
}
} // namespace

CurrentOrLastTriad::CurrentOrLastTriad() = default;

CurrentOrLastTriad::Shape CurrentOrLastTriad::shapeOfClasses(uint32_t mask)
{
    // Shifting out the empty low bits lets one table row serve all transpositions. F major is
    // classes 0, 3 and 8, mask 0x109, whose row gives type 5 and offset 8, so the root is 8 (F). C
    // major is 0x488, shifted by 3 to 0x91, with root 3.
    mask &= 0xFFFu;
    if (mask == 0) return {};
    int32_t lowest = 0;
    while ((mask & 1u) == 0)
    {
        mask >>= 1;
        ++lowest;
    }
    for (const auto& shape : shapes)
        if (shape.mask == mask) return {shape.type, (lowest + shape.rootOffset) % 12};
    return {};
}

float CurrentOrLastTriad::dissonanceScore(int32_t pitchClass, const int32_t counts[12],
                                          const bool present[12])
{
    // By interval folded into 1 … 6: seconds and the tritone clash most, fifths hardly at all.
    static constexpr float weights[7] = {0.0f, 5.0f, 4.0f, 1.5f, 1.5f, 0.1f, 8.0f};
    float score = 0.0f;
    for (int32_t k = 0; k < 12; ++k)
    {
        if (!present[k] || k == pitchClass) continue;
        int32_t d = pitchClass > k ? pitchClass - k : k - pitchClass;
        if (d > 6) d = 12 - d;
        score += static_cast<float>(counts[k]) * weights[d];
    }
    return score;
}

void CurrentOrLastTriad::decayClassWeights(float weights[12], const bool present[12])
{
    for (int32_t i = 0; i < 12; ++i)
        weights[i] = present[i] ? 1.0f : weights[i] * 0.99f;
}

bool CurrentOrLastTriad::minorThirdHeardLast(const float weights[12], int32_t root)
{
    // A tie counts as major: when both thirds are held, both weights are 1 and the strict
    // comparison fails.
    return weights[(root + 3) % 12] > weights[(root + 4) % 12];
}

void CurrentOrLastTriad::noteOn(int32_t note)
{
    HeldNotes::noteOn(note);
    recognise();
}

void CurrentOrLastTriad::noteOff(int32_t note)
{
    HeldNotes::noteOff(note);
    recognise();
}

void CurrentOrLastTriad::allNotesOff()
{
    HeldNotes::allNotesOff();
    recognise();
}

int32_t CurrentOrLastTriad::chordName(char* text) const
{
    // The index changes only in accept, so a name is always available: A-Maj before the first
    // chord, and the previous name after recognise has reset type and root.
    if (text != nullptr) std::strcpy(text, chordNames[chordIndex]);
    return chordIndex;
}

void CurrentOrLastTriad::rememberClasses(const bool present[12])
{
    for (int32_t i = 0; i < 12; ++i)
        lastClasses[i] = present[i] ? 1 : 0;
}

void CurrentOrLastTriad::accept(int32_t type, int32_t newRoot, const bool present[12])
{
    chordType = type;
    root = newRoot;
    int32_t quality = 0;
    switch (type)
    {
    case 4:
    case 6:
    case 8:
        quality = 1;
        break;
    case 7:
        quality = 2;
        break;
    // A fifth says nothing about its third, so the memory decides: D and A (root 5) become minor
    // if F (class 8) was heard later than F sharp (class 9).
    case 0:
    case 1:
    case 2:
        quality = minorThirdHeardLast(classWeights, newRoot) ? 1 : 0;
        break;
    default:
        quality = 0;
        break;
    }
    chordIndex = 3 * newRoot + quality;
    rememberClasses(present);
}

void CurrentOrLastTriad::recognise()
{
    bool present[12] = {};
    int32_t counts[12] = {};
    for (int32_t i = 0; i < noteCount; ++i)
    {
        const int32_t pitchClass = pitchClassOf(notes[i]);
        present[pitchClass] = true;
        ++counts[pitchClass];
    }
    int32_t classCount = 0;
    for (bool p : present)
        classCount += p ? 1 : 0;

    // With more than six classes no chord is sought. Type and root are reset, but the index, the
    // remembered classes and the weights stay.
    if (classCount > 6)
    {
        chordType = 0;
        root = 0;
        return;
    }
    if (classCount >= 5)
    {
        // Thin the set to three classes, dropping the most dissonant first; the scores are taken
        // once, from the full set.
        float scores[12] = {};
        for (int32_t j = 0; j < 12; ++j)
            if (present[j]) scores[j] = dissonanceScore(j, counts, present);
        // For C, D, E, G and Bb, one note each, E and Bb score 15, C and D 9.6 and G 3.2. E and Bb
        // go, and C, D and G remain, which is a suspended fourth on G.
        for (int32_t removals = classCount - 3; removals > 0; --removals)
        {
            int32_t worst = 0;
            float worstScore = 0.0f;
            for (int32_t j = 0; j < 12; ++j)
                if (present[j] && scores[j] > worstScore)
                {
                    worst = j;
                    worstScore = scores[j];
                }
            // The mask, the weights and the remembered classes are all taken from the thinned set,
            // so a dropped class fades as if it were not held.
            present[worst] = false;
        }
        classCount = 0;
        for (bool p : present)
            classCount += p ? 1 : 0;
    }

    uint32_t mask = 0;
    for (int32_t i = 0; i < 12; ++i)
        if (present[i]) mask |= 1u << i;
    const Shape shape = shapeOfClasses(mask);
    decayClassWeights(classWeights, present);

    const int32_t t = shape.type;
    const int32_t s = shape.root;
    const int32_t c = chordType;
    const int32_t r = root;

    if (classCount >= 3 && s == r)
    {
        // Three or more classes without a known shape also answer root 0, so they can match a
        // chord on A. They must not replace it.
        if (t <= 1)
        {
            if (t == c) rememberClasses(present);
            return;
        }
    }
    else
    {
        bool withinLast = true;
        for (int32_t i = 0; i < 12; ++i)
            if (present[i] && lastClasses[i] == 0) withinLast = false;
        // Releasing notes, or adding ones that were already part of the chord, keeps the chord.
        if (t < 2 || withinLast) return;
    }

    if (t == c && s == r)
    {
        // A two-note remnant is not remembered. Otherwise the full chord's other notes would count
        // as new when they are played again.
        if (classCount >= 3) rememberClasses(present);
        return;
    }
    // On an unchanged root, a fifth, a major seventh or a step within a family keeps the type and
    // name: C–E growing to C–E–G stays type 3. C major to C minor changes family and is accepted.
    if (s == r)
    {
        const bool sameFamily = familyOf(t) != 0 && familyOf(t) == familyOf(c);
        if (t < 3 || t > 9 || sameFamily)
        {
            if (classCount >= 3) rememberClasses(present);
            return;
        }
    }
    accept(t, s, present);
}
} // namespace Duzar::Ruzave
