// plume-sanitize: address
// The snapshot modulator: the bilinear morph, the store into the nearest cell, the X/Y texts,
// the hold after a state, and a grid that stays in bounds whatever a state says.
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruSnapshotModulator.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Reru::ReruSnapshotModulator;
using Voice = ReruSnapshotModulator::Voice;

// Starts each test with a grid in which a single cell differs from zero, so an output directly
// shows how much weight that cell got. Cells are addressed as grid[x][y][input].
struct SnapshotFixture : ::testing::Test
{
    // The members declared further down are already built when this body runs, so snap can be used
    // here.
    SnapshotFixture()
    {
        // Cell (1,1) all 1, the others 0.
        for (float& value : snap->snapshotSettings.grid[1][1])
            value = 1.0f;
    }
    Voice* voice() { return ModulatorTest::activeVoice<Voice>(snap); }
    /** Moves to (x, y) and lets the voices morph. */
    void moveTo(float x, float y)
    {
        // A morph overwrites the eight Inputs. Tests that set Inputs by hand therefore move first
        // and set them afterwards.
        snap->setParameter(7, x);
        snap->setParameter(8, y);
        snap->controlTick();
        snap->controlTick();
    }
    // Takes j from 0 to 7, which are parameters 12 to 19.
    float input(std::int32_t j) { return snap->getParameter(12 + j); }

    ModulatorTest::ModulatorRig rig;
    ReruSnapshotModulator* snap = rig.add<ReruSnapshotModulator>("lSNAP");
};

TEST_F(SnapshotFixture, NamesAndOutputs)
{
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->getNumParameters(), 20);
    EXPECT_EQ(snap->getNumModulatorOutputs(), 8);
    const char* names[] = {"X", "Y", "Snapshot", "Select X", "Select Y", "Input1"};
    for (std::int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(snap->getParameterName(7 + i), names[i]);
    EXPECT_EQ(snap->getParameterName(19), "Input8");
    EXPECT_EQ(snap->getDefaultOutputName(7), "V8");
    snap->setOutputName(0, "Cutoff");
    EXPECT_EQ(snap->getParameterName(12), "Input1"); // custom names leave the parameters alone
    EXPECT_EQ(snap->getOutputLabel(0), "Cutoff");
}

TEST_F(SnapshotFixture, MorphBlendsTheFourCellsAround)
{
    struct Case
    {
        std::int64_t width, height;
        float x, y, expected;
    };
    // Only cell (1, 1) holds ones, so the result is its weight. In the middle of a 2 x 2 grid that
    // is 0.5 x 0.5 = 0.25; in a grid three wide, X = 0.25 is column 0.25 x 2 = 0.5, halfway to
    // column 1.
    const Case cases[] = {
        {2, 2, 0.5f, 0.5f, 0.25f}, {2, 2, 1.0f, 1.0f, 1.0f},
        {2, 2, 0.0f, 0.0f, 0.0f},  {2, 2, 1.0f, 0.5f, 0.5f}, // the rightmost column, nothing read beyond it
        {1, 1, 0.9f, 0.9f, 0.0f},                            // one cell: always (0, 0)
        {3, 2, 0.5f, 1.0f, 1.0f},                            // px = 1 exactly: column 1
        {3, 2, 0.25f, 1.0f, 0.5f},                           // between columns 0 and 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y);
        // Only the used size changes; the cells keep their contents from case to case.
        snap->snapshotSettings.gridWidth = c.width;
        snap->snapshotSettings.gridHeight = c.height;
        moveTo(c.x, c.y);
        for (std::int32_t j = 0; j < 8; ++j)
            EXPECT_FLOAT_EQ(input(j), c.expected);
        // The morph reaches the outputs as well as the Inputs; one output stands for all eight.
        EXPECT_FLOAT_EQ(voice()->getOutput(3), c.expected);
    }
}

