// plume-sanitize: address
#include "content/ProjectTempoSyncDivisionsManagers.h"

#include "framework/state/JsonText.h"

#include <gtest/gtest.h>
#include <picojson.h>

using Reru::ProjectTempoSyncDivisionsManagers;
using Reru::TempoSyncDivision;
using Reru::TempoSyncDivisionsManager;

namespace
{
// Returned by value: a test must keep the object for as long as it uses references to its tables.
ProjectTempoSyncDivisionsManagers builtIn(bool flipTimes = false, bool flipDelays = false)
{
    ProjectTempoSyncDivisionsManagers managers;
    managers.setFlags(flipTimes, flipDelays);
    managers.loadFromText("");
    return managers;
}
} // namespace

TEST(TempoSyncDivisions, TheBuiltInTableHas96DivisionsAnd26Defaults)
{
    const auto managers = builtIn();
    const auto& all = managers.getAllDivisions();
    const auto& defaults = managers.getDefaultDivisions();
    ASSERT_EQ(all.size(), 96u);
    ASSERT_EQ(defaults.size(), 26u);
    // Unflipped positions run against the stored order: entries go up by value with OFF at the
    // end, so position 0 shows the last entry and position 1 the first, "8" with the value 0.125.
    EXPECT_EQ(all.labelAt(1.0f), "8");
    EXPECT_EQ(all.labelAt(0.0f), "OFF");
    EXPECT_EQ(defaults.labelAt(1.0f), "8");
    EXPECT_EQ(defaults.labelAt(0.0f), "1/32");
    EXPECT_EQ(all.getEntries().back().inverse, 0.0f);
    EXPECT_EQ(all.getEntries().back().value, TempoSyncDivision::offValue);

    struct Case
    {
        const char* label;
        float value;
    };
    // A value is one divided by the length in the label: "7 3/4" is 7.75, giving 0.12903225, and
    // "10/12" gives 1.2.
    const Case cases[] = {{"8", 0.125f}, {"7 3/4", 0.12903225f}, {"10/12", 1.20000005f},
                          {"1/4", 4.0f}, {"2 1/2", 0.4f},        {"1/128", 128.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(all.labelFor(c.value), c.label);
    }
}

TEST(TempoSyncDivisions, ConversionsFollowTheTwoFlags)
{
    // At 120 a beat lasts 60 / 120 = 0.5 s. The label "8" at position 1 gives 8 * 0.5 = 4 s, and
    // "1/32" gives 0.015625 s. The rate goes the other way: 2 beats a second times 4 is 8 for
    // "1/4".
    const float inverseTempo = 1.0f / 120.0f;
    {
        const auto managers = builtIn();
        const auto& table = managers.getDefaultDivisions();
        EXPECT_FLOAT_EQ(table.divisionToSeconds(inverseTempo, 1.0f), 4.0f);
        EXPECT_FLOAT_EQ(table.divisionToSeconds(inverseTempo, 0.0f), 0.015625f);
        EXPECT_FLOAT_EQ(table.rateAt(120.0f, table.positionOfLabel("1/4")), 8.0f);
        EXPECT_FLOAT_EQ(table.beatsAt(1.0f), 8.0f);
    }
    {
        const auto managers = builtIn(true, false);
        const auto& table = managers.getDefaultDivisions();
        EXPECT_EQ(table.labelAt(0.0f), "8");
        EXPECT_FLOAT_EQ(table.divisionToSeconds(inverseTempo, 0.0f), 4.0f);
    }
    {
        // The second flag turns only the time back: the label at 0 is still "8", but the seconds
        // are those of "1/32".
        const auto managers = builtIn(true, true);
        const auto& table = managers.getDefaultDivisions();
        EXPECT_EQ(table.labelAt(0.0f), "8");
        EXPECT_FLOAT_EQ(table.divisionToSeconds(inverseTempo, 0.0f), 0.015625f);
    }
}

TEST(TempoSyncDivisions, PositionOfALabelSelectsThatLabelAgain)
{
    for (bool flip : {false, true})
    {
        const auto managers = builtIn(flip, false);
        const auto& table = managers.getDefaultDivisions();
        // 51 steps over 26 entries, so some neighbouring steps share a label. Labels are compared,
        // not positions, since one label can answer with one position only.
        for (int step = 0; step <= 50; ++step)
        {
            const float x = static_cast<float>(step) / 50.0f;
            SCOPED_TRACE(testing::Message() << "flip " << flip << " x " << x);
            const auto label = table.labelAt(x);
            EXPECT_EQ(table.labelAt(table.positionOfLabel(label)), label);
        }
        EXPECT_EQ(table.positionOfLabel("no such label"), 0.0f);
    }
}

TEST(TempoSyncDivisions, ValuesOutsideTheRangeStayInsideTheTable)
{
    const auto managers = builtIn();
    const auto& table = managers.getDefaultDivisions();
    EXPECT_EQ(table.labelAt(-3.0f), "1/32");
    EXPECT_EQ(table.labelAt(7.0f), "8");
    // NaN compares false with everything, so a plain range check would let it through; here it
    // ends on the same label as position 1.
    EXPECT_EQ(table.labelAt(std::numeric_limits<float>::quiet_NaN()), "8");
}

// Well-formed JSON is not enough: a table whose single entry is not a default, or whose value is
// no number, leaves no defaults and is replaced too.
TEST(TempoSyncDivisions, AnEmptyOrUnreadableTableFallsBackToTheBuiltInOne)
{
    for (const char* text :
         {"", "[]", "[[0.5, true, ", "[[0.5, false, \"2\"]]", "{}", "[[\"x\", true, \"y\"]]"})
    {
        SCOPED_TRACE(text);
        ProjectTempoSyncDivisionsManagers managers;
        managers.loadFromText(text);
        EXPECT_EQ(managers.getDefaultDivisions().size(), 26u);
        EXPECT_EQ(managers.getDefaultDivisions().labelAt(0.0f), "1/32");
    }
}

// The bare 7 is skipped, leaving four entries, and three of them are defaults. Two share the value
// 1.0; both stay, but the label shown for it is the later one, "one".
TEST(TempoSyncDivisions, AContentTableReplacesTheBuiltInOneAndKeepsTheLastLabel)
{
    ProjectTempoSyncDivisionsManagers managers;
    managers.loadFromText(
        R"([[1.0, true, "1"], [0.5, false, "2"], [0.25, true, "4"], [1.0, true, "one"], 7])");
    EXPECT_EQ(managers.getAllDivisions().size(), 4u);
    EXPECT_EQ(managers.getDefaultDivisions().size(), 3u);
    EXPECT_EQ(managers.getDefaultDivisions().labelAt(1.0f), "4");
    EXPECT_EQ(managers.getDefaultDivisions().labelAt(0.0f), "one");
}

TEST(TempoSyncDivisions, WrittenTablesReadBackTheSame)
{
    auto managers = builtIn();
    picojson::value written;
    managers.writeToJson(written);
    ProjectTempoSyncDivisionsManagers copy;
    ASSERT_TRUE(copy.readFromJson(written));
    ASSERT_EQ(copy.getAllDivisions().size(), managers.getAllDivisions().size());
    for (std::size_t i = 0; i < copy.getAllDivisions().size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(copy.getAllDivisions().getEntries()[i].value,
                  managers.getAllDivisions().getEntries()[i].value);
    }
    EXPECT_EQ(copy.getDefaultDivisions().size(), 26u);
    EXPECT_EQ(copy.getLabels(), managers.getLabels());

    // A failed read must leave the 96 divisions already there untouched.
    picojson::value notATable(picojson::object{});
    EXPECT_FALSE(copy.readFromJson(notATable));
    EXPECT_EQ(copy.getAllDivisions().size(), 96u);
}

TEST(TempoSyncDivisions, AModuleTableKeepsItsValuesAndReadsOthersAsOff)
{
    const auto managers = builtIn();
    // A copy, so the added 0.0625 stays out of the shared table. It is below 0.125 and therefore
    // goes to the front.
    TempoSyncDivisionsManager own = managers.getDefaultDivisions();
    own.addDivision(0.0625f);
    EXPECT_EQ(own.size(), 27u);
    EXPECT_EQ(own.getEntries().front().value, 0.0625f);
    EXPECT_EQ(managers.getDefaultDivisions().size(), 26u);

    picojson::value values(picojson::array{});
    own.writeValues(values);
    std::string error;
    picojson::value read;
    ASSERT_TRUE(Vuvazi::parseJson(R"([0.5, "x", null, 4])", read, error));
    TempoSyncDivisionsManager restored;
    // Entries keep their place in the list: "x" and null become OFF with inverse 0, and 4 gets 1 /
    // 4 = 0.25.
    EXPECT_TRUE(restored.readValues(read));
    ASSERT_EQ(restored.size(), 4u);
    EXPECT_EQ(restored.getEntries()[1].value, TempoSyncDivision::offValue);
    EXPECT_EQ(restored.getEntries()[1].inverse, 0.0f);
    EXPECT_EQ(restored.getEntries()[3].inverse, 0.25f);
    // Reading replaces what was there, hence 27 and not 31.
    EXPECT_TRUE(restored.readValues(values));
    EXPECT_EQ(restored.size(), 27u);

    TempoSyncDivision found;
    EXPECT_TRUE(own.find(TempoSyncDivision::offValue, found));
    EXPECT_EQ(found.inverse, 0.0f);
    EXPECT_FALSE(own.find(3.5f, found));
    own.removeValue(0.0625f);
    EXPECT_FALSE(own.contains(0.0625f));
}

// With no entry to pick, the answers are 0 and an empty label instead of a read outside the list.
TEST(TempoSyncDivisions, AnEmptyTableAnswersZero)
{
    const TempoSyncDivisionsManager empty;
    EXPECT_EQ(empty.rateAt(120.0f, 0.5f), 0.0f);
    EXPECT_EQ(empty.divisionToSeconds(1.0f / 120.0f, 0.5f), 0.0f);
    EXPECT_EQ(empty.beatsAt(0.5f), 0.0f);
    EXPECT_EQ(empty.labelAt(0.5f), "");
}
