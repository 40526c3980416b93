// plume-libs: plume_dsp_patch plume_allocation_counter
// The speaker test tone: which channel sounds at which pitch in each second, the nine-second cycle
// at block granularity, long blocks, its level, that it adds to the outputs and ignores the
// silence flag, null outputs, no allocation, and creation by its class name.
#include "dsp/effects/surround/SurroundTester.h"
#include "dsp/patch/TarnClassRegistry.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** Eight output channels of one block. */
struct Eight
{
    explicit Eight(size_t frames, float value = 0.0f)
    {
        for (auto& c : ch)
            c.assign(frames, value);
        for (int c = 0; c < 8; ++c)
            pointers[c] = ch[size_t(c)].data();
    }
    std::array<std::vector<float>, 8> ch;
    float* pointers[8];
};

struct TesterRig
{
    explicit TesterRig(float rate = 48000.0f) : stream(rate, 512)
    {
        stream.info.outputs = 8;
        tester = std::make_unique<SurroundTester>(&parent, stream.get());
        tester->prepare(stream.get());
    }

    /** One block; answers the flags word after it. */
    int64_t block(Eight& out, int64_t flags = 0)
    {
        tester->process(nullptr, out.pointers, int64_t(out.ch[0].size()), &flags, 0);
        return flags;
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    std::unique_ptr<SurroundTester> tester;
};

/** The one channel that sounds in a block, or −1 when none does. */
int soundingChannel(const Eight& out)
{
    int found = -1;
    for (int c = 0; c < 8; ++c)
        if (TestSupport::Dsp::peakOf(out.ch[size_t(c)]) > 0.0)
        {
            if (found >= 0) return -2;
            found = c;
        }
    return found;
}
} // namespace

TEST(SurroundTester, EachSecondSoundsTheNextChannelAtItsOwnPitchThenASilentSecond)
{
    const float rate = 48000.0f;
    TesterRig rig(rate);
    // One second per block: the step moves on between blocks.
    for (int second = 0; second < 9; ++second)
    {
        SCOPED_TRACE(second);
        Eight out(48000);
        rig.block(out);
        if (second == 8)
        {
            EXPECT_EQ(soundingChannel(out), -1);
            continue;
        }
        ASSERT_EQ(soundingChannel(out), second);
        const std::vector<float>& tone = out.ch[size_t(second)];
        const double f = 250.0 * (second + 1);
        const double at = TestSupport::Dsp::goertzelMagnitude(tone, f, rate);
        EXPECT_GT(at, 0.08);
        EXPECT_LT(TestSupport::Dsp::goertzelMagnitude(tone, f * 1.5, rate), at * 0.05);
        EXPECT_LT(TestSupport::Dsp::goertzelMagnitude(tone, f * 0.5, rate), at * 0.05);
        // The cubic over the phase peaks at 0.326 · 2 / (3√3).
        EXPECT_NEAR(TestSupport::Dsp::peakOf(tone), 0.326 * 2.0 / (3.0 * std::sqrt(3.0)), 2e-4);
    }
    Eight again(48000);
    rig.block(again);
    EXPECT_EQ(soundingChannel(again), 0); // the cycle starts over
}

TEST(SurroundTester, StepsSwitchAtBlockBoundariesEveryNineSeconds)
{
    struct Case
    {
        float rate;
        size_t blockSize;
    };
    for (const Case& c : {Case{48000.0f, 512}, Case{44100.0f, 64}, Case{96000.0f, 1000}})
    {
        SCOPED_TRACE(c.rate);
        TesterRig rig(c.rate);
        std::vector<int> channelByBlock;
        const size_t blocks = size_t(9.5 * c.rate) / c.blockSize;
        for (size_t b = 0; b < blocks; ++b)
        {
            Eight out(c.blockSize);
            rig.block(out);
            channelByBlock.push_back(soundingChannel(out));
        }
        // The block that takes the count past a second already sounds the next channel.
        const size_t firstSwitch = size_t(c.rate) / c.blockSize;
        for (size_t b = 0; b < firstSwitch; ++b)
            ASSERT_EQ(channelByBlock[b], 0) << b;
        EXPECT_EQ(channelByBlock[firstSwitch], 1);
        // Nine seconds later, at block granularity, L sounds again.
        size_t back = firstSwitch;
        while (back < blocks && channelByBlock[back] != 0)
            ++back;
        ASSERT_LT(back, blocks);
        const double cycle = double(back * c.blockSize) / c.rate;
        EXPECT_NEAR(cycle, 9.0, 2.0 * double(c.blockSize) / c.rate);
    }
}

TEST(SurroundTester, ABlockLongerThanASecondAdvancesOneStep)
{
    TesterRig rig;
    Eight longBlock(150000);
    rig.block(longBlock);
    EXPECT_EQ(rig.tester->getStep(), 1);
    EXPECT_EQ(soundingChannel(longBlock), 1);
    Eight next(64);
    rig.block(next);
    EXPECT_EQ(rig.tester->getStep(), 2); // the carried remainder is still more than a second
}

TEST(SurroundTester, AddsIntoTheOutputsWhateverTheSilenceFlagSays)
{
    TesterRig plain, flagged;
    Eight clean(4096), busy(4096, 0.5f);
    plain.block(clean);
    const int64_t flags = flagged.block(busy, vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(flags & 0xF00000, 0xF00000);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_FLOAT_EQ(busy.ch[0][i], 0.5f + clean.ch[0][i]) << i;
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(busy.ch[size_t(c)], std::vector<float>(4096, 0.5f)) << c;
}

TEST(SurroundTester, WritesChannelsSixAndSevenAndNeverANullOne)
{
    TesterRig rig;
    Eight second(48000);
    for (int step = 0; step < 6; ++step)
        rig.block(second);
    Eight six(48000), seven(48000);
    rig.block(six);
    rig.block(seven);
    EXPECT_EQ(soundingChannel(six), 6);
    EXPECT_EQ(soundingChannel(seven), 7);
    EXPECT_GT(TestSupport::Dsp::goertzelMagnitude(seven.ch[7], 2000.0, 48000.0), 0.08);

    TesterRig holes;
    Eight out(1024, 3.0f);
    out.pointers[0] = nullptr;
    holes.block(out);
    EXPECT_EQ(out.ch[0], std::vector<float>(1024, 3.0f));
    holes.tester->process(nullptr, nullptr, 1024, nullptr, 0);
}

TEST(SurroundTester, SteadyRenderingAllocatesNothing)
{
    TesterRig rig;
    Eight out(512);
    const long before = TestSupport::allocationCountOnThisThread();
    for (int b = 0; b < 1000; ++b)
        rig.block(out);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

TEST(SurroundTester, CreatedByNameAsAnEffect)
{
    TarnClassRegistry::registerClass("SurroundTester", &createTarnObject<SurroundTester>, kindEffect);
    EXPECT_EQ(TarnClassRegistry::kindOf("SurroundTester"), kindEffect);
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(48000.0f, 512);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "SurroundTester", &parent, stream.get());
    ASSERT_NE(entry.dsp, nullptr);
    std::unique_ptr<vqDSP> owned(entry.dsp);
    EXPECT_EQ(owned->getParameterCount(0), 0);
    EXPECT_EQ(owned->getParameterCount(1), 0);
    ASSERT_TRUE(owned->prepare(stream.get()));
    Eight out(512);
    int64_t flags = vqDSP::flagInputSilent;
    owned->process(nullptr, out.pointers, 512, &flags, 0);
    EXPECT_EQ(soundingChannel(out), 0);
}
