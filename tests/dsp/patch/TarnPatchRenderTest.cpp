// Block rendering: list takeover, mute, solo and bypass fades, the centre fold, the aux send
// gain, silent blocks and the layout bits.
#include "tests/dsp/patch/PatchRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

// Renders short runs of blocks through small test parts and compares the samples and part states
// with values worked out by hand. Loading or inserting parts leaves a list that the next process
// call takes over, and mute or solo set between blocks shows in the blocks after it. Fades last
// 1500 samples at 48 kHz, so with blocks of 512 they span three calls and pass from active through
// fading to bypassed. Probes at the end of the list record what reaches them, while the host and
// bus buffers show what the patch hands on.
constexpr int32_t mute = TarnAssignment::parameterMute;
constexpr int32_t solo = TarnAssignment::parameterSolo;

TEST(TarnPatchRender, ZeroFramesStillTakeOverAPendingList)
{
    PatchRig rig;
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestEffect"})));
    // Takes over the loaded list first, so that the insertion below is the one change still
    // pending.
    rig.patch.process(nullptr, nullptr, 0, nullptr, 0);
    const std::string part = partElement("Type=\"TestEffect\"");
    ASSERT_TRUE(rig.patch.insertPart(1, part.c_str(), int64_t(part.size()), false));
    // The inserted part is already in the list the caller sees, but it has no slot until a process
    // call takes the new list over.
    ASSERT_EQ(testPart(rig.patch, 1)->slot, nullptr);
    rig.patch.process(nullptr, nullptr, 0, nullptr, 0);
    EXPECT_NE(testPart(rig.patch, 1)->slot, nullptr);
    // The takeover happened without the part being rendered.
    EXPECT_EQ(testPart(rig.patch, 1)->framesProcessed, 0);
}

