// The patch's object model: finding the patch, meters, preparation, the part list and its
// handover to the audio side, and the part operations at the edges of the list.
#include "tests/dsp/patch/PatchRig.h"

#include "dsp/foundation/vqStreamInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// The tests below depend on these positions: part 1 is the muted one, and parts 0 and 2 are of the
// same class.
const std::string fourParts = patchDocument(
    partElement("Type=\"TestEffect\" Name=\"a\"") + partElement("Type=\"TestInstrument\" Mute=\"On\"") +
    partElement("Type=\"TestEffect\"") + partElement("Type=\"TestNoteEffect\""));

TEST(TarnPatch, AnswersFindPatchAndEveryPartFindsIt)
{
    PatchRig rig;
    size_t size = 0;
    // The property comes back as an untyped pointer, so it has to be compared with the address of
    // the TarnPatchBase part of the object, which the cast gives.
    EXPECT_EQ(rig.patch.getProperty(TarnPatchBase::propertyFindPatch, &size),
              static_cast<TarnPatchBase*>(&rig.patch));
    // The size of a pointer on a 64-bit platform.
    EXPECT_EQ(size, 8u);
    ASSERT_TRUE(load(rig.patch, fourParts));
    ASSERT_EQ(rig.patch.getPartCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        vqDSP* part = rig.patch.getPartDsp(i);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(findPatch(part->getParent()), static_cast<TarnPatchBase*>(&rig.patch));
        EXPECT_EQ(rig.patch.findPart(part), i);
    }
    // The patch is a vqDSP too, but it is not an entry of its own list.
    EXPECT_EQ(rig.patch.findPart(&rig.patch), -1);
}

// Sets the peaks the meters read, as the block processing does.
class MeteredPatch : public TarnPatch
{
public:
    using TarnPatch::TarnPatch;
    // The peaks are reachable only from a derived class, which lets the meter be tested without
    // rendering a block.
    void setPeaks(float left, float right, float centre)
    {
        peaks[0] = left;
        peaks[1] = right;
        peaks[2] = centre;
    }
};

TEST(TarnPatch, MonoMeterMapsTheLargestPeakAndClearsThem)
{
    struct Case
    {
        float left, right, centre;
        float expected;
    };
    // The meter is 0.14 * ln(peak) + 1, held at 0 for very small peaks: 1.0 gives 1, 0.5 gives
    // about 0.903, and 9e-7 would give about -0.95 and so reads 0. The largest peak sits in a
    // different channel in the last two cases.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},
        {9e-7f, 5e-7f, 1e-7f, 0.0f},
        {1.0f, 0.5f, 0.0f, 1.0f},
        {0.1f, 0.5f, 0.25f, float(0.14 * std::log(0.5) + 1.0)},
    };
    TestSupport::Dsp::StreamDescription stream;
    MeteredPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        patch.setPeaks(c.left, c.right, c.centre);
        size_t size = 0;
        const auto* value = static_cast<const float*>(patch.getProperty(131, &size));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(size, 4u);
        // The value has to be checked before the property is read again, because the second read
        // may write to the same place.
        EXPECT_NEAR(*value, c.expected, 1e-6f);
        // The read cleared the peaks.
        EXPECT_EQ(*static_cast<const float*>(patch.getProperty(131, &size)), 0.0f);
    }
}

TEST(TarnPatch, FadeStepIsAThirtySecondOfASecondOrOneBlock)
{
    struct Case
    {
        float rate;
        int32_t block;
        float expected;
    };
    const Case cases[] = {
        {44100.0f, 4096, 1.0f / 4096.0f},
        {48000.0f, 512, 32.0f / 48000.0f},
        {44100.0f, 1378, 32.0f / 44100.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        TestSupport::Dsp::StreamDescription stream(c.rate, c.block);
        TarnPatch patch(nullptr, stream.get(), nullptr, nullptr, nullptr);
        patch.prepare(stream.get());
        EXPECT_FLOAT_EQ(patch.getFadeStep(), c.expected);
    }
}

TEST(TarnPatch, PrepareLeavesMutedPartsReadyToFadeInAndOthersActive)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, fourParts));
    rig.patch.prepare(rig.stream.get());
    // Part 1 is loaded with Mute on, and it is the only one not active.
    const int32_t expected[] = {TarnPartEntry::stateActive, TarnPartEntry::stateReady,
                                TarnPartEntry::stateActive, TarnPartEntry::stateActive};
    for (int32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.patch.getPartEntry(i)->state, expected[i]);
    }
}

