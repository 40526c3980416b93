// plume-sanitize: address
#include "framework/midi/TuningScale.h"
#include "framework/state/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace Vuvazi;

namespace
{
// The environment variable, when set, takes the place of the directory fixed at build time, so the
// tests can run from another place.
std::string scalePath(const char* name)
{
    const char* root = std::getenv("PLUME_TEST_DATA");
    return std::string(root != nullptr ? root : PLUME_TEST_DATA_DIR) + "/framework/scales/" + name;
}

// Returns a copy of the table, which stays as it was while the scale is changed and can be
// compared afterwards.
std::vector<float> frequencies(const TuningScale& scale)
{
    return {scale.getFrequencies().begin(), scale.getFrequencies().end()};
}
} // namespace

TEST(TuningScale, EqualTemperamentNotesToHz)
{
    TuningScale scale;
    struct Case
    {
        float note;
        float hz;
    };
    // Between two notes the frequency is interpolated linearly in Hz: 69.5 gives about 453.08,
    // where an equal-tempered half step would give about 452.89. Notes -12 and 139 lie outside the
    // table of 128 and follow from it by whole octaves.
    const Case cases[] = {
        {69, 440.0f},
        {81, 880.0f},
        {57, 220.0f},
        {60, 261.6256f},
        {0, 8.175799f},
        {127, 12543.85f},
        {69.5f, (440.0f + 466.1638f) / 2},
        {-12, 8.175799f / 2},
        {139, 12543.85f * 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.note);
        // The tolerance is relative, because the frequencies range from about 4 Hz to about 25
        // kHz.
        EXPECT_NEAR(scale.noteToFrequency(c.note), c.hz, c.hz * 1e-5f);
    }
    EXPECT_FLOAT_EQ(scale.noteToFrequency(-12), scale.noteToFrequency(0) / 2);
    EXPECT_FLOAT_EQ(scale.noteToFrequency(139), scale.noteToFrequency(127) * 2);
    EXPECT_EQ(scale.getName(), "Equal Temperament");
    EXPECT_EQ(scale.getDescription(), "A440");
    EXPECT_EQ(scale.getNumSteps(), 12);
}

TEST(TuningScale, FrequenciesToNotes)
{
    TuningScale scale;
    EXPECT_FLOAT_EQ(scale.frequencyToNote(440.0f), 69.0f);
    // Frequencies too low to place, and NaN, give the fixed note -512 instead of an infinite
    // logarithm.
    EXPECT_FLOAT_EQ(scale.frequencyToNote(0.00005f), -512.0f);
    EXPECT_FLOAT_EQ(scale.frequencyToNote(std::nanf("")), -512.0f);
    // The last table entry is note 127, not 0.
    EXPECT_FLOAT_EQ(scale.frequencyToNote(scale.getFrequencies()[127]), 127.0f);
    // Doubling the top entry adds twelve steps, 127 + 12 = 139. A quarter of the lowest entry is
    // two octaves down, at -24.
    EXPECT_NEAR(scale.frequencyToNote(scale.getFrequencies()[127] * 2), 139.0f, 1e-3f);
    EXPECT_NEAR(scale.frequencyToNote(scale.getFrequencies()[0] / 4), -24.0f, 1e-3f);

    // A table whose top entries are clamped to 22050 Hz: the top frequency is still note 127.
    scale.setReferenceFrequency(20000.0f);
    EXPECT_FLOAT_EQ(scale.getFrequencies()[127], 22050.0f);
    EXPECT_FLOAT_EQ(scale.frequencyToNote(22050.0f), 127.0f);
}

TEST(TuningScale, ReferenceMovesEveryNoteByTheSameFactor)
{
    TuningScale a440;
    TuningScale a432;
    a432.setReferenceFrequency(432.0f);
    for (int n = 0; n < 128; ++n)
        EXPECT_NEAR(a432.getFrequencies()[n] / a440.getFrequencies()[n], 432.0f / 440.0f, 1e-5f) << n;
    // Sets note and frequency together: note 60 becomes 256 Hz and note 72, one octave up, 512 Hz.
    a432.setReference(60, 256.0f);
    EXPECT_FLOAT_EQ(a432.noteToFrequency(60), 256.0f);
    EXPECT_FLOAT_EQ(a432.noteToFrequency(72), 512.0f);
}

TEST(TuningScale, IntervalsAndTransposition)
{
    TuningScale scale;
    EXPECT_FLOAT_EQ(scale.intervalToRatio(0), 1.0f);
    EXPECT_NEAR(scale.intervalToRatio(12), 2.0f, 1e-5f);
    EXPECT_NEAR(scale.intervalToRatio(-12), 0.5f, 1e-5f);
    int note = 60;
    float cents = 0;
    // Note and cents are both input and output. A ratio of 2 moves note 60 by twelve steps and
    // leaves almost no cents over.
    scale.transposeByRatio(note, cents, 2.0f);
    EXPECT_EQ(note, 72);
    EXPECT_NEAR(cents, 0.0f, 0.1f);
}