TEST(TarnPatchRender, LayoutBitsStandForTheirChannelCounts)
{
    struct Case
    {
        int32_t channels;
        int64_t bits;
        int32_t readBack;
    };
    // Counts without a layout of their own round up: 1 reads back as 2, 3 as 4 and 7 as 8.
    const Case cases[] = {{1, 0, 2},        {2, 0, 2},        {3, 0x100000, 4}, {4, 0x100000, 4},
                          {5, 0x300000, 5}, {6, 0x700000, 6}, {7, 0xF00000, 8}, {8, 0xF00000, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(TarnPatch::layoutFlags(c.channels), c.bits);
        // The low bits are set on purpose: they belong to no layout and must not change the count.
        EXPECT_EQ(TarnPatch::layoutChannels(c.bits | 7), c.readBack);
    }
    // The highest layout bit decides, even when the lower ones that layoutFlags sets with it are
    // absent.
    EXPECT_EQ(TarnPatch::layoutChannels(0x800000), 8);
    EXPECT_EQ(TarnPatch::layoutChannels(0x400000), 6);
}

/** A constant instrument (0.25) and a constant effect (0.5), with a probe behind them. */
struct MuteFade : ::testing::Test
{
    // The block size is a parameter so that a derived fixture can run the same parts with a block
    // longer than the fade.
    explicit MuteFade(int32_t blockSize = 512) : rig(blockSize) {}

    void SetUp() override
    {
        ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstant", "TestConstantEffect", "TestProbe"})));
        rig.patch.setPartParameterByIndex(0, 0, 0.25f);
        rig.patch.setPartParameterByIndex(1, 0, 0.5f);
        rig.patch.prepare(rig.stream.get());
        // The patch owns the probe; this pointer is borrowed for as long as the loaded list stays
        // in place.
        probe = dynamic_cast<TestProbe*>(rig.patch.getPartDsp(2));
        // The probe appends each block to tap, so tests clear it before the stretch they want to
        // measure.
        probe->taps[0] = &tap;
    }
    int32_t state() const { return rig.patch.getPartEntry(1)->state; }

    StreamPatchRig rig;
    TestProbe* probe = nullptr;
    std::vector<float> tap;
};

TEST_F(MuteFade, AMutedEffectFadesToItsInputOverAThirtySecondOfASecond)
{
    // A freshly prepared effect is active after one block, so the mute below starts from full
    // effect.
    rig.render(512);
    ASSERT_EQ(state(), TarnPartEntry::stateActive);
    rig.patch.setPartParameterByIndex(1, mute, 1.0f);
    tap.clear();
    // 1/32 s at 48 kHz is 1500 samples: two full steps of 512 and a last one that lands on 1.
    for (int b = 0; b < 3; ++b)
    {
        // Checked before each block, so bypass may be reported after the third block but not after
        // the second.
        EXPECT_FALSE(rig.patch.hasReachedBypass()) << b;
        rig.render(512);
    }
    EXPECT_TRUE(rig.patch.hasReachedBypass());
    EXPECT_EQ(state(), TarnPartEntry::stateBypassed);

    // Closed form, in double: the part's own output (0.25 + 0.5) crossfades to its input (0.25).
    const double step = 1.0 / 1500.0;
    // After two blocks the fade stands at 1024/1500, about 0.683. The remaining 476 samples are
    // stretched over the whole third block, so its step is about 0.00062 instead of 0.00067.
    const double lastStart = 1024.0 * step;
    const double lastStep = (1.0 - lastStart) / 512.0;
    ASSERT_EQ(tap.size(), 1536u);
    double worst = 0.0;
    for (size_t i = 0; i < tap.size(); ++i)
    {
        // The ramp moves before it is applied, so sample 0 already has one step and the last
        // sample lands exactly on 1.
        const double f = i < 1024 ? double(i + 1) * step : lastStart + double(i - 1024 + 1) * lastStep;
        const double expected = 0.75 + (0.25 - 0.75) * f;
        worst = std::max(worst, std::fabs(double(tap[i]) - expected));
    }
    EXPECT_LT(worst, 2e-6);
    EXPECT_NEAR(tap.back(), 0.25f, 1e-6f);
}

TEST_F(MuteFade, AnEffectFadedToBypassStaysSilentUntilResetThenFadesIn)
{
    rig.render(512);
    rig.patch.setPartParameterByIndex(1, mute, 1.0f);
    for (int b = 0; b < 3; ++b)
        rig.render(512);
    ASSERT_EQ(state(), TarnPartEntry::stateBypassed);

    // Unmuting does not wake an effect that has finished its fade: the next block still passes the
    // input, 0.25.
    rig.patch.setPartParameterByIndex(1, mute, 0.0f);
    tap.clear();
    rig.render(512);
    EXPECT_EQ(state(), TarnPartEntry::stateBypassed);
    EXPECT_FLOAT_EQ(tap.back(), 0.25f);

    rig.patch.reset();
    EXPECT_FALSE(rig.patch.hasReachedBypass());
    // Reset makes the part ready, not active; the blocks that follow fade it in.
    EXPECT_EQ(state(), TarnPartEntry::stateReady);
    tap.clear();
    for (int b = 0; b < 3; ++b)
        rig.render(512);
    EXPECT_EQ(state(), TarnPartEntry::stateActive);
    // The fade in starts from the input: one step adds 0.5/1500 to 0.25.
    EXPECT_NEAR(tap[0], 0.25f + 0.5f / 1500.0f, 1e-6f);
    EXPECT_NEAR(tap.back(), 0.75f, 1e-6f);
}

struct LongBlockMuteFade : MuteFade
{
    LongBlockMuteFade() : MuteFade(4096) {}
};

TEST_F(LongBlockMuteFade, ABlockLongerThanTheFadeTakesItWhole)
{
    rig.render(4096);
    rig.patch.setPartParameterByIndex(1, mute, 1.0f);
    tap.clear();
    rig.render(4096);
    EXPECT_TRUE(rig.patch.hasReachedBypass());
    // The fade is stretched over all 4096 samples instead of ending at 1500, so halfway through
    // the block it is half done: 0.75 - 0.25 = 0.5.
    EXPECT_NEAR(tap[2047], 0.75f - 0.5f * 2048.0f / 4096.0f, 1e-6f);
    EXPECT_NEAR(tap.back(), 0.25f, 1e-6f);
}

TEST(TarnPatchRender, ChannelsAPartAddsFadeOnTheirOwn)
{
    StreamPatchRig rig;
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstant", "TestWiden", "TestProbe"})));
    rig.patch.setPartParameterByIndex(1, 0, 0.5f);
    rig.patch.prepare(rig.stream.get());
    std::vector<float> third;
    // Channel 2 exists only behind the widening part, so its input has nothing there to crossfade
    // to.
    dynamic_cast<TestProbe*>(rig.patch.getPartDsp(2))->taps[2] = &third;
    rig.render(512);
    ASSERT_FLOAT_EQ(third.back(), 0.5f);
    rig.patch.setPartParameterByIndex(1, mute, 1.0f);
    third.clear();
    rig.render(512);
    // The added channel therefore fades to silence: sample 99 is 0.5 * (1 - 100/1500), about
    // 0.467.
    for (size_t j : {0u, 99u, 511u})
        EXPECT_NEAR(third[j], 0.5f * (1.0f - float(j + 1) / 1500.0f), 1e-6f) << j;
}

TEST(TarnPatchRender, SoloedInstrumentsSoundAndAnotherFadesByItsPlaceInTheList)
{
    struct Case
    {
        const char* name;
        int32_t unsoloed;
        int32_t soloed[2];
        /** The unsoloed one's state after the first and the second block. */
        int32_t states[2];
    };
    // An instrument placed before the soloed ones is still active for the block in which solo is
    // set and starts to fade one block later; one placed after them fades at once.
    const Case cases[] = {
        {"after the soloed ones", 2, {0, 1}, {TarnPartEntry::stateFading, TarnPartEntry::stateFading}},
        {"before the soloed ones", 0, {1, 2}, {TarnPartEntry::stateActive, TarnPartEntry::stateFading}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamPatchRig rig;
        ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstant", "TestConstant", "TestConstant"})));
        rig.patch.prepare(rig.stream.get());
        for (int32_t s : c.soloed)
            rig.patch.setPartParameterByIndex(s, solo, 1.0f);
        // Two blocks are 1024 samples, short of the 1500 a fade takes, so the unsoloed part cannot
        // have reached bypass yet.
        for (int b = 0; b < 2; ++b)
        {
            rig.render(512);
            EXPECT_EQ(rig.patch.getPartEntry(c.unsoloed)->state, c.states[b]) << "block " << b;
            for (int32_t s : c.soloed)
                EXPECT_EQ(rig.patch.getPartEntry(s)->state, TarnPartEntry::stateActive) << "block " << b;
        }
    }
}

TEST(TarnPatchRender, ACentreChannelIsFoldedIntoLeftAndRightWhenAPartAsks)
{
    for (bool fold : {true, false})
    {
        SCOPED_TRACE(fold);
        StreamPatchRig rig;
        ASSERT_TRUE(load(rig.patch, partsDocument({fold ? "TestCentre" : "TestConstant"})));
        rig.patch.setPartParameterByIndex(0, 0, 0.3f);
        // Level and trim at 8 P² = 1: the output stage passes the block at unity.
        rig.patch.setParameter(2, 0.5f);
        // P is 0.5 * sqrt(0.5), so P² is 0.125 and the gain is 1.
        rig.patch.setParameter(3, std::sqrt(0.5f));
        rig.patch.prepare(rig.stream.get());
        rig.render(512);
        // The constant source puts 0.3 on left and right itself; the centre writer only through
        // the fold.
        EXPECT_NEAR(rig.host[0][100], 0.3f, 1e-3f);
        EXPECT_NEAR(rig.host[1][511], 0.3f, 1e-3f);
        EXPECT_EQ(rig.buffers[0][100], 0.0f) << "the patch clears what it handed on";
    }
}

TEST(TarnPatchRender, NothingSoundingGivesTheStageASilentBlockAndLeavesTheBuffers)
{
    StreamPatchRig rig;
    // Muted in the document itself, the part starts out bypassed and there is no fade to wait for.
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestConstant\" Mute=\"On\""))));
    rig.patch.prepare(rig.stream.get());
    // The value 7 is a marker: a patch that cleared or wrote its buffers would overwrite it.
    for (auto& b : rig.buffers)
        b.assign(b.size(), 7.0f);
    rig.render(512);
    EXPECT_EQ(rig.buffers[0][0], 7.0f);
    EXPECT_EQ(rig.buffers[1][511], 7.0f);
    EXPECT_EQ(rig.host[0][0], 0.0f);
    EXPECT_EQ(testPart(rig.patch, 0)->framesProcessed, 0);
}