// The call goes through the base class, as a host makes it, so it reaches the parts only if the
// patch really overrides that virtual method.
TEST(TarnPatch, ResetReachesEveryPartThroughTheLibrarysResetSlot)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, fourParts));
    rig.patch.prepare(rig.stream.get());
    // The slot a host calls between blocks: the muted part is reset too.
    static_cast<vqDSP&>(rig.patch).reset();
    for (int32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(testPart(rig.patch, i)->resets, 1);
    }
}

// The cases build on one another, since the part records its notices in order: each row lists
// everything received so far.
TEST(TarnPatch, SettingAPartsMuteSendsItTheBypassNoticeAndSoloDoesNot)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, fourParts));
    rig.patch.prepare(rig.stream.get());
    TestPart* part = testPart(rig.patch, 2);
    ASSERT_NE(part, nullptr);
    // Loading and preparing may already have sent notices, so counting starts here.
    part->bypassNoticeCount = 0;
    struct Case
    {
        int32_t parameter;
        float value;
        std::vector<bool> notices;
    };
    // The mute switches at 0.5: 0.49 is off and 0.5 itself is on. The solo and the ordinary
    // parameter add nothing to the list.
    const Case cases[] = {
        {TarnAssignment::parameterMute, 1.0f, {true}},
        {TarnAssignment::parameterMute, 0.49f, {true, false}},
        {TarnAssignment::parameterMute, 0.5f, {true, false, true}},
        {TarnAssignment::parameterSolo, 1.0f, {true, false, true}},
        {0, 0.25f, {true, false, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        rig.patch.setPartParameterByIndex(2, c.parameter, c.value);
        ASSERT_EQ(part->bypassNoticeCount, int(c.notices.size()));
        for (size_t i = 0; i < c.notices.size(); ++i)
            EXPECT_EQ(part->bypassNotices[i], c.notices[i]) << i;
    }
    // The last mute value was 0.5, and the solo and the parameter set after it have not changed
    // that.
    EXPECT_TRUE(rig.patch.getPartEntry(2)->muted);
    EXPECT_EQ(testPart(rig.patch, 0)->bypassNoticeCount, 0) << "only the part whose mute changed";
}

TEST(TarnPatch, ChildCountsStayInsideTheListAndIndexesOutsideAnswerNothing)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, fourParts));
    struct Case
    {
        int32_t index, n, expected;
    };
    // A count fits if index + n is below the four parts: 0 + 3 does, 0 + 4 and 1 + 3 do not. One
    // that does not fit leaves 0 here and is not cut to the largest that would.
    const Case cases[] = {
        {0, 3, 3},  // reaches the last part
        {0, 4, 0},  // one past the end
        {1, 3, 0},  // index + n equal to the count
        {2, -1, 0}, // negative
        {2, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index * 10 + c.n);
        // Set to 0 first, so that a count left by an earlier case cannot be taken for the result.
        rig.patch.setPartChildCount(c.index, 0);
        rig.patch.setPartChildCount(c.index, c.n);
        EXPECT_EQ(rig.patch.getPartChildCount(c.index), c.expected);
    }
    // Getters answer null or 0 and setters do nothing, at -1, at the end of the list and far
    // beyond it.
    for (int32_t index : {-1, 4, 1000})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(rig.patch.getPartDsp(index), nullptr);
        EXPECT_EQ(rig.patch.getPartTypeName(index), nullptr);
        EXPECT_EQ(rig.patch.getPartName(index), nullptr);
        EXPECT_EQ(rig.patch.getPartChildCount(index), 0);
        EXPECT_EQ(rig.patch.getPartParameter(index, 0), 0.0f);
        EXPECT_EQ(rig.patch.getPartParameterDescriptor(index, 0), nullptr);
        EXPECT_FALSE(rig.patch.removePart(index));
        rig.patch.setPartName(index, "x");
        rig.patch.setPartParameterByIndex(index, 0, 1.0f);
        rig.patch.setPartChildCount(index, 0);
    }
    // The name "x" given to the indexes outside did not land on the first part.
    EXPECT_STREQ(rig.patch.getPartName(0), "a");
}

TEST(TarnPatch, CollectedChainsPutTheLastAnsweringPartFirst)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, fourParts));
    size_t size = 0;
    EXPECT_EQ(rig.patch.getProperty(TarnPatch::propertyCollectL, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // Parts 0 and 2 answer; the audio side walks the list it took over.
    rig.patch.process(nullptr, nullptr, 0, nullptr, 0);
    TestPart* first = testPart(rig.patch, 0);
    TestPart* second = testPart(rig.patch, 2);
    // The parts answer only from here on, each with a record of its own, and the patch links the
    // records: part 2 first, then part 0, then null.
    first->answersChain = second->answersChain = true;
    first->record.id = 1;
    second->record.id = 2;
    const auto* head =
        static_cast<const ChainRecord*>(rig.patch.getProperty(TarnPatch::propertyCollectL, &size));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(head->id, 2);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->id, 1);
    EXPECT_EQ(head->next->next, nullptr);
}

