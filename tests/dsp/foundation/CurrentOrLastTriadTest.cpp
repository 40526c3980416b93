/*
 * Checks chord recognition from note events: which type, root and name result, and what survives
 * once notes are released. Events go through noteOn() and noteOff(), whose order matters because
 * earlier notes influence later decisions, while shapeOfClasses() is tested directly as a plain
 * function of a bit mask. The type can fall back to 0 while the name stays, so the tests check the
 * two separately.
 */
#include "dsp/foundation/CurrentOrLastTriad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Duzar::Ruzave::CurrentOrLastTriad;

namespace
{
// MIDI notes around middle C.
constexpr int A3 = 57, C4 = 60, Eb4 = 63, E4 = 64, G4 = 67, B4 = 71, D5 = 74;

struct Step
{
    bool on;
    int note;
};
Step on(int note)
{
    return {true, note};
}
Step off(int note)
{
    return {false, note};
}

// The buffer is zeroed, so the text ends properly after a short name such as "A-Maj".
std::string nameOf(const CurrentOrLastTriad& triad)
{
    char text[16] = {};
    triad.chordName(text);
    return text;
}

// Lists the classes in ascending order, so expected lists must be sorted the same way: E, G, B, D
// is written {B, D, E, G}, that is 2, 5, 7, 10.
std::vector<int> lastClassesOf(const CurrentOrLastTriad& triad)
{
    std::vector<int> classes;
    for (int i = 0; i < 12; ++i)
        if (triad.getLastClasses()[i]) classes.push_back(i);
    return classes;
}

// Pitch classes count from A: A 0, C 3, Eb 6, E 7, G 10.
constexpr int A = 0, B = 2, C = 3, D = 5, E = 7, G = 10;
} // namespace

TEST(CurrentOrLastTriad, FreshTriadIsNamedAMajor)
{
    CurrentOrLastTriad triad;
    EXPECT_EQ(triad.getChordType(), 0);
    // Root 0 is also the class of A, so the root alone cannot tell "no chord" from a chord on A;
    // type 0 does.
    EXPECT_EQ(triad.getRoot(), 0);
    // A null buffer is accepted and answers 0.
    EXPECT_EQ(triad.chordName(nullptr), 0);
    EXPECT_EQ(nameOf(triad), "A-Maj");
}

TEST(CurrentOrLastTriad, FollowsNoteSequences)
{
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        std::string name;
        int type;
        std::vector<int> lastClasses;
    };
    // The type depends on the path, not just on the notes held: C, E, G built up from C, E keeps
    // type 3, although the full triad's shape alone would be type 5. A bare fifth has no third of
    // its own, so the third heard last picks major or minor; swapping E and E flat flips the name.
    const std::vector<Case> cases = {
        {"C alone is never a chord", {on(C4)}, "A-Maj", 0, {}},
        {"C then E: a major third", {on(C4), on(E4)}, "C-Maj", 3, {C, E}},
        {"C, E, G stays in the major family", {on(C4), on(E4), on(G4)}, "C-Maj", 3, {C, E, G}},
        {"releasing E and G keeps the chord",
         {on(C4), on(E4), on(G4), off(E4), off(G4)},
         "C-Maj",
         3,
         {C, E, G}},
        // A and C already make the minor third on A; the triad stays in its family.
        {"A, C, E", {on(A3), on(C4), on(E4)}, "A-min", 4, {A, C, E}},
        {"E, G, B, D: minor seventh on E", {on(E4), on(G4), on(B4), on(D5)}, "E-min", 8, {B, D, E, G}},
        {"a bare fifth on a fresh triad", {on(C4), on(G4)}, "C-Maj", 2, {C, G}},
        {"a fifth after E flat was heard last",
         {on(E4), off(E4), on(Eb4), off(Eb4), on(C4), on(G4)},
         "C-min",
         2,
         {C, G}},
        {"a fifth after E was heard last",
         {on(Eb4), off(Eb4), on(E4), off(E4), on(C4), on(G4)},
         "C-Maj",
         2,
         {C, G}},
        // The fifth class C is thinned out as the most dissonant, leaving the minor triad on E.
        {"five classes are thinned to three",
         {on(D5), on(B4), on(G4), on(E4), on(C4)},
         "E-min",
         6,
         {B, E, G}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh triad per case, since history left by the previous one would change the result.
        CurrentOrLastTriad triad;
        for (const auto& step : c.steps)
            step.on ? triad.noteOn(step.note) : triad.noteOff(step.note);
        EXPECT_EQ(nameOf(triad), c.name);
        EXPECT_EQ(triad.getChordType(), c.type);
        EXPECT_EQ(lastClassesOf(triad), c.lastClasses);
    }
}