TEST(TarnPatchRender, ABypassedNoteEventPartHasItsChildrenRenderedByThePatch)
{
    StreamPatchRig rig;
    ASSERT_TRUE(load(rig.patch, patchDocument(partElement("Type=\"TestMidiPart\" Mute=\"On\"") +
                                              partElement("Type=\"TestConstant\""))));
    rig.patch.prepare(rig.stream.get());
    // The constant part counts as a child of the note-event part before it.
    ASSERT_EQ(rig.patch.getPartChildCount(0), 1);
    rig.render(512);
    EXPECT_EQ(testPart(rig.patch, 1)->framesProcessed, 512);
    EXPECT_EQ(testPart(rig.patch, 0)->framesProcessed, 0);

    // Active again, the note-event part renders its children itself: the patch leaves them.
    rig.patch.setPartParameterByIndex(0, mute, 0.0f);
    // Unlike the effect above, this part runs again in the next block without a reset.
    rig.render(512);
    EXPECT_EQ(testPart(rig.patch, 0)->framesProcessed, 512);
    // The count stays at 512 from the block before; it would be 1024 had the patch rendered the
    // child again.
    EXPECT_EQ(testPart(rig.patch, 1)->framesProcessed, 512);
}

TEST(TarnPatchRender, ANoteEventPartRendersItsChildrenWithTheirFades)
{
    StreamPatchRig rig;
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestRouter", "TestConstant", "TestProbe"})));
    rig.patch.setPartParameterByIndex(1, 0, 0.5f);
    rig.patch.prepare(rig.stream.get());
    std::vector<float> tap;
    dynamic_cast<TestProbe*>(rig.patch.getPartDsp(2))->taps[0] = &tap;
    rig.render(512);
    ASSERT_EQ(tap.size(), 512u);
    // A fresh child sounds at its full value by the end of the first block, so the fade below
    // starts from 0.5.
    EXPECT_FLOAT_EQ(tap.back(), 0.5f);
    rig.patch.setPartParameterByIndex(1, TarnAssignment::parameterMute, 1.0f);
    tap.clear();
    rig.render(512);
    EXPECT_NEAR(tap[0], 0.5f * (1.0f - 1.0f / 1500.0f), 1e-6f);
    // 512 of 1500 samples are done, so the child is still fading although the router and not the
    // patch renders it.
    EXPECT_EQ(rig.patch.getPartEntry(1)->state, TarnPartEntry::stateFading);
}

