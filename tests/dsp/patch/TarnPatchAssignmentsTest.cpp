// Controller assignments: the modes, relative offsets, controllers, learning, keyswitch defaults
// and source names.
#include "tests/dsp/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// The tests add assignments from controllers, knobs, pads or keyswitches to part parameters, feed
// source values in and read the result from the part's DSP and from the patch's own record of it.
// Learns are two-step: they are set up first, then bound by the next controller, or by reset for a
// pad. Reset also brings the source names up to date, so name checks after a learn come behind it.
// This constant is what an assignment answers when its target should be left alone.
constexpr float none = TarnAssignment::noOutput;
constexpr float press = 1.0f;
constexpr float release = -1.0f;

TEST(TarnAssignmentModes, EachModeTurnsSourceValuesIntoParameterValues)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        float minimum, maximum;
        std::vector<float> inputs;
        std::vector<float> outputs;
    };
    // Toggle, Held, Switch, Current and Trigger answer with the ends of the range or with nothing,
    // whatever the size of the press. Switch changes over at 0.5 inclusive. Direct scales, so 0.5
    // in 0.2..0.8 gives 0.2 + 0.6 * 0.5 = 0.5, whereas Proportional and Glide hand the value on
    // unscaled: 0.9 stays 0.9 above a maximum of 0.8. DrumPad lets even the release value through.
    const Case cases[] = {
        {"Toggle",
         assignToggle,
         0.2f,
         0.8f,
         {press, release, press, release, press},
         {0.8f, none, 0.2f, none, 0.8f}},
        {"Held", assignHeld, 0.2f, 0.8f, {press, release, press}, {0.8f, 0.2f, 0.8f}},
        {"Velocity", assignVelocity, 0.0f, 1.0f, {0.5f, release, 0.25f}, {0.5f, none, 0.25f}},
        {"Velocity in a range", assignVelocity, 0.2f, 0.8f, {0.5f}, {0.5f}},
        {"Switch", assignSwitch, 0.2f, 0.8f, {0.49f, 0.5f, 1.0f, 0.0f}, {0.2f, 0.8f, 0.8f, 0.2f}},
        {"Current", assignCurrent, 0.2f, 0.8f, {0.3f, release, press}, {0.8f, none, 0.8f}},
        {"Trigger", assignTrigger, 0.2f, 0.8f, {0.3f, release}, {0.8f, none}},
        {"Proportional", assignProportional, 0.2f, 0.8f, {0.3f, 0.9f}, {0.3f, 0.9f}},
        {"Glide", assignGlide, 0.2f, 0.8f, {0.7f}, {0.7f}},
        {"DrumPad", assignDrumPad, 0.2f, 0.8f, {0.6f, release}, {0.6f, release}},
        {"plain", assignDirect, 0.2f, 0.8f, {0.0f, 0.5f, 1.0f}, {0.2f, 0.5f, 0.8f}},
        {"plain 0..1", assignDirect, 0.0f, 1.0f, {0.3f}, {0.3f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TarnAssignment a;
        a.mode = c.mode;
        a.minimum = c.minimum;
        a.maximum = c.maximum;
        // One assignment takes the inputs in order, because Toggle depends on the press before:
        // first 0.8, then 0.2, then 0.8 again.
        for (size_t k = 0; k < c.inputs.size(); ++k)
            EXPECT_FLOAT_EQ(a.computeValue(c.inputs[k]), c.outputs[k]) << "input " << k;
        a.active = false;
        EXPECT_EQ(a.computeValue(press), none) << "inactive";
    }
}

/** A patch of two test effects with controllers 1 and 7 free. */
struct Assignments : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(load(rig.patch, partsDocument({"TestEffect", "TestEffect"})));
        rig.patch.prepare(rig.stream.get());
    }
    // Reads the value the DSP really has, including relative offsets; the part entry's params hold
    // the value without them.
    float gain(int32_t part) { return rig.patch.getPartDsp(part)->getParameter(0); }
    // Counts by walking the list; a source with no assignments has a null head and gives 0.
    int32_t listLength(int32_t category, int32_t source)
    {
        int32_t n = 0;
        for (TarnAssignment* a = rig.patch.getAssignmentList(category, source); a != nullptr;
             a = TarnPatch::nextAssignment(a))
            ++n;
        return n;
    }

    PatchRig rig;
};

