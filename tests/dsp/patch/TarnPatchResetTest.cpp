// The patch's reset keeps the parts apart from the audio side: a block that meets the reset
// renders no part, and a message that meets it reaches the parts at the next audio call, whole.
#include "tests/dsp/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

/** A part whose reset meets the audio side the way the audio thread meets the editing thread's
    reset: the patch is handed messages and asked for a block while the part resets. */
class ResetMeetsAudio : public TestPart
{
public:
    using TestPart::TestPart;
    void reset() override
    {
        TestPart::reset();
        if (messages == nullptr) return;
        auto* patch = static_cast<TarnPatch*>(findPatch(parent));
        for (const std::vector<uint8_t>& m : *messages)
            patch->handleMidiMessage(m.data(), 0);
        std::vector<float> left(64), right(64);
        float* channels[] = {left.data(), right.data()};
        patch->process(channels, channels, 64, nullptr, 0);
    }
    const std::vector<std::vector<uint8_t>>* messages = nullptr;
};

TEST(TarnPatchReset, ABlockAndMessagesThatMeetTheResetReachThePartsOnlyAfterIt)
{
    PatchRig rig;
    static const bool registered = []
    {
        TarnClassRegistry::registerClass("Test.ResetMeetsAudio", &createTarnObject<ResetMeetsAudio>,
                                         kindInstrument);
        return true;
    }();
    (void)registered;
    ASSERT_TRUE(load(rig.patch, partsDocument({"Test.ResetMeetsAudio", "TestInstrument"})));
    rig.patch.prepare(rig.stream.get());
    std::vector<float> left(64), right(64);
    float* channels[] = {left.data(), right.data()};
    rig.patch.process(channels, channels, 64, nullptr, 0);
    auto* meeting = dynamic_cast<ResetMeetsAudio*>(rig.patch.getPartDsp(0));
    TestPart* instrument = testPart(rig.patch, 1);
    ASSERT_NE(meeting, nullptr);
    ASSERT_NE(instrument, nullptr);

    // A note behind the note-id prefix, a program change (two bytes, which the patch drops) and a
    // controller, in that order.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x70, 0x90, 60, 100, 1, 2}, {0xC0, 5}, {0xB0, 7, 90}};
    meeting->messages = &messages;
    const int64_t framesBefore = instrument->framesProcessed;
    rig.patch.reset();
    meeting->messages = nullptr;
    EXPECT_EQ(instrument->framesProcessed, framesBefore);
    EXPECT_EQ(meeting->framesProcessed, framesBefore);
    EXPECT_EQ(instrument->receivedCount, 0);
    EXPECT_EQ(instrument->resets, 1);

    rig.patch.process(channels, channels, 64, nullptr, 0);
    EXPECT_EQ(instrument->framesProcessed, framesBefore + 64);
    ASSERT_EQ(instrument->receivedCount, 2);
    EXPECT_EQ(instrument->received[0].kind, TarnNoteEvent::noteOn);
    EXPECT_EQ(instrument->received[0].data1, 60);
    EXPECT_EQ(instrument->received[0].data2, 100);
    EXPECT_EQ(instrument->received[0].noteId, (1 << 7) + 2);
    EXPECT_EQ(instrument->received[1].kind, TarnNoteEvent::controller);
    EXPECT_EQ(instrument->received[1].data1, 7);
    EXPECT_EQ(instrument->received[1].data2, 90);
}
} // namespace
