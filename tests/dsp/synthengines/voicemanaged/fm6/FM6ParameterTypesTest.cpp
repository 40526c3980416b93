// The option lists every FM6 engine shares, the names the three joined lists are made of, the
// classification of modulation sources, the special-display type and the run-time name list.
#include "FM6TestText.h"

#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"
#include "dsp/synthengines/voicemanaged/common/SpecialParameterDisplay.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;
using namespace FM6Tests;

// Checks the shared types from outside, through the text they show, the number they give and the
// text they read back. A list of n options has n − 1 steps, so option i sits at i / (n − 1), and
// an index without a name reads as empty text. Types with special words answer for those exact
// values and leave the rest to the type they extend. The name list hands out pointers that callers
// keep, so the last test checks addresses as well as contents.
TEST(FM6ParameterTypes, OptionLists)
{
    const ParameterTypes& t = parameterTypes();
    struct Probe
    {
        int index;
        const char* name;
    };
    struct Case
    {
        const char* list;
        const vqParameterType& type;
        int count;
        // Each case fills all four probes, even for the empty sample list, because a probe left
        // out would hold a null name that cannot be compared with a string.
        Probe probes[4];
    };
    // Some probes lie one past the end, such as index 3 of a three-entry list, and expect empty
    // text. Others hit gaps inside a list, which look the same but still count as options.
    const Case cases[] = {
        {"polyphony", t.polyphonyModesType, 9, {{0, "Legato"}, {2, "2"}, {6, "6"}, {8, "Poly"}}},
        {"counter modes", t.noteCounterModesType, 3, {{0, "Wrap"}, {1, "Random"}, {2, "Ping Pong"}, {3, ""}}},
        {"all effects",
         t.allEffectsType,
         28,
         {{0, "Off"}, {15, "Amp Sim"}, {20, "Decimator"}, {27, "Gated Reverb"}}},
        {"global effect 2",
         t.globalEffect2Type,
         28,
         {{14, "Flanger (vintage)"}, {15, ""}, {20, ""}, {25, ""}}},
        {"voice effects",
         t.voiceEffectsType,
         28,
         {{2, ""}, {14, "Flanger (vintage)"}, {23, "Expander"}, {27, ""}}},
        {"sync divisions", t.syncDivisionsType, 17, {{0, "8/4"}, {6, "1T"}, {10, "4"}, {16, "16"}}},
        {"sync or off", t.syncDivisionsOrOffType, 18, {{0, "OFF"}, {1, "8/4"}, {11, "4"}, {17, "16"}}},
        {"filter types", t.filterTypesType, 24, {{0, "OFF"}, {7, "HP2+LP1"}, {21, "AP3"}, {23, "HP1+AP3"}}},
        {"LFO shapes", t.lfoShapesType, 7, {{0, "RAMP UP"}, {4, "SQUARE"}, {5, "RND1"}, {6, "RND2"}}},
        {"envelope modes", t.envelopeModesType, 3, {{0, "DADSR"}, {1, "LOOP"}, {2, "ONE-SHOT"}, {3, ""}}},
        {"sources",
         t.modulationSourcesType,
         36,
         {{0, "None"}, {6, "CC65 (FS2)"}, {19, "Macro1"}, {35, "NoteCount2"}}},
        {"modulation types",
         t.modulationTypesType,
         4,
         {{0, "Bipolar"}, {1, "Unipolar"}, {2, "Bipolar (scaled)"}, {3, "Unipolar (reverse)"}}},
        {"shapers",
         t.shapersType,
         15,
         {{0, "OFF"}, {8, "DoubleSine"}, {9, "Quantize0025"}, {14, "Quantize75100"}}},
        {"samples", t.sampleListType, 0, {{0, ""}, {0, ""}, {0, ""}, {0, ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(optionCount(c.type), c.count);
        // The empty list must report 0 steps, not −1.
        EXPECT_EQ(c.type.getStepCount(), c.count > 0 ? c.count - 1 : 0);
        for (const Probe& p : c.probes)
            EXPECT_EQ(option(c.type, p.index), p.name) << p.index;
    }

    // The voice list names 14 positions and leaves the rest empty, each an option of its own.
    int named = 0;
    for (int i = 0; i < 28; ++i)
        named += option(t.voiceEffectsType, i).empty() ? 0 : 1;
    EXPECT_EQ(named, 14);
    // Choosing an empty position shows nothing.
    EXPECT_EQ(valueText(t.globalEffect2Type, 15.0f / 27.0f), "");
}

TEST(FM6ParameterTypes, SourceNamesAndClasses)
{
    struct Case
    {
        int index;
        const char* name;
        bool controllerOrNote;
    };
    // The cases sit on both sides of each change of class: 0 and 1, 10 and 11, 28 and 29.
    // Envelopes, ramps, macros and LFOs fall between the controllers and the note sources.
    const Case cases[] = {
        {0, "None", false},      {1, "Mod Wheel", true}, {10, "Pitch Bend", true}, {11, "Env1", false},
        {16, "Env6", false},     {17, "Ramp1", false},   {18, "Ramp2", false},     {19, "Macro1", false},
        {26, "Macro8", false},   {27, "Lfo1", false},    {28, "Lfo2", false},      {29, "Note", true},
        {30, "Velocity1", true}, {33, "Random2", true},  {34, "NoteCount1", true}, {35, "NoteCount2", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(modulationSourceName(c.index), c.name);
        EXPECT_EQ(isControllerOrNoteSource(c.index), c.controllerOrNote);
        // The list entry and the name function must agree, as both turn the same index into text.
        EXPECT_EQ(option(parameterTypes().modulationSourcesType, c.index), c.name);
    }
    // The lists end at 35, 3 and 14, so these are the first index past each end and −1; both sides
    // give empty text instead of reading outside the names.
    EXPECT_EQ(modulationSourceName(36), "");
    EXPECT_EQ(modulationSourceName(-1), "");
    EXPECT_EQ(modulationTypeName(4), "");
    EXPECT_EQ(shaperName(15), "");
    EXPECT_EQ(shaperName(-1), "");
}

TEST(FM6ParameterTypes, TabledTypesFollowTheirCurves)
{
    const ParameterTypes& t = parameterTypes();
    // Covers both ends and the middle, plus points such as 0.13 and 0.77 at which a table is
    // likely to interpolate.
    for (float x : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f})
    {
        SCOPED_TRACE(x);
        EXPECT_NEAR(t.lfoRateType.normalisedToValue(x), 0.1 * std::pow(500.0, x),
                    0.002 * 0.1 * std::pow(500.0, x));
        // The curve is low · (high / low)^x, so 0.5 gives the geometric mean, about 1049 Hz. The
        // tolerance is 0.2 % of the value: 0.11 Hz at the bottom and 40 Hz at the top.
        EXPECT_NEAR(t.cutoffType.normalisedToValue(x), 55.0 * std::pow(20000.0 / 55.0, x),
                    0.002 * 55.0 * std::pow(20000.0 / 55.0, x));
        EXPECT_NEAR(t.resonanceType.normalisedToValue(x), 0.707 * std::pow(20.0 / 0.707, x),
                    0.002 * 0.707 * std::pow(20.0 / 0.707, x));
    }
}

TEST(SpecialParameterDisplay, FullScaleShowsAndReadsItsWord)
{
    const SampleDecayOffType& type = parameterTypes().sampleDecayOffType;
    EXPECT_EQ(valueText(type, 1.0f), "OFF");
    EXPECT_EQ(shownText(type, 1.0f), "OFF");
    // 0.999f is 0.99900001287…, whose value 4990.0251 ms rounds up to .03 (the decimal 0.999
    // would give 4990.02499).
    char expected[32];
    // The float is widened before any arithmetic, so the expected text starts from the value the
    // type receives and not from the decimal 0.999.
    const double x = double(0.999f);
    std::snprintf(expected, sizeof expected, "%.2f ms", 10.0 + 4990.0 * x * x);
    EXPECT_EQ(shownText(type, 0.999f), expected);
    EXPECT_EQ(shownText(type, 0.999f), "4990.03 ms");
    EXPECT_EQ(valueText(type, 0.0f), "10.00");
    // Exact comparison: a value a hair below full scale is a number.
    EXPECT_EQ(valueText(type, 0.9999999f), "5000.00");
    // The word reads back as exactly 1.0, the value that shows it, so showing and reading again
    // loses nothing.
    EXPECT_EQ(type.textToNormalised("OFF", 0.5f), 1.0f);
    // Reading inverts the squared curve: (2500 − 10) / 4990 is about 0.499, whose square root is
    // 0.7064.
    EXPECT_NEAR(type.textToNormalised("2500", 0.5f), std::sqrt((2500.0 - 10.0) / 4990.0), 1e-5);
    EXPECT_NEAR(type.textToNormalised("2500", 0.5f), 0.7064f, 1e-4);
    // Only the exact word: any other text is the squared type's to read.
    EXPECT_NEAR(type.textToNormalised("off", 0.5f), 0.5f, 1e-6);
    // A number above the range is limited to full scale.
    EXPECT_EQ(type.textToNormalised("99999", 0.5f), 1.0f);
    EXPECT_EQ(type.textToNormalised(nullptr, 0.0f),
              parameterTypes().sampleDecayType.textToNormalised(nullptr, 0.0f));
    // Everything else is the squared type's.
    EXPECT_EQ(type.normalisedToValue(0.5f), parameterTypes().sampleDecayType.normalisedToValue(0.5f));
    EXPECT_EQ(type.getTypeCode(), vqParameterType::codeSquared);
    EXPECT_STREQ(type.getUnit(), "ms");
}

TEST(SpecialParameterDisplay, SeveralWordsOnAnotherType)
{
    // Both ends of an integer type, as another engine might name them.
    const SpecialParameterDisplay<vqParameterTypeInt, 2, float, float, const char*> type(
        {0.0f, 1.0f}, {"Min", "Max"}, "%d", "st", 0, 10, 1);
    EXPECT_EQ(shownText(type, 0.0f), "Min");
    EXPECT_EQ(shownText(type, 1.0f), "Max");
    // The integer type runs from 0 to 10, so 0.5 is 5 and the text "3" reads back as 0.3.
    EXPECT_EQ(shownText(type, 0.5f), "5 st");
    EXPECT_EQ(type.textToNormalised("Max", 0.0f), 1.0f);
    // The fallback passed in is the opposite end, so a word that was not recognised would fail
    // here.
    EXPECT_EQ(type.textToNormalised("Min", 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(type.textToNormalised("3", 0.0f), 0.3f);
    // A word is cut at the caller's buffer like any text.
    char small[3] = {'x', 'x', 'x'};
    type.valueToText(small, sizeof small, 1.0f);
    EXPECT_STREQ(small, "Ma");
}

TEST(ParameterNameList, NumberedTextsStayPutWhileTheListGrows)
{
    ParameterNameList names;
    // These pointers are taken before the list grows and read after it. If growth moved the texts,
    // they would dangle.
    const char* first = names.addNumbered("Macro ", 1);
    const char* fm = names.addDoubleNumbered("FM", 2, 3);
    const char* lfo = names.addNumberedWithSuffix("LFO", 1, " Speed");
    const char* plain = names.add("Global Level");
    // A null text is stored as an empty one and still takes a place in the list.
    const char* empty = names.add(nullptr);
    const char* negative = names.addNumbered("n", -12);
    for (int i = 0; i < 2000; ++i)
        names.addNumbered("", i);
    EXPECT_STREQ(first, "Macro 1");
    EXPECT_STREQ(fm, "FM23");
    EXPECT_STREQ(lfo, "LFO1 Speed");
    EXPECT_STREQ(plain, "Global Level");
    EXPECT_STREQ(empty, "");
    EXPECT_STREQ(negative, "n-12");
    // Six texts and 2000 numbers make 2006 entries, so the last index is 2005 and holds 1999; the
    // index after it gives null.
    ASSERT_EQ(names.size(), 2006u);
    EXPECT_STREQ(names.at(2005), "1999");
    EXPECT_EQ(names.at(2006), nullptr);
    // Compares addresses, not texts: the list must return the very pointer it handed out first.
    EXPECT_EQ(names.at(0), first);
}
} // namespace
