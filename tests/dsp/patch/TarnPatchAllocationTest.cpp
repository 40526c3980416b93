// plume-libs: plume_allocation_counter
// The audio side of a patch allocates nothing: parameter changes (knobs with assignments and the
// part table included), tempo changes, blocks with fades, MIDI, controllers and a learn binding.
#include "tests/dsp/patch/PatchRig.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// Both tests warm a patch up, note this thread's allocation count, drive the audio-side calls and
// expect the count not to have moved. Loading, preparing, adding assignments and starting a learn
// come before the count is taken, because those belong to the editing side. This first test sweeps
// the whole parameter range with tempo changes and blocks; the second adds MIDI, controllers, mute
// and solo changes.
TEST(TarnPatchAllocation, ParameterChangesTempoAndBlocksAllocateNothing)
{
    TarnPatch::enablePartTableMode();
    PatchRig rig;
    ASSERT_TRUE(
        load(rig.patch,
             patchDocument(partElement("Type=\"TestEffect\"",
                                       "<TarnAssign Source=\"Edit1\" Dest=\"Gain\"/>"
                                       "<TarnAssign Source=\"Edit2\" Dest=\"Steps\" Mode=\"Relative\"/>") +
                           partElement("Type=\"TestTablePart\"") + partElement("Type=\"TestInstrument\""))));
    rig.patch.prepare(rig.stream.get());
    std::vector<float> left(256), right(256);
    float* channels[] = {left.data(), right.data()};
    const auto pass = [&](float x)
    {
        for (int32_t i = 0; i < TarnPatch::parameterCount; ++i)
            rig.patch.setParameter(i, x);
        rig.patch.tempoChanged(0x20, 0.0f);
        rig.patch.process(channels, channels, 256, nullptr, 0);
    };
    // One uncounted pass comes first, so the difference below covers only repeated work.
    pass(0.3f);
    const long before = TestSupport::allocationCountOnThisThread();
    for (float x : {0.0f, 0.7f, 1.0f, 0.25f})
        pass(x);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

namespace
{
TEST(TarnPatchAllocation, MidiControllersALearnAndFadingBlocksAllocateNothing)
{
    StreamPatchRig rig(256);
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstant", "TestInstrument", "TestConstantEffect",
                                               "TestWiden", "TestMidiPart", "TestInstrument"})));
    rig.patch.prepare(rig.stream.get());
    // Controllers' targets alternate between parts 0 and 1; of the four assignments only the last,
    // c = 3, is relative.
    for (int32_t c = 0; c < 4; ++c)
        rig.patch.addAssignment(sourceCC, 7, c % 2, 0, c == 3 ? assignRelative : assignDirect, 0.0f, 1.0f,
                                nullptr);
    rig.patch.setMpeZone(false, 4);
    // The learn is set up on the editing side; binding it is the audio side's.
    rig.patch.startLearn(1, 0, true, true, 0.0f, 1.0f);
    rig.render(256);

    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 8; ++b)
    {
        const uint8_t k = uint8_t(60 + b);
        // Channel 1 is the zone's master and channel 2 a member, so the rows cover plain and
        // per-note messages. The 0x70 row carries a note-on with an id behind it; shorter rows are
        // filled up with zeros.
        const uint8_t messages[][6] = {
            {0x90, k, 100},  {0x91, k, 90},   {0xB1, 74, 20},           {0xD1, 50},
            {0xE1, 0, 0x50}, {0xE0, 0x7F, 0}, {0x70, 0x90, k, 1, 2, 3}, {0x80, k, 0}};
        for (const auto& m : messages)
            rig.patch.handleMidiMessage(m, 0);
        // At b = 0 this binds the pending learn, which replaces the four assignments made above,
        // so the binding falls inside the counted stretch.
        rig.patch.handleController(7, float(b) / 8.0f);
        rig.patch.setParameter(41 + b % 6, float(b) / 8.0f);
        rig.patch.setPartParameterByIndex(2, TarnAssignment::parameterMute, float(b % 2));
        // Solo is on at b = 0, 3 and 6 while mute flips every round, so the blocks meet changing
        // combinations of the two.
        rig.patch.setPartParameterByIndex(1, TarnAssignment::parameterSolo, float(b % 3 == 0));
        rig.render(256);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
    EXPECT_NE(rig.patch.getAssignmentList(sourceCC, 7), nullptr);
}
} // namespace