TEST(TarnPatchRender, AMasterEffectPatchWorksOnTheAlternateMainAndWritesTheRealOne)
{
    StreamPatchRig rig;
    ASSERT_TRUE(load(rig.patch, partsDocument({"TestConstantEffect"})));
    rig.patch.setParameter(2, 0.5f);
    rig.patch.setParameter(3, std::sqrt(0.5f));
    // Step 1 of row 82 puts the patch on the alternate main, which prepare then switches on in the
    // streams.
    rig.patch.setParameter(82, patchStep(rig.patch, 82, 1));
    rig.patch.prepare(rig.stream.get());
    ASSERT_TRUE(rig.streams.getUseAlternateMain());

    rig.streams.beginBlock(nullptr, rig.hostChannels, 512, 0);
    // What the other patches of the instrument wrote this block.
    float* const* others = rig.streams.getOutputBus(0, 2);
    for (int32_t k = 0; k < 2; ++k)
        std::fill_n(others[k], 512, 0.25f);
    rig.patch.process(nullptr, rig.channels, 512, nullptr, 0);
    rig.streams.endBlock(nullptr, rig.hostChannels, 512, 0);
    // The effect adds 0.5 to the 0.25 it finds on the alternate main, and the output stage passes
    // the sum at unity.
    EXPECT_NEAR(rig.host[0][10], 0.25f + 0.5f, 1e-3f);
    EXPECT_NEAR(rig.host[1][511], 0.25f + 0.5f, 1e-3f);
    EXPECT_EQ(others[0][10], 0.0f) << "the alternate main is used up";
    EXPECT_EQ(rig.buffers[0][10], 0.0f) << "the caller's buffers are not the ones worked on";
}

TEST(TarnPatchRender, TheSendGainRampsOnlyWhenItChanges)
{
    // 2 x² comes as close to 1 as a float gets here (0.99999994).
    const float unity = std::sqrt(0.5f);
    struct Case
    {
        const char* name;
        float x;
        /** Expected gain of sample j (0-based) of the first block. */
        double (*gain)(int32_t j);
    };
    const Case cases[] = {
        {"unity, unchanged", unity, [](int32_t) { return 1.0; }},
        {"1 to 0.5", 0.5f, [](int32_t j) { return 1.0 - 0.5 * double(j + 1) / 1500.0; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamPatchRig rig;
        rig.patch.setStereoSendIndex(0);
        rig.patch.setParameter(82, patchStep(rig.patch, 82, 2));
        // Set before prepare, this is the gain the first block starts from; the value set after
        // prepare is the one it ramps to.
        rig.patch.setParameter(83, unity);
        rig.patch.prepare(rig.stream.get());
        rig.patch.setParameter(83, c.x);
        rig.streams.beginBlock(nullptr, rig.hostChannels, 512, 0);
        float* const* send = rig.streams.getSendBus(0, 2);
        for (int32_t k = 0; k < 2; ++k)
            std::fill_n(send[k], 512, 1.0f);
        rig.patch.process(nullptr, rig.channels, 512, nullptr, 0);
        // No part is loaded, so the send gain alone shapes the ones on the bus. At sample 511 the
        // ramp has reached 1 - 0.5 * 512/1500, about 0.829.
        for (int32_t j : {0, 1, 255, 511})
        {
            EXPECT_NEAR(send[0][j], c.gain(j), 1e-6) << j;
            // Both channels must take the same ramp, or the stereo image would shift during a
            // change.
            EXPECT_EQ(send[1][j], send[0][j]);
        }
        if (c.x == unity)
        {
            EXPECT_FLOAT_EQ(send[0][300], 1.0f) << "an unchanged gain applies no ramp";
        }
    }
}
} // namespace
