// The 702-row table every FM6 engine builds: ids, names, types, defaults and groups by row, the
// texts its defaults show, and the shared target list named after its first 222 rows.
#include "FM6TestText.h"

#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;
using namespace FM6Tests;

// Builds tables on the heap and checks them row by row against literal texts, numeric rules and
// each other. The helper returns a reference into the table, so the table must outlive it. Types
// are shared by all tables and can be compared by address, while numbered texts belong to the
// table that made them and are compared by content. Shown defaults go through the row's own type,
// which ties the stored 0..1 value to the text a user would read.
const vqParameterDescriptor& row(const FM6ParameterTable& table, int r)
{
    return table.descriptors[r];
}

/** The shown text without the blank a type with no unit leaves after the number. */
std::string shownWithoutTrailingBlank(const vqParameterType& type, float x)
{
    // Testing for empty first matters, as back() on an empty string is undefined and a text of
    // blanks alone would shrink to nothing.
    std::string text = shownText(type, x);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

TEST(FM6ParameterTable, RowsNamedAndNumberedByTheirRule)
{
    const auto table = std::make_unique<FM6ParameterTable>();
    struct Case
    {
        int row;
        const char* id;
        const char* name;
        int group;
    };
    // A row without a text id uses its own number as id. The rows chosen pin the strides of the
    // repeated blocks: FM12 at 31 and FM22 at 45 are 14 rows apart, and Source1 at 222 with Type32
    // at 413 fits 32 slots of six rows, 222 + 6 · 31 + 5.
    const Case cases[] = {
        {0, "MasterLevel", "Global Level", 53},
        {7, "FmScaling", "FM Scaling", 53},
        {8, "8", "Macro 1", 53},
        {15, "15", "Macro 8", 53},
        {19, "Filter2Cutoff", "Cutoff2", 11},
        {22, "22", "Ratio1", 0},
        {31, "31", "FM12", 0},
        {45, "45", "FM22", 1},
        {75, "75", "FM44", 3},
        {77, "77", "FM Filtering-4", 3},
        {78, "78", "LFO1 Speed", 12},
        {87, "87", "LFO2 Fadein", 12},
        {99, "99", "Delay1", 4},
        {101, "101", "Decay11", 4},
        {103, "103", "Decay21", 4},
        {170, "170", "Time Scale6", 9},
        {174, "174", "Global Effect1 Mod", 51},
        {176, "176", "Modulation Amount1", 14},
        {207, "207", "Modulation Amount32", 45},
        {210, "210", "Ramp1 Global", 13},
        {213, "213", "Ramp2 Global", 13},
        {214, "GlideTime", "GlideTime", 46},
        {221, "SampleVelSense", "Sample Vel", 47},
        {222, "222", "Source1", 14},
        {223, "223", "Target1", 14},
        {413, "413", "Type32", 45},
        {415, "415", "TempoSync1", 4},
        {430, "430", "LFO1 Global", 12},
        {433, "433", "LFO2 Global", 12},
        {438, "438", "Effect1", 48},
        {442, "442", "Global Effect2", 52},
        {443, "--", "--", 48},
        {622, "--", "--", 52},
        {627, "Polyphony", "Polyphony", 53},
        {631, "631", "OpEnabled4", 3},
        {663, "663", "Shaper32", 45},
        {664, "664", "Shaping Amount1", 14},
        {696, "GlobalEnvelopeTimeStretch", "Env Time Stretch", 53},
        {697, "697", "FX1 Enable", 48},
        {701, "701", "FX5 Enable", 52},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        // Ids and names are compared as text, because their addresses differ from the literals
        // here.
        EXPECT_STREQ(row(*table, c.row).id, c.id);
        EXPECT_STREQ(row(*table, c.row).name, c.name);
        EXPECT_EQ(row(*table, c.row).group, c.group);
    }

    // Column rules of every row, and ids unique apart from the placeholders (find-by-id and
    // stored state key on them).
    std::set<std::string> ids;
    // Walks all the rows, so a row that is missing, shifted or left unset shows up even if the
    // cases above do not name it.
    for (int r = 0; r < Row::count; ++r)
    {
        SCOPED_TRACE(r);
        const vqParameterDescriptor& d = row(*table, r);
        // The stored index must equal the position in the table, or code that goes from a
        // descriptor back to its row would land on another one.
        EXPECT_EQ(d.index, r);
        EXPECT_EQ(d.style, 0);
        ASSERT_NE(d.type, nullptr);
        ASSERT_NE(d.name, nullptr);
        EXPECT_STREQ(d.description, r == 696 ? "%" : "");
        EXPECT_GE(d.defaultValue, 0.0f);
        EXPECT_LE(d.defaultValue, 1.0f);
        EXPECT_LE(d.group, 53);
        // Rows 443 to 622 are 180 placeholders that share the id "--". They stay out of the
        // uniqueness check, where the second one would already fail.
        const bool placeholder = r >= 443 && r <= 622;
        if (placeholder)
        {
            EXPECT_STREQ(d.id, "--");
            EXPECT_STREQ(d.name, "--");
            EXPECT_EQ(d.type, &parameterTypes().percentType);
            EXPECT_EQ(d.defaultValue, 0.0f);
        }
        else
            EXPECT_TRUE(ids.insert(d.id).second) << d.id;
        if (std::strchr(d.id, ' ') != nullptr) ADD_FAILURE() << "blank in id " << d.id;
    }
    // 45 text ids, 477 numbered ones.
    int numbered = 0;
    // The first character decides: an id that starts with a digit is a row number. The cast is
    // needed because isdigit is undefined for negative char values.
    for (const std::string& id : ids)
        numbered += std::isdigit(static_cast<unsigned char>(id[0])) ? 1 : 0;
    EXPECT_EQ(numbered, 477);
    // 702 rows less 180 placeholders leave 522 distinct ids, which is also 45 + 477.
    EXPECT_EQ(ids.size(), 522u);
}

TEST(FM6ParameterTable, DefaultsShowTheirValues)
{
    const auto table = std::make_unique<FM6ParameterTable>();
    struct Case
    {
        int row;
        const char* shown;
    };
    // Zero shows without a sign, as every signed type of the library shows it.
    const Case cases[] = {
        {0, "-18.1 dB"},    {1, "0 Semitones"}, {2, "0 Cents"},      {3, "<C>"},          {7, "50 %"},
        {16, "20.0 kHz"},   {17, "0.7"},        {22, "1.0000"},      {23, "0.00"},        {78, "2.24 Hz"},
        {100, "0.50 ms"},   {101, "1.00 ms"},   {103, "2500.75 ms"}, {105, "1257.50 ms"}, {110, "100.00 %"},
        {208, "10.00 ms"},  {209, "0 %"},       {220, "5000.00 ms"}, {223, "FM Scaling"}, {227, "Bipolar"},
        {222, "None"},      {414, "DADSR"},     {415, "OFF"},        {426, "OFF"},        {428, "RAMP UP"},
        {435, "+50 %"},     {438, "Off"},       {623, "2 Notes"},    {624, "5 Notes"},    {625, "Wrap"},
        {626, "Ping Pong"}, {627, "6"},         {632, "OFF"},        {696, "100.00 %"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        const vqParameterDescriptor& d = row(*table, c.row);
        // The text is made from the stored default, so a wrong default and a wrong type both fail
        // here.
        EXPECT_EQ(shownWithoutTrailingBlank(*d.type, d.defaultValue), c.shown);
    }

    // The shown values against their closed forms.
    const ParameterTypes& types = parameterTypes();
    // 20 · log10(0.0625) + 6 is −18.08, which is the −18.1 dB shown for row 0. The three lines
    // below give 2500.75 ms, 1257.50 ms and 2.24 Hz, as shown for rows 103, 105 and 78.
    EXPECT_NEAR(types.levelType.normalisedToValue(0.25f), 20.0 * std::log10(0.0625) + 6.0, 1e-4);
    EXPECT_NEAR(types.ms1To10000Type.normalisedToValue(0.5f), 1.0 + 9999.0 * 0.25, 1e-3);
    EXPECT_NEAR(types.releaseType.normalisedToValue(0.5f), 10.0 + 4990.0 * 0.25, 1e-3);
    EXPECT_NEAR(types.lfoRateType.normalisedToValue(0.5f), 0.1 * std::sqrt(500.0), 1e-4);

    const vqParameterType& polyphony = *row(*table, Row::polyphony).type;
    // Nine options make eight steps, so 0.75 lands on index 6, whose text is "6", and the two ends
    // are the words Legato and Poly.
    EXPECT_EQ(optionCount(polyphony), 9);
    EXPECT_EQ(valueText(polyphony, 0.0f), "Legato");
    EXPECT_EQ(valueText(polyphony, 0.75f), "6");
    EXPECT_EQ(valueText(polyphony, 1.0f), "Poly");
    EXPECT_EQ(row(*table, Row::noteCounterRange2).type->normalisedToIndex(0.2f), 5);
    EXPECT_EQ(row(*table, Row::noteCounterRange1).type->normalisedToIndex(1.0f), 16);
}

TEST(FM6ParameterTable, TargetListNamesTheFirst222Rows)
{
    const auto table = std::make_unique<FM6ParameterTable>();
    // Row 223 is the first slot's target. An option's index in this list is the row number of the
    // parameter it names, so the order of the list must follow the table exactly.
    const vqParameterType& targets = *row(*table, 223).type;
    EXPECT_EQ(&targets, &parameterTypes().modulationTargetsType);
    ASSERT_EQ(optionCount(targets), 222);
    // Steps are counted between options, one fewer than the options, so target n is stored as n /
    // 221.
    EXPECT_EQ(targets.getStepCount(), 221);
    for (int r = 0; r < 222; ++r)
        EXPECT_EQ(option(targets, r), row(*table, r).name) << r;
    EXPECT_EQ(option(targets, 0), "Global Level");
    EXPECT_EQ(option(targets, 7), "FM Scaling");
    EXPECT_EQ(option(targets, 221), "Sample Vel");
    // The default target is index 7, the FM Scaling row, so its stored value is 7 / 221, about
    // 0.0317.
    EXPECT_EQ(targets.normalisedToIndex(row(*table, 223).defaultValue), 7);
}

TEST(FM6ParameterTable, SecondTableEqualsTheFirstAndLeavesTheSharedTypes)
{
    const auto first = std::make_unique<FM6ParameterTable>();
    // Taken after the first table exists, so the comparison at the end covers the building of the
    // second alone.
    const char* const* optionsBefore = parameterTypes().modulationTargetsType.getOptions(nullptr);
    const auto second = std::make_unique<FM6ParameterTable>();
    for (int r = 0; r < Row::count; ++r)
    {
        SCOPED_TRACE(r);
        const vqParameterDescriptor& a = row(*first, r);
        const vqParameterDescriptor& b = row(*second, r);
        EXPECT_STREQ(a.id, b.id);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_STREQ(a.description, b.description);
        // Types are compared by address: both tables must point at the same shared objects, not at
        // equal copies.
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.group, b.group);
        // Exact equality is right for these floats, since both tables derive them by the same
        // steps.
        EXPECT_EQ(a.defaultValue, b.defaultValue);
        EXPECT_EQ(a.style, b.style);
    }
    // Each table owns its numbered texts; the shared list is untouched by a construction.
    EXPECT_NE(row(*first, 8).name, row(*second, 8).name);
    EXPECT_EQ(parameterTypes().modulationTargetsType.getOptions(nullptr), optionsBefore);
    EXPECT_EQ(option(parameterTypes().modulationTargetsType, 7), "FM Scaling");
}
} // namespace