TEST_F(Assignments, ARelativeAssignmentAddsItsOffsetAndTheMirrorKeepsTheValue)
{
    rig.patch.setPartParameterByIndex(0, 0, 0.8f);
    TarnAssignment* a = rig.patch.addAssignment(sourceCC, 1, 0, 0, assignRelative, 0.0f, 1.0f, nullptr);
    ASSERT_NE(a, nullptr);
    struct Case
    {
        float x;
        float expected;
    };
    // The controller's middle means no offset and its ends mean one full range either way: 0.75
    // adds 0.5, and 0.8 + 0.5 is held at 1; 0.25 subtracts 0.5 and leaves 0.3; 0 subtracts 1 and
    // is held at 0.
    const Case cases[] = {{0.75f, 1.0f}, {0.5f, 0.8f}, {0.25f, 0.3f}, {0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(rig.patch.handleController(1, c.x));
        EXPECT_FLOAT_EQ(gain(0), c.expected);
        // The stored value must stay 0.8, or each controller move would add its offset to the
        // previous result.
        EXPECT_FLOAT_EQ(rig.patch.getPartEntry(0)->params[0].value, 0.8f);
    }
    // Another source setting the parameter keeps the offset on top.
    rig.patch.addAssignment(sourceCC, 2, 0, 0, assignDirect, 0.0f, 1.0f, nullptr);
    rig.patch.handleController(1, 0.75f);
    // The direct controller stores 0.1 and the offset of 0.5 from controller 1 still applies,
    // which makes 0.6.
    rig.patch.handleController(2, 0.1f);
    EXPECT_FLOAT_EQ(gain(0), 0.6f);

    rig.patch.setAssignmentMode(a, assignDirect);
    EXPECT_FLOAT_EQ(gain(0), 0.1f) << "leaving relative mode takes the offset away";
    EXPECT_EQ(rig.patch.getPartEntry(0)->params[0].relative, nullptr);
}

TEST_F(Assignments, AnInactiveAssignmentLeavesItsTarget)
{
    TarnAssignment* a = rig.patch.addAssignment(sourceCC, 1, 1, 0, assignDirect, 0.0f, 1.0f, nullptr);
    const float before = gain(1);
    // The assignment stays in the list, so this checks the flag and not a missing entry.
    a->active = false;
    rig.patch.handleController(1, 0.9f);
    EXPECT_FLOAT_EQ(gain(1), before);
}

TEST_F(Assignments, SendAllCCsToPartsAppliesTheListButPassesTheController)
{
    rig.patch.addAssignment(sourceCC, 1, 1, 0, assignDirect, 0.0f, 1.0f, nullptr);
    struct Case
    {
        float sendAll;
        int32_t controller;
        bool consumed;
    };
    // A controller is consumed only if it has an assignment and parameter 77 is off; the
    // assignment is applied either way. 132 and -1 lie outside the controller range and are simply
    // not consumed.
    const Case cases[] = {
        {0.0f, 1, true}, {1.0f, 1, false}, {0.0f, 3, false}, {0.0f, 132, false}, {0.0f, -1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.controller);
        rig.patch.setParameter(77, c.sendAll);
        // Put back to 0.5 in each round, so that a 0.2 left by an earlier case cannot pass for a
        // fresh result.
        rig.patch.setPartParameterByIndex(1, 0, 0.5f);
        EXPECT_EQ(rig.patch.handleController(c.controller, 0.2f), c.consumed);
        EXPECT_FLOAT_EQ(gain(1), c.controller == 1 ? 0.2f : 0.5f);
    }
}

TEST_F(Assignments, LearnWithReplaceLeavesOnlyTheLearnedAssignmentAndNamesTheSource)
{
    rig.patch.addAssignment(sourceCC, 7, 0, 0, assignRelative, 0.0f, 1.0f, nullptr);
    rig.patch.addAssignment(sourceCC, 7, 1, 0, assignDirect, 0.0f, 1.0f, nullptr);
    // The name is cleared so that the one found at the end can only come from the reset after the
    // learn.
    rig.patch.setSourceName(sourceCC, 7, nullptr);
    ASSERT_EQ(listLength(sourceCC, 7), 2);

    // The two flags are replace and remove-others: here controller 7 loses its own earlier
    // assignments, but other controllers would keep theirs.
    rig.patch.startLearn(1, 2, true, false, 0.0f, 1.0f);
    EXPECT_TRUE(rig.patch.isLearning(true));
    // The first controller to arrive binds the learn and its value is applied at once, so part 1
    // reads 0.3 without a second move.
    rig.patch.handleController(7, 0.3f);
    EXPECT_FALSE(rig.patch.isLearning(true));
    ASSERT_EQ(listLength(sourceCC, 7), 1);
    const TarnAssignment* learned = rig.patch.getAssignmentList(sourceCC, 7);
    EXPECT_EQ(learned->parameter, 2);
    EXPECT_EQ(learned->target, rig.patch.getPartEntry(1));
    EXPECT_EQ(rig.patch.getPartEntry(0)->params[0].relative, nullptr)
        << "the replaced relative assignment is off its target";
    EXPECT_FLOAT_EQ(rig.patch.getPartDsp(1)->getParameter(2), 0.3f);

    EXPECT_EQ(rig.patch.getSourceName(sourceCC, 7), nullptr) << "named by reset, not on the audio side";
    rig.patch.reset();
    ASSERT_NE(rig.patch.getSourceName(sourceCC, 7), nullptr);
    EXPECT_STREQ(rig.patch.getSourceName(sourceCC, 7), "Steps");
}

TEST_F(Assignments, LearnWithRemoveOthersTakesTheParameterOffOtherControllers)
{
    rig.patch.addAssignment(sourceCC, 3, 0, 1, assignDirect, 0.0f, 1.0f, nullptr);
    rig.patch.addAssignment(sourceCC, 5, 0, 1, assignDirect, 0.0f, 1.0f, nullptr);
    rig.patch.addAssignment(sourceCC, 5, 1, 1, assignDirect, 0.0f, 1.0f, nullptr);
    ASSERT_STREQ(rig.patch.getSourceName(sourceCC, 3), "Shape");

    // Remove-others looks at part and parameter together: controllers 3 and 5 lose parameter 1 of
    // part 0, while controller 5 keeps the same parameter on part 1.
    rig.patch.startLearn(0, 1, false, true, 0.0f, 1.0f);
    rig.patch.handleController(9, 1.0f);
    EXPECT_EQ(listLength(sourceCC, 3), 0);
    EXPECT_EQ(listLength(sourceCC, 5), 1);
    EXPECT_EQ(listLength(sourceCC, 9), 1);
    // The binding has already changed the lists; reset then makes the names follow them.
    rig.patch.reset();
    EXPECT_EQ(rig.patch.getSourceName(sourceCC, 3), nullptr) << "an emptied list loses its name";
    EXPECT_STREQ(rig.patch.getSourceName(sourceCC, 5), "Shape");
    EXPECT_STREQ(rig.patch.getSourceName(sourceCC, 9), "Shape");
}

TEST_F(Assignments, ADiscardedLearnBindsNothing)
{
    rig.patch.startLearn(0, 0, true, false, 0.0f, 1.0f);
    rig.patch.startLearn(1, 0, true, false, 0.0f, 1.0f);
    // Passing false drops the pending learn, so controller 4 finds nothing to bind; passing true,
    // as further down, only asks.
    EXPECT_FALSE(rig.patch.isLearning(false));
    rig.patch.handleController(4, 0.5f);
    EXPECT_EQ(listLength(sourceCC, 4), 0);

    // A learn aimed at a part that is removed meanwhile goes with it.
    rig.patch.startLearn(1, 0, true, false, 0.0f, 1.0f);
    // A learn left pending here would bind to a part that no longer exists.
    ASSERT_TRUE(rig.patch.removePart(1));
    EXPECT_FALSE(rig.patch.isLearning(true));
}

TEST_F(Assignments, APadLearnBecomesADrumPadAssignmentOnThePatchAtReset)
{
    struct Case
    {
        int32_t pad, velocity;
    };
    const Case cases[] = {{0, 127}, {2, 64}, {15, 1}, {7, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pad);
        ASSERT_TRUE(rig.patch.learnDrumPad(c.pad, c.velocity));
        EXPECT_TRUE(rig.patch.isLearningDrumPad());
        EXPECT_EQ(listLength(sourceDrumPad, c.pad), 0) << "bound by reset, not where the pad was struck";
        rig.patch.reset();
        EXPECT_FALSE(rig.patch.isLearningDrumPad());
        ASSERT_EQ(listLength(sourceDrumPad, c.pad), 1);
        const TarnAssignment* a = rig.patch.getAssignmentList(sourceDrumPad, c.pad);
        EXPECT_EQ(a->mode, assignDrumPad);
        EXPECT_EQ(a->parameter, 0);
        EXPECT_EQ(a->target->dsp, &rig.patch);
        // Minimum and maximum both hold the struck velocity, so the pad has one fixed strength: 64
        // gives 64 / 127, about 0.504, and 0 is a valid velocity too.
        EXPECT_FLOAT_EQ(a->minimum, float(c.velocity) / 127.0f);
        EXPECT_FLOAT_EQ(a->maximum, float(c.velocity) / 127.0f);
    }
    // A second reset binds nothing more; a newer pad replaces a learn not yet finished.
    rig.patch.reset();
    EXPECT_EQ(listLength(sourceDrumPad, 0), 1);
    rig.patch.learnDrumPad(4, 10);
    rig.patch.learnDrumPad(5, 20);
    rig.patch.reset();
    EXPECT_EQ(listLength(sourceDrumPad, 4), 0);
    EXPECT_EQ(listLength(sourceDrumPad, 5), 1);
}

TEST_F(Assignments, APadLearnOutOfRangeIsRefused)
{
    // Pads run from 0 to 15 and velocities from 0 to 127; each row steps just past one of these
    // four limits.
    const int32_t refused[][2] = {{-1, 64}, {16, 64}, {0, -1}, {0, 128}};
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r[0] * 1000 + r[1]);
        EXPECT_FALSE(rig.patch.learnDrumPad(r[0], r[1]));
        EXPECT_FALSE(rig.patch.isLearningDrumPad());
    }
    // A refused learn must leave nothing behind that reset would bind.
    rig.patch.reset();
    for (int32_t pad = 0; pad < 16; ++pad)
        EXPECT_EQ(listLength(sourceDrumPad, pad), 0);
}