TEST(TuningScale, ExtremeNotesStayFinite)
{
    TuningScale scale;
    // These values would overflow or be undefined if converted to an integer note number without a
    // range check.
    for (float x : {-1.0e30f, -1.0e6f, 1.0e6f, 1.0e30f, std::nanf(""), INFINITY, -INFINITY})
    {
        SCOPED_TRACE(x);
        const float f = scale.noteToFrequency(x);
        EXPECT_TRUE(std::isfinite(f));
        // Zero is allowed, since a very low note may underflow.
        EXPECT_GE(f, 0.0f);
        // The same value serves as a frequency here, negative and infinite ones included.
        EXPECT_TRUE(std::isfinite(scale.frequencyToNote(x)));
    }
}

TEST(TuningScale, ScalaTexts)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool accepted;
        // The expected list begins with 1.0, which the text does not contain: the reader adds the
        // starting note itself.
        std::vector<float> ratios;
    };
    // A pitch with a decimal point is in cents, so 700.0 becomes 2^(700/1200) = 1.4983071. One
    // without is a ratio, so 2 means 2/1. The declared count must match the number of pitch lines
    // exactly, and a count of zero is refused.
    const Case cases[] = {
        {"cents and ratio", "desc\n2\n700.0\n2/1\n", true, {1.0f, 1.4983071f, 2.0f}},
        {"comments anywhere",
         "! head\n!\ndesc\n!\n2\n! between\n700.0\n2/1\n",
         true,
         {1.0f, 1.4983071f, 2.0f}},
        {"empty description line skipped", "\ndesc\n1\n2/1\n", true, {1.0f, 2.0f}},
        {"whole number ratio", "desc\n1\n2\n", true, {1.0f, 2.0f}},
        {"trailing text after numbers",
         "desc\n2 notes\n 700.0 cents\n 2/1 octave\n",
         true,
         {1.0f, 1.4983071f, 2.0f}},
        {"no final newline", "desc\n1\n2/1", true, {1.0f, 2.0f}},
        {"CRLF line ends", "desc\r\n1\r\n2/1\r\n", true, {1.0f, 2.0f}},
        {"more pitches than declared", "desc\n1\n700.0\n2/1\n", false, {}},
        {"fewer pitches than declared", "desc\n3\n700.0\n2/1\n", false, {}},
        {"zero denominator", "desc\n1\n3/0\n", false, {}},
        {"negative numerator", "desc\n1\n-3/2\n", false, {}},
        {"blank pitch line", "desc\n2\n\n2/1\n", false, {}},
        {"unreadable pitch", "desc\n1\nfoo\n", false, {}},
        {"bad count", "desc\nmany\n2/1\n", false, {}},
        {"negative count", "desc\n-1\n2/1\n", false, {}},
        {"count of zero", "desc\n0\n", false, {}},
        {"zero ratio", "desc\n1\n0\n", false, {}},
        {"only a description", "desc\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TuningScale scale;
        // Taken before reading, to show that a refused text leaves the built table as it was.
        const auto before = frequencies(scale);
        EXPECT_EQ(scale.readScala(c.text, "test.scl", true), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(scale.getName(), "Equal Temperament");
            // The thirteen ratios of the default scale: the starting note and twelve steps.
            EXPECT_EQ(scale.getRatios().size(), 13u);
            EXPECT_EQ(frequencies(scale), before);
            continue;
        }
        EXPECT_EQ(scale.getName(), "test.scl");
        ASSERT_EQ(scale.getRatios().size(), c.ratios.size());
        for (size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_NEAR(scale.getRatios()[i], c.ratios[i], 1e-5f) << i;
        EXPECT_EQ(scale.getNumSteps(), static_cast<int>(c.ratios.size()) - 1);
        // The reference note keeps its frequency whatever scale is read. The other notes are
        // arranged around it.
        EXPECT_FLOAT_EQ(scale.noteToFrequency(69), 440.0f);
    }
}

TEST(TuningScale, ScalaFiles)
{
    TuningScale scale;
    ASSERT_TRUE(scale.loadScalaFile(scalePath("fifth.scl"), true));
    EXPECT_EQ(scale.getName(), "fifth.scl");
    EXPECT_EQ(scale.getDescription(), "A fifth and an octave");
    EXPECT_EQ(scale.getNumSteps(), 2);
    EXPECT_FLOAT_EQ(scale.getPeriodRatio(), 2.0f);
    // This scale has two steps to the octave, so note 70 is already a fifth above note 69, and
    // note 71 is the octave.
    EXPECT_NEAR(scale.noteToFrequency(70), 440.0f * 1.4983071f, 1e-2f);
    EXPECT_FLOAT_EQ(scale.noteToFrequency(71), 880.0f);

    ASSERT_TRUE(scale.loadScalaFile(scalePath("ji.scl"), true));
    EXPECT_EQ(scale.getNumSteps(), 7);
    // Index 0 is the added 1.0, so index 2 is the second pitch in the file.
    EXPECT_NEAR(scale.getRatios()[2], 1.25f, 1e-6f);
    EXPECT_NEAR(scale.getRatios()[6], 1.875f, 1e-4f);

    ASSERT_TRUE(scale.loadScalaFile(scalePath("crlf.scl"), true));
    EXPECT_EQ(scale.getDescription(), "Written on Windows");

    // The scale now holds the last accepted file. A refused load must keep that one and not fall
    // back to the default.
    const auto before = frequencies(scale);
    for (const char* refused : {"mismatched.scl", "zero-count.scl", "missing.scl"})
    {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(scale.loadScalaFile(scalePath(refused), true));
        EXPECT_EQ(scale.getName(), "crlf.scl");
        EXPECT_EQ(frequencies(scale), before);
    }
}

TEST(TuningScale, ScalaWithoutRebuildKeepsTheTableUntilTheNextChange)
{
    TuningScale scale;
    const auto before = frequencies(scale);
    // With false the new ratios are stored but the frequency table is not recalculated.
    ASSERT_TRUE(scale.loadScalaFile(scalePath("fifth.scl"), false));
    EXPECT_EQ(frequencies(scale), before);
    // The reference note was 69 already. Setting it still rebuilds the table, which then uses the
    // stored ratios: note 71 is two steps up, one octave.
    scale.setReferenceNote(69);
    EXPECT_FLOAT_EQ(scale.noteToFrequency(71), 880.0f);
}

TEST(TuningScale, JsonRoundTrip)
{
    TuningScale source;
    ASSERT_TRUE(source.readScala("desc\n2\n700.0\n2/1\n", "fifth.scl", true));
    // 261.5 has an exact binary form, so the text below can be compared literally.
    source.setReference(60, 261.5f);
    const std::string text = source.getState(false);
    EXPECT_NE(text.find("\t\"baseNote\":60,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\"baseFrequency\":261.5,\n"), std::string::npos) << text;
    // Whole ratios are written with ".0" because the reader refuses integer elements. Nine
    // significant digits are enough to restore the same float, which lets the tables be compared
    // exactly at the end.
    EXPECT_NE(text.find("\t\"tunings\":[1.0,1.49830711,2.0]\n"), std::string::npos) << text;

    TuningScale copy;
    ASSERT_TRUE(copy.setState(text));
    EXPECT_EQ(copy.getName(), "fifth.scl");
    EXPECT_EQ(copy.getDescription(), "desc");
    EXPECT_EQ(frequencies(copy), frequencies(source));
}

TEST(TuningScale, RefusedJsonChangesNothing)
{
    struct Case
    {
        const char* name;
        const char* json;
        bool accepted;
    };
    // The refused cases often put valid members beside the bad one, such as the name "half" with a
    // bad list. Nothing may be stored until the whole object has been checked. 99999999999 does
    // not fit a 32-bit int.
    const Case cases[] = {
        {"three tunings", R"({"tunings":[1.0,1.5,2.0]})", true},
        {"two tunings", R"({"name":"half","baseNote":60,"tunings":[1.0,2.0]})", false},
        {"integer element", R"({"name":"half","tunings":[1.0,1.5,2]})", false},
        {"zero ratio", R"({"tunings":[1.0,0.0,2.0]})", false},
        {"tunings not an array", R"({"tunings":"1 2"})", false},
        {"name not a string", R"({"name":5})", false},
        {"baseNote not a number", R"({"baseNote":"A4"})", false},
        {"baseNote out of range", R"({"baseNote":99999999999})", false},
        {"members only", R"({"name":"n","baseNote":57,"baseFrequency":220.0})", true},
        {"not an object", R"([1.0,1.5,2.0])", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TuningScale scale;
        const auto before = frequencies(scale);
        EXPECT_EQ(scale.setState(c.json), c.accepted);
        if (c.accepted) continue;
        EXPECT_EQ(scale.getName(), "Equal Temperament");
        EXPECT_EQ(scale.getReferenceNote(), 69);
        EXPECT_EQ(scale.getRatios().size(), 13u);
        EXPECT_EQ(frequencies(scale), before);
    }
    TuningScale two;
    ASSERT_TRUE(two.setState(R"({"tunings":[1.0,1.5,2.0]})"));
    // The list includes the starting 1.0, so three tunings make two steps.
    EXPECT_EQ(two.getNumSteps(), 2);
}