// The count of living parts is compared with the one taken at the start, as parts of other tests
// could be included in it.
TEST(TarnPatch, TheAudioSideTakesListsOverAndResetFreesWhatLeft)
{
    const int before = TestPart::alive;
    {
        PatchRig rig;
        ASSERT_TRUE(load(rig.patch, fourParts));
        EXPECT_EQ(TestPart::alive - before, 4);
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        rig.patch.process(channels, channels, 64, nullptr, 0);
        // The muted part is skipped; the other three ran.
        EXPECT_EQ(testPart(rig.patch, 1)->framesProcessed, 0);
        EXPECT_EQ(testPart(rig.patch, 3)->framesProcessed, 64);

        // Two changes before the audio side takes either. Both removed parts may still be
        // reached (the first is in the list the audio side walks, the second was in the pending
        // list the second change replaced), so both wait until the audio side has taken over
        // the newest list.
        ASSERT_TRUE(rig.patch.removePart(0));
        // The same index again: the former part 1 has moved up to 0.
        ASSERT_TRUE(rig.patch.removePart(0));
        EXPECT_EQ(rig.patch.getPartCount(), 2);
        EXPECT_EQ(TestPart::alive - before, 4);
        rig.patch.reset();
        // This reset frees nothing, because no block has run since the removals.
        EXPECT_EQ(TestPart::alive - before, 4);
        rig.patch.process(channels, channels, 64, nullptr, 0);
        rig.patch.reset();
        // The block in between took the newest list, so this reset may free both parts.
        EXPECT_EQ(TestPart::alive - before, 2);
        // Index 1 is now the former part 3, which ran in both blocks: 64 + 64.
        EXPECT_EQ(testPart(rig.patch, 1)->framesProcessed, 128);
    }
    // The rig has gone out of scope, and its patch has freed the two parts that were left.
    EXPECT_EQ(TestPart::alive, before);
}

TEST(TarnPatch, InsertingInsideAGroupWidensItAndNestingIsNormalisedOnLoad)
{
    PatchRig rig;
    // Slot 0 is a group over the next three; the loaded counts that reach too far are cut back.
    const std::string text = patchDocument(partElement("Type=\"TestGroup\" Children=\"3\"") +
                                           partElement("Type=\"TestEffect\" Children=\"-5\"") +
                                           partElement("Type=\"TestEffect\" Children=\"99\"") +
                                           partElement("Type=\"TestEffect\""));
    ASSERT_TRUE(load(rig.patch, text));
    // The group's 3 fits exactly, -5 becomes 0, and 99 is cut to the single part that follows.
    EXPECT_EQ(rig.patch.getPartChildCount(0), 3);
    EXPECT_EQ(rig.patch.getPartChildCount(1), 0);
    EXPECT_EQ(rig.patch.getPartChildCount(2), 1);
    const std::string part = "<TarnPart Type=\"TestEffect\" Name=\"new\"/>";
    ASSERT_TRUE(rig.patch.insertPart(2, part.c_str(), int64_t(part.size()), true));
    EXPECT_EQ(rig.patch.getPartCount(), 5);
    // Slot 2 lies inside the group, which covers slots 1 to 3, so the group grows by the new part.
    EXPECT_EQ(rig.patch.getPartChildCount(0), 4);
    EXPECT_STREQ(rig.patch.getPartName(2), "new");
    // With five parts the last valid position is 5, the end of the list.
    EXPECT_FALSE(rig.patch.insertPart(6, part.c_str(), int64_t(part.size()), true));
    EXPECT_FALSE(rig.patch.insertPart(-1, part.c_str(), int64_t(part.size()), true));
    // A note-event part takes every following slot of its group.
    PatchRig midi;
    ASSERT_TRUE(load(midi.patch,
                     patchDocument(partElement("Type=\"TestMidiPart\"") + partElement("Type=\"TestEffect\"") +
                                   partElement("Type=\"TestEffect\""))));
    // The document gives this part no Children, so the 2 comes from the part's class alone.
    EXPECT_EQ(midi.patch.getPartChildCount(0), 2);
}
} // namespace