TEST_F(Assignments, KeyswitchesDefaultToCurrentForSwitchesAndTriggerOtherwise)
{
    // The continuous case below expects this value as both ends of its range.
    rig.patch.setPartParameterByIndex(0, 0, 0.3f);
    struct Case
    {
        const char* name;
        int32_t part;
        int32_t parameter;
        int32_t mode;
        float minimum, maximum;
    };
    // Part -1 means the patch itself. On/off targets get the full range, and a continuous one gets
    // its present value at both ends, so the key recalls 0.3. The mode and the 0.2..0.9 range
    // passed to addAssignment are overridden in every row.
    const Case cases[] = {
        {"the patch's mute", -1, 0, assignCurrent, 0.0f, 1.0f},
        {"a part's mute", 0, TarnAssignment::parameterMute, assignCurrent, 0.0f, 1.0f},
        {"a part's solo", 1, TarnAssignment::parameterSolo, assignCurrent, 0.0f, 1.0f},
        {"a continuous parameter", 0, 0, assignTrigger, 0.3f, 0.3f},
    };
    int32_t source = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case takes the next keyswitch, so no list holds more than one of them.
        TarnAssignment* a = rig.patch.addAssignment(sourceKeyswitch, source++, c.part, c.parameter,
                                                    assignDirect, 0.2f, 0.9f, nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->mode, c.mode);
        EXPECT_FLOAT_EQ(a->minimum, c.minimum);
        EXPECT_FLOAT_EQ(a->maximum, c.maximum);
    }
    // Keyswitches get no names from their targets.
    EXPECT_EQ(rig.patch.getSourceName(sourceKeyswitch, 0), nullptr);
}