TEST(CurrentOrLastTriad, SevenClassesClearTheTypeButKeepTheName)
{
    CurrentOrLastTriad triad;
    for (int note : {A3, C4, E4})
        triad.noteOn(note);
    ASSERT_EQ(nameOf(triad), "A-min");
    // Semitone clusters: three, four, five and six classes are all thinned or unknown shapes.
    for (int note : {61, 62, 63, 65, 66, 67})
        triad.noteOn(note);
    // Taken just before the last note, so the comparison spans that single event and does not
    // assume that the clusters left A-min in place.
    const std::string before = nameOf(triad);
    const int indexBefore = triad.getChordIndex();
    triad.noteOn(68); // the seventh distinct class
    EXPECT_EQ(triad.getChordType(), 0);
    EXPECT_EQ(triad.getRoot(), 0);
    EXPECT_EQ(triad.getChordIndex(), indexBefore);
    EXPECT_EQ(nameOf(triad), before);
}

TEST(CurrentOrLastTriad, EveryShapeIsRecognisedInEveryPosition)
{
    struct Case
    {
        // Bit 0 stands for the lowest held class, and rootOffset counts semitones up from it to
        // the root.
        unsigned mask;
        int type;
        int rootOffset;
    };
    // Inversions have masks of their own: 0x81 is a fifth with its root at the bottom, 0x21 the
    // same interval turned into a fourth with its root 5 above. Likewise 0x91, 0x109 and 0x221 are
    // one major triad, type 5.
    const Case cases[] = {
        {0x1, 1, 0},    {0x9, 4, 0},   {0x11, 3, 0},  {0x21, 2, 5},   {0x81, 2, 0},  {0x85, 7, 7},
        {0xA1, 7, 0},   {0x89, 6, 0},  {0x91, 5, 0},  {0x101, 3, 8},  {0x109, 5, 8}, {0x121, 6, 5},
        {0x123, 10, 1}, {0x129, 8, 5}, {0x149, 9, 8}, {0x189, 10, 8}, {0x201, 4, 9}, {0x211, 6, 9},
        {0x221, 5, 5},  {0x225, 8, 2}, {0x229, 9, 5}, {0x231, 10, 5}, {0x245, 9, 2}, {0x291, 8, 9},
        {0x421, 7, 5},  {0x489, 8, 0}, {0x491, 9, 0}, {0x891, 10, 0},
    };
    // Shifts the mask upwards while it fits in 12 bits. 0x91 fits at five positions, 0x109 at four
    // and 0x221 at three, which together cover the major triad on all twelve roots.
    for (const auto& c : cases)
        for (int lowest = 0; (c.mask << lowest) < 0x1000u; ++lowest)
        {
            SCOPED_TRACE(testing::Message()
                         << "mask " << std::hex << c.mask << std::dec << " from " << lowest);
            const auto shape = CurrentOrLastTriad::shapeOfClasses(c.mask << lowest);
            EXPECT_EQ(shape.type, c.type);
            EXPECT_EQ(shape.root, (lowest + c.rootOffset) % 12);
        }
    const auto unknown = CurrentOrLastTriad::shapeOfClasses(0x7); // three semitones
    EXPECT_EQ(unknown.type, 0);
    EXPECT_EQ(unknown.root, 0);
    EXPECT_EQ(CurrentOrLastTriad::shapeOfClasses(0).type, 0);
}

// C is absent during two events, its own release and the start of E, and loses 1 % at each: 0.99 *
// 0.99 = 0.9801. A class that was not played stays at 0.
TEST(CurrentOrLastTriad, ClassWeightsFadeWhileAbsent)
{
    CurrentOrLastTriad triad;
    triad.noteOn(C4);
    triad.noteOff(C4);
    triad.noteOn(E4);
    EXPECT_FLOAT_EQ(triad.getClassWeights()[C], 0.99f * 0.99f);
    EXPECT_FLOAT_EQ(triad.getClassWeights()[E], 1.0f);
    EXPECT_FLOAT_EQ(triad.getClassWeights()[G], 0.0f);
}
