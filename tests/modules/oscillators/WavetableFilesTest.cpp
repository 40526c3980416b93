/*
 * Follows a wavetable from its file name to the set of definitions that a module plays. Naming a
 * file that can be used replaces the module's set, while one that fails leaves the old set in
 * place but still changes the name. Modules that name the same file hold one set through shared
 * pointers, and it disappears when the last of them moves on. The tests look at set addresses,
 * build counts and recorded alerts to tell these outcomes apart.
 */
#include "WavetableRig.h"

#include "framework/threads/Executionner.h"

#include <gtest/gtest.h>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

namespace
{
struct FilesTest : ::testing::Test
{
    Rig rig;
};
} // namespace

TEST_F(FilesTest, BadFilesLeaveTheOldSetPlayingAndOnlyAudioFilesComplain)
{
    struct Case
    {
        const char* name;
        std::size_t alerts;
    };
    const Case cases[] = {
        {"stereo.wav", 1},  // two channels
        {"short.wav", 1},   // one frame short of N x L
        {"table.aiff", 0},  // no reader for the extension
        {"wrong.vuduv", 0}, // a description of the wrong layout is ignored silently
        {"", 0},            // an empty name loads nothing
        {"../good.wav", 0}, // outside the content
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WavetableOsc* module = rig.addWavetable();
        ASSERT_NE(module, nullptr);
        module->setWavetable("good.wav", false);
        // Holding the old set here keeps it alive, so an equal pointer later really means the same
        // set.
        const auto before = module->getWavetableSet();
        ASSERT_NE(before, nullptr);
        rig.alerts.clear();
        module->setWavetable(c.name, false);
        EXPECT_EQ(module->getWavetableSet(), before);
        EXPECT_EQ(module->getWavetableName(), c.name);
        // The count must be right before the first alert is read below, so a mismatch ends the
        // test here.
        ASSERT_EQ(rig.alerts.count(), c.alerts);
        if (c.alerts > 0)
        {
            EXPECT_EQ(rig.alerts.alerts()[0].text, "This file is not a wavetable");
            EXPECT_EQ(rig.alerts.alerts()[0].title, "Error");
            EXPECT_EQ(rig.alerts.alerts()[0].level, 0);
        }
        // The same name again does nothing, even after a failure.
        module->setWavetable(c.name, false);
        EXPECT_EQ(rig.alerts.count(), c.alerts);
    }
}

TEST_F(FilesTest, ModulesNamingOneWavetableShareItsSetUntilBothLetGo)
{
    WavetableOsc* first = rig.addWavetable("first");
    WavetableOsc* second = rig.addWavetable("second");
    first->setWavetable("good2.wav", false);
    second->setWavetable("good2.wav", false);
    ASSERT_NE(first->getWavetableSet(), nullptr);
    EXPECT_EQ(first->getWavetableSet(), second->getWavetableSet());
    // The sum is checked because it does not matter which of the two modules did the single build.
    EXPECT_EQ(first->getBuildCount() + second->getBuildCount(), 1);
    EXPECT_EQ(first->getWavetableSet()->size(), static_cast<std::size_t>(rows));

    // A weak pointer watches the set without owning it, so only the modules decide how long it
    // lives.
    std::weak_ptr<Reru::Osc::WavetableSet> shared = first->getWavetableSet();
    first->setWavetable("wavetables/A.vuduv", false);
    EXPECT_FALSE(shared.expired());
    second->setWavetable("wavetables/b.vuduv", false);
    EXPECT_TRUE(shared.expired());

    WavetableOsc* third = rig.addWavetable("third");
    third->setWavetable("good2.wav", false);
    // Nobody holds the earlier set any more, so the third module has to build it anew.
    EXPECT_EQ(third->getBuildCount(), 1);
    EXPECT_NE(third->getWavetableSet(), nullptr);
}

TEST_F(FilesTest, SystemListHoldsDescriptionsBelowTheFolderSortedByteWise)
{
    WavetableOsc* module = rig.addWavetable();
    // Byte order puts capitals before small letters, so "Basic/Saw.vuduv" comes before "b.vuduv".
    const std::vector<std::string> expected{"A.vuduv", "Basic/Saw.vuduv", "b.vuduv"};
    EXPECT_EQ(module->getSystemWavetables(), expected);
    // Positions are spread over 0 to 1: the second of three entries is at 1 / (3 - 1) = 0.5, and a
    // name not in the list gives -1.
    EXPECT_FLOAT_EQ(module->findSystemWavetable("Basic/Saw.vuduv"), 0.5f);
    EXPECT_FLOAT_EQ(module->findSystemWavetable("notes.txt"), -1.0f);
    EXPECT_EQ(module->getSystemWavetableName(1.0f), "b.vuduv");
}

TEST_F(FilesTest, DescriptionLoadSetsTheRootKeyAndBuildsOneDefinitionPerRow)
{
    WavetableOsc* module = rig.addWavetable();
    module->setWavetable("wavetables/A.vuduv", false);
    const auto set = module->getWavetableSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->size(), static_cast<std::size_t>(rows));
    // Row 0 is a sine: its spectrum has one harmonic; row 3 has four.
    const auto& levels0 = (*set)[0]->getLevels();
    const auto& levels3 = (*set)[3]->getLevels();
    // The size is checked before single harmonics are read by index.
    ASSERT_GT(levels0.size(), 5u);
    EXPECT_GT(levels0[1], 0.5f);
    EXPECT_LT(levels0[2], 0.01f);
    EXPECT_GT(levels3[4], 0.1f);
    EXPECT_GT(module->getWavetableMemorySize(), 0);
}