TEST_F(Assignments, AMovedAssignmentKeepsItsRangeAndIndexesOutsideAreRefused)
{
    TarnAssignment* a = rig.patch.addAssignment(sourceKnob, 2, 0, 0, assignDirect, 0.1f, 0.4f, nullptr);
    a->active = false;
    EXPECT_STREQ(rig.patch.getSourceName(sourceKnob, 2), "Gain");
    // Handing in the old assignment makes this a move: the list still has one entry, and the range
    // 0.1..0.4 and the inactive state win over the 0..1 passed here.
    TarnAssignment* b = rig.patch.addAssignment(sourceKnob, 2, 1, 2, assignDirect, 0.0f, 1.0f, a);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(listLength(sourceKnob, 2), 1);
    EXPECT_FLOAT_EQ(b->minimum, 0.1f);
    EXPECT_FLOAT_EQ(b->maximum, 0.4f);
    EXPECT_FALSE(b->active);

    // Controllers end at 131, and with two parts loaded, part index 2 does not exist. An index out
    // of range gives null and adds nothing.
    EXPECT_EQ(rig.patch.addAssignment(sourceCC, 132, 0, 0, assignDirect, 0.0f, 1.0f, nullptr), nullptr);
    EXPECT_EQ(rig.patch.addAssignment(sourceAutoLane, 12, 0, 0, assignDirect, 0.0f, 1.0f, nullptr), nullptr);
    EXPECT_EQ(rig.patch.addAssignment(sourceCC, 0, 2, 0, assignDirect, 0.0f, 1.0f, nullptr), nullptr);
    EXPECT_EQ(rig.patch.getSourceName(sourceCC, -1), nullptr);
    EXPECT_EQ(rig.patch.getSourceName(sourceKnob, 6), nullptr);
    rig.patch.setSourceName(sourceCC, -3, "ignored");
    // A knob without assignments is named by its number counted from 1, so index 5 reads "6".
    EXPECT_STREQ(rig.patch.getSourceName(sourceKnob, 5), "6");

    rig.patch.removeAssignment(sourceKnob, 2, b, 0.0f);
    EXPECT_EQ(listLength(sourceKnob, 2), 0);
    EXPECT_STREQ(rig.patch.getSourceName(sourceKnob, 2), "3") << "an emptied knob reads as its number";
}

