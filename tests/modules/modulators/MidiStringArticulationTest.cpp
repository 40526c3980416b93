// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The string articulation chooses the string a bass player's hand would take for each note-on and
// publishes its name; a note no string reaches is consumed; a pause forgets the hand.
#include "tests/modules/modulators/MidiPlayerRig.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using MidiPlayerTest::offer;

namespace
{
struct Articulation : ::testing::Test
{
    void SetUp() override { ASSERT_NE(strings, nullptr); }

    /** Renders one frame past the pause limit. */
    void pause()
    {
        strings->processReplacing(nullptr, nullptr, 0,
                                  static_cast<std::int32_t>(strings->getPauseLimit() + 1));
    }
    bool noteOn(std::uint8_t note, std::uint8_t velocity = 100)
    {
        return offer(strings, 0x90, note, velocity);
    }

    MidiPlayerTest::PlayerRig rig;
    Reru::MidiStringArticulation* strings = rig.strings;
};

TEST_F(Articulation, TheHandMovesAlongTheNeck)
{
    struct Case
    {
        bool pauseFirst;
        std::uint8_t note;
        bool passes;
        const char* group;
        std::int32_t fret;
    };
    const Case cases[] = {
        {false, 40, true, "E", 12},  {false, 45, true, "A", 12}, {false, 50, true, "D", 12},
        {false, 27, false, "D", 12}, // below the lowest open string: consumed, nothing moves
        {true, 52, true, "D", 14},   // E would need fret 24: D (cost 2) beats G (3) and A (7)
        {true, 28, true, "E", 0},    {false, 67, false, "E", 0}, // frets 39, 34, 29, 24: none
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.note));
        if (c.pauseFirst) pause();
        EXPECT_EQ(noteOn(c.note), c.passes);
        EXPECT_EQ(strings->group, c.group);
        EXPECT_EQ(strings->lastFret, c.fret);
    }
}

TEST_F(Articulation, OnEqualCostTheEarlierStringWins)
{
    struct Case
    {
        const char* notes;
        const char* group;
    };
    // Note 54 from fret 12: frets 10 and 14, both two frets away.
    const Case cases[] = {{"[44, 40]", "X"}, {"[40, 44]", "X"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.notes);
        ModulatorTest::applySettings(strings, std::string(R"({"articulation": ["X", "Y"], "notes": )") +
                                                  c.notes + "}");
        pause();
        EXPECT_TRUE(noteOn(54));
        EXPECT_EQ(strings->group, c.group);
        EXPECT_EQ(strings->lastString, 0);
    }
}

TEST_F(Articulation, OtherMessagesPassAndLeaveTheHandWhereItIs)
{
    ASSERT_TRUE(noteOn(40));
    const struct
    {
        std::uint8_t status, data1, data2;
    } messages[] = {{0x90, 45, 0}, {0x80, 40, 64}, {0xB0, 1, 90}, {0xE0, 0, 100}, {0xD0, 70, 0}};
    for (const auto& m : messages)
    {
        SCOPED_TRACE(static_cast<int>(m.status));
        EXPECT_TRUE(offer(strings, m.status, m.data1, m.data2));
        EXPECT_EQ(strings->lastString, 0);
        EXPECT_EQ(strings->lastFret, 12);
        EXPECT_EQ(strings->group, "E");
    }
}

TEST_F(Articulation, AStringWithoutANamePassesButKeepsTheGroup)
{
    ModulatorTest::applySettings(strings,
                                 R"({"notes": [28, 33, 38, 43, 48], "articulation": ["E", "A", "D", "G"]})");
    ASSERT_TRUE(noteOn(40));
    EXPECT_EQ(strings->group, "E");
    pause();
    EXPECT_TRUE(noteOn(60)); // frets 32, 27, 22, 17, 12: the fifth string
    EXPECT_EQ(strings->lastString, 4);
    EXPECT_EQ(strings->group, "E");
}

TEST_F(Articulation, WrongTypedEntriesNeverQualifyOrName)
{
    // A note given as text reaches nothing; a name that is not text counts as missing.
    ModulatorTest::applySettings(strings,
                                 R"({"notes": ["28", 33], "articulation": ["E", 7], "resetMs": 1.5})");
    EXPECT_EQ(strings->articulationSettings.resetMs, 750);
    strings->group = "before";
    EXPECT_TRUE(noteOn(35));
    EXPECT_EQ(strings->lastString, 1);
    EXPECT_EQ(strings->group, "before");
    EXPECT_FALSE(noteOn(30)); // only the text entry would reach it
    ModulatorTest::applySettings(strings, R"({"notes": []})");
    EXPECT_FALSE(noteOn(40));
}

TEST_F(Articulation, APauseLongerThanResetMsTimesTheRateForgetsTheHand)
{
    rig.setup.hub.sampleRate = 48000.0f;
    ModulatorTest::applySettings(strings, R"({"resetMs": 1})");
    ASSERT_EQ(strings->getPauseLimit(), 48000);
    ASSERT_TRUE(noteOn(28)); // E, fret 0
    strings->processReplacing(nullptr, nullptr, 0, 30000);
    strings->processReplacing(nullptr, nullptr, 0, 18000);
    EXPECT_EQ(strings->lastString, 0);
    strings->processReplacing(nullptr, nullptr, 0, 1);
    EXPECT_EQ(strings->lastString, -1);
    // From fret 12 again: note 45 is A at fret 12, not E at fret 17 near the old fret 0.
    ASSERT_TRUE(noteOn(45));
    EXPECT_EQ(strings->group, "A");
}

TEST_F(Articulation, LargePausesAreCountedIn64Bits)
{
    rig.setup.hub.sampleRate = 48000.0f;
    struct Case
    {
        std::int64_t resetMs;
        std::int64_t limit;
    };
    const Case cases[] = {
        {750, 36'000'000},
        {100'000, 4'800'000'000},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {-5, -240'000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.resetMs);
        ModulatorTest::applySettings(strings, R"({"resetMs": )" + std::to_string(c.resetMs) + "}");
        EXPECT_EQ(strings->getPauseLimit(), c.limit);
    }
    ModulatorTest::applySettings(strings, R"({"resetMs": 100000})");
    ASSERT_TRUE(noteOn(40));
    for (int i = 0; i < 2; ++i)
        strings->processReplacing(nullptr, nullptr, 0, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(strings->lastString, 0); // 4.3e9 frames: still within the 4.8e9 of the limit
}

TEST_F(Articulation, PublishingALongNameAllocatesNothing)
{
    ModulatorTest::applySettings(strings, R"({"articulation": ["The lowest string of all", "A", "D", "G"]})");
    const long before = TestSupport::allocationCountOnThisThread();
    EXPECT_TRUE(noteOn(40));
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    EXPECT_EQ(strings->group, "The lowest string of all");
}

TEST_F(Articulation, DefaultSettingsRoundTrip)
{
    picojson::value written;
    strings->articulationSettings.writeToJson(written);
    EXPECT_EQ(written.serialize(),
              R"({"articulation":["E","A","D","G"],"notes":[28,33,38,43],"resetMs":750})");
    Reru::MidiStringArticulation::MidiStringArticulationSettings read;
    read.notes.clear();
    read.resetMs = 5;
    EXPECT_TRUE(read.readFromJson(written));
    picojson::value again;
    read.writeToJson(again);
    EXPECT_EQ(again.serialize(), written.serialize());
}
} // namespace