TEST_F(SnapshotFixture, PositionTexts)
{
    struct Case
    {
        std::int64_t width;
        float value;
        const char* text;
    };
    // Positions are shown from 1 and name the nearest cell. In a grid two wide 0.5 is a tie and
    // still reads "1", while 0.51 already reads "2".
    const Case cases[] = {{2, 0.0f, "1"}, {2, 0.5f, "1"}, {2, 0.51f, "2"}, {16, 1.0f, "16"}, {16, 0.0f, "1"}};
    for (const Case& c : cases)
    {
        snap->snapshotSettings.gridWidth = c.width;
        EXPECT_EQ(snap->getParameterDisplay(7, c.value), c.text) << c.width << " " << c.value;
    }
    snap->snapshotSettings.gridHeight = 4;
    EXPECT_EQ(snap->getParameterDisplay(8, 1.0f), "4");
    EXPECT_EQ(snap->getParameterDisplay(9, 1.0f), "ON");
    EXPECT_EQ(snap->getParameterDisplay(9, 0.5f), "OFF");
    // The list belongs to the third Input, parameter 14. Inputs without a list keep the percent
    // text.
    ModulatorTest::applySettings(snap, R"({"d3": "[\"a\", \"b\"]"})");
    EXPECT_EQ(snap->getParameterDisplay(14, 0.9f), "b");
    EXPECT_EQ(snap->getParameterDisplay(12, 0.25f), "25 %");
}

TEST_F(SnapshotFixture, SnapshotStoresOnlyOnExactlyOne)
{
    moveTo(0.0f, 1.0f); // cell (0, 1): all 0
    // Eight different values, 0.1 to 0.8, so a mix-up in the order of the Inputs would be seen in
    // the stored cell.
    for (std::int32_t j = 0; j < 8; ++j)
        snap->setParameter(12 + j, 0.1f * static_cast<float>(j + 1));
    // X and Y have not moved since the last morph, so this tick leaves the Inputs as just set.
    snap->controlTick();
    ModulatorTest::setAndApply(snap, 9, 0.99f);
    EXPECT_EQ(snap->snapshotSettings.grid[0][1][0], 0.0f);
    ModulatorTest::setAndApply(snap, 9, 1.0f);
    EXPECT_FLOAT_EQ(snap->snapshotSettings.grid[0][1][0], 0.1f);
    EXPECT_FLOAT_EQ(snap->snapshotSettings.grid[0][1][7], 0.8f);
    // The next tick morphs again, on the stored cell: the same values.
    snap->controlTick();
    EXPECT_FLOAT_EQ(input(2), 0.3f);
    // The store rounds: 0.4 of a 2-wide grid is column 0, 0.6 column 1.
    snap->setParameter(9, 0.0f);
    moveTo(0.6f, 0.0f);
    for (std::int32_t j = 0; j < 8; ++j)
        snap->setParameter(12 + j, 0.5f);
    snap->controlTick();
    ModulatorTest::setAndApply(snap, 9, 1.0f);
    // X = 0.6 is stored whole into column 1 and not shared between the two columns; the next line
    // checks that column 0 got nothing.
    EXPECT_FLOAT_EQ(snap->snapshotSettings.grid[1][0][4], 0.5f);
    EXPECT_EQ(snap->snapshotSettings.grid[0][0][4], 0.0f);
}

TEST_F(SnapshotFixture, SelectMovesThePosition)
{
    // The value reaches X at once, without a tick in between. Select X and Select Y keep the
    // percent text, not a cell number.
    snap->setParameter(10, 0.7f);
    EXPECT_EQ(snap->getParameter(7), 0.7f);
    snap->setParameter(11, 0.2f);
    EXPECT_EQ(snap->getParameter(8), 0.2f);
    EXPECT_EQ(snap->getParameterDisplay(10, 1.0f), "100 %");
}