TEST_F(Assignments, RemovingAPartsAssignmentsUnlinksTheRelativeOnes)
{
    rig.patch.addAssignment(sourceCC, 1, 0, 0, assignRelative, 0.0f, 1.0f, nullptr);
    rig.patch.addAssignment(sourceCC, 1, 1, 0, assignRelative, 0.0f, 1.0f, nullptr);
    rig.patch.removePartAssignments(0);
    EXPECT_EQ(rig.patch.getPartEntry(0)->params[0].relative, nullptr);
    ASSERT_EQ(listLength(sourceCC, 1), 1);
    // The other part's link must still point at the assignment that is left, now the only one in
    // the list.
    EXPECT_EQ(rig.patch.getPartEntry(1)->params[0].relative, rig.patch.getAssignmentList(sourceCC, 1));
    rig.patch.handleController(1, 1.0f);
    // Full deflection adds 1, which ends at the upper limit whatever the stored value was.
    EXPECT_FLOAT_EQ(gain(1), 1.0f);
}

TEST(TarnPatchAssignments, TheTargetIndexIsFoundByIdThenByThePseudoNames)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestEffect"})));
    const vqDSP* part = rig.patch.getPartDsp(0);
    struct Case
    {
        const char* name;
        int32_t index;
    };
    // Real parameter names are tried first; Mute and Solo fall back to the pseudo indexes only if
    // the part has no such parameter, and an unknown name gives -1.
    const Case cases[] = {{"Shape", 1},
                          {"Hidden", 3},
                          {"Mute", TarnAssignment::parameterMute},
                          {"Solo", TarnAssignment::parameterSolo},
                          {"Nothing", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(TarnPatch::getTargetIndex(part, c.name), c.index) << c.name;
    EXPECT_EQ(TarnPatch::getTargetIndex(&rig.patch, "Mute"), 0) << "the patch has a real Mute";
}
} // namespace