TEST_F(SnapshotFixture, SettingsKeepTheirLayoutAndStayInBounds)
{
    // The last value of the last cell: its place in the written array is (3 x 16 + 15) x 8 + 7 =
    // 511.
    snap->snapshotSettings.grid[15][3][7] = 0.75f;
    picojson::value written;
    snap->settings->writeToJson(written);
    const auto& object = written.get<picojson::object>();
    // The array always holds the full 16 x 4 cells of 8 values, although this grid uses fewer.
    ASSERT_EQ(object.at("grid").get<picojson::array>().size(), 512u);
    // Row by row: cell (1, 1) starts at (1 x 16 + 1) x 8.
    EXPECT_EQ(object.at("grid").get<picojson::array>()[(16 + 1) * 8].get<double>(), 1.0);
    EXPECT_EQ(object.at("grid").get<picojson::array>()[511].get<double>(), 0.75);
    EXPECT_TRUE(object.at("gridWidth").is<std::int64_t>());
    EXPECT_FALSE(object.at("ignoreXYAfterSettingsState").get<bool>());

    ReruSnapshotModulator::ReruSnapshotModulatorSettings copy;
    // New settings do not hold; the hold comes from reading a state that lacks a usable key.
    EXPECT_FALSE(copy.ignoreXYAfterSettingsState);
    copy.readFromJson(written);
    EXPECT_EQ(copy.grid[15][3][7], 0.75f);
    EXPECT_EQ(copy.grid[1][1][0], 1.0f);

    struct Case
    {
        const char* json;
        std::int64_t width, height;
        bool hold;
        float cell0;
    };
    // Sizes are clamped to 1 to 16 and 1 to 4, so 400 becomes 16 and -3 becomes 1. A size that is
    // no number gives the default 2, a cell that is no number gives 0, and a hold value that is no
    // boolean counts as absent, which means true.
    const Case cases[] = {
        {R"({})", 2, 2, true, 0.0f},
        {R"({"gridWidth": 400, "gridHeight": -3, "ignoreXYAfterSettingsState": false})", 16, 1, false, 0.0f},
        {R"({"gridWidth": 0, "gridHeight": 9})", 1, 4, true, 0.0f},
        {R"({"gridWidth": "3", "grid": [0.5, "x", 0.25]})", 2, 2, true, 0.5f},
        {R"({"grid": {"a": 1}, "ignoreXYAfterSettingsState": 1})", 2, 2, true, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        picojson::value value;
        picojson::parse(value, c.json);
        // The same object is read into again and again, so each read has to reset what the state
        // leaves out: the 0.5 of the fourth case must be gone in the fifth.
        copy.readFromJson(value);
        EXPECT_EQ(copy.gridWidth, c.width);
        EXPECT_EQ(copy.gridHeight, c.height);
        EXPECT_EQ(copy.ignoreXYAfterSettingsState, c.hold);
        EXPECT_EQ(copy.grid[0][0][0], c.cell0);
        EXPECT_EQ(copy.grid[0][0][1], 0.0f);
    }

    // An oversized grid from a state morphs and stores inside the 16 x 4 cells.
    ModulatorTest::applySettings(snap, R"({"gridWidth": 1000, "gridHeight": 1000})");
    // The far corner must be cell (15, 3). No value is compared here; the address sanitizer would
    // report a morph or a store outside the grid.
    moveTo(1.0f, 1.0f);
    ModulatorTest::setAndApply(snap, 9, 1.0f);
    snap->controlTick();
}

TEST_F(SnapshotFixture, AStateWithoutTheHoldKeyHoldsXYForSixteenTicks)
{
    ASSERT_FALSE(snap->snapshotSettings.ignoreXYAfterSettingsState);
    picojson::value program{picojson::object()};
    snap->getProgramState(program.get<picojson::object>(), false);
    picojson::value settings;
    // The first eight numbers are cell (0, 0), so that cell is all ones and the rest zero. The key
    // for the hold is left out on purpose.
    picojson::parse(settings, R"({"grid": [1, 1, 1, 1, 1, 1, 1, 1]})");
    program.get<picojson::object>()["pluginSettings"] = settings;
    ASSERT_TRUE(snap->setProgramState(program, false));
    EXPECT_TRUE(snap->snapshotSettings.ignoreXYAfterSettingsState);
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    // A morph still waiting at this point would overwrite the restored Inputs on the next tick.
    EXPECT_FALSE(v->morphPending);
    EXPECT_EQ(v->xyHoldTicks, 16);
    // The restored Inputs stay as saved while X moves during the hold.
    snap->setParameter(7, 0.3f);
    for (int tick = 0; tick < 10; ++tick)
        snap->controlTick();
    // Ten of the sixteen ticks have passed. A morph at X = 0.3 would have given 0.7 here, so 0
    // shows that the move was ignored.
    EXPECT_EQ(input(0), 0.0f);
    // Twenty ticks in all, so the hold has run out and the next move of X counts again.
    for (int tick = 0; tick < 10; ++tick)
        snap->controlTick();
    snap->setParameter(7, 0.0f);
    snap->controlTick();
    snap->controlTick();
    // X = 0 lies on cell (0, 0), whose ones now reach the Inputs.
    EXPECT_EQ(input(0), 1.0f);
}
} // namespace
